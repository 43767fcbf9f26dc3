// The escaping HTML writer; see HtmlWriter.h.

#include "HtmlWriter.h"

namespace page {

// Works byte by byte in one pass, so an ampersand it writes is not escaped again. UTF-8 passes
// through whole, because no byte of a longer sequence equals one of these five characters.
void append_escaped(std::string* out, std::string_view text)
{
	for (char c : text) {
		switch (c) {
			case '&':
				out->append("&amp;");
				break;
			case '<':
				out->append("&lt;");
				break;
			case '>':
				out->append("&gt;");
				break;
			case '"':
				out->append("&quot;");
				break;
			case '\'':
				out->append("&#39;");
				break;
			default:
				out->push_back(c);
		}
	}
}

HtmlWriter::HtmlWriter()
	: fOut("<!DOCTYPE html>\n")
{
}

// Only the values are escaped. The names go out as given, so they must be literals of the program.
void HtmlWriter::_Tag(const char* name, const Attributes& attributes, bool selfClosing)
{
	fOut.push_back('<');
	fOut.append(name);
	for (const auto& [attribute, value] : attributes) {
		fOut.push_back(' ');
		fOut.append(attribute);
		fOut.append("=\"");
		append_escaped(&fOut, value);
		fOut.push_back('"');
	}
	fOut.append(selfClosing ? "/>" : ">");
}

void HtmlWriter::Open(const char* name, const Attributes& attributes)
{
	_Tag(name, attributes, false);
	// Only the pointer is kept, so the name has to live until the matching Close().
	fOpen.push_back(name);
}

void HtmlWriter::Empty(const char* name, const Attributes& attributes)
{
	_Tag(name, attributes, true);
}

void HtmlWriter::Close()
{
	// A Close() too many does nothing.
	if (fOpen.empty())
		return;
	fOut.append("</");
	fOut.append(fOpen.back());
	fOut.push_back('>');
	fOpen.pop_back();
}

void HtmlWriter::Text(std::string_view text)
{
	append_escaped(&fOut, text);
}

void HtmlWriter::Element(const char* name, std::string_view text, const Attributes& attributes)
{
	Open(name, attributes);
	Text(text);
	Close();
}

// Leaves head open on purpose: Head() adds the style sheet and then closes it.
void HtmlWriter::_OpenHead(std::string_view title)
{
	Open("html", {{"lang", "en"}});
	Open("head");
	Empty("meta", {{"charset", "utf-8"}});
	Empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
	Empty("meta", {{"name", "color-scheme"}, {"content", "light dark"}});
	Empty("meta",
		{{"http-equiv", "Content-Security-Policy"},
			{"content", "default-src 'none'; style-src 'unsafe-inline'"}});
	Element("title", title);
}

std::string HtmlWriter::Finish()
{
	while (!fOpen.empty())
		Close();
	fOut.push_back('\n');
	// Moves the text out of the writer, so this must be the last call on it.
	return std::move(fOut);
}

} // namespace page
