#include "LogItem.h"

#include <app/Message.h>
#include <private/support/Utf8.h>

#include <array>
#include <utility>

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

} // namespace

namespace BPrivate {

void append_xml_text(BString& out, const BString& text)
{
	const std::string& bytes = text.StdString();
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
	xml << "<song><date>" << date << "</date><fileinfo><filename>";
	BPrivate::append_xml_text(xml, title);
	xml << "</filename></fileinfo></song>\n";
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
	xml << "<song><date>" << date << "</date><attribs><title>";
	BPrivate::append_xml_text(xml, title);
	xml << "</title><artist>";
	BPrivate::append_xml_text(xml, artist);
	xml << "</artist><album>";
	BPrivate::append_xml_text(xml, album);
	xml << "</album><track>";
	BPrivate::append_xml_text(xml, track);
	xml << "</track></attribs></song>\n";
	return xml;
}
