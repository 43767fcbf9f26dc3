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

void ReadString(BMessage* archive, const char* name, BString* value)
{
	const char* text = nullptr;
	if (archive != nullptr && archive->FindString(name, &text) == B_OK)
		value->SetTo(text);
}

int32 ReadDate(BMessage* archive)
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

bool IsXMLChar(uint32 codePoint)
{
	if (codePoint < 0x20)
		return codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
	return codePoint != 0xFFFE && codePoint != 0xFFFF;
}

void AppendDate(BString& out, int32 date)
{
	char digits[12];
	char* end = std::to_chars(digits, digits + sizeof(digits), date).ptr;
	out.Append(digits, static_cast<int32>(end - digits));
}

// The fragments, written by the records' XMLize and by
// append_archived_xml alike.
void WriteLogItem(BString& out, int32 date, std::string_view title)
{
	out << "<song><date>";
	AppendDate(out, date);
	out << "</date><fileinfo><filename>";
	BPrivate::append_xml_text(out, title);
	out << "</filename></fileinfo></song>\n";
}

void WriteAttribLogItem(BString& out, int32 date, std::string_view title,
	std::string_view artist, std::string_view album, std::string_view track)
{
	out << "<song><date>";
	AppendDate(out, date);
	out << "</date><attribs><title>";
	BPrivate::append_xml_text(out, title);
	out << "</title><artist>";
	BPrivate::append_xml_text(out, artist);
	out << "</artist><album>";
	BPrivate::append_xml_text(out, album);
	out << "</album><track>";
	BPrivate::append_xml_text(out, track);
	out << "</track></attribs></song>\n";
}

// A string value as FindString hands it out: up to its first NUL.
std::string_view StoredText(const BPrivate::StoredField& field)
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
				className = StoredText(field);
				// The class is looked up by its C string.
				named = className.size() < field.firstSize;
			} else if (field.name == "title"sv)
				title = StoredText(field);
			else if (field.name == "artist"sv)
				artist = StoredText(field);
			else if (field.name == "album"sv)
				album = StoredText(field);
			else if (field.name == "track"sv)
				track = StoredText(field);
		}
		return status == B_ENTRY_NOT_FOUND ? B_OK : status;
	}
};

} // namespace

namespace BPrivate {

void append_xml_text(BString& out, std::string_view bytes)
{
	const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
	size_t size = bytes.size();
	size_t start = 0;
	// Runs of plain bytes are appended in one piece.
	auto flush = [&](size_t end) {
		if (end > start)
			out.Append(bytes.data() + start, static_cast<int32>(end - start));
	};
	size_t i = 0;
	while (i < size) {
		// Plain bytes, most of every text, are passed over in a tight loop.
		while (i < size && kPlainBytes[data[i]])
			i++;
		if (i == size)
			break;
		unsigned char c = data[i];
		const char* substitute = nullptr;
		size_t step = 1;
		if (c == '&')
			substitute = "&amp;";
		else if (c == '<')
			substitute = "&lt;";
		else if (c == '>')
			substitute = "&gt;";
		else if (c == '\r')
			substitute = "&#13;"; // a reader turns a raw CR into a line feed
		else {
			uint32 codePoint = 0;
			size_t consumed = 1;
			size_t length = BPrivate::decode_utf8(data + i, size - i, &codePoint, &consumed);
			if (length == 0 || !IsXMLChar(codePoint)) {
				substitute = kReplacement;
				step = length == 0 ? consumed : length;
			} else
				step = length;
		}
		if (substitute != nullptr) {
			flush(i);
			out.Append(substitute);
			start = i + step;
		}
		i += step;
	}
	flush(size);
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
		WriteLogItem(out, fields.date, fields.title);
	else if (function == &attrib_log_item::Instantiate && fields.className == "attrib_log_item"sv)
		WriteAttribLogItem(out, fields.date, fields.title, fields.artist, fields.album,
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
	ReadString(archive, "title", &title);
	date = ReadDate(archive);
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
	// Room for the fragment without entities: most need no more.
	xml.Reserve(kLogItemMarkup + title.Length());
	WriteLogItem(xml, date, title);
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
	ReadString(archive, "album", &album);
	ReadString(archive, "artist", &artist);
	ReadString(archive, "track", &track);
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
	xml.Reserve(
		kAttribLogItemMarkup + title.Length() + artist.Length() + album.Length() + track.Length());
	WriteAttribLogItem(xml, date, title, artist, album, track);
	return xml;
}
