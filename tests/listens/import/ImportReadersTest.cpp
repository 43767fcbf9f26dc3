// The readers of `overhear-listens import`: a table of real-looking lines per
// format, with quoting, missing fields, headers or none, skipped rows, bad
// dates and lines cut short; what the content and name tell of a format; and
// the tool's own export read back to the very listens it wrote.

#include "Export.h"
#include "ImportText.h"
#include "Readers.h"

#include "TestSupport.h"

#include <PrintableText.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using listens::Listen;
using listens::import::Format;
using testing_support::TempDir;

// A listen as one line: "DATE|title|artist|album|track", or "DATE|file:NAME".
std::string show(const Listen& listen)
{
	// The bars aren't escaped and empty fields stay visible, so a listen without an album reads
	// "1706778000|Talisman|Air||07".
	std::string shown = std::to_string(listen.date) + "|";
	// A listen by file name shows nothing of its other fields; tests that need those compare
	// Read::whole.
	if (listen.byFileName)
		return shown + "file:" + listen.fileName;
	return shown + listen.title + "|" + listen.artist + "|" + listen.album + "|" + listen.track;
}

// The listens as `export` writes them in `format`.
std::string exported_text(const std::vector<Listen>& listens, listens::ExportFormat format)
{
	std::string text;
	// The writer hands over its output in pieces and the lambda appends them to text by reference,
	// so text is declared first and outlives the writer.
	listens::ExportWriter writer(format, [&](const std::string& piece) { text += piece; });
	for (const Listen& listen : listens)
		writer.Write(listen);
	// Finish follows the last Write and precedes the return, so whatever it still hands over is
	// part of the result.
	writer.Finish();
	return text;
}

struct Read {
	status_t status = B_ERROR;
	std::string why;
	std::vector<std::string> listens; // Show()n
	std::vector<std::string> unreadable; // "LINE: reason"
	std::vector<std::string> notes;
	// The listens unabridged, for comparing field by field what show() leaves out or runs
	// together.
	std::vector<Listen> whole;
};

// Goes through a real file, because the reader takes a path and detection also looks at the name.
// Without a format the reader has to detect it. The results are copied into Read, so the directory
// can go away on return.
Read read_text(const std::string& text, std::optional<Format> format,
	const std::string& name = "listens")
{
	TempDir dir;
	std::string path = dir / name;
	// The unnamed stream is closed at the end of this statement, so the text is on disk before the
	// reader opens it. Binary mode keeps CR LF and broken bytes as they are given.
	std::ofstream(path, std::ios::binary) << text;
	Read read;
	listens::import::ImportSink sink;
	sink.listen = [&](Listen&& listen) {
		// The text form is made before the listen is moved away in the next line; the other way
		// round it would show a moved-from listen.
		read.listens.push_back(show(listen));
		read.whole.push_back(std::move(listen));
	};
	// Line numbers count from 1 and include blank lines and headers, so they match what an editor
	// shows.
	sink.unreadable = [&](uint64_t line, const std::string& reason) {
		read.unreadable.push_back(std::to_string(line) + ": " + reason);
	};
	sink.note = [&](const std::string& note) { read.notes.push_back(note); };
	read.status = listens::import::read_listens_file(path, format, sink, &read.why);
	return read;
}

using Lines = std::vector<std::string>;

// Expected results for one text: listens in the form of show(), and unreadable entries as "LINE:
// reason", both in file order.
struct Case {
	const char* what;
	std::string text;
	Lines listens;
	Lines unreadable;
};

// Runs each text twice, once with the format given and once detected, with the same results
// expected. A text added to these tables must therefore be recognisable by its content, as the
// file name "listens" gives no hint.
void expect_cases(Format format, const std::vector<Case>& cases)
{
	for (const Case& c : cases) {
		for (bool detect : {false, true}) {
			Read read = read_text(c.text, detect ? std::nullopt : std::optional<Format>(format));
			std::string how = std::string(c.what) + (detect ? " (detected)" : "");
			// Bad records don't fail the import: the status stays B_OK and they turn up only in
			// the unreadable list.
			EXPECT_EQ(read.status, B_OK) << how << ": " << read.why;
			EXPECT_EQ(read.listens, c.listens) << how;
			EXPECT_EQ(read.unreadable, c.unreadable) << how;
		}
	}
}

const std::string kLbLine =
	R"({"inserted_at": 1706724310, "listened_at": 1706724300, "recording_msid": )"
	R"("0a2d8f35-1b5e-4a7c-9d61-3f0f1c2b8e44", "user_name": "rob", "track_metadata": )"
	R"({"artist_name": "Bj\u00f6rk", "track_name": "J)"
	"\xc3\xb3"
	R"(ga", "release_name": "Homogenic", "additional_info": {"tracknumber": 3, )"
	R"("duration_ms": 305000, "media_player": "Strawberry", "submission_client": "Pano Scrobbler", )"
	R"("recording_msid": "0a2d8f35-1b5e-4a7c-9d61-3f0f1c2b8e44"}, "mbid_mapping": )"
	R"({"caa_id": 3470914587, "artist_mbids": ["87c5dedd-371d-4a53-9f7f-80522fb7f3cb"], )"
	R"("recording_mbid": "5b6cc2ea-6b9c-4a85-9f0d-5b55b6e5b7c1", "recording_name": "J\u00f3ga", )"
	R"("artists": [{"artist_credit_name": "Bj\u00f6rk", "join_phrase": "", "artist_mbid": )"
	R"("87c5dedd-371d-4a53-9f7f-80522fb7f3cb"}]}}})";

TEST(ImportReadersTest, ListenBrainzJsonLines)
{
	expect_cases(Format::kListenBrainz,
		{
			{"a line of a real export", kLbLine + "\n",
				{"1706724300|J\xc3\xb3ga|Bj\xc3\xb6rk|Homogenic|03"}, {}},
			{"no album, a track number as text, an unknown artist, CR LF",
				R"({"listened_at": 1706778000, "track_metadata": {"artist_name": "Air", )"
				R"("track_name": "Talisman", "additional_info": {"tracknumber": "7/12"}}})"
				"\r\n"
				R"({"listened_at": 1706778300, "track_metadata": {"artist_name": "[unknown]", )"
				R"("track_name": "take-03.wav", "release_name": null}})"
				"\r\n",
				{"1706778000|Talisman|Air||07", "1706778300|take-03.wav|||"}, {}},
			{"dates as text and with a fraction",
				R"({"listened_at": "2024-01-31T18:05:00Z", "track_metadata": {"artist_name": "A", "track_name": "T"}})"
				"\n"
				R"({"listened_at": 1706724300.9, "track_metadata": {"artist_name": "A", "track_name": "U"}})"
				"\n",
				{"1706724300|T|A||", "1706724300|U|A||"}, {}},
			{"bad records among good ones, a blank line, a last line cut short",
				kLbLine + "\n\n"
					+ R"({"listened_at": "yesterday", "track_metadata": {"artist_name": "A", "track_name": "T"}})"
					+ "\n" + R"({"listened_at": 5, "track_metadata": {"artist_name": "A"}})" + "\n"
					+ R"({"listened_at": 5})" + "\nnot json at all\n"
					+ R"({"listened_at": 6, "track_metadata": "x"})" + "\n"
					+ R"({"listened_at": 1E99999, "track_metadata": {}})" + "\n"
					+ kLbLine.substr(0, 120),
				{"1706724300|J\xc3\xb3ga|Bj\xc3\xb6rk|Homogenic|03"},
				{"3: bad listened_at '\"yesterday\"'", "4: no track_name", "5: no track_metadata",
					"6: not JSON", "7: no track_metadata", "8: a number out of range",
					"9: cut short"}},
			{"text that is not UTF-8",
				"{\"listened_at\": 9, \"track_metadata\": {\"artist_name\": \"Caf\xe9\", "
				"\"track_name\": \"\xff\xfe Song\"}}\n",
				{"9|\xef\xbf\xbd\xef\xbf\xbd Song|Caf\xef\xbf\xbd||"}, {}},
		});
}

TEST(ImportReadersTest, ListenBrainzJsonArray)
{
	const std::string one =
		R"({"listened_at": 1706724300, "track_metadata": {"artist_name": "A", "track_name": "One"}})";
	// The title holds a comma and brackets, so splitting the array at such characters without
	// regard to strings would break this element.
	const std::string two =
		R"({"listened_at": 1706724301, "track_metadata": {"artist_name": "B", "track_name": "Two, [2]"}})";
	// Errors give the line where the element starts and its place in the array, both from 1.
	// Separators are read leniently: a missing or doubled comma costs nothing, and a stray brace
	// counts as one bad element, after which the next listen is still read. Being cut short inside
	// an element is told apart from the array merely lacking its end.
	expect_cases(Format::kListenBrainz,
		{
			{"on one line", "[" + one + "," + two + "]",
				{"1706724300|One|A||", "1706724301|Two, [2]|B||"}, {}},
			{"pretty-printed over many lines",
				"[\n  {\n    \"listened_at\": 1706724300,\n    \"track_metadata\": {\n"
				"      \"artist_name\": \"A\",\n      \"track_name\": \"One \\\"}\\\" ]\"\n    }\n "
				" },\n  "
					+ two + "\n]\n",
				{"1706724300|One \"}\" ]|A||", "1706724301|Two, [2]|B||"}, {}},
			{"empty", "[]\n", {}, {}},
			{"a bad element, one not an object, text after the end",
				"[\n" + one + ",\n{\"listened_at\": 3},\n42,\n" + two + "\n] trailing\n",
				{"1706724300|One|A||", "1706724301|Two, [2]|B||"},
				{"3: listen 2 of the array: no track_metadata",
					"4: listen 3 of the array: not a listen object",
					"6: text after the end of the array"}},
			{"a stray bracket, a comma missing and one doubled",
				"[" + one + "}" + two + ",,\n" + one + "]",
				{"1706724300|One|A||", "1706724301|Two, [2]|B||", "1706724300|One|A||"},
				{"1: listen 2 of the array: not JSON"}},
			{"cut short in an element", "[\n" + one + ",\n" + two.substr(0, 50),
				{"1706724300|One|A||"}, {"3: listen 2 of the array: cut short"}},
			{"cut short after an element", "[\n" + one + ",\n", {"1706724300|One|A||"},
				{"3: the array is cut short"}},
		});
}

TEST(ImportReadersTest, LastfmCsv)
{
	expect_cases(Format::kLastfm,
		{
			{"no header, as lastfm-to-csv writes",
				"Radiohead,OK Computer,Airbag,31 Jan 2024 18:05\n"
				"\"Crosby, Stills & Nash\",D\xc3\xa9j\xc3\xa0 Vu,Carry On,01 Feb 2024 09:00\n",
				{"1706724300|Airbag|Radiohead|OK Computer|",
					"1706778000|Carry On|Crosby, Stills & Nash|D\xc3\xa9j\xc3\xa0 Vu|"},
				{}},
			{"a header, quotes doubled, a line break in a field, a missing album, CR LF",
				"artist,album,title,date\r\n"
				"\"The \"\"Band\"\"\",,\"Line\r\nBreak\",29 Feb 2024 23:59\r\n"
				"Orbital,\"\",\"12\"\" Mix\",\"31 jan 2024, 18:05\"\r\n",
				{"1709251140|Line\r\nBreak|The \"Band\"||", "1706724300|12\" Mix|Orbital||"}, {}},
			{"the columns of another exporter, seconds preferred to the text date",
				"uts,utc_time,artist,artist_mbid,album,album_mbid,track,track_mbid\n"
				"1706724300,\"31 Jan 2024, 18:05\",Boards of Canada,,Geogaddi,,Dawn Chorus,\n"
				",\"01 Feb 2024, 09:00\",Boards of Canada,,Geogaddi,,Julie and Candy,\n",
				{"1706724300|Dawn Chorus|Boards of Canada|Geogaddi|",
					"1706778000|Julie and Candy|Boards of Canada|Geogaddi|"},
				{}},
			{"bad dates, a song playing, no title, a line cut short, a stray quote",
				"A,B,C,31 Jan 2024 18:05\n"
				"A,B,C,31 Foo 2024 18:05\n"
				"A,B,C,\n"
				"A,B,,31 Jan 2024 18:05\n"
				"A,B,C\n"
				"\"A,B,C,31 Jan 2024 18:05\n"
				"D,E,F,01 Feb 2024 09:00\n"
				"\"G\"x,E,F,01 Feb 2024 09:00\n"
				"H \"I\",E,F,01 Feb 2024 09:00\n",
				{"1706724300|C|A|B|", "1706778000|F|D|E|", "1706778000|F|H \"I\"|E|"},
				{"2: bad date '31 Foo 2024 18:05'", "3: no date", "4: no title",
					"5: 3 fields, 4 expected", "6: a quoted field is not closed",
					"8: text after a closing quote"}},
		});
}

TEST(ImportReadersTest, ScrobblerLog)
{
	const std::string header = "#AUDIOSCROBBLER/1.1\n#TZ/UTC\n#CLIENT/Rockbox sansaclipplus $Revision$\n";
	// A row has artist, album, title, track, length, rating and time, with an optional id as the
	// eighth field. Rating S marks a skipped song and is passed over silently, neither a listen
	// nor an error, while a rating other than L or S is an error. Only tabs separate here, so
	// quotes and commas in a title stay as they are.
	expect_cases(Format::kScrobblerLog,
		{
			{"listened and skipped, with and without MusicBrainz ids",
				header
					+ "Portishead\tDummy\tRoads\t9\t305\tL\t1706724300\t5b3f8d2e-0d8c-4a6c-b1c3-"
					  "9f3d2a1e7c55\n"
					  "Portishead\tDummy\tGlory Box\t11\t301\tS\t1706724700\t\n"
					  "Air\t\tLa Femme d'Argent\t\t428\tL\t1706725000\n"
					  "[unknown]\tx\tSide \"B\", 2\t12\t60\tL\t1706725500\t\n",
				{"1706724300|Roads|Portishead|Dummy|09", "1706725000|La Femme d'Argent|Air||",
					"1706725500|Side \"B\", 2||x|12"},
				{}},
			{"bad rows and a last row cut short",
				header
					+ "A\tB\tC\t1\t100\tX\t1706724300\t\n"
					  "A\tB\tC\t1\t100\tL\tsoon\t\n"
					  "A\tB\t\t1\t100\tL\t1706724300\t\n"
					  "A\tB\tC\t1\t100\tL\t1706724301\t\n"
					  "A\tB\tC\t1",
				{"1706724301|C|A|B|01"},
				{"4: rating 'X' is neither L nor S", "5: bad date 'soon'", "6: no title",
					"8: 4 fields, 7 or 8 expected"}},
		});

	// An unknown time zone doesn't stop the import: the time is used unchanged and a note tells
	// the user so.
	Read unknown = read_text("#AUDIOSCROBBLER/1.1\n#TZ/UNKNOWN\nA\tB\tC\t1\t100\tL\t1706724300\n",
		std::nullopt);
	EXPECT_EQ(unknown.listens, Lines{"1706724300|C|A|B|01"});
	// An ASSERT, as the next line reads the first note and there must be one.
	ASSERT_EQ(unknown.notes.size(), 1u);
	EXPECT_NE(unknown.notes[0].find("taken as UTC"), std::string::npos) << unknown.notes[0];
}

TEST(ImportReadersTest, OwnFormsReadBackToTheListensExported)
{
	// Gathers what breaks weak quoting: the separator, quotes, a CR LF, a semicolon, the start of
	// a spreadsheet formula and a bidi override.
	const std::string hostile = "a,\"b\"\r\nc; =1+2 '\xe2\x80\xae";
	// The five cover a tagged listen, one by file name, hostile text with a leading blank, one
	// with every attribute empty, and a negative date with a trailing blank, a lone tab, a lone
	// quote and a track that is no number. Blanks at the edges must survive, so the readers of
	// these forms may not trim fields.
	std::vector<Listen> listens(5);
	listens[0] = {1706724300, false, "Plain", "Art", "Alb", "04", ""};
	listens[1] = {1706724301, true, "", "", "", "", "hostile, \"name\".wav"};
	listens[2] = {1706724302, false, hostile + "<&>", hostile, " lead", "00", ""};
	listens[3] = {1706724302, false, "", "", "", "", ""};
	listens[4] = {-5, false, "trail ", "\t", "\"", "x", ""};
	// Pairs each export format with the import format that has to read it back.
	for (auto [format, form] :
		{std::pair{listens::ExportFormat::kJsonLines, Format::kJsonLines},
			std::pair{listens::ExportFormat::kCsv, Format::kCsv}}) {
		std::string text = exported_text(listens, format);
		// The CSV is for spreadsheets and terminals too: it writes the bidi
		// override as U+FFFD, and that is what comes back.
		std::vector<Listen> expected = listens;
		// Only the expectation for CSV passes through printable_text; JSON Lines must give back
		// the original characters. Line breaks are kept, since quoted CSV fields can hold them.
		if (format == listens::ExportFormat::kCsv)
			for (Listen& listen : expected)
				for (std::string* field : {&listen.title, &listen.artist, &listen.album,
						 &listen.track, &listen.fileName})
					*field = cli::printable_text(*field, cli::LineBreaks::kKeep);
		for (bool detect : {false, true}) {
			Read read = read_text(text, detect ? std::nullopt : std::optional<Format>(form));
			EXPECT_EQ(read.status, B_OK) << read.why;
			// Compares whole listens, because show() would hide whether a file name and the
			// attributes got mixed up.
			EXPECT_EQ(read.whole, expected) << text;
			EXPECT_EQ(read.unreadable, Lines{});
		}
	}
	// The service's form, as export writes it, reads as the service keeps it.
	Read service =
		read_text(exported_text(listens, listens::ExportFormat::kListenBrainz), std::nullopt);
	// This form loses things on the way: a file name comes back as a title, an empty title as
	// "[unknown]", and the track "x", not being a number, is gone. The empty artist does come back
	// empty, as the reader undoes its "[unknown]", and track "00" survives as the number 0 written
	// with two digits.
	EXPECT_EQ(service.listens,
		(Lines{"1706724300|Plain|Art|Alb|04", "1706724301|hostile, \"name\".wav|||",
			"1706724302|" + hostile + "<&>|" + hostile + "| lead|00", "1706724302|[unknown]|||",
			"-5|trail |\t|\"|"}));

	// A CSV from before the UTC column reads as well; the date is
	// listened_at's either way.
	for (const char* header : {"listened_at,title,artist,album,track,file\r\n",
			 "listened_at,title,artist,album,track,file,listened_at_utc\r\n"}) {
		// Both headers expect the same results, so a row may have 6 or 7 fields whichever header
		// stands above it. The row for 15 carries the UTC column and is accepted under the old
		// header too; the one for 16 has 8 fields and is refused.
		Read bad = read_text(std::string(header)
				+ "12,t,a,b,01,\r\n"
				  "x,t,a,b,01,\r\n"
				  "13,t,a,b,01\r\n"
				  "14,t,,,,f.wav\r\n"
				  "15,u,a,b,02,,1970-01-01T00:00:15Z\r\n"
				  "16,v,a,b,03,,2000-01-01T00:00:00Z,extra\r\n",
			std::nullopt);
		EXPECT_EQ(bad.listens, (Lines{"12|t|a|b|01", "15|u|a|b|02"})) << header;
		EXPECT_EQ(bad.unreadable,
			(Lines{"3: bad listened_at 'x'", "4: 5 fields, 6 or 7 expected",
				"5: both a file name and attributes", "7: 8 fields, 6 or 7 expected"}))
			<< header;
	}
	// A record needs either a file name or the attributes: a title alone isn't enough, whereas
	// "file" alone is. The last line ends inside its object and is reported as cut short.
	Read bad = read_text("{\"listened_at\": 1, \"title\": \"t\"}\n{\"listened_at\": 2, \"file\": "
						 "\"f\"}\n{\"listened_at\"",
		std::nullopt);
	EXPECT_EQ(bad.listens, Lines{"2|file:f"});
	EXPECT_EQ(bad.unreadable, (Lines{"1: not a listen record", "3: cut short"}));
}

TEST(ImportReadersTest, TheFormatComesFromTheContentAndTheName)
{
	// Content comes first and the name only helps in doubt. Three tab-separated fields count as a
	// scrobbler log only under .log, and four CSV fields with an unreadable date count as Last.fm
	// only under .csv; "hello" in a .csv file stays unknown. One row with a good date is enough,
	// even after a bad one, and a leading byte order mark is passed over.
	struct Detect {
		const char* text;
		const char* name;
		// Empty where the format must stay undecided.
		std::optional<Format> format;
	} cases[] = {
		{"#AUDIOSCROBBLER/1.1\n#TZ/UTC\n", "x", Format::kScrobblerLog},
		{"A\tB\tC\t1\t100\tL\t1706724300\t\n", "x", Format::kScrobblerLog},
		{"A\tB\tC\n", "player.log", Format::kScrobblerLog},
		{"A\tB\tC\n", "player.txt", std::nullopt},
		{"  [\n{\"listened_at\": 1}]", "x", Format::kListenBrainz},
		{"{\"listened_at\": 1, \"track_metadata\": {}}\n", "x", Format::kListenBrainz},
		{"{\"listened_at\": 1, \"title\": \"t\"}\n", "x", Format::kJsonLines},
		{"{\"other\": 1}\n", "x.jsonl", std::nullopt},
		{"listened_at,title,artist,album,track,file\r\n", "x", Format::kCsv},
		{"listened_at,title,artist,album,track,file,listened_at_utc\r\n", "x", Format::kCsv},
		{"artist,album,title,date\n", "x", Format::kLastfm},
		{"Artist,Album,Song,Date\n", "x", Format::kLastfm},
		{"A,B,C,,\nA,B,C,31 Jan 2024 18:05\n", "x", Format::kLastfm},
		{"A,B,C,yesterday\n", "x", std::nullopt},
		{"A,B,C,yesterday\n", "scrobbles.csv", Format::kLastfm},
		{"hello\n", "x.csv", std::nullopt},
		{"\xef\xbb\xbf" "artist,album,title,date\n", "x", Format::kLastfm},
	};
	for (const Detect& c : cases) {
		TempDir dir;
		std::string path = dir / c.name;
		std::ofstream(path, std::ios::binary) << c.text;
		std::string why;
		std::unique_ptr<listens::import::Input> input;
		// An ASSERT, since input is dereferenced next and is of no use unless Open succeeded.
		ASSERT_EQ(listens::import::Input::Open(path, &input, &why), B_OK) << why;
		std::optional<Format> format = listens::import::detect_format(input->Head(), path);
		// Checked before the names, so a format found on one side only still fails, although the
		// comparison below is then skipped.
		EXPECT_EQ(format.has_value(), c.format.has_value()) << c.text;
		if (format && c.format) {
			EXPECT_STREQ(format_name(*format), format_name(*c.format)) << c.text;
		}
	}

	// A text of no known format fails the whole read, unlike a bad record, and the reason names
	// the file.
	Read unknown = read_text("hello\n", std::nullopt, "notes.txt");
	EXPECT_EQ(unknown.status, B_BAD_TYPE);
	EXPECT_NE(unknown.why.find("notes.txt: the format is not one import knows"), std::string::npos)
		<< unknown.why;
	// A file of blank lines is an import of nothing, not an unknown format.
	Read empty = read_text("\n \n", std::nullopt, "empty");
	EXPECT_EQ(empty.status, B_OK) << empty.why;
	EXPECT_TRUE(empty.listens.empty());
	struct Unopened {
		const char* path;
		status_t status;
		const char* says;
	};
	const Unopened unopened[] = {
		{"/nonexistent/file.csv", B_ENTRY_NOT_FOUND, "cannot read /nonexistent/file.csv: No such file"},
		{"/tmp", B_IS_A_DIRECTORY, "cannot read /tmp: Is a directory"},
	};
	// The note callback is left empty, and calling an empty std::function throws. That suits these
	// paths, which fail before there is anything to tell.
	listens::import::ImportSink sink{[](Listen&&) {}, [](uint64_t, const std::string&) {}, nullptr};
	for (const Unopened& c : unopened) {
		std::string why;
		// A path that can't be read must give the system's own error, not B_BAD_TYPE, even though
		// no format was named either.
		EXPECT_EQ(listens::import::read_listens_file(c.path, std::nullopt, sink, &why), c.status)
			<< c.path;
		EXPECT_NE(why.find(c.says), std::string::npos) << why;
	}
}

TEST(ImportReadersTest, LongLinesAreCutAndPassedOver)
{
	// Three times the limit, so the reader has to pass over the rest of the line in more than one
	// step; taking the remainder for a new line would add errors and shift the numbers.
	std::string longTitle(3 * listens::import::Input::kMaxLine, 'x');
	Read read = read_text("A,B," + longTitle + ",31 Jan 2024 18:05\nA,B,C,31 Jan 2024 18:05\n",
		Format::kLastfm);
	EXPECT_EQ(read.listens, Lines{"1706724300|C|A|B|"});
	EXPECT_EQ(read.unreadable, Lines{"1: a line longer than 1 MiB"});
	// The whole array is on one line here, so the limit has to apply to each element and not to
	// the line: the first is reported as too large and the second is still read.
	read = read_text("[{\"listened_at\": 1, \"track_metadata\": {\"artist_name\": \"" + longTitle
			+ "\", \"track_name\": \"t\"}}, {\"listened_at\": 2, \"track_metadata\": "
			  "{\"artist_name\": \"a\", \"track_name\": \"t\"}}]",
		std::nullopt);
	EXPECT_EQ(read.listens, Lines{"2|t|a||"});
	EXPECT_EQ(read.unreadable, Lines{"1: listen 1 of the array: larger than 1 MiB"});
}

TEST(ImportTextTest, DatesAndText)
{
	using listens::import::parse_iso_date;
	using listens::import::parse_lastfm_date;
	EXPECT_EQ(parse_lastfm_date("31 Jan 2024 18:05"), 1706724300);
	// Month names may be written out and in any case, the day may have one digit, and seconds are
	// optional.
	EXPECT_EQ(parse_lastfm_date("1 january 1970 00:00:01"), 1);
	EXPECT_EQ(parse_lastfm_date("29 Feb 2024 23:59"), 1709251140);
	// A day the month doesn't have is refused, not carried over into March; the line before shows
	// that 29 February passes in a leap year.
	EXPECT_EQ(parse_lastfm_date("30 Feb 2024 23:59"), std::nullopt);
	// The time of day is required, and nothing may follow it.
	EXPECT_EQ(parse_lastfm_date("31 Jan 2024"), std::nullopt);
	EXPECT_EQ(parse_lastfm_date("31 Jan 2024 18:05x"), std::nullopt);
	EXPECT_EQ(parse_iso_date("2024-01-31T18:05:00Z"), 1706724300);
	// The offset is taken off, 19:05 at +01:00 being 18:05 UTC, and the fraction is dropped.
	// Without a zone, as in the next check, the time is read as UTC.
	EXPECT_EQ(parse_iso_date("2024-01-31 19:05:00.123+01:00"), 1706724300);
	EXPECT_EQ(parse_iso_date("2024-01-31T18:05"), 1706724300);
	EXPECT_EQ(parse_iso_date("2024-13-31T18:05"), std::nullopt);
	// A sequence cut off after two good bytes becomes one U+FFFD, while an encoded surrogate, ED
	// A0 80, becomes three, one for each byte.
	EXPECT_EQ(listens::import::to_utf8("ok \xc3\xa9 \xe2\x82 \xed\xa0\x80 end"),
		"ok \xc3\xa9 \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end");
	EXPECT_TRUE(listens::import::is_utf8("plain \xf0\x9f\x8e\xb5"));
	// C0 AF is an overlong form of "/", which UTF-8 forbids even though its bits would decode.
	EXPECT_FALSE(listens::import::is_utf8("\xc0\xaf"));
}

} // namespace
