/*
 * Renders a JournalSummary for `status`, either as indented lines for a person or as one JSON
 * object. Both forms walk the services in the summary's order and use only what the summary holds.
 * The text form leaves out lines that have nothing to tell, while the JSON form keeps its keys and
 * puts null or an empty array there.
 */
#include "Status.h"

#include "ListenJson.h"

#include <ctime>

namespace listens {

namespace {

// Falls back to the bare number when gmtime_r cannot express the time or the text does not fit. 0
// gives 1970-01-01T00:00:00Z, 20 characters, so ordinary years leave room in the 32 bytes.
std::string utc_date_time(int64_t seconds)
{
	time_t time = static_cast<time_t>(seconds);
	struct tm parts;
	char text[32];
	if (gmtime_r(&time, &parts) == nullptr
		|| strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
		return std::to_string(seconds);
	return text;
}

// Both branches are made json, since the conditional needs one common type.
nlohmann::json or_null(const std::optional<int64_t>& value)
{
	return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

std::string describe_listen(const Listen& listen)
{
	// A listen known by its file name shows that name alone; its artist is left out even when one
	// is set.
	std::string what = "\"" + (listen.byFileName ? listen.fileName : listen.title) + "\"";
	if (!listen.byFileName && !listen.artist.empty())
		what += " by " + listen.artist;
	return what + " at " + utc_date_time(listen.date);
}

std::string status_text(const JournalSummary& summary)
{
	std::string text = "journal: " + summary.path + "\n";
	text += "listens kept: " + std::to_string(summary.kept);
	if (summary.forgotten > 0)
		text += " (and " + std::to_string(summary.forgotten) + " forgotten)";
	text += "\n";
	if (summary.first)
		text += "first: " + describe_listen(*summary.first) + "\n";
	if (summary.last)
		text += "last: " + describe_listen(*summary.last) + "\n";
	if (summary.takeoverPending)
		text += "the old queue's listens wait for the first service that submits\n";
	// The counts of queued, sent and refused are shown even at 0, skipped only above 0.
	for (const ServiceSummary& service : summary.services) {
		text += "service " + service.name + (service.submits ? "" : " (imported from only)")
			+ ":\n";
		text += "  queued " + std::to_string(service.queued) + ", sent "
			+ std::to_string(service.sent) + ", refused " + std::to_string(service.refused);
		if (service.skipped > 0)
			text += ", skipped " + std::to_string(service.skipped);
		text += "\n";
		if (service.lastSuccess)
			text += "  last success: " + utc_date_time(*service.lastSuccess) + "\n";
		if (service.lastErrorAt)
			text += "  last error: " + utc_date_time(*service.lastErrorAt) + ": "
				+ service.lastError + "\n";
		if (service.nextTry)
			text += "  next try: " + utc_date_time(*service.nextTry) + "\n";
		for (const auto& [listen, reason] : service.latestRefusals)
			text += "  refused: " + describe_listen(listen) + ": " + reason + "\n";
		for (const auto& [listen, reason] : service.latestIgnored)
			text += "  skipped: " + describe_listen(listen) + ": " + reason + "\n";
	}
	return text;
}

std::string status_json(const JournalSummary& summary)
{
	nlohmann::json services = nlohmann::json::array();
	for (const ServiceSummary& service : summary.services) {
		// Made an array at once: a default json is null, so a service without refusals would
		// otherwise show null instead of [].
		nlohmann::json refusals = nlohmann::json::array();
		for (const auto& [listen, reason] : service.latestRefusals)
			refusals.push_back({{"listen", listen_record(listen)}, {"reason", reason}});
		nlohmann::json ignored = nlohmann::json::array();
		for (const auto& [listen, reason] : service.latestIgnored)
			ignored.push_back({{"listen", listen_record(listen)}, {"reason", reason}});
		// lastErrorAt decides whether there is an error at all: without it last_error is null,
		// whatever lastError holds, as in the text form.
		services.push_back({{"name", service.name}, {"submits", service.submits},
			{"queued", service.queued}, {"sent", service.sent}, {"refused", service.refused},
			{"skipped", service.skipped}, {"latest_refusals", refusals},
			{"latest_ignored", ignored}, {"last_success", or_null(service.lastSuccess)},
			{"last_error", service.lastErrorAt ? nlohmann::json(service.lastError) : nullptr},
			{"last_error_at", or_null(service.lastErrorAt)},
			{"next_try", or_null(service.nextTry)}});
	}
	// In a journal without listens, first and last are null but still present.
	nlohmann::json status = {{"journal", summary.path}, {"kept", summary.kept},
		{"forgotten", summary.forgotten},
		{"first", summary.first ? listen_record(*summary.first) : nlohmann::json(nullptr)},
		{"last", summary.last ? listen_record(*summary.last) : nlohmann::json(nullptr)},
		{"takeover_pending", summary.takeoverPending}, {"services", services}};
	return json_text(status) + "\n";
}

} // namespace listens
