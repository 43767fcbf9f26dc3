// The report as one JSON object for scripts (docs/page.md,
// docs/report-json.schema.json); nlohmann-json does the encoding.

#include "PageFacts.h"
#include "PageForms.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace page {

namespace {

using nlohmann::json;

// A time as both forms scripts want; the date null when it is out of range.
void put_time_fields(json& object, const char* name, int64_t at)
{
	// Both branches are wrapped in json because the conditional needs one type. The name "date"
	// yields "date" and "date_unix", and the number is kept even when the date is null.
	object[name] = date_in_range(at) ? json(iso_time(at)) : json(nullptr);
	object[std::string(name) + "_unix"] = at;
}

// Both branches below write the same keys, with null for what does not apply, so a script can read
// any of them without first testing that it exists.
json song_object(const report::Song& song, const FormOptions& options)
{
	json object = json::object();
	put_time_fields(object, "date", song.date);
	// Measured against the time in the options, not the clock, so all songs of one run share the
	// same "now".
	object["ago"] =
		date_in_range(song.date) ? json(relative_time(song.date, options.now)) : json(nullptr);
	object["name"] = song_name(song);
	if (song.attribs) {
		object["title"] = song.attribs->title;
		object["artist"] = song.attribs->artist;
		object["album"] = song.attribs->album;
		object["track"] = song.attribs->track;
		object["file"] = nullptr;
	} else {
		object["title"] = nullptr;
		object["artist"] = nullptr;
		object["album"] = nullptr;
		object["track"] = nullptr;
		object["file"] = song.fileName;
	}
	return object;
}

json system_object(const report::System& system)
{
	json object = json::object();
	json applications = json::array();
	for (const report::Application& app : system.applications) {
		// The same exact comparison the HTML page uses to sort applications. Keep the two in step.
		json entry = {{"name", app.name}, {"status", app.status},
			{"running", app.status == "Running"}};
		// These two keys are left out when unset, unlike the null used for the other absent
		// values.
		if (app.liveEncoder)
			entry["live_encoder"] = *app.liveEncoder;
		if (app.aim)
			entry["aim"] = *app.aim;
		applications.push_back(std::move(entry));
	}
	object["applications"] = std::move(applications);
	if (system.memory) {
		object["memory"] = {{"total_bytes", system.memory->max},
			{"used_bytes", system.memory->used}};
	} else {
		object["memory"] = nullptr;
	}
	if (system.bootTime) {
		json boot = json::object();
		put_time_fields(boot, "date", *system.bootTime);
		object["boot"] = std::move(boot);
	} else {
		object["boot"] = nullptr;
	}
	object["uptime_seconds"] = system.uptime ? json(*system.uptime) : json(nullptr);
	// A stored 0 is written as 0. Null means that the report did not say.
	object["computer_on_fire"] =
		system.computerOnFire ? json(*system.computerOnFire) : json(nullptr);
	return object;
}

} // namespace

std::string json_form(const report::Report& report, const FormOptions& options)
{
	json object = json::object();
	if (std::optional<int64_t> made = report.MadeAt()) {
		json generated = json::object();
		put_time_fields(generated, "date", *made);
		object["report"] = std::move(generated);
	} else {
		object["report"] = nullptr;
	}
	json modules = json::array();
	for (const report::ModuleRun& module : report.modules) {
		// The double braces make an object with one key, to which the time fields can then be
		// added.
		json entry = {{"name", module.name}};
		put_time_fields(entry, "date", module.date);
		modules.push_back(std::move(entry));
	}
	object["modules"] = std::move(modules);
	if (report.songs) {
		const std::vector<report::Song>& songs = *report.songs;
		json items = json::array();
		const size_t shown = std::min(options.songs, songs.size());
		for (size_t i = 0; i < shown; i++)
			items.push_back(song_object(songs[i], options));
		// Taken from the whole list, so "now" is filled even when the limit is 0 and "items" is
		// empty.
		object["now"] = songs.empty() ? json(nullptr) : song_object(songs.front(), options);
		// "total" counts the full list and "shown" the items written, so a script can tell that
		// the list was cut.
		object["songs"] = {{"total", songs.size()}, {"shown", shown}, {"items", std::move(items)}};
	} else {
		// Null says there was no song history. An empty history gives an object with a total of 0
		// instead.
		object["now"] = nullptr;
		object["songs"] = nullptr;
	}
	object["system"] = report.system ? system_object(*report.system) : json(nullptr);
	// The parser hands out UTF-8 only; replacing keeps a stray byte from
	// ending the run all the same.
	return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace page
