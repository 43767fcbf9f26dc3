/*
 * Parses a RELAX NG schema and a report with libxml2, then either validates one against the other
 * or lists the text of the nodes an XPath expression selects. Each libxml2 object sits in a
 * unique_ptr; they are freed in reverse order of declaration, so an object goes before the one it
 * refers to. While validating, collect() gathers the library's messages in the caller's string.
 */
#include "ReportSchema.h"

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <memory>

namespace testing_support {

namespace {

void collect(void* sink, xmlErrorPtr error)
{
	if (error != nullptr && error->message != nullptr)
		static_cast<std::string*>(sink)->append(error->message);
}

template <typename T, void (*Free)(T*)> struct Deleter {
	void operator()(T* object) const { Free(object); }
};

using ParserContext =
	std::unique_ptr<xmlRelaxNGParserCtxt, Deleter<xmlRelaxNGParserCtxt, xmlRelaxNGFreeParserCtxt>>;
using Schema = std::unique_ptr<xmlRelaxNG, Deleter<xmlRelaxNG, xmlRelaxNGFree>>;
using ValidContext =
	std::unique_ptr<xmlRelaxNGValidCtxt, Deleter<xmlRelaxNGValidCtxt, xmlRelaxNGFreeValidCtxt>>;
using Document = std::unique_ptr<xmlDoc, Deleter<xmlDoc, xmlFreeDoc>>;
using XPathContext =
	std::unique_ptr<xmlXPathContext, Deleter<xmlXPathContext, xmlXPathFreeContext>>;
using XPathResult = std::unique_ptr<xmlXPathObject, Deleter<xmlXPathObject, xmlXPathFreeObject>>;

} // namespace

bool validate_report(const std::string& schemaPath, const std::string& document, std::string* why)
{
	why->clear();
	ParserContext parser(xmlRelaxNGNewParserCtxt(schemaPath.c_str()));
	if (!parser) {
		*why = "cannot read the schema";
		return false;
	}
	// Set before xmlRelaxNGParse() so that schema errors land in `why` too; the prefix below is
	// then inserted in front of them.
	xmlRelaxNGSetParserStructuredErrors(parser.get(), collect, why);
	Schema schema(xmlRelaxNGParse(parser.get()));
	if (!schema) {
		why->insert(0, "the schema does not parse: ");
		return false;
	}

	xmlSetStructuredErrorFunc(why, collect);
	Document doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), "report.xml",
		"UTF-8", XML_PARSE_NONET));
	// The handler holds the caller's pointer, so it is removed before returning; a later libxml2
	// error would otherwise be written to a string that may be gone.
	xmlSetStructuredErrorFunc(nullptr, nullptr);
	if (!doc) {
		why->insert(0, "not well-formed: ");
		return false;
	}

	ValidContext valid(xmlRelaxNGNewValidCtxt(schema.get()));
	xmlRelaxNGSetValidStructuredErrors(valid.get(), collect, why);
	// Zero alone means valid; an invalid document and an internal error both give false.
	return xmlRelaxNGValidateDoc(valid.get(), doc.get()) == 0;
}

std::vector<std::string> report_texts(const std::string& document, const char* xpath)
{
	std::vector<std::string> texts;
	Document doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), "report.xml",
		"UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
	if (!doc)
		return texts;
	XPathContext context(xmlXPathNewContext(doc.get()));
	XPathResult result(xmlXPathEvalExpression(BAD_CAST xpath, context.get()));
	// An expression that fails, or yields a number or string rather than nodes, gives an empty
	// list.
	if (!result || result->nodesetval == nullptr)
		return texts;
	for (int i = 0; i < result->nodesetval->nodeNr; i++) {
		// libxml2 hands over an allocated copy, which the vector copies again before xmlFree()
		// releases it.
		xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
		texts.emplace_back(content != nullptr ? reinterpret_cast<const char*>(content) : "");
		xmlFree(content);
	}
	return texts;
}

} // namespace testing_support
