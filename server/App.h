#pragma once

// App: OverhearServer's application. It owns the report modules and answers
// the scripting property "data-XML" with the report document:
//   "<overhear><modules>" headers "</modules>" bodies "</overhear>"
// made of the modules whose run succeeded, in module-list order.
//
// Thread rule: runs on the application's thread only; the modules run inside
// its message handling, one request at a time.
//
// Rules:
//  1. The modules are created with the application, attached to its looper
//     and listed in running order: song history, then system status.
//  2. A request with no usable specifier is answered with command 0, "error"
//     B_BAD_SCRIPT_SYNTAX and a "message"; no module runs.
//  3. A request for any other property that reaches the application is not
//     answered; the platform tells a waiting requester B_NO_REPLY.
//  4. Tear-down deletes, under the looper's lock, every handler named
//     "SoundPlayModule" or "SystemModule" and leaves the others alone.
//  5. Free heap memory is handed back once the server has been idle for
//     kIdleBeforeHandBack after a large report: reports that follow one
//     another reuse the pages the last one touched, and an idle server
//     still comes back down to its bodies and its own small state.

#include <ServerSignature.h>

#include <app/Application.h>
#include <support/List.h>

#include <initializer_list>
#include <memory>

class BMessageRunner;
class Module;

inline constexpr const char* kServerSuite = "suite/vnd.QVX.overhear";
inline constexpr const char* kReportProperty = "data-XML";
inline constexpr const char* kNoSpecifierText = "No specifier, no data.  Get a clue!";
inline constexpr bigtime_t kIdleBeforeHandBack = 3000000;

class App : public BApplication {
public:
	// The server with its two standard modules.
	App();
	// The server with the given modules, in running order, owned as the
	// standard ones are (they are found for deletion by their names).
	explicit App(std::initializer_list<Module*> modules);
	~App() override;

	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override;
	status_t GetSupportedSuites(BMessage* data) override;

private:
	void _AnswerReport(BMessage* request);
	// (Re)starts the wait after which free memory is handed back.
	void _HandBackWhenIdle();

	BList fModules;
	std::unique_ptr<BMessageRunner> fHandBack;
};
