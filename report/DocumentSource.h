#pragma once

// Where a report document comes from: OverhearServer itself, asked through
// the platform layer exactly as OverhearClient asks it (B_GET_PROPERTY of
// "data-XML", delivery timeout 1 s, reply timeout 4 s), or a file, or
// standard input. Each gives the document as text; an empty text is never a
// document. And whether an empty song history in the server's document is
// the player's answer.
//
// Thread rule: fetch_from_server and history_is_empty on the program's main
// thread only, while no application object exists (each makes one, runs it
// and deletes it). The readers are safe from any thread.

#include <support/SupportDefs.h>

#include <cstdio>
#include <string>

namespace report {

// The largest document accepted from a file or a stream: a report of a
// million songs fits.
inline constexpr size_t kMaxDocumentSize = 256 * 1024 * 1024;

// Asks the running OverhearServer for its report, as the application with
// signature `ownSignature` (which must not be the client's: a tool then never
// meets a running single-launch client). The tool declares that signature in
// its own application resources, with B_MULTIPLE_LAUNCH. `historyHost`, when
// given, gets the signature of the running application whose add-on
// publishes the song history (the player, or the follower), or "" when none
// does: the report names only the player.
// B_OK with the text in `document`; otherwise the reason in `why` and
// B_NAME_NOT_FOUND when no OverhearServer is registered in this machine
// directory, B_TIMED_OUT when it is registered but did not answer within the
// time-outs, B_BAD_REPLY when it answered without a document.
status_t fetch_from_server(const char* ownSignature, std::string* document, std::string* why,
	std::string* historyHost = nullptr);

// Whether the player's add-on, asked directly as the server's song history
// module asks it and within the same limits, answers that its log is empty.
// The server writes the same empty song history for an empty log and for an
// add-on that did not answer in time, so an empty history in its report is
// an empty log only when this holds. False when no add-on has published its
// messenger, it does not answer, or its log holds songs (then the report's
// empty history was no answer either). Called as fetch_from_server is.
bool history_is_empty(const char* ownSignature);

// The error words for a history that did not answer: an empty one that
// history_is_empty does not confirm.
inline constexpr const char* kHistoryNotAnswered =
	"the song history did not answer: the player with the Songtrail add-on runs but "
	"does not answer";

// The readers give B_OK with the text in `document`, B_BAD_DATA when the
// input holds nothing but white space, or the code of the failed read, never
// B_BAD_DATA (B_NO_MEMORY for an input over kMaxDocumentSize); each with the
// reason in `why`.

// The whole of `path` (a regular file; a FIFO or device is refused).
status_t read_document_file(const std::string& path, std::string* document, std::string* why);

// All of `stream` up to its end.
status_t read_document_stream(FILE* stream, std::string* document, std::string* why);

} // namespace report
