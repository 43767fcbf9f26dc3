/*
 * Fetches the server's report, parses it and turns its songs into listens in the report's order,
 * telling an empty log apart from a history that did not answer.
 */
#include "ReportReader.h"

#include <DocumentSource.h>
#include <ReportParser.h>

namespace listens {

status_t read_logged_listens(std::vector<Listen>* newestFirst, std::string* why)
{
	std::string document;
	status_t status = report::fetch_from_server(kListensSignature, &document, why);
	if (status != B_OK)
		return status == B_NAME_NOT_FOUND || status == B_TIMED_OUT ? status : B_BAD_DATA;
	report::Report parsed;
	report::ParseError error;
	if (report::parse_report(document, &parsed, &error) != B_OK) {
		*why =
			"the report cannot be read (line " + std::to_string(error.line) + "): " + error.message;
		return B_BAD_DATA;
	}
	if (!parsed.songs) {
		*why = "the report has no song history: the player with the Songtrail add-on does not "
			   "answer";
		return B_ENTRY_NOT_FOUND;
	}
	// An empty list alone proves nothing, so the server is asked again whether the history really
	// is empty.
	if (parsed.songs->empty() && !report::history_is_empty(kListensSignature)) {
		*why = report::kHistoryNotAnswered;
		return B_TIMED_OUT;
	}
	// Reached only after every check, so a failed read leaves the caller's list as it was.
	newestFirst->clear();
	for (const report::Song& song : *parsed.songs) {
		Listen listen;
		listen.date = song.date;
		if (song.attribs) {
			listen.title = song.attribs->title;
			listen.artist = song.attribs->artist;
			listen.album = song.attribs->album;
			listen.track = song.attribs->track;
		} else {
			// Without attributes the file name is all that identifies the song.
			listen.byFileName = true;
			listen.fileName = song.fileName;
		}
		newestFirst->push_back(std::move(listen));
	}
	return B_OK;
}

} // namespace listens
