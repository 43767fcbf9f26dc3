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
using testing_support::RunProcess;
using testing_support::RunProgram;
using testing_support::WaitFor;

const char* kClient = "application/x-vnd.qvx.overhear.client";
const std::string kStandInDocument = "<overhear>line one\nline two & \xc3\xa9</overhear>";

bool ServerRunning()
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

ProcessResult RunClient(const std::vector<std::string>& arguments = {})
{
	return RunProgram(OVERHEAR_CLIENT_PATH, arguments, 15s);
}

void ExpectOutput(const ProcessResult& result, const std::string& out, const char* what)
{
	EXPECT_FALSE(result.timedOut) << what;
	EXPECT_EQ(result.exitCode, 0) << what;
	EXPECT_EQ(result.out, out) << what;
	EXPECT_EQ(result.err, "") << what;
}

TEST(Client, NoServerPrintsNothing)
{
	ASSERT_FALSE(ServerRunning());
	bigtime_t start = system_time();
	ExpectOutput(RunClient(), "", "no server");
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
		ExpectOutput(RunClient(), c.out, c.mode);
		if (std::string(c.mode) == "document") {
			ExpectOutput(RunClient({"--help"}), c.out, "--help");
			ExpectOutput(RunClient({"-x", "data-xml", ""}), c.out, "other arguments");
		}
	}
}

TEST(Client, ServerThatNeverAnswersPrintsNothingAfterFourSeconds)
{
	Serving server({FAKE_SERVER_PATH, "hang"});
	bigtime_t start = system_time();
	ExpectOutput(RunClient(), "", "hanging server");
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
	ProcessResult result = RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"",
										  directory.Path().string(), OVERHEAR_CLIENT_PATH},
		15s);
	ExpectOutput(result, kStandInDocument + "\n", "started in a directory holding libc.so.6");
}

TEST(Client, WhileWaitingItIsTheOneRunningClientAndAnswersScripting)
{
	Serving server({FAKE_SERVER_PATH, "hang"});
	ChildProcess first({OVERHEAR_CLIENT_PATH});
	ASSERT_TRUE(WaitFor([&] { return be_roster->TeamFor(kClient) == first.Pid(); }, 10s));

	// A second one hands over to the first and ends at once, instead of
	// waiting for the server as the first does.
	bigtime_t start = system_time();
	ExpectOutput(RunClient(), "", "second client");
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
	ProcessResult result = RunClient();
	EXPECT_EQ(result.exitCode, 0);
	EXPECT_EQ(result.err, "");
	ASSERT_GT(result.out.size(), 1u);
	EXPECT_EQ(result.out.back(), '\n');
	std::string document = result.out.substr(0, result.out.size() - 1);
	EXPECT_EQ(document.rfind("<overhear><modules>", 0), 0u) << document;
	EXPECT_EQ(document.substr(document.size() - 11), "</overhear>");
	std::string why;
	EXPECT_TRUE(testing_support::ValidateReport(REPORT_SCHEMA_PATH, document, &why)) << why << "\n"
																					 << document;
}

} // namespace

namespace {

TEST(Client, CarriesItsResources)
{
	// The resources name the client with "QVX" in upper case; the application
	// object itself registers the lower-case signature.
	testing_support::ExpectAppResources(OVERHEAR_CLIENT_PATH,
		"application/x-vnd.QVX.overhear.client", "overhear.client",
		"Requests XML data from overhear.server and reports it back via standard output.");
}

} // namespace
