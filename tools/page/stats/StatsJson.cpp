// The statistics as one JSON object; docs/page.md describes its fields.

#include "StatsForms.h"

#include <PageFacts.h>

#include <nlohmann/json.hpp>

namespace page::stats {

namespace {

using json = nlohmann::json;

// Turns a gathered ListenStats into one JSON document, indented by two spaces and ended by a
// newline. The helpers each build one fragment from plain values, and stats_json puts the
// fragments under their keys. An optional fact that is absent stays in the output as null, so a
// reader finds the same top-level keys for each period.
json day_json(const DayCount& day)
{
	return {{"date", day_name(day.day)}, {"listens", day.listens}};
}

// Each row with its artist when `withArtist`, and its name under `nameKey`
// when there is one.
json rows_json(const std::vector<Ranked>& rows, bool withArtist, const char* nameKey)
{
	// Made an array up front, because a default json value is null: an empty list then prints as
	// [] rather than null.
	json list = json::array();
	for (const Ranked& row : rows) {
		json entry = json::object();
		if (withArtist)
			entry["artist"] = row.artist;
		if (nameKey != nullptr)
			entry[nameKey] = row.name;
		entry["listens"] = row.listens;
		list.push_back(std::move(entry));
	}
	return list;
}

json review_json(const YearReview& review)
{
	json months = json::array();
	for (const MonthFacts& month : review.months) {
		// Stays null for a month without a top artist, so the key is present in each entry.
		json top = nullptr;
		if (month.topArtist)
			top = {{"artist", month.topArtist->artist}, {"listens", month.topArtist->listens}};
		months.push_back(
			{{"month", month_name(month.month)}, {"listens", month.listens}, {"top_artist", top}});
	}
	json firsts = json::array();
	for (const FirstHeard& first : review.firstHeard)
		firsts.push_back(
			{{"artist", first.artist}, {"date", day_name(first.date)}, {"date_unix", first.date}});
	json run = nullptr;
	if (review.longestRun)
		run = {{"days", review.longestRun->days}, {"first", day_name(review.longestRun->first)},
			{"last", day_name(review.longestRun->last)}};
	// The library reads a braced list of pairs that each begin with a string as an object, which
	// is why no object is named here.
	return {{"months", std::move(months)}, {"first_heard", std::move(firsts)},
		{"longest_run", std::move(run)}};
}

} // namespace

std::string stats_json(const ListenStats& stats)
{
	json object = json::object();
	object["journal"] = stats.journal;
	object["generated"] = {{"date", iso_time(stats.now)}, {"date_unix", stats.now}};
	// The period's end is exclusive, so last_day steps one day back while until_unix keeps the raw
	// bound: for 2026-03 they are 2026-03-31 and midnight of 2026-04-01.
	object["period"] = {{"name", stats.period.name}, {"description", stats.period.Describe()},
		{"first_day", day_name(stats.period.since)},
		{"last_day", day_name(stats.period.until - kDay)}, {"since_unix", stats.period.since},
		{"until_unix", stats.period.until}};
	object["totals"] = {{"listens", stats.listens}, {"artists", stats.artists},
		{"albums", stats.albums}, {"songs", stats.songs},
		{"songs_without_artist", stats.unattributed},
		{"busiest_day", stats.busiestDay ? day_json(*stats.busiestDay) : json(nullptr)}};
	object["top"] = {{"artists", rows_json(stats.topArtists, true, nullptr)},
		{"albums", rows_json(stats.topAlbums, true, "album")},
		{"songs", rows_json(stats.topSongs, true, "title")},
		{"songs_without_artist", rows_json(stats.topUnattributed, false, "name")}};
	json days = json::array();
	for (const DayCount& day : stats.days)
		days.push_back(day_json(day));
	object["days"] = std::move(days);
	// Nested by weekday from Monday, then by hour from 0.
	object["hours"] = stats.hours;
	object["review"] = stats.review ? review_json(*stats.review) : json(nullptr);
	// The journal keeps what the log gave, which may be any bytes; replacing
	// keeps a stray one from ending the run.
	return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace page::stats
