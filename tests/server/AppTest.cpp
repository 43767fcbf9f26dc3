// The server application in this process, with modules whose results the
// tests choose: the report document, the error answer, the silence for other
// properties, the suites and the tear-down.

#include "App.h"
#include "Module.h"
#include "ReportRequest.h"

#include "TestSupport.h"

#include <app/AppDefs.h>
#include <app/Messenger.h>
#include <app/PropertyInfo.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Lives outside the module it describes, because the application deletes its modules and the tests
// read the counts and the flag afterwards.
struct ModuleLog {
	int runs = 0;
	bool deleted = false;
};

// A module with a chosen outcome. It writes its body whether or not it succeeds, but sets date and
// status only on B_OK, so the tests can see that a failed module's text stays out of the document.
class FakeModule : public Module {
public:
	FakeModule(const char* name, status_t result, const char* text, int32 when, ModuleLog* log)
		: Module(name),
		  fResult(result),
		  fText(text),
		  fWhen(when),
		  fLog(log)
	{
	}

	// Writes through the log pointer, so the log has to outlive the module.
	~FakeModule() override { fLog->deleted = true; }

	status_t Execute(App*) override
	{
		fLog->runs++;
		// Without this a second run would append to the first run's text, and the repeated request
		// in the Documents test would get a different answer.
		body.MakeEmpty();
		body << fText;
		if (fResult == B_OK) {
			date = fWhen;
			status = B_OK;
		}
		return fResult;
	}

private:
	status_t fResult;
	// Only the pointer is kept; the callers pass string literals, which last for the whole
	// program.
	const char* fText;
	int32 fWhen;
	ModuleLog* fLog;
};

// An application whose every request reaches its MessageReceived, whatever
// the property, as it would on a platform that matched property names in any
// letter case.
class ResolvingEverythingApp : public App {
public:
	using App::App;
	// Skips the platform's own property matching, which leaves the check in App's MessageReceived
	// as the only one.
	BHandler* ResolveSpecifier(BMessage*, int32, BMessage*, int32, const char*) override
	{
		return this;
	}
};

// Runs the application's loop on this thread while `driver` talks to it from
// another one; the driver's end quits the application.
void run_with(App& app, const std::function<void(const BMessenger&)>& driver)
{
	// Longer than the slowest use: two asks of at most 2 + 5 seconds each make 14.
	testing_support::Watchdog watchdog(20s, "server application loop");
	// The thread may send before Run() starts. The message then waits in the application's port
	// until the loop reads it.
	std::thread thread([&] {
		driver(BMessenger(&app));
		app.PostMessage(B_QUIT_REQUESTED);
	});
	// Must come before join(): the driver waits for replies that only this loop can produce, so
	// joining first would leave both sides waiting.
	app.Run();
	thread.join();
}

// Sends and waits for the answer, with limits in microseconds: 2 seconds to deliver, 5 to reply.
// The 'NONE' code is still there if nothing came back, which callers can test for. EXPECT is used
// because ASSERT cannot return from a function with a result.
BMessage ask(const BMessenger& server, BMessage request)
{
	BMessage reply('NONE');
	EXPECT_EQ(server.SendMessage(&request, &reply, 2000000, 5000000), B_OK);
	return reply;
}

using testing_support::report_request;
using testing_support::report_result;

// The two modules and their logs. App takes over the module pointers and deletes them, so this
// struct frees nothing, and each test declares it before the App so that the logs are still there
// when the modules go.
struct Modules {
	ModuleLog songLog, systemLog;
	FakeModule* song;
	FakeModule* system;

	// The two dates differ so that a mix-up shows, and the negative one checks that dates are
	// written with their sign.
	Modules(status_t songResult, status_t systemResult)
		: song(new FakeModule("SoundPlayModule", songResult, "<SoundPlayModule>s</SoundPlayModule>",
			11, &songLog)),
		  system(new FakeModule("SystemModule", systemResult, "<SystemModule>y</SystemModule>", -22,
			  &systemLog))
	{
	}
};

TEST(ServerApp, RequestWithoutSpecifierGetsTheErrorAnswerAndRunsNothing)
{
	Modules modules(B_OK, B_OK);
	App app({modules.song, modules.system});
	BMessage reply;
	run_with(app, [&](const BMessenger& server) { reply = ask(server, BMessage(B_GET_PROPERTY)); });

	// The zero comes from the server, since ask() starts with 'NONE' and would return that if no
	// answer had arrived.
	EXPECT_EQ(reply.what, 0u);
	// The constant does not fit a positive int32, so the cast gives the negative value that the
	// message field holds. The default of 0 makes a missing field fail.
	EXPECT_EQ(reply.GetInt32("error", 0), static_cast<int32>(0x80002008));
	EXPECT_STREQ(reply.GetString("message", ""), "No specifier, no data.  Get a clue!");
	EXPECT_FALSE(reply.HasString("result"));
	EXPECT_EQ(modules.songLog.runs, 0);
	EXPECT_EQ(modules.systemLog.runs, 0);
}

TEST(ServerApp, Documents)
{
	struct Case {
		status_t song;
		status_t system;
		const char* document;
	};
	// A module that fails is left out twice, from the header list and from the bodies. The 7 in
	// the last case shows that only B_OK counts as success: a positive status is a failure too.
	const Case cases[] = {
		{B_ERROR, B_ERROR, "<overhear><modules></modules></overhear>"},
		{B_OK, B_OK,
			"<overhear><modules><module><name>SoundPlayModule</name><date>11</date></module>"
			"<module><name>SystemModule</name><date>-22</date></module></modules>"
			"<SoundPlayModule>s</SoundPlayModule><SystemModule>y</SystemModule></overhear>"},
		{B_ERROR, B_OK,
			"<overhear><modules><module><name>SystemModule</name><date>-22</date></module>"
			"</modules><SystemModule>y</SystemModule></overhear>"},
		{B_OK, 7,
			"<overhear><modules><module><name>SoundPlayModule</name><date>11</date></module>"
			"</modules><SoundPlayModule>s</SoundPlayModule></overhear>"},
	};
	for (const Case& c : cases) {
		// Built anew for each case, since the run counts start at zero and a process can have only
		// one application object at a time.
		Modules modules(c.song, c.system);
		App app({modules.song, modules.system});
		BMessage first, second;
		run_with(app, [&](const BMessenger& server) {
			first = ask(server, report_request());
			// The second request shows that nothing is cached: both modules run again, failed ones
			// included, and the document is the same.
			second = ask(server, report_request());
		});
		EXPECT_EQ(first.what, static_cast<uint32>(B_REPLY));
		// B_OK is 0, so the default of -1 makes a missing field fail.
		EXPECT_EQ(first.GetInt32("error", -1), B_OK);
		EXPECT_EQ(report_result(first), c.document);
		EXPECT_EQ(report_result(second), c.document);
		EXPECT_EQ(modules.songLog.runs, 2);
		EXPECT_EQ(modules.systemLog.runs, 2);
	}
}

TEST(ServerApp, OtherPropertiesGetNoDocument)
{
	// Names that differ in letter case, run on, stop short or are empty: only the exact "data-XML"
	// may give a document.
	for (const char* property : {"data-xml", "DATA-XML", "data-XMLs", "data", ""}) {
		Modules modules(B_OK, B_OK);
		App app({modules.song, modules.system});
		BMessage reply;
		run_with(app,
			[&](const BMessenger& server) { reply = ask(server, report_request(property)); });
		EXPECT_NE(reply.what, static_cast<uint32>(B_REPLY)) << property;
		// Some answer has to arrive, so that the requester is not left waiting; it just must not
		// be a report.
		EXPECT_NE(reply.what, static_cast<uint32>('NONE')) << property;
		EXPECT_FALSE(reply.HasString("result")) << property;
		EXPECT_EQ(modules.songLog.runs, 0) << property;
	}
}

TEST(ServerApp, AnotherPropertyThatReachesTheApplicationIsNotAnswered)
{
	for (const char* property : {"data-xml", "Data-XML", "data-XML2"}) {
		Modules modules(B_OK, B_OK);
		// Here the names do reach MessageReceived, so the result rests on the application's own
		// comparison, which must be exact in case and length.
		ResolvingEverythingApp app({modules.song, modules.system});
		BMessage reply;
		run_with(app,
			[&](const BMessenger& server) { reply = ask(server, report_request(property)); });
		// Nobody answered; the platform tells the waiting requester so.
		EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY)) << property;
		EXPECT_TRUE(reply.IsEmpty()) << property;
		EXPECT_EQ(modules.songLog.runs, 0) << property;
	}
}

TEST(ServerApp, SupportedSuites)
{
	Modules modules(B_OK, B_OK);
	App app({modules.song, modules.system});
	BMessage reply;
	run_with(app,
		[&](const BMessenger& server) { reply = ask(server, BMessage(B_GET_SUPPORTED_SUITES)); });

	// GetString reads the first item, so the server has to add its own suite before the inherited
	// ones.
	EXPECT_STREQ(reply.GetString("suites", ""), "suite/vnd.QVX.overhear");
	type_code type;
	int32 count = 0;
	ASSERT_EQ(reply.GetInfo("suites", &type, &count), B_OK);
	EXPECT_GT(count, 1) << "the application's own suites follow";

	const void* data;
	ssize_t size;
	// Index 0 again: the property description has to stand at the same position as the suite it
	// belongs to.
	ASSERT_EQ(reply.FindData("messages", B_PROPERTY_INFO_TYPE, 0, &data, &size), B_OK);
	BPropertyInfo info;
	ASSERT_EQ(info.Unflatten(B_PROPERTY_INFO_TYPE, data, size), B_OK);
	ASSERT_EQ(info.CountProperties(), 1);
	const property_info& property = info.Properties()[0];
	EXPECT_STREQ(property.name, "data-XML");
	EXPECT_EQ(property.commands[0], static_cast<uint32>(B_GET_PROPERTY));
	// Commands and specifiers are lists ended by zero, so a zero in the second place means exactly
	// one entry.
	EXPECT_EQ(property.commands[1], 0u);
	EXPECT_EQ(property.specifiers[0], static_cast<uint32>(B_DIRECT_SPECIFIER));
	EXPECT_EQ(property.specifiers[1], 0u);
	EXPECT_STREQ(property.usage, "XML version of collected data from all reporting modules.");
	EXPECT_EQ(property.extra_data, 0u);
	EXPECT_EQ(property.types[0], 0u);
	EXPECT_EQ(info.CountValues(), 0);
	EXPECT_EQ(modules.songLog.runs, 0);
}

TEST(ServerApp, TearDownDeletesBothModulesAndLeavesOtherHandlers)
{
	Modules modules(B_OK, B_OK);
	// On the heap so that it can be destroyed in the middle of the test, while the logs and the
	// extra handlers still exist.
	auto app = std::make_unique<App>(std::initializer_list<Module*>{modules.song, modules.system});
	BHandler other("Other");
	BHandler unnamed;
	// Its name only begins like that of a module, so a tear-down that matched name prefixes would
	// wrongly take it.
	BHandler similar("SystemModule2");
	// A looper's handler list may only be changed or searched while the looper is locked.
	app->Lock();
	app->AddHandler(&other);
	app->AddHandler(&unnamed);
	app->AddHandler(&similar);
	ASSERT_EQ(app->IndexOf(modules.system), app->IndexOf(modules.song) + 1);
	app->Unlock();

	app.reset();

	EXPECT_TRUE(modules.songLog.deleted);
	EXPECT_TRUE(modules.systemLog.deleted);
	// These handlers live on the stack, so the application may detach but not delete them. An
	// intact name and a null looper show just that.
	EXPECT_STREQ(other.Name(), "Other");
	EXPECT_EQ(other.Looper(), nullptr);
	EXPECT_EQ(unnamed.Looper(), nullptr);
	EXPECT_STREQ(similar.Name(), "SystemModule2");
}

TEST(ServerApp, StandardModulesRunInOrder)
{
	App app;
	app.Lock();
	// The application is a handler in its own list, so two modules make at least three.
	ASSERT_GE(app.CountHandlers(), 3);
	int32 song = -1, system = -1;
	for (int32 i = 0; i < app.CountHandlers(); i++) {
		const char* name = app.HandlerAt(i)->Name();
		// A handler may have no name, and strcmp must not be given a null pointer.
		if (name != nullptr && std::strcmp(name, "SoundPlayModule") == 0)
			song = i;
		if (name != nullptr && std::strcmp(name, "SystemModule") == 0)
			system = i;
	}
	app.Unlock();
	// Needed beside the next check: with song missing at -1 and system at 0, that one alone would
	// pass.
	EXPECT_GE(song, 0);
	EXPECT_EQ(system, song + 1);

	// Nothing publishes a song log here, so only the system status module
	// makes it into the document.
	BMessage reply;
	run_with(app, [&](const BMessenger& server) { reply = ask(server, report_request()); });
	std::string document = report_result(reply);
	// rfind from position 0 can match only at the start, so this is a prefix test. It stops before
	// the date, which varies from run to run.
	EXPECT_EQ(document.rfind("<overhear><modules><module><name>SystemModule</name><date>", 0), 0u)
		<< document;
	EXPECT_NE(document.find("</modules><SystemModule><Applications>"), std::string::npos);
	EXPECT_EQ(document.find("SoundPlayModule"), std::string::npos);
	// 26 is the length of the expected ending, 15 + 11 characters; a change to the text needs a
	// new count.
	EXPECT_EQ(document.substr(document.size() - 26), "</SystemModule></overhear>");
}

TEST(Module, Header)
{
	ModuleLog log;
	FakeModule module("SoundPlayModule", B_OK, "<body/>", 1000000000, &log);
	EXPECT_EQ(module.status, B_NO_INIT);
	EXPECT_EQ(module.date, 0);
	EXPECT_EQ(module.HeaderXML(), "");
	EXPECT_EQ(module.BodyXML(), "");

	// The fake ignores its App argument, so no application is needed here.
	ASSERT_EQ(module.Execute(nullptr), B_OK);
	EXPECT_EQ(module.HeaderXML(),
		"<module><name>SoundPlayModule</name><date>1000000000</date></module>");
	// Compares addresses: BodyXML returns the member itself, not a copy, so its text changes with
	// the next run.
	EXPECT_EQ(&module.BodyXML(), &module.body);

	// The header appears only for B_OK exactly; errors and the positive 1 both hide it. The body
	// is returned regardless, so whoever joins the parts has to look at the status first.
	for (status_t status : {status_t(B_ERROR), status_t(B_NO_INIT), status_t(1)}) {
		module.status = status;
		EXPECT_EQ(module.HeaderXML(), "") << status;
		EXPECT_EQ(module.BodyXML(), "<body/>");
	}
	module.status = B_OK;
	module.date = -5;
	EXPECT_EQ(module.HeaderXML(), "<module><name>SoundPlayModule</name><date>-5</date></module>");
}

} // namespace
