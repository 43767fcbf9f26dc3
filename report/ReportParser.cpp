// The report document read with libxml2's tree API; see ReportParser.h.

#include "ReportParser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

namespace report {

std::optional<int64_t> Report::MadeAt() const
{
	std::optional<int64_t> latest;
	for (const ModuleRun& module : modules) {
		if (!latest || module.date > *latest)
			latest = module.date;
	}
	return latest;
}

namespace {

struct DocumentFree {
	void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextFree {
	void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Ends a parse at the first field that cannot be read; carries its line.
struct Failure {
	int line;
	std::string message;
};

bool Named(const xmlNode* node, const char* name)
{
	return node->type == XML_ELEMENT_NODE
		&& strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* Child(const xmlNode* parent, const char* name)
{
	for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
		if (Named(child, name))
			return child;
	}
	return nullptr;
}

int LineOf(const xmlNode* node)
{
	long line = xmlGetLineNo(node);
	return line > 0 && line < INT_MAX ? static_cast<int>(line) : 0;
}

std::string Text(const xmlNode* node)
{
	xmlChar* content = xmlNodeGetContent(node);
	if (content == nullptr)
		return {};
	std::string text(reinterpret_cast<const char*>(content));
	xmlFree(content);
	return text;
}

std::optional<std::string> ChildText(const xmlNode* parent, const char* name)
{
	const xmlNode* child = Child(parent, name);
	if (child == nullptr)
		return std::nullopt;
	return Text(child);
}

template <typename Number> Number NumberOf(const xmlNode* node)
{
	std::string text = Text(node);
	size_t first = text.find_first_not_of(" \t\r\n");
	size_t last = text.find_last_not_of(" \t\r\n");
	Number value{};
	if (first != std::string::npos) {
		const char* begin = text.data() + first;
		const char* end = text.data() + last + 1;
		auto [stop, error] = std::from_chars(begin, end, value);
		if (error == std::errc() && stop == end)
			return value;
	}
	throw Failure{LineOf(node),
		std::string("<") + reinterpret_cast<const char*>(node->name) + "> is not a number: \""
			+ text + "\""};
}

template <typename Number>
std::optional<Number> ChildNumber(const xmlNode* parent, const char* name)
{
	const xmlNode* child = Child(parent, name);
	if (child == nullptr)
		return std::nullopt;
	return NumberOf<Number>(child);
}

template <typename Number> Number RequiredNumber(const xmlNode* parent, const char* name)
{
	std::optional<Number> value = ChildNumber<Number>(parent, name);
	if (!value) {
		throw Failure{LineOf(parent),
			std::string("<") + reinterpret_cast<const char*>(parent->name) + "> has no <" + name
				+ ">"};
	}
	return *value;
}

std::vector<ModuleRun> ReadModules(const xmlNode* modules)
{
	std::vector<ModuleRun> runs;
	for (const xmlNode* module = modules->children; module != nullptr; module = module->next) {
		if (!Named(module, "module"))
			continue;
		std::optional<std::string> name = ChildText(module, "name");
		if (!name)
			throw Failure{LineOf(module), "<module> has no <name>"};
		runs.push_back({*name, RequiredNumber<int64_t>(module, "date")});
	}
	return runs;
}

Song ReadSong(const xmlNode* element)
{
	Song song;
	song.date = RequiredNumber<int64_t>(element, "date");
	if (const xmlNode* attribs = Child(element, "attribs")) {
		song.attribs = SongAttribs{ChildText(attribs, "title").value_or(""),
			ChildText(attribs, "artist").value_or(""), ChildText(attribs, "album").value_or(""),
			ChildText(attribs, "track").value_or("")};
	} else if (const xmlNode* fileinfo = Child(element, "fileinfo")) {
		song.fileName = ChildText(fileinfo, "filename").value_or("");
	} else {
		throw Failure{LineOf(element), "<song> has neither <attribs> nor <fileinfo>"};
	}
	return song;
}

std::vector<Song> ReadSongs(const xmlNode* history)
{
	std::vector<Song> songs;
	for (const xmlNode* song = history->children; song != nullptr; song = song->next) {
		if (Named(song, "song"))
			songs.push_back(ReadSong(song));
	}
	return songs;
}

System ReadSystem(const xmlNode* element)
{
	System system;
	if (const xmlNode* applications = Child(element, "Applications")) {
		for (const xmlNode* app = applications->children; app != nullptr; app = app->next) {
			if (app->type != XML_ELEMENT_NODE)
				continue;
			system.applications.push_back(
				{reinterpret_cast<const char*>(app->name), ChildText(app, "Status").value_or(""),
					ChildText(app, "LiveEncoder"), ChildText(app, "AIM")});
		}
	}
	if (const xmlNode* memory = Child(element, "Memory")) {
		std::optional<uint64_t> max = ChildNumber<uint64_t>(memory, "Max");
		std::optional<uint64_t> used = ChildNumber<uint64_t>(memory, "Used");
		if (max && used)
			system.memory = Memory{*max, *used};
	}
	system.bootTime = ChildNumber<int64_t>(element, "Boottime");
	system.uptime = ChildNumber<uint64_t>(element, "Uptime");
	system.computerOnFire = ChildNumber<int64_t>(element, "is_computer_on_fire");
	return system;
}

Report ReadReport(const xmlNode* root)
{
	if (!Named(root, "overhear")) {
		throw Failure{LineOf(root),
			std::string("the document is <") + reinterpret_cast<const char*>(root->name)
				+ ">, not <overhear>"};
	}
	Report result;
	if (const xmlNode* modules = Child(root, "modules"))
		result.modules = ReadModules(modules);
	if (const xmlNode* history = Child(root, "SoundPlayModule"))
		result.songs = ReadSongs(history);
	if (const xmlNode* system = Child(root, "SystemModule"))
		result.system = ReadSystem(system);
	return result;
}

// libxml2 reports every error it recovers from; the first is where the
// document went wrong, later ones follow from it.
void KeepFirstError(void* userData, xmlErrorPtr error)
{
	auto* context = static_cast<xmlParserCtxt*>(userData);
	auto* first = static_cast<xmlError*>(context->_private);
	if (first->code == XML_ERR_OK && error->level >= XML_ERR_ERROR)
		xmlCopyError(error, first);
}

std::string Trimmed(const char* message)
{
	std::string text = message != nullptr ? message : "not well-formed";
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return text;
}

} // namespace

bool ParseReport(std::string_view document, Report* out, ParseError* error)
{
	if (document.find_first_not_of(" \t\r\n") == std::string_view::npos) {
		*error = {0, "the document is empty"};
		return false;
	}
	if (document.size() > INT_MAX) {
		*error = {0, "the document is too large"};
		return false;
	}
	std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
	if (context == nullptr) {
		*error = {0, "out of memory"};
		return false;
	}
	xmlError first = {};
	context->_private = &first;
	context->sax->serror = KeepFirstError;
	// No entity expansion, no DTD loading, no network: the document is data.
	const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE
		| XML_PARSE_BIG_LINES;
	std::unique_ptr<xmlDoc, DocumentFree> tree(xmlCtxtReadMemory(context.get(), document.data(),
		static_cast<int>(document.size()), "report.xml", "UTF-8", options));
	if (tree == nullptr || !context->wellFormed) {
		const xmlError* reported =
			first.code != XML_ERR_OK ? &first : xmlCtxtGetLastError(context.get());
		*error = {reported != nullptr ? reported->line : 0,
			Trimmed(reported != nullptr ? reported->message : nullptr)};
		xmlResetError(&first);
		return false;
	}
	xmlResetError(&first);
	try {
		*out = ReadReport(xmlDocGetRootElement(tree.get()));
	} catch (const Failure& failure) {
		*error = {failure.line, failure.message};
		return false;
	}
	return true;
}

} // namespace report
