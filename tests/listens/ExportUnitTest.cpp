// The dates --since and --until take, and the CSV that export writes.

#include "Export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Central European time, summer time from the last Sunday of March to the
// last of October, spelt out so that no zone database is needed; the zone
// the test was started with comes back at its end.
class ExportDatesTest : public testing::Test {
protected:
	void SetUp() override
	{
		if (const char* zone = getenv("TZ"))
			fZone = zone;
		setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
		tzset();
	}

	void TearDown() override
	{
		if (fZone)
			setenv("TZ", fZone->c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

private:
	std::optional<std::string> fZone;
};

TEST_F(ExportDatesTest, LocalTimeUnlessAZoneIsGiven)
{
	struct Case {
		const char* text;
		std::optional<int64_t> date;
	};
	const Case cases[] = {
		{"1706724300", 1706724300},
		{"-5", -5},
		// No zone: the local one, in winter one hour before UTC, in summer two.
		{"2024-01-31", 1706655600},
		{"2024-01-31T18:05", 1706720700},
		{"2024-07-01T12:00:00", 1719828000},
		{"2024-01-31T18:05:00Z", 1706724300},
		{"2024-01-31Z", 1706659200},
		{"2024-01-31T18:05+01:00", 1706720700},
		{"2024-01-31T18:05:00-0500", 1706742300},
		{"2024-01-31T18:05:00+05", 1706706300},
		{"2024-01-31T18:05:00-00:00", 1706724300},
		{"yesterday", std::nullopt},
		{"", std::nullopt},
		{"1706724300Z", std::nullopt},
		{"2024-13-01", std::nullopt},
		{"2024-01-31T18:05 +01:00", std::nullopt},
		{"2024-01-31T18:05:00X", std::nullopt},
		{"2024-01-31T18:05:00+01:00 ", std::nullopt},
		{"2024-01-31T18:05:00+0100junk", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(listens::parse_since(c.text), c.date) << "'" << c.text << "'";
}

TEST(ExportCsvTest, TheUtcColumnComesAfterTheOthers)
{
	std::string text;
	listens::ExportWriter writer(listens::ExportFormat::kCsv,
		[&](const std::string& piece) { text += piece; });
	listens::Listen song;
	song.date = 1706724300;
	song.title = "T";
	song.artist = "A";
	listens::Listen file;
	file.date = -5;
	file.byFileName = true;
	file.fileName = "f.wav";
	writer.Write(song);
	writer.Write(file);
	writer.Finish();
	EXPECT_EQ(text,
		"listened_at,title,artist,album,track,file,listened_at_utc\r\n"
		"1706724300,T,A,,,,2024-01-31T18:05:00Z\r\n"
		"-5,,,,,f.wav,1969-12-31T23:59:55Z\r\n");
}

} // namespace
