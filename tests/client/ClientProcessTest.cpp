// OverhearClient run as a program against no server, against stand-ins
// under the server's signature, and against the real OverhearServer.

#include "ReportSchema.h"
#include "ResourcesCheck.h"

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "TestSupport.h"

#include <app/Roster.h>
#include <kernel/OS.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::WaitFor;

const char* kServer = "application/x-vnd.QVX.overhear.server";

bool ServerRunning()
{
	return be_roster->IsRunning(kServer);
}

// A program under the server's signature, running while the object lives.
struct Serving {
	ChildProcess process;

	explicit Serving(const std::vector<std::string>& argv)
		:
		process(argv)
	{
		EXPECT_TRUE(WaitFor(ServerRunning, 10s));
	}

	~Serving()
	{
		process.Stop();
		WaitFor([] { return !ServerRunning(); }, 10s);
	}
};

ProcessResult RunClient(std::vector<std::string> arguments = {})
{
	arguments.insert(arguments.begin(), OVERHEAR_CLIENT_PATH);
	return RunProcess(arguments, 15s);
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
	const std::string document = "<overhear>line one\nline two & \xc3\xa9</overhear>";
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
	EXPECT_TRUE(testing_support::ValidateReport(REPORT_SCHEMA_PATH, document, &why))
		<< why << "\n" << document;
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
