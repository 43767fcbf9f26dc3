#include "LogItem.h"

#include <app/Message.h>
#include <private/app/StoredMessage.h>
#include <private/support/Utf8.h>

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

using namespace std::string_view_literals;

namespace {

const BPrivate::ClassRegistration sLogItemClass("log_item", log_item::Instantiate);
const BPrivate::ClassRegistration sAttribLogItemClass("attrib_log_item",
	attrib_log_item::Instantiate);

constexpr const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The markup of each fragment with the longest date, its texts left out.
constexpr int32 kLogItemMarkup =
	sizeof("<song><date>-2147483648</date><fileinfo><filename></filename></fileinfo></song>\n");
constexpr int32 kAttribLogItemMarkup =
	sizeof("<song><date>-2147483648</date><attribs><title></title><artist></artist><album>"
		   "</album><track></track></attribs></song>\n");

void read_string(BMessage* archive, const char* name, BString* value)
{
	const char* text = nullptr;
	if (archive != nullptr && archive->FindString(name, &text) == B_OK)
		value->SetTo(text);
}

int32 read_date(BMessage* archive)
{
	int32 date = 0;
	if (archive == nullptr || archive->FindInt32("date", &date) != B_OK)
		return 0;
	return date;
}

// Bytes that stand for themselves in XML text: printable ASCII but for the
// markup characters.
constexpr std::array<bool, 256> kPlainBytes = [] {
	std::array<bool, 256> plain{};
	for (int c = 0x20; c < 0x7F; c++)
		plain[c] = c != '&' && c != '<' && c != '>';
	return plain;
}();

bool is_xml_char(uint32 codePoint)
{
	if (codePoint < 0x20)
		return codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
	return codePoint != 0xFFFE && codePoint != 0xFFFF;
}

// The most bytes one byte of text becomes ("&amp;", "&#13;"; a byte that
// is not UTF-8 becomes U+FFFD, three bytes).
constexpr size_t kMostPerTextByte = 5;

// Fragments no longer than this are written in place; longer ones (texts of
// megabytes) are appended piece by piece, so no room is cleared for them.
constexpr size_t kMostInPlace = 1 << 20;

// Where a fragment is written. InPlace takes room at the end of the string
// for the longest the fragment can be (BString's LockBuffer) and cuts the
// string to what was written when it goes; Appended appends each piece.
class InPlace {
public:
	InPlace(BString& out, size_t most)
		: fOut(out)
	{
		int32 length = out.Length();
		fStart = out.LockBuffer(static_cast<int32>(static_cast<size_t>(length) + most));
		fAt = fStart + length;
	}
	~InPlace() { fOut.UnlockBuffer(static_cast<int32>(fAt - fStart)); }
	InPlace(const InPlace&) = delete;
	InPlace& operator=(const InPlace&) = delete;

	void Put(const char* bytes, size_t size)
	{
		memcpy(fAt, bytes, size);
		fAt += size;
	}

private:
	BString& fOut;
	char* fStart = nullptr;
	char* fAt = nullptr;
};

class Appended {
public:
	explicit Appended(BString& out)
		: fOut(out)
	{
	}

	void Put(const char* bytes, size_t size) { fOut.Append(bytes, static_cast<int32>(size)); }

private:
	BString& fOut;
};

template <typename Sink, size_t Size> void put_literal(Sink& sink, const char (&literal)[Size])
{
	sink.Put(literal, Size - 1);
}

template <typename Sink> void put_date(Sink& sink, int32 date)
{
	char digits[12];
	char* end = std::to_chars(digits, digits + sizeof(digits), date).ptr;
	sink.Put(digits, static_cast<size_t>(end - digits));
}

// Text as XML 1.0 character data (append_xml_text's rules).
template <typename Sink> void put_text(Sink& sink, std::string_view bytes)
{
	const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
	size_t size = bytes.size();
	size_t start = 0;
	// Runs of plain bytes are put in one piece.
	auto flush = [&](size_t end) {
		if (end > start)
			sink.Put(bytes.data() + start, end - start);
	};
	size_t i = 0;
	while (i < size) {
		// Plain bytes, most of every text, are passed over in a tight loop.
		while (i < size && kPlainBytes[data[i]])
			i++;
		if (i == size)
			break;
		unsigned char c = data[i];
		std::string_view substitute;
		size_t step = 1;
		if (c == '&')
			substitute = "&amp;"sv;
		else if (c == '<')
			substitute = "&lt;"sv;
		else if (c == '>')
			substitute = "&gt;"sv;
		else if (c == '\r')
			substitute = "&#13;"sv; // a reader turns a raw CR into a line feed
		else {
			uint32 codePoint = 0;
			size_t consumed = 1;
			size_t length = BPrivate::decode_utf8(data + i, size - i, &codePoint, &consumed);
			if (length == 0 || !is_xml_char(codePoint)) {
				substitute = std::string_view(kReplacement, sizeof(kReplacement) - 1);
				step = length == 0 ? consumed : length;
			} else
				step = length;
		}
		if (!substitute.empty()) {
			flush(i);
			sink.Put(substitute.data(), substitute.size());
			start = i + step;
		}
		i += step;
	}
	flush(size);
}

// Writes what `write` puts into a sink at the end of out: in place when
// the longest it can be is small enough.
template <typename Write> void write_fragment(BString& out, size_t most, Write write)
{
	if (most <= kMostInPlace && static_cast<size_t>(out.Length()) + most <= INT32_MAX) {
		InPlace sink(out, most);
		write(sink);
	} else {
		Appended sink(out);
		write(sink);
	}
}

// The fragments, written by the records' XMLize and by
// append_archived_xml alike.
void write_log_item(BString& out, int32 date, std::string_view title)
{
	write_fragment(out, kLogItemMarkup + kMostPerTextByte * title.size(), [&](auto& sink) {
		put_literal(sink, "<song><date>");
		put_date(sink, date);
		put_literal(sink, "</date><fileinfo><filename>");
		put_text(sink, title);
		put_literal(sink, "</filename></fileinfo></song>\n");
	});
}

void write_attrib_log_item(BString& out, int32 date, std::string_view title,
	std::string_view artist, std::string_view album, std::string_view track)
{
	size_t texts = title.size() + artist.size() + album.size() + track.size();
	write_fragment(out, kAttribLogItemMarkup + kMostPerTextByte * texts, [&](auto& sink) {
		put_literal(sink, "<song><date>");
		put_date(sink, date);
		put_literal(sink, "</date><attribs><title>");
		put_text(sink, title);
		put_literal(sink, "</title><artist>");
		put_text(sink, artist);
		put_literal(sink, "</artist><album>");
		put_text(sink, album);
		put_literal(sink, "</album><track>");
		put_text(sink, track);
		put_literal(sink, "</track></attribs></song>\n");
	});
}

// A string value as FindString hands it out: up to its first NUL.
std::string_view stored_text(const BPrivate::StoredField& field)
{
	const char* text = static_cast<const char*>(field.first);
	return std::string_view(text, strnlen(text, field.firstSize));
}

// The fields the records read, as the records' constructors read them:
// a field of another type leaves its member empty or 0.
struct ArchivedFields {
	std::string_view className;
	bool named = false;
	std::string_view title;
	std::string_view artist;
	std::string_view album;
	std::string_view track;
	int32 date = 0;

	status_t Read(const void* archive, size_t size)
	{
		BPrivate::StoredMessageReader reader;
		status_t status = reader.SetTo(archive, size);
		BPrivate::StoredField field;
		while (status == B_OK && (status = reader.Next(&field)) == B_OK) {
			if (field.type == B_INT32_TYPE) {
				if (field.name == "date"sv && field.firstSize == sizeof(date))
					memcpy(&date, field.first, sizeof(date));
				continue;
			}
			if (field.type != B_STRING_TYPE)
				continue;
			if (field.name == "class"sv) {
				className = stored_text(field);
				// The class is looked up by its C string.
				named = className.size() < field.firstSize;
			} else if (field.name == "title"sv)
				title = stored_text(field);
			else if (field.name == "artist"sv)
				artist = stored_text(field);
			else if (field.name == "album"sv)
				album = stored_text(field);
			else if (field.name == "track"sv)
				track = stored_text(field);
		}
		return status == B_ENTRY_NOT_FOUND ? B_OK : status;
	}
};

} // namespace

namespace BPrivate {

void append_xml_text(BString& out, std::string_view text)
{
	write_fragment(out, kMostPerTextByte * text.size(), [&](auto& sink) { put_text(sink, text); });
}

status_t append_archived_xml(BString& out, const void* archive, size_t size)
{
	ArchivedFields fields;
	status_t status = fields.Read(archive, size);
	if (status != B_OK)
		return status;
	if (!fields.named)
		return B_NAME_NOT_FOUND;
	// What instantiate_object would call, and whether that function would
	// take this archive (validate_instantiation).
	instantiation_func function = find_instantiation_func(fields.className.data());
	if (function == &log_item::Instantiate && fields.className == "log_item"sv)
		write_log_item(out, fields.date, fields.title);
	else if (function == &attrib_log_item::Instantiate && fields.className == "attrib_log_item"sv)
		write_attrib_log_item(out, fields.date, fields.title, fields.artist, fields.album,
			fields.track);
	else
		return B_BAD_TYPE;
	return B_OK;
}

} // namespace BPrivate

// #pragma mark - log_item

log_item::log_item(BString title, int32 date)
	: title(std::move(title)),
	  date(date)
{
}

log_item::log_item(BMessage* archive)
	: BArchivable(),
	  date(0)
{
	read_string(archive, "title", &title);
	date = read_date(archive);
}

BArchivable* log_item::Instantiate(BMessage* archive)
{
	if (!validate_instantiation(archive, "log_item"))
		return nullptr;
	return new log_item(archive);
}

status_t log_item::Archive(BMessage* archive, bool deep) const
{
	if (archive == nullptr)
		return B_BAD_VALUE;
	archive->AddString("title", title);
	archive->AddInt32("date", date);
	return BArchivable::Archive(archive, deep);
}

BString log_item::XMLize() const
{
	BString xml;
	write_log_item(xml, date, title);
	return xml;
}

// #pragma mark - attrib_log_item

attrib_log_item::attrib_log_item(BString artist, BString album, BString title, BString track,
	int32 date)
	: log_item(std::move(title), date),
	  artist(std::move(artist)),
	  album(std::move(album)),
	  track(std::move(track))
{
}

attrib_log_item::attrib_log_item(BMessage* archive)
	: log_item(archive)
{
	read_string(archive, "album", &album);
	read_string(archive, "artist", &artist);
	read_string(archive, "track", &track);
}

BArchivable* attrib_log_item::Instantiate(BMessage* archive)
{
	if (!validate_instantiation(archive, "attrib_log_item"))
		return nullptr;
	return new attrib_log_item(archive);
}

status_t attrib_log_item::Archive(BMessage* archive, bool deep) const
{
	if (archive == nullptr)
		return B_BAD_VALUE;
	archive->AddString("artist", artist);
	archive->AddString("album", album);
	archive->AddString("track", track);
	archive->AddString("title", title);
	archive->AddInt32("date", date);
	// Straight to the base: the archive names only the most derived class.
	return BArchivable::Archive(archive, deep);
}

BString attrib_log_item::XMLize() const
{
	BString xml;
	write_attrib_log_item(xml, date, title, artist, album, track);
	return xml;
}
