// Where documents come from: the real OverhearServer asked through the
// platform layer, files of every kind, and streams.

#include <DocumentSource.h>
#include <ReportParser.h>

#include "ChildProcess.h"
#include "RosterProcess.h"
#include "TestSupport.h"

#include <app/Roster.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing_support::kServerSignature;
using testing_support::RosterProcess;
using testing_support::TempDir;
using testing_support::write_file;

const char* kToolSignature = "application/x-vnd.QVX.overhear.report-test";

// Follows the server through four states in order: absent, registered but stopped, answering,
// ended. The same document and why strings are passed to each fetch.
TEST(DocumentSourceTest, FetchesTheRealServersReportAndSaysWhenNoneRuns)
{
	testing_support::Watchdog watchdog(60s);
	std::string document = "stale";
	std::string why;
	// A server already running would answer the first fetch, so the test stops here instead of
	// examining a process it did not start.
	ASSERT_FALSE(be_roster->IsRunning(kServerSignature));
	EXPECT_EQ(report::fetch_from_server(kToolSignature, &document, &why), B_NAME_NOT_FOUND);
	EXPECT_EQ(why, "no OverhearServer is running");

	RosterProcess server({OVERHEAR_SERVER_PATH}, kServerSignature);
	ASSERT_TRUE(server.Up());
	// Registered but stopped: it runs and does not answer.
	{
		// The inner scope matters: the fetches after it expect B_OK, so the server has to be
		// running again once this object is gone.
		testing_support::StoppedProcess stopped(server.Process().Pid());
		ASSERT_TRUE(stopped.Stopped());
		EXPECT_EQ(report::fetch_from_server(kToolSignature, &document, &why), B_TIMED_OUT);
		EXPECT_EQ(why, "OverhearServer runs but did not answer in time");
	}
	// A second fetch from the same process: each makes and ends its own
	// application object.
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		ASSERT_EQ(report::fetch_from_server(kToolSignature, &document, &why), B_OK) << why;
		report::Report parsed;
		report::ParseError error;
		ASSERT_EQ(report::parse_report(document, &parsed, &error), B_OK)
			<< error.line << ": " << error.message << "\n"
			<< document;
		// No player runs: the system part alone.
		EXPECT_FALSE(parsed.songs);
		ASSERT_TRUE(parsed.system);
		// The six applications are listed whether or not they run. The ASSERT guards the index 0
		// reads that follow.
		ASSERT_EQ(parsed.system->applications.size(), 6u);
		EXPECT_EQ(parsed.system->applications[0].name, "SoundPlay");
		EXPECT_EQ(parsed.system->applications[0].status, "Not running");
		ASSERT_TRUE(parsed.system->memory);
		EXPECT_GT(parsed.system->memory->max, 0u);
		EXPECT_LE(parsed.system->memory->used, parsed.system->memory->max);
		// A module that fails gets no entry here, which is why the missing song section goes
		// together with a single name.
		ASSERT_EQ(parsed.modules.size(), 1u);
		EXPECT_EQ(parsed.modules[0].name, "SystemModule");
	}
	// No player has published its song history: there is none to answer.
	EXPECT_FALSE(report::history_is_empty(kToolSignature));
	// The roster entry has to be gone when this returns, or the last fetch would not find the name
	// missing.
	server.End();
	EXPECT_EQ(report::fetch_from_server(kToolSignature, &document, &why), B_NAME_NOT_FOUND);
}

TEST(DocumentSourceTest, ReadsRegularFilesOnlyAndWithinTheLimit)
{
	TempDir dir;
	write_file(dir / "report.xml", "<overhear><modules/></overhear>\n");
	write_file(dir / "blank.xml", " \n\n");
	// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
	// reader has to refuse it by type without waiting.
	ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	{
		// truncate() needs an existing file, so an empty one is created and closed first.
		std::ofstream huge(dir / "huge.xml");
	}
	// One byte over the limit, reached by extending the size without writing any data.
	ASSERT_EQ(truncate((dir / "huge.xml").c_str(), report::kMaxDocumentSize + 1), 0);

	struct Case {
		std::string file;
		status_t status;
	};
	// The empty name stands for the directory itself, which is no regular file either.
	const Case cases[] = {
		{"report.xml", B_OK},
		{"blank.xml", B_BAD_DATA},
		{"missing.xml", B_ENTRY_NOT_FOUND},
		{"fifo", B_BAD_TYPE},
		{"huge.xml", B_NO_MEMORY},
		{"", B_BAD_TYPE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.file);
		std::string document, why;
		status_t status = report::read_document_file(dir / c.file, &document, &why);
		EXPECT_EQ(status, c.status) << why;
		if (status == B_OK) {
			EXPECT_EQ(document, "<overhear><modules/></overhear>\n");
		} else if (status == B_BAD_DATA) {
			EXPECT_EQ(why, "the input holds no document");
		} else {
			EXPECT_NE(why.find(dir / c.file), std::string::npos) << why;
		}
	}
}

TEST(DocumentSourceTest, ReadsStreamsToTheirEnd)
{
	// The root element starts only after 200000 blanks, so a reader that stopped early would see
	// an input with no document in it.
	std::string big(200000, ' ');
	big += "<overhear><modules/></overhear>";
	struct Case {
		std::string input;
		status_t status;
	};
	const Case cases[] = {
		{big, B_OK},
		{"", B_BAD_DATA},
		{"\n", B_BAD_DATA},
	};
	for (const Case& c : cases) {
		// The size identifies the case (200031, 0 or 1) without printing the large input.
		SCOPED_TRACE(c.input.size());
		TempDir dir;
		write_file(dir / "in", c.input);
		FILE* stream = fopen((dir / "in").c_str(), "rb");
		ASSERT_NE(stream, nullptr);
		std::string document, why;
		EXPECT_EQ(report::read_document_stream(stream, &document, &why), c.status) << why;
		// Checked for the failing inputs too: "\n" is handed back although the status is
		// B_BAD_DATA.
		EXPECT_EQ(document, c.input);
		// The stream still belongs to the caller after the read, so read_document_stream must not
		// close it.
		fclose(stream);
	}
}

} // namespace
