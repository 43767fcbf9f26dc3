// The journal on real files: which listens are new, what a service's queue
// holds, imports, forgetting, and the takeover of the old queue's word.

#include "journal/Journal.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using listens::Journal;
using listens::Listen;
using listens::QueuedListen;
using testing_support::TempDir;

Listen Song(int64_t date, const std::string& title, const std::string& album = "B")
{
	Listen listen;
	listen.date = date;
	listen.title = title;
	listen.artist = "A";
	listen.album = album;
	listen.track = "01";
	return listen;
}

Listen File(int64_t date, const std::string& name)
{
	Listen listen;
	listen.date = date;
	listen.byFileName = true;
	listen.fileName = name;
	return listen;
}

std::vector<std::string> Titles(const std::vector<QueuedListen>& listens)
{
	std::vector<std::string> titles;
	for (const QueuedListen& queued : listens)
		titles.push_back(queued.listen.byFileName ? queued.listen.fileName : queued.listen.title);
	return titles;
}

using Titled = std::vector<std::string>;

class JournalTest : public ::testing::Test {
protected:
	void SetUp() override { Open(); }

	void Open(Journal::Access access = Journal::Access::kRecorder)
	{
		fJournal.reset();
		std::vector<std::string> notes;
		std::string why;
		ASSERT_EQ(Journal::Open(fDir / "listens", access, &fJournal, &notes, &why), B_OK) << why;
	}

	// The new listens of a report (newest first), oldest first.
	Titled Record(const std::vector<Listen>& newestFirst)
	{
		std::vector<QueuedListen> fresh;
		std::string why;
		EXPECT_EQ(fJournal->RecordReport(newestFirst, &fresh, &why), B_OK) << why;
		return Titles(fresh);
	}

	Titled Queue(const std::string& service)
	{
		std::vector<QueuedListen> queued;
		std::string why;
		EXPECT_EQ(fJournal->Queued(service, 100, &queued, &why), B_OK) << why;
		return Titles(queued);
	}

	Titled Exported()
	{
		Titled titles;
		std::string why;
		EXPECT_EQ(fJournal->ForEachListen(INT64_MIN, INT64_MAX,
					  [&](const Listen& listen) {
						  titles.push_back(listen.byFileName ? listen.fileName : listen.title);
						  return true;
					  },
					  &why),
			B_OK)
			<< why;
		return titles;
	}

	std::vector<int64_t> Ids(const std::string& service)
	{
		std::vector<QueuedListen> queued;
		std::string why;
		EXPECT_EQ(fJournal->Queued(service, 100, &queued, &why), B_OK) << why;
		std::vector<int64_t> ids;
		for (const QueuedListen& listen : queued)
			ids.push_back(listen.id);
		return ids;
	}

	void Subscribe(const std::string& service)
	{
		uint64_t queued = 0;
		std::string why;
		ASSERT_EQ(fJournal->Subscribe(service, &queued, &why), B_OK) << why;
	}

	TempDir fDir;
	std::unique_ptr<Journal> fJournal;
};

TEST_F(JournalTest, AListenIsNewWhenTheJournalLacksItWhateverItsDate)
{
	// Newest first, as the log has them; two plays of one song in one second.
	EXPECT_EQ(Record({Song(11, "c"), Song(10, "b"), Song(10, "b"), Song(9, "a")}),
		(Titled{"a", "b", "b", "c"}));
	EXPECT_EQ(Record({Song(11, "c"), Song(10, "b")}), Titled{});
	// A third play of "c" in that second, and a file at that date.
	EXPECT_EQ(Record({File(11, "c"), Song(11, "c"), Song(11, "c"), Song(10, "b")}),
		(Titled{"c", "c"}));
	// A song a year ahead hides nothing logged after it, nor one logged with
	// the clock set back.
	EXPECT_EQ(Record({Song(31536000, "ahead"), Song(11, "c")}), Titled{"ahead"});
	EXPECT_EQ(Record({Song(12, "after"), Song(5, "back"), Song(31536000, "ahead")}),
		(Titled{"back", "after"}));
	EXPECT_EQ(Exported(), (Titled{"back", "a", "b", "b", "c", "c", "c", "after", "ahead"}));
	// Nothing is lost or doubled over a reopen.
	Open();
	EXPECT_EQ(Record({Song(12, "after"), Song(11, "c"), Song(11, "c")}), Titled{});
}

TEST_F(JournalTest, ServicesGetEveryListenOnceAndTheirOutcomesStay)
{
	Record({Song(2, "b"), Song(1, "a")});
	Subscribe("https://one");
	EXPECT_EQ(Queue("https://one"), (Titled{"a", "b"})) << "recorded before it first submitted";
	Record({Song(3, "c"), Song(2, "b")});
	Subscribe("https://two");
	Subscribe("https://one"); // again: nothing queued twice
	EXPECT_EQ(Queue("https://one"), (Titled{"a", "b", "c"}));
	EXPECT_EQ(Queue("https://two"), (Titled{"a", "b", "c"}));

	std::vector<int64_t> ids = Ids("https://one");
	std::string why;
	ASSERT_EQ(fJournal->Delivered("https://one", {ids[0], ids[1]}, listens::Delivery::kSent, "",
				  &why),
		B_OK);
	ASSERT_EQ(fJournal->Delivered("https://one", {ids[2]}, listens::Delivery::kRefused,
				  "HTTP 400: no", &why),
		B_OK);
	EXPECT_EQ(Queue("https://one"), Titled{});
	EXPECT_EQ(Queue("https://two"), (Titled{"a", "b", "c"}));

	listens::JournalSummary summary;
	ASSERT_EQ(fJournal->Summarize(&summary, &why), B_OK) << why;
	EXPECT_EQ(summary.kept, 3u);
	EXPECT_EQ(summary.first->title, "a");
	EXPECT_EQ(summary.last->title, "c");
	ASSERT_EQ(summary.services.size(), 2u);
	EXPECT_EQ(summary.services[0].sent, 2u);
	EXPECT_EQ(summary.services[0].refused, 1u);
	ASSERT_EQ(summary.services[0].latestRefusals.size(), 1u);
	EXPECT_EQ(summary.services[0].latestRefusals[0].second, "HTTP 400: no");
	EXPECT_TRUE(summary.services[0].lastSuccess.has_value());
	EXPECT_EQ(summary.services[1].queued, 3u);

	uint64_t requeued = 0;
	ASSERT_EQ(fJournal->Requeue("https://one/", &requeued, &why), B_OK) << why;
	EXPECT_EQ(requeued, 1u);
	EXPECT_EQ(Queue("https://one"), Titled{"c"});
	// Counted as sent elsewhere (an import from the service's own export).
	ASSERT_EQ(fJournal->MarkSent("https://two/", {Ids("https://two")[1]}, &why), B_OK) << why;
	EXPECT_EQ(Queue("https://two"), (Titled{"a", "c"}));
	uint64_t waiting = 0;
	ASSERT_EQ(fJournal->CountQueued("https://two", &waiting, &why), B_OK) << why;
	EXPECT_EQ(waiting, 2u);
}

TEST_F(JournalTest, ForgottenListensLeaveEveryQueueAndNeverComeBack)
{
	Subscribe("https://one");
	Record({Song(3, "junk"), Song(2, "keep"), Song(1, "sent junk")});
	std::vector<int64_t> ids = Ids("https://one");
	std::string why;
	ASSERT_EQ(fJournal->Delivered("https://one", {ids[0]}, listens::Delivery::kSent, "", &why),
		B_OK);

	listens::ForgetCriteria criteria;
	criteria.since = 1;
	criteria.until = 3;
	criteria.matches = [](const Listen& listen) {
		return listen.title.find("junk") != std::string::npos;
	};
	criteria.dryRun = true;
	listens::ForgetCounts counts;
	ASSERT_EQ(fJournal->Forget(criteria, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.forgotten, 2u);
	EXPECT_EQ(Exported(), (Titled{"sent junk", "keep", "junk"})) << "a dry run forgets nothing";

	criteria.dryRun = false;
	ASSERT_EQ(fJournal->Forget(criteria, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.forgotten, 2u);
	ASSERT_EQ(counts.alreadySent.size(), 1u);
	EXPECT_EQ(counts.alreadySent[0], (std::pair<std::string, uint64_t>{"https://one", 1}));
	EXPECT_EQ(Exported(), Titled{"keep"});
	EXPECT_EQ(Queue("https://one"), Titled{"keep"});
	EXPECT_EQ(Record({Song(3, "junk"), Song(2, "keep"), Song(1, "sent junk")}), Titled{});
	Subscribe("https://two");
	EXPECT_EQ(Queue("https://two"), Titled{"keep"});
}

TEST_F(JournalTest, ImportsCountWhatIsThereAlreadyAndMarkWhatTheServiceHas)
{
	Subscribe("https://one");
	Record({Song(1, "a")});
	listens::RecordOptions options;
	options.source = listens::ListenSource::kImport;
	options.sourceFile = "/tmp/export.json";
	options.sameSecondArtistTitle = true;
	options.sentTo = "https://one/";
	options.dryRun = true;
	// The same second, artist and title as one there (another album), and
	// one new listen twice in the file.
	std::vector<Listen> file = {Song(1, "a", "other"), Song(5, "e"), Song(5, "e")};
	listens::RecordCounts counts;
	std::string why;
	ASSERT_EQ(fJournal->Record(file, options, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.added, 1u);
	EXPECT_EQ(counts.present, 2u);
	EXPECT_EQ(Exported(), Titled{"a"}) << "a dry run writes nothing";

	options.dryRun = false;
	ASSERT_EQ(fJournal->Record(file, options, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.added, 1u);
	EXPECT_EQ(counts.present, 2u);
	EXPECT_EQ(Exported(), (Titled{"a", "e"}));
	// What the service's own export holds is never sent back there.
	EXPECT_EQ(Queue("https://one"), Titled{});

	// By identity alone, the other album is another listen.
	options.sameSecondArtistTitle = false;
	options.sentTo.clear();
	ASSERT_EQ(fJournal->Record({Song(1, "a", "other")}, options, &counts, &why), B_OK) << why;
	EXPECT_EQ(counts.added, 1u);
	EXPECT_EQ(Queue("https://one"), Titled{"a"});
}

TEST_F(JournalTest, TheOldQueuesWordGoesToTheFirstServiceOnly)
{
	listens::OldQueueContents old;
	using State = listens::OldQueueListen::State;
	old.listens = {{Song(4, "handed"), State::kHandedOn, "", std::nullopt},
		{Song(5, "waits"), State::kWaiting, "", std::nullopt},
		{Song(3, "bad"), State::kRefused, "HTTP 400: bad", 99}};
	old.hasMark = true;
	old.markDate = 5;
	old.markTexts = {{listens::ListenText(Song(5, "waits")), 1}};
	std::string why;
	ASSERT_EQ(fJournal->TakeOver(old, &why), B_OK) << why;
	ASSERT_EQ(fJournal->TakeOver(old, &why), B_OK) << why;
	// The report: two listens handed on before the queue (the mark counts
	// them), the queue's, and a new one.
	EXPECT_EQ(Record({Song(6, "new"), Song(5, "waits"), Song(4, "handed"), Song(2, "gone"),
				 Song(1, "gone too")}),
		Titled{"new"});
	// The mark counted once: later a listen it would count is new.
	EXPECT_EQ(Record({Song(2, "late")}), Titled{"late"});
	Subscribe("https://first");
	Subscribe("https://second");
	EXPECT_EQ(Queue("https://first"), (Titled{"waits", "new", "late"}));
	EXPECT_EQ(Queue("https://second"),
		(Titled{"handed", "waits", "bad", "gone too", "gone", "new", "late"}));
	listens::JournalSummary summary;
	ASSERT_EQ(fJournal->Summarize(&summary, &why), B_OK) << why;
	EXPECT_EQ(summary.services[0].sent, 3u);
	EXPECT_EQ(summary.services[0].refused, 1u);
	EXPECT_FALSE(summary.takeoverPending);
}

} // namespace
