#pragma once

// Builds an HTML document in which nothing from outside can become markup:
// Text() and every attribute value are always escaped, element and attribute
// names are the program's own literals, and the one unescaped call, Style(),
// takes only a literal the program carries. Elements close in the order they
// were opened.
//
// Thread rule: one thread at a time per writer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace page {

class HtmlWriter {
public:
	using Attributes = std::vector<std::pair<const char*, std::string>>;

	HtmlWriter();

	// <name attributes...>; closed by Close().
	void Open(const char* name, const Attributes& attributes = {});
	// <name attributes.../> of a void element (meta) or an empty SVG one
	// (line); HTML reads any other element written so as left open.
	void Empty(const char* name, const Attributes& attributes = {});
	void Close();
	// Escaped text.
	void Text(std::string_view text);
	// <name>text</name>.
	void Element(const char* name, std::string_view text, const Attributes& attributes = {});
	// The page's own style sheet, inside <style>.
	template <size_t N> void Style(const char (&css)[N])
	{
		Open("style");
		fOut.append(css, N - 1);
		Close();
	}

	// <html lang="en"> and its whole <head>: the charset, a phone's viewport,
	// light and dark, the content security policy that lets the page fetch
	// and run nothing (only its own style applies), the title and the style
	// sheet. Every page of ours starts so; <html> stays open for the body.
	template <size_t N> void Head(std::string_view title, const char (&css)[N])
	{
		_OpenHead(title);
		Style(css);
		Close();
	}

	// The document, with every element closed.
	std::string Finish();

private:
	void _OpenHead(std::string_view title);
	void _Tag(const char* name, const Attributes& attributes, bool selfClosing);

	std::string fOut;
	std::vector<const char*> fOpen;
};

// `text` with & < > " ' as character references.
void append_escaped(std::string* out, std::string_view text);

} // namespace page
