// The listens of a ListenBrainz user export, as JSON lines (one listen a
// line, as the service's exports write them now) or as a JSON array (as
// older exports and `overhear-listens export` write them). The array is cut
// into its elements by a small scanner that knows only strings and
// brackets, so that each listen is parsed alone, a bad one costs only
// itself, and memory holds one listen at a time.

#include "Readers.h"

#include "ImportText.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace listens::import {

namespace {

using nlohmann::json;

const char kUnknown[] = "[unknown]";

// The four characters JSON takes as white space, told apart without the locale that std::isspace
// would consult.
bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Picks the fields of one listen object out of the parser's events, so that
// no document is built for the many fields an export carries beside them.
class ListenFields final : public nlohmann::json_sax<json> {
public:
	enum class Problem { kNone, kNotJson, kCutShort, kOutOfRange };

	bool isObject = false;
	bool hasDate = false;
	// Empty while hasDate is set means the field was there but its value could not be read, which
	// gets another reason than a missing one.
	std::optional<int64_t> date;
	std::string dateText; // a date given as text, for the reason
	bool hasMetadata = false;
	std::string title;
	std::string artist;
	std::string album;
	std::string track;
	Problem problem = Problem::kNone;

	explicit ListenFields(size_t size)
		: fSize(size)
	{
	}

	bool null() override { return Scalar(); }
	bool boolean(bool) override { return Scalar(); }
	// The parser hands non-negative whole numbers to number_unsigned, so a date before 1970
	// arrives here.
	bool number_integer(number_integer_t value) override
	{
		if (At(kTop, kListenedAt))
			date = value;
		else if (At(kInfo, kTrackNumber) && value >= 0)
			track = track_text(value);
		return Scalar();
	}
	bool number_unsigned(number_unsigned_t value) override
	{
		// A date above INT64_MAX leaves `date` empty and the listen is refused; a track number of
		// 1000000 or more is just dropped and the listen kept.
		if (At(kTop, kListenedAt) && value <= static_cast<uint64_t>(INT64_MAX))
			date = static_cast<int64_t>(value);
		else if (At(kInfo, kTrackNumber) && value < 1000000)
			track = track_text(static_cast<int64_t>(value));
		return Scalar();
	}
	bool number_float(number_float_t value, const string_t&) override
	{
		// Rounds down, also before 1970: 1700000000.9 gives 1700000000 and -0.5 gives -1.
		double seconds = std::floor(value);
		// The bounds lie just inside int64_t's range, since casting a double beyond it is
		// undefined.
		if (At(kTop, kListenedAt) && seconds >= -9.2e18 && seconds <= 9.2e18)
			date = static_cast<int64_t>(seconds);
		return Scalar();
	}
	bool string(string_t& value) override
	{
		if (At(kTop, kListenedAt)) {
			// Copied, not moved, because the value is still parsed below.
			dateText = value;
			date = parse_integer(trim(value));
			if (!date)
				date = parse_iso_date(value);
		} else if (At(kMetadata, kTrackName)) {
			title = std::move(value);
		} else if (At(kMetadata, kArtistName)) {
			artist = std::move(value);
		} else if (At(kMetadata, kReleaseName)) {
			album = std::move(value);
		} else if (At(kInfo, kTrackNumber)) {
			// "3", "03", "3/12": the number it begins with.
			std::string_view text = trim(value);
			// At most six digits are taken, so the number stays small. "A1" begins with none and
			// leaves the track empty.
			size_t digits = 0;
			while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9')
				digits++;
			if (digits > 0)
				track = track_text(*parse_integer(text.substr(0, digits)));
		}
		return Scalar();
	}
	bool binary(binary_t&) override { return Scalar(); }
	// The place of the new object follows from the innermost open container and the key awaiting
	// its value, so "additional_info" counts only directly inside track_metadata. An object in an
	// array is kOther, because start_array pushed that.
	bool start_object(std::size_t) override
	{
		Place place = kOther;
		if (fPlaces.empty())
			place = kTop;
		else if (At(kTop, kTrackMetadata))
			place = kMetadata;
		else if (At(kMetadata, kAdditionalInfo))
			place = kInfo;
		isObject |= place == kTop;
		hasMetadata |= place == kMetadata;
		fPlaces.push_back(place);
		fKey = kNoKey;
		return true;
	}
	bool key(string_t& name) override
	{
		fKey = kNoKey;
		switch (fPlaces.back()) {
			case kTop:
				if (name == "listened_at") {
					fKey = kListenedAt;
					// Set by the key alone, so a null or an object as its value reads as a bad
					// date, not a missing one. When the key is repeated, the last one counts, even
					// if its value cannot be read.
					hasDate = true;
					date.reset();
				} else if (name == "track_metadata") {
					fKey = kTrackMetadata;
				}
				break;
			case kMetadata:
				if (name == "track_name")
					fKey = kTrackName;
				else if (name == "artist_name")
					fKey = kArtistName;
				else if (name == "release_name")
					fKey = kReleaseName;
				else if (name == "additional_info")
					fKey = kAdditionalInfo;
				break;
			case kInfo:
				if (name == "tracknumber")
					fKey = kTrackNumber;
				break;
			default:
				break;
		}
		return true;
	}
	bool end_object() override
	{
		fPlaces.pop_back();
		fKey = kNoKey;
		return true;
	}
	bool start_array(std::size_t) override
	{
		fPlaces.push_back(kOther);
		fKey = kNoKey;
		return true;
	}
	bool end_array() override { return end_object(); }
	// The parser counts the end of the text as one more character read, so an error there has a
	// position past fSize: `{"a":1` is 6 bytes long and fails at 7, hence cut short. Error 406 is
	// the library's number overflow, such as 1e999.
	bool parse_error(std::size_t position, const std::string&,
		const nlohmann::detail::exception& error) override
	{
		if (error.id == 406)
			problem = Problem::kOutOfRange;
		else
			problem = position > fSize ? Problem::kCutShort : Problem::kNotJson;
		return false;
	}

private:
	enum Place { kTop, kMetadata, kInfo, kOther };
	enum Key {
		kNoKey,
		kListenedAt,
		kTrackMetadata,
		kTrackName,
		kArtistName,
		kReleaseName,
		kAdditionalInfo,
		kTrackNumber,
	};

	bool At(Place place, Key key) const
	{
		return fKey == key && !fPlaces.empty() && fPlaces.back() == place;
	}
	// A value uses up its key; true tells the parser to go on.
	bool Scalar()
	{
		fKey = kNoKey;
		return true;
	}

	size_t fSize;
	std::vector<Place> fPlaces;
	Key fKey = kNoKey;
};

} // namespace

status_t read_service_listen(std::string_view text, Listen* listen, std::string* why)
{
	// Declared out here because `text` may be a view into it until the parse is done.
	std::string fixed;
	if (!is_utf8(text)) {
		fixed = to_utf8(text);
		text = fixed;
	}
	// Made after the repair, since fSize must be the length of the text parsed and U+FFFD takes
	// three bytes.
	ListenFields fields(text.size());
	bool parsed = false;
	try {
		parsed = json::sax_parse(text.begin(), text.end(), &fields);
	} catch (const json::exception&) {
		fields.problem = ListenFields::Problem::kNotJson;
	}
	if (!parsed || fields.problem != ListenFields::Problem::kNone) {
		switch (fields.problem) {
			case ListenFields::Problem::kCutShort:
				*why = "cut short";
				break;
			case ListenFields::Problem::kOutOfRange:
				*why = "a number out of range";
				break;
			default:
				*why = "not JSON";
				break;
		}
		return B_BAD_DATA;
	}
	// The checks go from the whole to the parts, so the reason names the outermost problem;
	// `listen` is written only after the last of them.
	if (!fields.isObject) {
		*why = "not a listen object";
		return B_BAD_DATA;
	}
	if (!fields.hasDate) {
		*why = "no listened_at";
		return B_BAD_DATA;
	}
	if (!fields.date) {
		*why = "bad listened_at";
		if (!fields.dateText.empty())
			*why += " " + quoted_text("\"" + fields.dateText + "\"");
		return B_BAD_DATA;
	}
	if (!fields.hasMetadata) {
		*why = "no track_metadata";
		return B_BAD_DATA;
	}
	// Absent, empty or not a string all end here.
	if (fields.title.empty()) {
		*why = "no track_name";
		return B_BAD_DATA;
	}
	listen->date = *fields.date;
	listen->byFileName = false;
	listen->title = std::move(fields.title);
	listen->artist = fields.artist == kUnknown ? std::string() : std::move(fields.artist);
	listen->album = std::move(fields.album);
	listen->track = std::move(fields.track);
	listen->fileName.clear();
	return B_OK;
}

void ListenBrainzReader::Read(Input& input, const ImportSink& sink)
{
	std::string_view head = input.Head();
	size_t first = 0;
	while (first < head.size() && is_space(head[first]))
		first++;
	if (first < head.size() && head[first] == '[')
		ReadArray(input, sink);
	else
		ReadLines(input, sink);
}

void ListenBrainzReader::Take(std::string_view text, uint64_t line, const std::string& where,
	const ImportSink& sink)
{
	Listen listen;
	std::string why;
	if (read_service_listen(text, &listen, &why) != B_OK) {
		sink.unreadable(line, where + why);
		return;
	}
	sink.listen(std::move(listen));
}

void ListenBrainzReader::ReadLines(Input& input, const ImportSink& sink)
{
	std::string_view line;
	bool cut = false;
	const std::string none;
	while (input.NextLine(&line, &cut)) {
		if (cut) {
			sink.unreadable(input.Line(), "a line longer than 1 MiB");
			continue;
		}
		size_t from = 0;
		while (from < line.size() && is_space(line[from]))
			from++;
		if (from == line.size())
			continue;
		Take(line.substr(from), input.Line(), none, sink);
	}
}

// Walks the array byte by byte with state that outlives a piece of input, so an element, a string
// or an escape may be split between two pieces. Elements are copied into `element` and given to
// Take when they end.
void ListenBrainzReader::ReadArray(Input& input, const ImportSink& sink)
{
	enum class State { kBefore, kElement, kAfter, kEnded };
	State state = State::kBefore;
	uint64_t line = 1;
	uint64_t elementLine = 1;
	uint64_t index = 0;
	std::string element;
	bool tooLong = false;
	int depth = 0;
	bool inString = false;
	bool escaped = false;
	auto Where = [&] { return "listen " + std::to_string(index) + " of the array: "; };
	auto Finish = [&] {
		// Raised before Where is called, so the first element is "listen 1".
		index++;
		if (tooLong)
			sink.unreadable(elementLine, Where() + "larger than 1 MiB");
		else
			Take(element, elementLine, Where(), sink);
		element.clear();
		tooLong = false;
		state = State::kAfter;
	};
	auto Begin = [&] {
		state = State::kElement;
		elementLine = line;
		depth = 0;
		inString = false;
		escaped = false;
	};

	for (std::string_view bytes = input.Bytes(); !bytes.empty(); bytes = input.Bytes()) {
		size_t i = 0;
		for (; i < bytes.size(); i++) {
			char c = bytes[i];
			if (state == State::kElement) {
				// Scalars end at a comma, a bracket or white space; objects
				// and arrays where their bracket closes.
				if (inString) {
					if (escaped)
						escaped = false;
					else if (c == '\\')
						escaped = true;
					else if (c == '"')
						inString = false;
				} else if (c == '"') {
					inString = true;
				} else if (c == '{' || c == '[') {
					depth++;
				} else if (c == '}' || c == ']') {
					// At depth 0 this bracket ends a scalar, as in `[1]`. `element` is emptied
					// once an element grows too long, so tooLong is asked too.
					if (depth == 0 && (!element.empty() || tooLong)) {
						Finish();
						// At 0 this wraps round, and the loop's i++ brings it back to 0.
						i--; // the array's end, read again as such
						continue;
					}
					if (depth > 0)
						depth--; // else a stray bracket, an element of its own
				} else if (depth == 0 && (c == ',' || is_space(c))) {
					// The byte is read again in the new state, so a newline is counted once, by
					// the code below.
					Finish();
					i--;
					continue;
				}
				if (c == '\n')
					line++;
				if (!tooLong) {
					element += c;
					// An oversized element is dropped but scanned on to its end; otherwise its
					// inner brackets would be taken for new elements.
					if (element.size() > Input::kMaxLine) {
						tooLong = true;
						element.clear();
					}
				}
				if (depth == 0 && !inString && (c == '}' || c == ']'))
					Finish();
				continue;
			}
			if (c == '\n')
				line++;
			if (is_space(c))
				continue;
			switch (state) {
				case State::kBefore:
					if (c == '[')
						state = State::kAfter;
					break;
				case State::kAfter:
					// A comma missing or doubled loses no listen: passed over.
					if (c == ']') {
						state = State::kEnded;
					} else if (c != ',') {
						Begin();
						i--;
					}
					break;
				case State::kEnded:
					// One report stands for the whole rest, which is read and dropped.
					sink.unreadable(line, "text after the end of the array");
					input.Consume(bytes.size());
					while (!input.Bytes().empty())
						input.Consume(input.Bytes().size());
					return;
				case State::kElement:
					break;
			}
		}
		input.Consume(bytes.size());
	}
	if (state == State::kElement) {
		// Finish did not run for this element, so it is counted here.
		index++;
		sink.unreadable(elementLine, Where() + "cut short");
	} else if (state != State::kEnded) {
		sink.unreadable(line, "the array is cut short");
	}
}

} // namespace listens::import
