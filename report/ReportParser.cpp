// The report document read with libxml2's SAX2 parser: no tree is built, so
// a report of 100,000 songs is read in one pass with little more memory than
// the model it fills. See ReportParser.h.

#include "ReportParser.h"

#include <PrintableText.h>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <charconv>
#include <climits>
#include <cstring>

namespace report {

// Turns libxml2's parse events into a Report. parse_report puts a Reader on its stack and starts
// the parse; the callbacks hand element starts, element ends and text to that Reader. Start works
// out an element's Place from the Place of its parent and pushes it on a stack; End pops it and
// stores the text gathered since the last tag in the module, song or section being filled.
// Finished modules and songs move into the report at their end tags. The caller's Report is
// assigned only when no fault was recorded.
std::optional<int64_t> Report::MadeAt() const
{
	std::optional<int64_t> latest;
	for (const ModuleRun& module : modules) {
		// The first module counts whatever its date, so a date of 0 or below can still be the
		// answer; modules need not be in date order.
		if (!latest || module.date > *latest)
			latest = module.date;
	}
	return latest;
}

namespace {

// The element being read, by where it sits in the document.
enum class Place {
	kOther, // anything this reader does not know: skipped whole
	kRoot,
	kModules,
	kModule,
	kModuleName,
	kModuleDate,
	kHistory,
	kSong,
	kSongDate,
	kAttribs,
	kAttribTitle,
	kAttribArtist,
	kAttribAlbum,
	kAttribTrack,
	kFileinfo,
	kFilename,
	kSystem,
	kApplications,
	kApplication,
	kStatus,
	kLiveEncoder,
	kAim,
	kMemory,
	kMemoryMax,
	kMemoryUsed,
	kBoottime,
	kUptime,
	kFire,
};

struct Step {
	Place parent;
	const char* name;
	Place place;
};

// Every element the reader knows, under the parent it must have.
const Step kSteps[] = {
	{Place::kRoot, "modules", Place::kModules},
	{Place::kModules, "module", Place::kModule},
	{Place::kModule, "name", Place::kModuleName},
	{Place::kModule, "date", Place::kModuleDate},
	{Place::kRoot, "SoundPlayModule", Place::kHistory},
	{Place::kHistory, "song", Place::kSong},
	{Place::kSong, "date", Place::kSongDate},
	{Place::kSong, "attribs", Place::kAttribs},
	{Place::kAttribs, "title", Place::kAttribTitle},
	{Place::kAttribs, "artist", Place::kAttribArtist},
	{Place::kAttribs, "album", Place::kAttribAlbum},
	{Place::kAttribs, "track", Place::kAttribTrack},
	{Place::kSong, "fileinfo", Place::kFileinfo},
	{Place::kFileinfo, "filename", Place::kFilename},
	{Place::kRoot, "SystemModule", Place::kSystem},
	{Place::kSystem, "Applications", Place::kApplications},
	{Place::kApplication, "Status", Place::kStatus},
	{Place::kApplication, "LiveEncoder", Place::kLiveEncoder},
	{Place::kApplication, "AIM", Place::kAim},
	{Place::kSystem, "Memory", Place::kMemory},
	{Place::kMemory, "Max", Place::kMemoryMax},
	{Place::kMemory, "Used", Place::kMemoryUsed},
	{Place::kSystem, "Boottime", Place::kBoottime},
	{Place::kSystem, "Uptime", Place::kUptime},
	{Place::kSystem, "is_computer_on_fire", Place::kFire},
};

// The same name means different things under different parents: "date" gives kModuleDate under
// kModule and kSongDate under kSong. Applications have no row in the table because their element
// name is itself data, so every child of kApplications is taken as one.
Place place_of(Place parent, const char* name)
{
	if (parent == Place::kApplications)
		return Place::kApplication;
	for (const Step& step : kSteps) {
		if (step.parent == parent && strcmp(step.name, name) == 0)
			return step.place;
	}
	return Place::kOther;
}

// What one parse has read so far. Lives on the stack of parse_report; the
// SAX callbacks reach it through the parser context's user data.
struct Reader {
	xmlParserCtxtPtr context = nullptr;
	Report report;
	// The path from the root down to the current element. Unknown elements are pushed as well, so
	// that each end tag pops its own entry.
	std::vector<Place> open;
	// Characters since the latest start or end tag, since both clear it: <name>a<b/>c</name> gives
	// "c".
	std::string text;
	// The element being filled, and the line it started on.
	ModuleRun module;
	// These flags tell a missing element from an empty one: an empty <name> is accepted, a module
	// without <name> is not.
	bool moduleHasName = false;
	bool moduleHasDate = false;
	int moduleLine = 0;
	Song song;
	bool songHasDate = false;
	bool songHasFile = false;
	int songLine = 0;
	// Kept apart from the report until </Memory>, because Memory has no way to say that only one
	// of its two values was read.
	std::optional<uint64_t> memoryMax;
	std::optional<uint64_t> memoryUsed;
	// The first fault: libxml2's, or a field that cannot be read.
	bool failed = false;
	ParseError error;

	int Line() const { return xmlSAX2GetLineNumber(context); }

	void Fail(int line, std::string message)
	{
		if (failed)
			return;
		failed = true;
		error = {line, std::move(message)};
		xmlStopParser(context);
	}

	// Reads the whole of `text` as one number, white space around it aside. "12x", "4 2", "+5", an
	// empty text and a value out of range for Number all fail the parse, as does "-1" when Number
	// is unsigned. Call it before `text` is cleared.
	template <typename Number> std::optional<Number> NumberIn(const char* element)
	{
		size_t first = text.find_first_not_of(" \t\r\n");
		size_t last = text.find_last_not_of(" \t\r\n");
		Number value{};
		if (first != std::string::npos) {
			// `end` is one past the last character kept: for " 42\n", first is 1 and last is 2, so
			// the range covers offsets 1 and 2 and from_chars must stop at offset 3.
			const char* begin = text.data() + first;
			const char* end = text.data() + last + 1;
			auto [stop, result] = std::from_chars(begin, end, value);
			if (result == std::errc() && stop == end)
				return value;
		}
		Fail(Line(), std::string("<") + element + "> is not a number: " + cli::quoted_text(text));
		return std::nullopt;
	}

	void Start(const char* name)
	{
		Place parent = open.empty() ? Place::kOther : open.back();
		Place place;
		if (open.empty()) {
			if (strcmp(name, "overhear") != 0) {
				Fail(Line(),
					"the document is <" + cli::cut(name, cli::kQuoteLimit) + ">, not <overhear>");
				return;
			}
			place = Place::kRoot;
		} else {
			// Below an unknown element everything is unknown, even a name the table has, so a
			// <song> inside one is never counted.
			place = parent == Place::kOther ? Place::kOther : place_of(parent, name);
		}
		open.push_back(place);
		text.clear();
		switch (place) {
			case Place::kModule:
				module = {};
				moduleHasName = moduleHasDate = false;
				moduleLine = Line();
				break;
			case Place::kHistory:
				// A second history section adds to the first instead of wiping it. Creating the
				// vector here, not at the first song, is what makes an empty section differ from
				// an absent one.
				if (!report.songs)
					report.songs.emplace();
				break;
			case Place::kSong:
				// The previous song was moved from at its end tag or may have left fields behind,
				// so each one starts from fresh values.
				song = {};
				songHasDate = songHasFile = false;
				songLine = Line();
				break;
			case Place::kAttribs:
				song.attribs.emplace();
				break;
			case Place::kFileinfo:
				songHasFile = true;
				break;
			case Place::kSystem:
				if (!report.system)
					report.system.emplace();
				break;
			case Place::kApplication:
				// Added at the start tag so that the child elements can fill back(); an
				// application without children stays, with an empty status. `system` is set here,
				// as this place is reached only through kSystem.
				report.system->applications.push_back({name, "", std::nullopt, std::nullopt});
				break;
			case Place::kMemory:
				memoryMax.reset();
				memoryUsed.reset();
				break;
			default:
				break;
		}
	}

	void End(const char* name)
	{
		// The stack is empty here only if the root element was refused, as Start then returns
		// without pushing it.
		if (open.empty())
			return;
		Place place = open.back();
		open.pop_back();
		switch (place) {
			case Place::kModuleName:
				module.name = text;
				moduleHasName = true;
				break;
			case Place::kModuleDate:
				if (std::optional<int64_t> date = NumberIn<int64_t>(name)) {
					module.date = *date;
					moduleHasDate = true;
				}
				break;
			case Place::kModule:
				// Checked at the end tag because the children may come in any order; the fault
				// names the line where the module began.
				if (!moduleHasName)
					Fail(moduleLine, "<module> has no <name>");
				else if (!moduleHasDate)
					Fail(moduleLine, "<module> has no <date>");
				else
					report.modules.push_back(std::move(module));
				break;
			case Place::kSongDate:
				if (std::optional<int64_t> date = NumberIn<int64_t>(name)) {
					song.date = *date;
					songHasDate = true;
				}
				break;
			case Place::kAttribTitle:
				// `attribs` holds a value here: this place is reached only under kAttribs, whose
				// start tag created it.
				song.attribs->title = text;
				break;
			case Place::kAttribArtist:
				song.attribs->artist = text;
				break;
			case Place::kAttribAlbum:
				song.attribs->album = text;
				break;
			case Place::kAttribTrack:
				song.attribs->track = text;
				break;
			case Place::kFilename:
				song.fileName = text;
				break;
			case Place::kSong:
				// A <fileinfo> without a <filename> is enough; the song then has an empty
				// fileName.
				if (!songHasDate)
					Fail(songLine, "<song> has no <date>");
				else if (!song.attribs && !songHasFile)
					Fail(songLine, "<song> has neither <attribs> nor <fileinfo>");
				else
					report.songs->push_back(std::move(song));
				break;
			case Place::kStatus:
				report.system->applications.back().status = text;
				break;
			case Place::kLiveEncoder:
				report.system->applications.back().liveEncoder = text;
				break;
			case Place::kAim:
				report.system->applications.back().aim = text;
				break;
			case Place::kMemoryMax:
				memoryMax = NumberIn<uint64_t>(name);
				break;
			case Place::kMemoryUsed:
				memoryUsed = NumberIn<uint64_t>(name);
				break;
			case Place::kMemory:
				// With only one of the two values present, the report simply has no memory entry;
				// that is no fault.
				if (memoryMax && memoryUsed)
					report.system->memory = Memory{*memoryMax, *memoryUsed};
				break;
			case Place::kBoottime:
				report.system->bootTime = NumberIn<int64_t>(name);
				break;
			case Place::kUptime:
				report.system->uptime = NumberIn<uint64_t>(name);
				break;
			case Place::kFire:
				report.system->computerOnFire = NumberIn<int64_t>(name);
				break;
			default:
				break;
		}
		text.clear();
	}
};

Reader* reader_of(void* userData)
{
	return static_cast<Reader*>(userData);
}

// `name` is the local name. Prefix, namespace and attributes are ignored, so an element with a
// prefix is matched as if it had none.
void on_start(void* userData, const xmlChar* name, const xmlChar*, const xmlChar*, int,
	const xmlChar**, int, int, const xmlChar**)
{
	reader_of(userData)->Start(reinterpret_cast<const char*>(name));
}

void on_end(void* userData, const xmlChar* name, const xmlChar*, const xmlChar*)
{
	reader_of(userData)->End(reinterpret_cast<const char*>(name));
}

void on_text(void* userData, const xmlChar* text, int length)
{
	// libxml2 may deliver one run of text in several calls, split at an entity such as &amp; for
	// example, so each piece is appended; the pieces are not null-terminated.
	reader_of(userData)->text.append(reinterpret_cast<const char*>(text),
		static_cast<size_t>(length));
}

// libxml2's words may quote names from the document, which can be long.
constexpr size_t kMessageLimit = 160;

std::string trimmed(const char* message)
{
	std::string text = message != nullptr ? message : "not well-formed";
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return cli::cut(text, kMessageLimit);
}

// libxml2 reports every error it recovers from; the first is where the
// document went wrong, later ones follow from it.
void on_error(void* userData, xmlErrorPtr error)
{
	// Warnings rank below XML_ERR_ERROR and are passed over; errors libxml2 could recover from
	// fail the document just as fatal ones do.
	if (error->level >= XML_ERR_ERROR)
		reader_of(userData)->Fail(error->line, trimmed(error->message));
}

} // namespace

status_t parse_report(std::string_view document, Report* out, ParseError* error)
{
	if (document.find_first_not_of(" \t\r\n") == std::string_view::npos) {
		*error = {0, "the document is empty"};
		return B_BAD_DATA;
	}
	// libxml2 takes the size as an int, so a larger one would not survive the cast below.
	if (document.size() > INT_MAX) {
		*error = {0, "the document is too large"};
		return B_BAD_DATA;
	}
	xmlInitParser();
	// Only elements and text are looked at. With no entity handlers, no
	// entity is ever expanded or loaded, and no DTD either.
	xmlSAXHandler handler = {};
	// Without this mark libxml2 treats the handler as a SAX1 one and calls neither the
	// namespace-aware element callbacks nor serror.
	handler.initialized = XML_SAX2_MAGIC;
	handler.startElementNs = on_start;
	handler.endElementNs = on_end;
	handler.characters = on_text;
	handler.cdataBlock = on_text;
	handler.serror = on_error;

	xmlParserCtxtPtr context =
		xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
	if (context == nullptr) {
		*error = {0, "out of memory"};
		return B_NO_MEMORY;
	}
	// xmlFreeParserCtxt frees the handler the context points to. `handler` lives on this stack, so
	// the context's own one is kept and put back before the context is freed.
	xmlSAXHandlerPtr ownHandler = context->sax;
	context->sax = &handler;
	Reader reader;
	reader.context = context;
	context->userData = &reader;
	xmlCtxtUseOptions(context,
		XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES);
	xmlParseDocument(context);
	// Both values are copied out now because the context is freed a few lines below.
	const bool wellFormed = context->wellFormed != 0;
	const int line = context->input != nullptr ? context->input->line : 0;
	context->sax = ownHandler;
	context->userData = context;
	xmlFreeParserCtxt(context);

	if (!reader.failed && !wellFormed)
		reader.Fail(line, "not well-formed");
	if (!reader.failed && reader.open.size() != 0)
		reader.Fail(line, "the document ends before </overhear>");
	if (reader.failed) {
		*error = reader.error;
		return B_BAD_DATA;
	}
	*out = std::move(reader.report);
	return B_OK;
}

} // namespace report
