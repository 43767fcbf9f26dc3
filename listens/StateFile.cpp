/*
 * Stores a State as one JSON object and reads it back. Load checks the type of every value before
 * it changes *state, so an error leaves the caller's state as it was. Save writes the whole object
 * each time and replaces the old file with it.
 */
#include "StateFile.h"

#include "ListenJson.h"

#include <private/storage/WholeFile.h>

#include <unistd.h>

namespace listens {

namespace {

constexpr size_t kStateLimit = 16 * 1024 * 1024;

} // namespace

StateFile::StateFile(std::string path)
	: fPath(std::move(path))
{
}

status_t StateFile::Load(State* state, std::string* why) const
{
	std::string text;
	status_t result = BPrivate::read_whole_file(fPath, kStateLimit, &text, why);
	if (result == B_ENTRY_NOT_FOUND) {
		*state = State();
		return B_OK;
	}
	if (result != B_OK) {
		*why = "cannot read " + fPath + ": " + *why;
		return result;
	}
	nlohmann::json json = ParseJson(text);
	// Text that is not a JSON object gives json.end() for all three, so the check below treats it
	// like an object with missing keys.
	auto handedOn = json.is_object() ? json.find("handed_on") : json.end();
	auto date = json.is_object() ? json.find("seen_date") : json.end();
	auto texts = json.is_object() ? json.find("seen_texts") : json.end();
	// The date may be negative, unlike the sequence number: a state that has seen no listen holds
	// INT64_MIN.
	if (handedOn == json.end() || !handedOn->is_number_unsigned() || date == json.end()
		|| !date->is_number_integer() || texts == json.end() || !texts->is_object()) {
		*why = fPath
			+ " is damaged; move it away to start afresh (every listen in the log is "
			  "then submitted again)";
		return B_BAD_DATA;
	}
	// Collected apart from the state, because a bad count may turn up after good ones.
	std::map<std::string, int> seen;
	for (auto text = texts->begin(); text != texts->end(); ++text) {
		if (!text->is_number_unsigned()) {
			*why = fPath + " is damaged";
			return B_BAD_DATA;
		}
		seen[text.key()] = text->get<int>();
	}
	state->handedOn = handedOn->get<uint64_t>();
	state->seen.Restore(date->get<int64_t>(), std::move(seen));
	return B_OK;
}

status_t StateFile::Save(const State& state, std::string* why) const
{
	nlohmann::json texts = nlohmann::json::object();
	for (const auto& [text, count] : state.seen.TextsAtDate())
		if (count > 0)
			texts[text] = count;
	nlohmann::json json = {{"handed_on", state.handedOn}, {"seen_date", state.seen.Date()},
		{"seen_texts", texts}};
	// Built in full before the file is touched; the temporary name carries the process number, so
	// two processes do not write to the same one.
	std::string text = JsonText(json) + "\n";
	std::string temporary = fPath + ".tmp-" + std::to_string(getpid());
	status_t result = BPrivate::replace_file_atomically(fPath, temporary, text.data(), text.size());
	if (result != B_OK)
		*why = "cannot write " + fPath;
	return result;
}

} // namespace listens
