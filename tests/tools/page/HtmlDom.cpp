// XPath over parsed HTML; see HtmlDom.h.

#include "HtmlDom.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

namespace testing_support {

// Parses an HTML string into a libxml2 tree once, in the constructor, and answers XPath questions
// from that tree until the destructor frees it. If parsing gives no tree, fDocument stays null,
// Texts returns an empty list and Count returns 0.
struct HtmlDom::Document {
	htmlDocPtr tree;
};

HtmlDom::HtmlDom(const std::string& html)
	: fDocument(nullptr)
{
	htmlDocPtr tree = htmlReadMemory(html.data(), static_cast<int>(html.size()), "page.html",
		"UTF-8", HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
	if (tree != nullptr)
		fDocument = new Document{tree};
}

HtmlDom::~HtmlDom()
{
	if (fDocument != nullptr) {
		xmlFreeDoc(fDocument->tree);
		delete fDocument;
	}
}

std::vector<std::string> HtmlDom::Texts(const std::string& xpath) const
{
	std::vector<std::string> texts;
	if (fDocument == nullptr)
		return texts;
	xmlXPathContextPtr context = xmlXPathNewContext(fDocument->tree);
	xmlXPathObjectPtr found =
		xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
	// An expression that cannot be evaluated, or that yields a number or a string, gives the same
	// empty list as one that matches nothing.
	if (found != nullptr && found->nodesetval != nullptr) {
		for (int i = 0; i < found->nodesetval->nodeNr; i++) {
			// The content includes the text of all descendants, joined without separators. It is a
			// copy that belongs to the caller, hence the xmlFree below.
			xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
			texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
			xmlFree(text);
		}
	}
	xmlXPathFreeObject(found);
	xmlXPathFreeContext(context);
	return texts;
}

size_t HtmlDom::Count(const std::string& xpath) const
{
	return Texts(xpath).size();
}

} // namespace testing_support
