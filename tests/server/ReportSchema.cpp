#include "ReportSchema.h"

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/xmlerror.h>

#include <memory>

namespace testing_support {

namespace {

void collect(void* sink, xmlErrorPtr error)
{
	if (error != nullptr && error->message != nullptr)
		static_cast<std::string*>(sink)->append(error->message);
}

template <typename T, void (*Free)(T*)>
struct Deleter {
	void operator()(T* object) const { Free(object); }
};

using ParserContext = std::unique_ptr<xmlRelaxNGParserCtxt,
	Deleter<xmlRelaxNGParserCtxt, xmlRelaxNGFreeParserCtxt>>;
using Schema = std::unique_ptr<xmlRelaxNG, Deleter<xmlRelaxNG, xmlRelaxNGFree>>;
using ValidContext = std::unique_ptr<xmlRelaxNGValidCtxt,
	Deleter<xmlRelaxNGValidCtxt, xmlRelaxNGFreeValidCtxt>>;
using Document = std::unique_ptr<xmlDoc, Deleter<xmlDoc, xmlFreeDoc>>;

} // namespace

bool ValidateReport(const std::string& schemaPath, const std::string& document, std::string* why)
{
	why->clear();
	ParserContext parser(xmlRelaxNGNewParserCtxt(schemaPath.c_str()));
	if (!parser) {
		*why = "cannot read the schema";
		return false;
	}
	xmlRelaxNGSetParserStructuredErrors(parser.get(), collect, why);
	Schema schema(xmlRelaxNGParse(parser.get()));
	if (!schema) {
		why->insert(0, "the schema does not parse: ");
		return false;
	}

	xmlSetStructuredErrorFunc(why, collect);
	Document doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), "report.xml",
		"UTF-8", XML_PARSE_NONET));
	xmlSetStructuredErrorFunc(nullptr, nullptr);
	if (!doc) {
		why->insert(0, "not well-formed: ");
		return false;
	}

	ValidContext valid(xmlRelaxNGNewValidCtxt(schema.get()));
	xmlRelaxNGSetValidStructuredErrors(valid.get(), collect, why);
	return xmlRelaxNGValidateDoc(valid.get(), doc.get()) == 0;
}

} // namespace testing_support
