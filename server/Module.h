#pragma once

// Module: the base of the server's report modules. Each run (Execute)
// rebuilds the module's XML body; the application puts the header and body
// of every module whose run succeeded into the report document.
//
// Thread rule: runs on the application's thread only (modules are handlers
// of the application's looper and run inside its message handling).
//
// Rules:
//  1. The handler name names the module three ways: at tear-down, as the
//     text of its header's <name> element, and as the root element of its
//     body.
//  2. Execute empties `body` and builds it anew. On success `date` is the
//     time of this run (real_time_clock), `status` is B_OK and the result is
//     B_OK; any other result leaves the module out of the document.
//  3. The application owns its modules; they live as long as it does.

#include <app/Handler.h>
#include <support/String.h>
#include <support/SupportDefs.h>

class App;

class Module : public BHandler {
public:
	explicit Module(const char* name);
	~Module() override;

	virtual status_t Execute(App* application) = 0;

	// "<module><name>NAME</name><date>DATE</date></module>" while status is
	// B_OK, otherwise empty.
	BString HeaderXML() const;
	// The body of the last run, whatever the status.
	const BString& BodyXML() const { return body; }

	status_t status;
	int32 date;
	BString body;
};
