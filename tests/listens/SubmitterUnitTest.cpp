// overhear-listens' pacing of submissions: the waits a service's Retry-After
// or X-RateLimit-Reset-In asks for, the back-off they are taken with, and the
// batch sizes after answers of 413 Payload Too Large (listens/Schedule.h);
// the service URLs the submitter takes (listens/Submitter.h); and the JSON
// text of a submission (listens/ListenJson.h).

#include "ListenJson.h"
#include "Schedule.h"
#include "Submitter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

using listens::Backoff;
using listens::BatchSizer;
using listens::service_wait;

// 2027-01-04 10:00:00 UTC
constexpr time_t kNow = 1799056800;

// Accepted are plain decimal digits with an optional fraction that has digits on both sides, or an
// IMF-fixdate; blanks and line ends around either are trimmed. Signs, exponents, hex and trailing
// units give -1. Numbers above 3600 are held to 3600, so "3601" and 400 nines end alike, while
// "1e308" is refused for its form and not for its size.
TEST(ServiceWaitTest, ReadsSecondsAndDatesAndRefusesTheRest)
{
	struct Case {
		std::string text;
		double wait; // -1: refused, the back-off decides
	};
	// Date rows are differences from kNow: 10:02:00 the same day is 120 s, a date in 1994 is held
	// at 0, and the next day, 86400 s away, is held at 3600.
	const std::vector<Case> table = {
		{"0", 0},
		{"0.0001", 0.0001},
		{"0.5", 0.5},
		{"1", 1},
		{"30", 30},
		{" 30\r\n", 30},
		{"\t7 ", 7},
		{"3599.5", 3599.5},
		{"3600", 3600},
		{"3601", 3600},
		{"3000000", 3600},
		{"9223372036854775807", 3600},
		{std::string(400, '9'), 3600},
		{"1e308", -1},
		{"1E3", -1},
		{"inf", -1},
		{"-inf", -1},
		{"infinity", -1},
		{"nan", -1},
		{"NaN", -1},
		{"-5", -1},
		{"+5", -1},
		{"-0", -1},
		{"", -1},
		{"   ", -1},
		{"garbage", -1},
		{"5s", -1},
		{"5 6", -1},
		{"1.", -1},
		{".5", -1},
		{"0x10", -1},
		{"1,5", -1},
		// HTTP dates, IMF-fixdate: from now on.
		{"Mon, 04 Jan 2027 10:02:00 GMT", 120},
		{"Mon, 04 Jan 2027 10:00:00 GMT", 0},
		{"Sun, 06 Nov 1994 08:49:37 GMT", 0},
		{"Tue, 05 Jan 2027 10:00:00 GMT", 3600},
		{"Fri, 31 Dec 9999 23:59:59 GMT", 3600},
		{" Mon, 04 Jan 2027 10:00:30 GMT\r\n", 30},
		// Not IMF-fixdate: the obsolete forms and broken dates.
		{"Monday, 04-Jan-27 10:02:00 GMT", -1},
		{"Mon Jan  4 10:02:00 2027", -1},
		{"Mon, 04 Jan 2027 10:02:00 UTC", -1},
		{"Mon, 32 Jan 2027 10:02:00 GMT", -1},
		{"Mon, 04 Foo 2027 10:02:00 GMT", -1},
		{"Mon, 04 Jan 2027 24:02:00 GMT", -1},
		{"Xyz, 04 Jan 2027 10:02:00 GMT", -1},
		{"Mon, 04 Jan 2027 10:02 GMT", -1},
	};
	for (const Case& row : table)
		EXPECT_EQ(service_wait(row.text, kNow), row.wait) << "'" << row.text << "'";
}

// The waits of rate limits in a row, as the submitter takes them.
std::vector<double> backoff_waits(const std::vector<std::string>& texts)
{
	// One Backoff serves the whole list, so each wait depends on how many came before it; a fresh
	// one per text would give the first step each time.
	Backoff backoff;
	std::vector<double> waits;
	// A refused text passes its -1 on to After, which still advances the back-off by a step.
	for (const std::string& text : texts)
		waits.push_back(backoff.After(service_wait(text, kNow)));
	return waits;
}

TEST(ServiceWaitTest, AWaitIsASecondAtLeastAndGrowsWithRateLimitsInARow)
{
	using Waited = std::vector<double>;
	// The service asks for 0, so the back-off's own steps show through, doubling from one second.
	EXPECT_EQ(backoff_waits({"0", "0", "0", "0", "0"}), (Waited{1, 2, 4, 8, 16}));
	EXPECT_EQ(backoff_waits({"0.0001", "0.0001", "0.0001"}), (Waited{1, 2, 4}));
	EXPECT_EQ(backoff_waits({"0.5"}), Waited{1});
	// The wait is the larger of what is asked and the current step: 10 beats 1, 2, 4 and 8, then
	// the fifth step, 16, beats 10.
	EXPECT_EQ(backoff_waits({"10", "10", "10", "10", "10"}), (Waited{10, 10, 10, 10, 16}));
	// A long wait that was asked for doesn't raise the step. "3000000" gives 3600, yet the next,
	// refused text gets 2, the plain second step.
	EXPECT_EQ(backoff_waits({"3000000", "1e308", "inf", "nan", "garbage"}),
		(Waited{3600, 2, 4, 8, 16}));
	// Rate limits without end, every one asking for nothing: five minutes at most.
	Backoff backoff;
	double wait = 0;
	// Doubling reaches 256 at the ninth call and would pass 300 at the tenth; the remaining rounds
	// show that the step stays at its cap and doesn't overflow.
	for (int i = 0; i < 100; i++)
		wait = backoff.After(service_wait("0", kNow));
	EXPECT_EQ(wait, 300);
	backoff.Reset();
	// After Reset the steps start over at 1. These calls skip service_wait, so After itself has to
	// cope with a negative, a NaN and an infinity: the first two fall back to steps 1 and 2, the
	// infinity is held to 3600.
	EXPECT_EQ(backoff.After(-1), 1);
	EXPECT_EQ(backoff.After(std::nan("")), 2);
	EXPECT_EQ(backoff.After(INFINITY), 3600);
}

TEST(ServiceWaitTest, NoWaitIsNegativeOrBeyondAnHour)
{
	// The inputs sit at the edges of number parsing: 2^64 and 2^63 are the first values beyond the
	// unsigned and signed 64-bit ranges, 5000 digits overflow a double, and 3600.0000001 is just
	// over the hour.
	const std::vector<std::string> texts = {"0", "-1", "1e308", "inf", "-inf", "nan",
		"18446744073709551616", "9223372036854775808", "Thu, 01 Jan 1970 00:00:00 GMT",
		"Fri, 31 Dec 9999 23:59:59 GMT", std::string(5000, '1'), "\x80\xff", "3600.0000001"};
	for (const std::string& text : texts) {
		Backoff backoff;
		// Thirty rounds take the doubling well beyond the point where it meets its cap, so both
		// the first waits and the capped ones are checked against the range.
		for (int i = 0; i < 30; i++) {
			double wait = backoff.After(service_wait(text, kNow));
			EXPECT_TRUE(std::isfinite(wait) && wait >= 1 && wait <= 3600) << text << ": " << wait;
		}
	}
}

// Halving is integer division, so 125 becomes 62 and 3 becomes 1. Nine refusals bring 1000 down to
// 1, and the last three of the twelve show that it stays there.
TEST(BatchSizerTest, A413HalvesTheBatchDownToOne)
{
	BatchSizer sizer(1000);
	std::vector<size_t> sizes{sizer.Next()};
	for (int i = 0; i < 12; i++) {
		sizer.TooLarge(sizer.Next());
		sizes.push_back(sizer.Next());
	}
	EXPECT_EQ(sizes, (std::vector<size_t>{1000, 500, 250, 125, 62, 31, 15, 7, 3, 1, 1, 1, 1}));
	// A short batch (the end of the queue) refused halves what it held.
	BatchSizer shortBatch(1000);
	// The new size comes from the batch that was refused, not from the current size: 40 gives 20,
	// although the sizer would have allowed 1000.
	shortBatch.TooLarge(40);
	EXPECT_EQ(shortBatch.Next(), 20u);
	BatchSizer one(1);
	// Half of 1 is 0 in integers. The size must stay at 1, since with batches of 0 a queue would
	// never get shorter.
	one.TooLarge(1);
	EXPECT_EQ(one.Next(), 1u);
}

TEST(BatchSizerTest, SizesComeBackUpGraduallyAfterSuccessesNeverAboveTheMost)
{
	BatchSizer sizer(100);
	for (int i = 0; i < 4; i++)
		sizer.TooLarge(sizer.Next());
	// An ASSERT, because the numbers that follow, 6, 12 and 24 onwards, all build on this starting
	// size.
	ASSERT_EQ(sizer.Next(), 6u); // 100 50 25 12 6
	// Short batches tell nothing.
	for (int i = 0; i < 100; i++)
		sizer.Accepted(3);
	// Batches of 3 are below the current 6, so a hundred successes neither raise the size nor
	// count towards the streak checked next.
	EXPECT_EQ(sizer.Next(), 6u);
	// 12 was refused: it is tried again only after kProbeAfter in a row.
	for (int i = 0; i < BatchSizer::kProbeAfter - 1; i++)
		sizer.Accepted(6);
	// One success short of kProbeAfter leaves the size alone; the very next one doubles it to 12.
	EXPECT_EQ(sizer.Next(), 6u);
	sizer.Accepted(6);
	EXPECT_EQ(sizer.Next(), 12u);
	// Taken now: the rest grows after kGrowAfter in a row each.
	std::vector<size_t> sizes;
	for (int step = 0; step < 5; step++) {
		// Each batch is sent at the full current size, because only those count. 12 doubles to 24,
		// 48 and 96; 192 would exceed the constructor's 100, so growth ends there.
		for (int i = 0; i < BatchSizer::kGrowAfter; i++)
			sizer.Accepted(sizer.Next());
		sizes.push_back(sizer.Next());
	}
	EXPECT_EQ(sizes, (std::vector<size_t>{24, 48, 96, 100, 100}));
	// A 413 in the middle of a streak starts it again.
	sizer.TooLarge(100);
	// The refused 100 has left the size at 50. The streak stops one short of a new try, and the
	// refusal of 50 then halves to 25.
	for (int i = 0; i < BatchSizer::kProbeAfter - 1; i++)
		sizer.Accepted(50);
	sizer.TooLarge(50);
	EXPECT_EQ(sizer.Next(), 25u);
}

// A service that takes at most `limit` listens a request, and a queue of
// `count`: every listen is taken, with few requests refused.
struct Tally {
	// Counts refused requests too, since the bounds in the table below are on the total traffic.
	size_t requests = 0;
	size_t refused = 0;
	// Counts listens, not requests; a refused batch adds nothing here and is sent again in smaller
	// pieces.
	size_t taken = 0;
};

// Plays the submitter's loop against a pretended service: ask for a size, send that much or what
// is left, and report the outcome back to the sizer.
Tally submit_all(size_t most, size_t limit, size_t count)
{
	BatchSizer sizer(most);
	Tally run;
	// The limit on requests ends the loop if a sizer stops making progress; the caller then sees
	// taken below count instead of a test that hangs.
	while (run.taken < count && run.requests < 100000) {
		// The last batch may be shorter than the sizer's figure, so the size actually sent is what
		// must be reported back.
		size_t batch = std::min(sizer.Next(), count - run.taken);
		run.requests++;
		if (batch > limit) {
			run.refused++;
			sizer.TooLarge(batch);
		} else {
			run.taken += batch;
			sizer.Accepted(batch);
		}
	}
	return run;
}

TEST(BatchSizerTest, EveryListenArrivesWhateverTheServiceTakesARequest)
{
	struct Case {
		size_t most, limit, count, requestsAtMost;
	};
	// Each bound adds the accepted requests, the first halvings and the later tries of a larger
	// size. With most 1000 and limit 100, the sizes 1000, 500, 250 and 125 are refused, then
	// batches of 62 pass, hence 100000 / 62 plus 5, plus one try per kProbeAfter successes. A
	// queue of one listen is sent as a batch of 1 whatever the sizer says.
	const std::vector<Case> table = {
		{1000, 1000, 3000, 3},
		{1000, 1, 3000, 3000 + 10 + 3000 / BatchSizer::kProbeAfter},
		{1000, 1, 1, 11},
		{1000, 999, 3000, 3000 / 500 + 1 + 3000 / 500 / BatchSizer::kGrowAfter + 1},
		{1000, 100, 100000, 100000 / 62 + 5 + 100000 / 62 / BatchSizer::kProbeAfter + 1},
		{100, 1, 500, 500 + 7 + 500 / BatchSizer::kProbeAfter},
		{1, 1, 50, 50},
	};
	for (const Case& row : table) {
		Tally run = submit_all(row.most, row.limit, row.count);
		EXPECT_EQ(run.taken, row.count) << row.most << " " << row.limit;
		EXPECT_LE(run.requests, row.requestsAtMost) << row.most << " " << row.limit;
	}
}

TEST(ServiceUrlTest, HttpsOrHttpToThisHostWithoutQueryOrFragment)
{
	struct Case {
		std::string url;
		bool insecure;
		status_t status;
		bool cleartext;
	};
	// B_NOT_ALLOWED is for plain http to a host that isn't loopback, which the insecure flag
	// permits; B_BAD_VALUE is for a wrong scheme or shape, which the flag doesn't change. The
	// whole host counts, so 127.0.0.1.example.org is an ordinary name, while all of 127.x.x.x, ::1
	// and the IPv4-mapped loopback are local.
	const std::vector<Case> table = {
		{"https://api.listenbrainz.org", false, B_OK, false},
		{"https://api.listenbrainz.org/", false, B_OK, false},
		{"HTTPS://api.listenbrainz.org", false, B_OK, false},
		{"https://lb.example.org:8443/prefix", false, B_OK, false},
		{"http://127.0.0.1:8080", false, B_OK, false},
		{"http://127.45.6.7", false, B_OK, false},
		{"http://localhost:8080/", false, B_OK, false},
		{"http://LocalHost", false, B_OK, false},
		{"http://[::1]:8080", false, B_OK, false},
		{"http://[::ffff:127.0.0.1]:8080", false, B_OK, false},
		{"http://api.listenbrainz.org", false, B_NOT_ALLOWED, false},
		{"http://api.listenbrainz.org", true, B_OK, true},
		{"http://192.0.2.1", false, B_NOT_ALLOWED, false},
		{"http://0.0.0.0:8080", false, B_NOT_ALLOWED, false},
		{"http://[::]:8080", false, B_NOT_ALLOWED, false},
		{"http://128.0.0.1", false, B_NOT_ALLOWED, false},
		{"http://localhost.example.org", false, B_NOT_ALLOWED, false},
		{"http://127.0.0.1.example.org", false, B_NOT_ALLOWED, false},
		{"http://[::ffff:192.0.2.1]", false, B_NOT_ALLOWED, false},
		{"file:///x", false, B_BAD_VALUE, false},
		{"file:///x", true, B_BAD_VALUE, false},
		{"ftp://127.0.0.1/", true, B_BAD_VALUE, false},
		{"gopher://127.0.0.1/", false, B_BAD_VALUE, false},
		{"dict://127.0.0.1/", false, B_BAD_VALUE, false},
		{"ws://127.0.0.1/", false, B_BAD_VALUE, false},
		{"https://api.listenbrainz.org/?q", false, B_BAD_VALUE, false},
		{"https://api.listenbrainz.org?", false, B_BAD_VALUE, false},
		{"https://api.listenbrainz.org/#f", false, B_BAD_VALUE, false},
		{"https://api.listenbrainz.org#", false, B_BAD_VALUE, false},
		{"api.listenbrainz.org", false, B_BAD_VALUE, false},
		{"https://", false, B_BAD_VALUE, false},
		{"", false, B_BAD_VALUE, false},
		{"https:/api.listenbrainz.org", false, B_OK, false}, // libcurl reads it so
	};
	for (const Case& row : table) {
		// Starts as true so that the check has to write false itself, on refusals as well; an
		// untouched output would fail nearly every row.
		bool cleartext = true;
		std::string why;
		EXPECT_EQ(listens::check_service_url(row.url, row.insecure, &cleartext, &why), row.status)
			<< row.url << (row.insecure ? " --insecure: " : ": ") << why;
		EXPECT_EQ(cleartext, row.cleartext) << row.url;
		// The reason is set exactly when the URL is refused, and the next check keeps it to one
		// line.
		EXPECT_EQ(why.empty(), row.status == B_OK) << row.url << ": " << why;
		EXPECT_EQ(why.find('\n'), std::string::npos);
	}
}

listens::Listen tagged(int64_t date, std::string title, std::string artist, std::string album,
	std::string track)
{
	listens::Listen listen;
	listen.date = date;
	listen.title = std::move(title);
	listen.artist = std::move(artist);
	listen.album = std::move(album);
	listen.track = std::move(track);
	return listen;
}

TEST(SubmitTextTest, IsTheServicesJsonForEveryKindOfText)
{
	using nlohmann::json;
	listens::Listen byName;
	byName.date = 7;
	byName.byFileName = true;
	byName.fileName = "a \"quoted\", back\\slashed\tname.wav";
	listens::Listen unnamed;
	unnamed.date = 8;
	unnamed.byFileName = true;
	// In broken, 0xFF can't occur in UTF-8 and 0xC3 lacks its second byte, so each becomes one
	// U+FFFD while the "(" after them survives. The bidi override and the control characters are
	// valid text and must come through unchanged.
	const std::string bidi = "\xe2\x80\xae", broken = "ok\xff\xc3(end", control = "a\x01\x1f\x7f";
	// The tracks cover the number rule: "3", "04" and "-2" become 3, 4 and -2, while "3a",
	// "99999999999" and an empty track leave out additional_info. An empty album is left out as
	// well, but an empty artist becomes "[unknown]".
	const std::vector<listens::Listen> listens = {
		tagged(1700000000, "Plain", "Artist", "Album", "3"),
		tagged(-5, "D\xc3\xa9sir\xc3\xa9 " + bidi, "", "", ""),
		tagged(INT64_MAX, broken, control, "x", "04"),
		tagged(INT64_MIN, "t", "a", "\"\\/", "3a"),
		tagged(2, "t", "a", "b", "99999999999"),
		tagged(3, "t", "a", "b", "-2"),
		byName,
		unnamed,
	};
	const std::string fffd = "\xef\xbf\xbd";
	// The JSON library turns a braced list into an object when every element is a pair starting
	// with a string, and into an array otherwise; the extra braces around the payload keep it an
	// array of objects.
	json expected = {{"listen_type", "import"},
		{"payload",
			{{{"listened_at", 1700000000},
				 {"track_metadata",
					 {{"artist_name", "Artist"}, {"track_name", "Plain"}, {"release_name", "Album"},
						 {"additional_info", {{"tracknumber", 3}}}}}},
				{{"listened_at", -5},
					{"track_metadata",
						{{"artist_name", "[unknown]"},
							{"track_name", "D\xc3\xa9sir\xc3\xa9 " + bidi}}}},
				{{"listened_at", INT64_MAX},
					{"track_metadata",
						{{"artist_name", control}, {"track_name", "ok" + fffd + fffd + "(end"},
							{"release_name", "x"}, {"additional_info", {{"tracknumber", 4}}}}}},
				{{"listened_at", INT64_MIN},
					{"track_metadata",
						{{"artist_name", "a"}, {"track_name", "t"}, {"release_name", "\"\\/"}}}},
				{{"listened_at", 2},
					{"track_metadata",
						{{"artist_name", "a"}, {"track_name", "t"}, {"release_name", "b"}}}},
				{{"listened_at", 3},
					{"track_metadata",
						{{"artist_name", "a"}, {"track_name", "t"}, {"release_name", "b"},
							{"additional_info", {{"tracknumber", -2}}}}}},
				{{"listened_at", 7},
					{"track_metadata",
						{{"artist_name", "[unknown]"}, {"track_name", byName.fileName}}}},
				{{"listened_at", 8},
					{"track_metadata", {{"artist_name", "[unknown]"}, {"track_name", "[unknown]"}}}}}}};
	std::string text = listens::submit_text(listens);
	EXPECT_EQ(text.find('\n'), std::string::npos);
	// Comparing parsed values comes first, as it tells a wrong value from a mere difference in key
	// order or escaping, which the byte comparison after it would also catch.
	EXPECT_EQ(json::parse(text), expected) << text;
	// What the library writes for the same value, byte for byte.
	EXPECT_EQ(text, listens::json_text(expected));

	// One listen alone changes listen_type from "import" to "single", yet the payload stays an
	// array, with that one element in it.
	json single = json::parse(listens::submit_text({listens[0]}));
	EXPECT_EQ(single["listen_type"], "single");
	EXPECT_EQ(single["payload"], json::array({expected["payload"][0]}));
}

} // namespace
