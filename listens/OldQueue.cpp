/*
 * Brings the queue files of an earlier format into the journal. take_over_old_queue reads them
 * with read_old_queue, hands the contents to the journal and only then moves the files into a
 * directory of their own. Damage in the files does not stop this: what can be read is taken, and
 * the rest is told in the notes. A file that exists but cannot be read at all ends the work with
 * an error.
 */
#include "OldQueue.h"

#include "ListenJson.h"
#include "journal/linux/JournalFiles.h"

#include <private/storage/WholeFile.h>

#include <cstdio>
#include <ctime>
#include <zlib.h>

namespace listens {

namespace {

// The old files were never this big; the limit only keeps a damaged one
// from filling memory.
constexpr size_t kFileLimit = 1024 * 1024 * 1024;
// The same three names that read_old_queue reads; a file added there has to be added here, or it
// stays behind.
const char* const kOldFiles[] = {"queue", "state.json", "refused.jsonl"};

struct OldRecord {
	uint64_t sequence = 0;
	Listen listen;
};

bool read_record_line(const std::string& line, OldRecord* record)
{
	// Eight hex digits, a space and at least one byte of JSON make ten characters. The test also
	// makes line[8] and substr(9) valid.
	if (line.size() < 10 || line[8] != ' ')
		return false;
	unsigned sum = 0;
	if (sscanf(line.c_str(), "%8x", &sum) != 1)
		return false;
	std::string json = line.substr(9);
	auto checksum = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(json.data()),
		static_cast<uInt>(json.size())));
	// The sum covers just the bytes after the space, and it is compared before they are parsed, so
	// a changed record is not taken even if it is still good JSON.
	if (checksum != sum)
		return false;
	nlohmann::json object = parse_json(json);
	if (!object.is_object())
		return false;
	auto sequence = object.find("sequence");
	auto listen = object.find("listen");
	if (sequence == object.end() || !sequence->is_number_unsigned() || listen == object.end())
		return false;
	record->sequence = sequence->get<uint64_t>();
	return read_listen_record(*listen, &record->listen);
}

// Reads a file; `text` stays empty when it is missing.
status_t read_old(const std::string& path, bool* found, std::string* text, std::string* why)
{
	status_t result = BPrivate::read_whole_file(path, kFileLimit, text, why);
	// *found is only ever set to true here, so one flag passed through several calls tells whether
	// at least one file exists.
	if (result == B_ENTRY_NOT_FOUND) {
		text->clear();
		return B_OK;
	}
	if (result != B_OK) {
		*why = "cannot read " + path + ": " + *why;
		return result;
	}
	*found = true;
	return B_OK;
}

// "a\nb" gives "a" and "b" with *torn set; "a\n" gives only "a", not torn. Empty lines inside the
// text are kept, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text, bool* torn)
{
	std::vector<std::string> lines;
	size_t at = 0;
	*torn = false;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos) {
			*torn = true;
			lines.push_back(text.substr(at));
			break;
		}
		lines.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return lines;
}

} // namespace

status_t read_old_queue(const std::string& stateDir, bool* found, OldQueueContents* contents,
	std::vector<std::string>* notes, std::string* why)
{
	*found = false;
	*contents = OldQueueContents();
	std::string stateText, queueText, refusedText;
	std::string statePath = stateDir + "/state.json", queuePath = stateDir + "/queue",
				refusedPath = stateDir + "/refused.jsonl";
	status_t read = read_old(statePath, found, &stateText, why);
	if (read == B_OK)
		read = read_old(queuePath, found, &queueText, why);
	if (read == B_OK)
		read = read_old(refusedPath, found, &refusedText, why);
	if (read != B_OK)
		return read;
	if (!*found)
		return B_OK;

	uint64_t handedOn = 0;
	// A missing or empty state file is not damage: nothing counts as handed on, there is no mark,
	// and each queue record waits.
	bool stateRead = stateText.empty();
	if (!stateText.empty()) {
		nlohmann::json state = parse_json(stateText);
		auto number = state.is_object() ? state.find("handed_on") : state.end();
		auto date = state.is_object() ? state.find("seen_date") : state.end();
		auto texts = state.is_object() ? state.find("seen_texts") : state.end();
		// The tests run left to right, so an iterator is followed only once it is known not to be
		// the end.
		stateRead = number != state.end() && number->is_number_unsigned() && date != state.end()
			&& date->is_number_integer() && texts != state.end() && texts->is_object();
		// Each count is checked before a single value is taken. With counts of 1 and -1 the whole
		// state is dropped, and handedOn stays 0.
		for (auto text = stateRead ? texts->begin() : state.end(); stateRead && text != texts->end();
			 ++text)
			stateRead = text->is_number_unsigned();
		if (stateRead) {
			handedOn = number->get<uint64_t>();
			contents->hasMark = true;
			contents->markDate = date->get<int64_t>();
			for (auto text = texts->begin(); text != texts->end(); ++text)
				contents->markTexts.emplace_back(text.key(), text->get<int>());
		} else {
			notes->push_back(statePath
				+ " is damaged: the listens of the song log are queued again (the service keeps "
				  "each once)");
		}
	}

	// The queue's records are numbered one after another from the first not
	// compacted away; what breaks that is damage.
	bool torn = false;
	std::vector<std::string> lines = split_lines(queueText, &torn);
	std::vector<std::string> damage;
	if (torn)
		damage.push_back("its last line is cut short");
	// The next number due; 0 means none is known, at the start and after an unreadable line.
	uint64_t expected = 0;
	size_t unreadable = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		OldRecord record;
		if (!read_record_line(lines[i], &record)) {
			// A torn last line is already in the damage list and is not counted a second time.
			if (!(torn && i + 1 == lines.size()))
				unreadable++;
			// How many records the bad line stood for is unknown, so the next readable one starts
			// the count anew instead of being reported as a gap.
			expected = 0;
			continue;
		}
		// After records 5 and 6, expected is 7; if 9 comes next, records 7 to 8 are reported
		// missing.
		if (expected != 0 && record.sequence != expected)
			damage.push_back("records " + std::to_string(expected) + " to "
				+ std::to_string(record.sequence - 1) + " are missing");
		// Only for the first record read. Handed-on records may have been compacted away, so with
		// handedOn 4 a start at 5 or below is normal, but a start at 7 means 5 to 6 are lost.
		if (expected == 0 && unreadable == 0 && contents->listens.empty() && stateRead
			&& record.sequence > handedOn + 1)
			damage.push_back("records " + std::to_string(handedOn + 1) + " to "
				+ std::to_string(record.sequence - 1) + " are missing");
		expected = record.sequence + 1;
		OldQueueListen old;
		old.listen = record.listen;
		// With handedOn 4, record 4 is handed on and record 5 waits. Without a readable state all
		// of them wait.
		old.state = stateRead && record.sequence <= handedOn ? OldQueueListen::State::kHandedOn
															 : OldQueueListen::State::kWaiting;
		contents->listens.push_back(std::move(old));
	}
	// The mark moves with each append, so the newest record is at its date.
	if (contents->hasMark && !contents->listens.empty()
		&& contents->listens.back().listen.date < contents->markDate && !torn)
		damage.push_back("its last records are missing");
	// Put in front, so that the note names the unreadable lines first.
	if (unreadable > 0)
		damage.insert(damage.begin(),
			std::to_string(unreadable) + " of its " + std::to_string(lines.size())
				+ " lines cannot be read");
	if (!damage.empty() || !stateRead) {
		// What the mark counts beyond the oldest listen read may be lost
		// records: those listens are queued again rather than taken as sent.
		contents->markBefore = INT64_MIN;
		// Finds the oldest date, with INT64_MIN standing for "none yet": 300, 100, 200 ends at
		// 100. This must run before the refused listens are added below, as their dates have no
		// part in it.
		for (const OldQueueListen& old : contents->listens)
			contents->markBefore = contents->markBefore == INT64_MIN
				? old.listen.date
				: std::min(contents->markBefore, old.listen.date);
	}
	if (!damage.empty()) {
		std::string said;
		for (const std::string& part : damage)
			said += (said.empty() ? "" : "; ") + part;
		notes->push_back("the old queue " + queuePath + " is damaged (" + said + "): its "
			+ std::to_string(contents->listens.size())
			+ " readable listens are taken, and the file is kept with the other old files");
	}

	size_t refusedUnreadable = 0;
	// A cut last line needs no case of its own here: it either still parses and is taken, or is
	// counted as unreadable.
	std::vector<std::string> refusedLines = split_lines(refusedText, &torn);
	for (const std::string& line : refusedLines) {
		nlohmann::json entry = parse_json(line);
		OldQueueListen old;
		old.state = OldQueueListen::State::kRefused;
		if (!entry.is_object() || !entry.contains("listen")
			|| !read_listen_record(entry["listen"], &old.listen)) {
			refusedUnreadable++;
			continue;
		}
		// The reason and the time are optional; without them the listen is still taken, with the
		// defaults of its type.
		if (entry.contains("reason") && entry["reason"].is_string())
			old.reason = entry["reason"].get<std::string>();
		if (entry.contains("refused_at") && entry["refused_at"].is_number_integer())
			old.at = entry["refused_at"].get<int64_t>();
		contents->listens.push_back(std::move(old));
	}
	if (refusedUnreadable > 0)
		notes->push_back(std::to_string(refusedUnreadable) + " of the "
			+ std::to_string(refusedLines.size()) + " lines of " + refusedPath
			+ " cannot be read; the file is kept with the other old files");
	return B_OK;
}

status_t set_old_queue_aside(const std::string& stateDir, std::string* where, std::string* why)
{
	char stamp[32];
	time_t now = time(nullptr);
	struct tm parts;
	gmtime_r(&now, &parts);
	// UTC, in the form 20300102T030405Z: 16 characters, well within the buffer.
	strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
	*where = stateDir + "/old-queue-" + stamp;
	// Tries names until one is not there yet, adding "-1", "-2" and so on, so two runs within the
	// same second do not share a directory.
	for (int attempt = 1; check_private_directory(*where, false, why) != B_ENTRY_NOT_FOUND;
		 attempt++)
		*where = stateDir + "/old-queue-" + stamp + "-" + std::to_string(attempt);
	status_t made = check_private_directory(*where, true, why);
	if (made != B_OK)
		return made;
	for (const char* name : kOldFiles) {
		status_t moved = move_aside(stateDir + "/" + name, *where + "/" + name, why);
		// A missing file is fine, since one of the three is enough to get here. Another failure
		// returns at once, with the files before it already moved.
		if (moved != B_OK && moved != B_ENTRY_NOT_FOUND)
			return moved;
	}
	return B_OK;
}

} // namespace listens

namespace listens {

status_t take_over_old_queue(Journal& journal, const std::string& stateDir,
	std::vector<std::string>* notes, std::string* why)
{
	bool found = false;
	OldQueueContents contents;
	status_t result = read_old_queue(stateDir, &found, &contents, notes, why);
	// Without old files this is a success that leaves no note.
	if (result != B_OK || !found)
		return result;
	// The journal must have the listens before the files move: if TakeOver fails, the old files
	// are still in place for the next try.
	if ((result = journal.TakeOver(contents, why)) != B_OK)
		return result;
	std::string where;
	if ((result = set_old_queue_aside(stateDir, &where, why)) != B_OK)
		return result;
	size_t waiting = 0, handedOn = 0, refused = 0;
	// The conditional picks one of the three counters itself, not its value, so the increment
	// lands on the counter for this listen's state.
	for (const OldQueueListen& old : contents.listens)
		(old.state == OldQueueListen::State::kWaiting	 ? waiting
			: old.state == OldQueueListen::State::kHandedOn ? handedOn
															: refused)++;
	notes->push_back("took over the queue of the version before the journal (" + std::to_string(waiting)
		+ " listens waiting, " + std::to_string(handedOn) + " handed on, " + std::to_string(refused)
		+ " set aside; they go to the first service that submits); the old files are in " + where);
	return B_OK;
}

} // namespace listens
