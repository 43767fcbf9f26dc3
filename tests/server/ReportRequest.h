#pragma once

// The request OverhearClient sends, and the text of the answer, as the tests
// that talk to a server build and read them. Plain functions.

#include <app/AppDefs.h>
#include <app/Message.h>

#include <string>

namespace testing_support {

// B_GET_PROPERTY with the direct specifier `property`.
inline BMessage report_request(const char* property = "data-XML")
{
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier(property);
	return request;
}

// The reply's "result" string, or "(no result)".
inline std::string report_result(const BMessage& reply)
{
	const char* text = nullptr;
	return reply.FindString("result", &text) == B_OK ? text : "(no result)";
}

} // namespace testing_support
