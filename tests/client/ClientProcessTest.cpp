// OverhearClient run as a program against no server, against stand-ins
// under the server's signature, and against the real OverhearServer.

#include "ReportSchema.h"
#include "ResourcesCheck.h"

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <app/Message.h>
#include <app/Messenger.h>
#include <app/Roster.h>
#include <kernel/OS.h>
#include <support/List.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::kServerSignature;
using testing_support::ProcessResult;
using testing_support::RosterProcess;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::wait_for_condition;

const char* kClient = "application/x-vnd.qvx.overhear.client";
const std::string kStandInDocument = "<overhear>line one\nline two & \xc3\xa9</overhear>";

bool server_running()
{
	return be_roster->IsRunning(kServerSignature);
}

// A program under the server's signature, running while the object lives.
struct Serving : RosterProcess {
	explicit Serving(const std::vector<std::string>& argv)
		: RosterProcess(argv, kServerSignature)
	{
		EXPECT_TRUE(Up());
	}
};

ProcessResult run_client(const std::vector<std::string>& arguments = {})
{
	return run_program(OVERHEAR_CLIENT_PATH, arguments, 15s);
}

void expect_output(const ProcessResult& result, const std::string& out, const char* what)
{
	EXPECT_FALSE(result.timedOut) << what;
	EXPECT_EQ(result.exitCode, 0) << what;
	EXPECT_EQ(result.out, out) << what;
	EXPECT_EQ(result.err, "") << what;
}

TEST(Client, NoServerPrintsNothing)
{
	ASSERT_FALSE(server_running());
	bigtime_t start = system_time();
	expect_output(run_client(), "", "no server");
	EXPECT_LT(system_time() - start, 3000000);
}

TEST(Client, AnswersOfAStandIn)
{
	const std::string& document = kStandInDocument;
	struct Case {
		const char* mode;
		std::string out;
	};
	const Case cases[] = {
		{"document", document + "\n"},
		{"empty", "\n"},
		{"other-command", ""},
		{"no-result", ""},
	};
	for (const Case& c : cases) {
		Serving server({FAKE_SERVER_PATH, c.mode});
		expect_output(run_client(), c.out, c.mode);
		if (std::string(c.mode) == "document") {
			expect_output(run_client({"--help"}), c.out, "--help");
			expect_output(run_client({"-x", "data-xml", ""}), c.out, "other arguments");
		}
	}
}

TEST(Client, ServerThatNeverAnswersPrintsNothingAfterFourSeconds)
{
	Serving server({FAKE_SERVER_PATH, "hang"});
	bigtime_t start = system_time();
	expect_output(run_client(), "", "hanging server");
	bigtime_t took = system_time() - start;
	EXPECT_GE(took, 3500000);
	EXPECT_LT(took, 7000000);
}

TEST(Client, IgnoresLibrariesInItsWorkingDirectory)
{
	// The dynamic linker has to take glibc from the system, never from
	// wherever the client happens to be started.
	testing_support::TempDir directory;
	std::ofstream(directory / "libc.so.6") << "not a library";
	Serving server({FAKE_SERVER_PATH, "document"});
	ProcessResult result = run_process({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"",
										   directory.Path().string(), OVERHEAR_CLIENT_PATH},
		15s);
	expect_output(result, kStandInDocument + "\n", "started in a directory holding libc.so.6");
}

TEST(Client, WhileWaitingItIsTheOneRunningClientAndAnswersScripting)
{
	Serving server({FAKE_SERVER_PATH, "hang"});
	ChildProcess first({OVERHEAR_CLIENT_PATH});
	ASSERT_TRUE(
		wait_for_condition([&] { return be_roster->TeamFor(kClient) == first.Pid(); }, 10s));

	// A second one hands over to the first and ends at once, instead of
	// waiting for the server as the first does.
	bigtime_t start = system_time();
	expect_output(run_client(), "", "second client");
	EXPECT_LT(system_time() - start, 3000000);
	BList teams;
	be_roster->GetAppList(kClient, &teams);
	EXPECT_EQ(teams.CountItems(), 1);
	EXPECT_EQ(be_roster->TeamFor(kClient), first.Pid());

	// The first takes messages while it waits and answers them once its
	// wait is over.
	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("Name");
	BMessage reply;
	ASSERT_EQ(BMessenger(kClient).SendMessage(&request, &reply, 2000000, 10000000), B_OK);
	const char* name = nullptr;
	ASSERT_EQ(reply.FindString("result", &name), B_OK)
		<< "a message that came while the client waited was answered with " << reply.what;
	EXPECT_STREQ(name, kClient);
	EXPECT_EQ(first.Wait(10s), 0);
}

TEST(Client, PrintsTheRealServersReport)
{
	Serving server({OVERHEAR_SERVER_PATH});
	ProcessResult result = run_client();
	EXPECT_EQ(result.exitCode, 0);
	EXPECT_EQ(result.err, "");
	ASSERT_GT(result.out.size(), 1u);
	EXPECT_EQ(result.out.back(), '\n');
	std::string document = result.out.substr(0, result.out.size() - 1);
	EXPECT_EQ(document.rfind("<overhear><modules>", 0), 0u) << document;
	EXPECT_EQ(document.substr(document.size() - 11), "</overhear>");
	std::string why;
	EXPECT_TRUE(testing_support::validate_report(REPORT_SCHEMA_PATH, document, &why)) << why << "\n"
																					  << document;
}

} // namespace

namespace {

TEST(Client, CarriesItsResources)
{
	// The resources name the client with "QVX" in upper case; the application
	// object itself registers the lower-case signature.
	testing_support::expect_app_resources(OVERHEAR_CLIENT_PATH,
		"application/x-vnd.QVX.overhear.client", "overhear.client",
		"Requests XML data from overhear.server and reports it back via standard output.");
}

} // namespace
