// The report parser on small documents, one field or fault at a time, and on
// the document OverhearServer really writes.

#include <ReportParser.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using report::parse_report;
using report::ParseError;
using report::Report;

// The README's document as OverhearClient prints it: one line, song entries
// ending with a line break of their own.
const char* kFullDocument =
	"<overhear><modules><module><name>SoundPlayModule</name><date>1797939217</date></module>"
	"<module><name>SystemModule</name><date>1797939218</date></module></modules>"
	"<SoundPlayModule><song><date>1797939217</date><fileinfo><filename>no-attributes.wav"
	"</filename></fileinfo></song>\n"
	"<song><date>1797939216</date><attribs><title>Rain &amp; Rivers</title><artist>The Demo "
	"Band</artist><album>First Takes</album><track>02</track></attribs></song>\n"
	"</SoundPlayModule><SystemModule><Applications><SoundPlay><Status>Running</Status>"
	"<LiveEncoder>Not running</LiveEncoder></SoundPlay><Pe><Status>Not running</Status></Pe>"
	"<BeAIM><Status>Running</Status><AIM>Online</AIM></BeAIM><BeShare><Status>Not running"
	"</Status></BeShare><BeIDE><Status>Not running</Status></BeIDE><ScreenBlanker><Status>Not "
	"running</Status></ScreenBlanker></Applications><Memory><Max>25272979456</Max><Used>"
	"1543417856</Used></Memory><Boottime>1797936246</Boottime><Uptime>2971</Uptime>"
	"<is_computer_on_fire>0</is_computer_on_fire></SystemModule></overhear>\n";

// The expected values below are copied by hand from kFullDocument, so a change to that text has to
// be repeated here.
TEST(ReportParserTest, ReadsEveryFieldOfAWholeDocument)
{
	Report parsed;
	ParseError error;
	ASSERT_EQ(parse_report(kFullDocument, &parsed, &error), B_OK)
		<< error.line << ": " << error.message;

	ASSERT_EQ(parsed.modules.size(), 2u);
	EXPECT_EQ(parsed.modules[0].name, "SoundPlayModule");
	EXPECT_EQ(parsed.modules[0].date, 1797939217);
	EXPECT_EQ(parsed.modules[1].name, "SystemModule");
	// The modules carry 1797939217 and 1797939218; the report's own time is the later of the two.
	EXPECT_EQ(parsed.MadeAt(), 1797939218);

	ASSERT_TRUE(parsed.songs);
	ASSERT_EQ(parsed.songs->size(), 2u);
	const report::Song& newest = (*parsed.songs)[0];
	EXPECT_EQ(newest.date, 1797939217);
	// A song has either attribs or a file name. The optional tells the kinds apart, so it is
	// checked before anything is read through it.
	EXPECT_FALSE(newest.attribs);
	EXPECT_EQ(newest.fileName, "no-attributes.wav");
	const report::Song& older = (*parsed.songs)[1];
	EXPECT_EQ(older.date, 1797939216);
	ASSERT_TRUE(older.attribs);
	EXPECT_EQ(older.attribs->title, "Rain & Rivers");
	EXPECT_EQ(older.attribs->artist, "The Demo Band");
	EXPECT_EQ(older.attribs->album, "First Takes");
	// The track is kept as text: as a number, "02" would lose its leading zero.
	EXPECT_EQ(older.attribs->track, "02");

	ASSERT_TRUE(parsed.system);
	const report::System& system = *parsed.system;
	ASSERT_EQ(system.applications.size(), 6u);
	EXPECT_EQ(system.applications[0].name, "SoundPlay");
	EXPECT_EQ(system.applications[0].status, "Running");
	EXPECT_EQ(system.applications[0].liveEncoder, "Not running");
	// Only BeAIM has an <AIM> element in the sample. For the others the field is unset, which
	// differs from an empty string.
	EXPECT_FALSE(system.applications[0].aim);
	EXPECT_EQ(system.applications[2].name, "BeAIM");
	EXPECT_EQ(system.applications[2].aim, "Online");
	EXPECT_EQ(system.applications[5].name, "ScreenBlanker");
	EXPECT_EQ(system.applications[5].status, "Not running");
	ASSERT_TRUE(system.memory);
	// Larger than 4294967295, so a 32-bit field would cut this value short.
	EXPECT_EQ(system.memory->max, 25272979456u);
	EXPECT_EQ(system.memory->used, 1543417856u);
	EXPECT_EQ(system.bootTime, 1797936246);
	// The sample is consistent: boot time 1797936246 plus 2971 seconds gives 1797939217, the date
	// of the first module.
	EXPECT_EQ(system.uptime, 2971u);
	EXPECT_EQ(system.computerOnFire, 0);
}

// Documents with parts missing: each is a report, with the missing part absent.
struct PartialCase {
	const char* what;
	const char* document;
	// Tells an absent section from an empty one: "empty log" has true with a count of 0, "nothing
	// ran" has false.
	bool hasSongs;
	// Compared only when hasSongs is true; otherwise there is no list to count.
	size_t songs;
	bool hasSystem;
	// Counts the entries in <modules>, independently of the sections that follow: the last case
	// has a song section but no module entry.
	size_t modules;
};

// The last case also shows that an XML declaration, blanks between elements and blanks around a
// number are accepted: " 7 " is a valid date.
const PartialCase kPartialCases[] = {
	{"nothing ran", "<overhear><modules/></overhear>", false, 0, false, 0},
	{"no player",
		"<overhear><modules><module><name>SystemModule</name><date>5</date></module>"
		"</modules><SystemModule><Applications/></SystemModule></overhear>",
		false, 0, true, 1},
	{"empty log",
		"<overhear><modules><module><name>SoundPlayModule</name><date>5</date>"
		"</module></modules><SoundPlayModule></SoundPlayModule></overhear>",
		true, 0, false, 1},
	{"laid out with white space",
		"<?xml version=\"1.0\"?>\n<overhear>\n  <modules>\n  </modules>\n  <SoundPlayModule>\n"
		"    <song><date> 7 </date><fileinfo><filename>a.wav</filename></fileinfo></song>\n"
		"  </SoundPlayModule>\n</overhear>\n",
		true, 1, false, 0},
};

TEST(ReportParserTest, MissingSectionsAreAbsentNotErrors)
{
	for (const PartialCase& c : kPartialCases) {
		SCOPED_TRACE(c.what);
		Report parsed;
		ParseError error;
		ASSERT_EQ(parse_report(c.document, &parsed, &error), B_OK) << error.message;
		EXPECT_EQ(parsed.modules.size(), c.modules);
		// ASSERT rather than EXPECT, because the branch below dereferences the optional and the
		// expected flag alone does not prove that it is set.
		ASSERT_EQ(parsed.songs.has_value(), c.hasSongs);
		if (c.hasSongs) {
			EXPECT_EQ(parsed.songs->size(), c.songs);
		}
		ASSERT_EQ(parsed.system.has_value(), c.hasSystem);
		if (c.hasSystem) {
			// Just one case has a system section, and it holds nothing but an empty
			// <Applications/>. Memory and uptime must then be unset, not zero.
			EXPECT_TRUE(parsed.system->applications.empty());
			EXPECT_FALSE(parsed.system->memory);
			EXPECT_FALSE(parsed.system->uptime);
		}
	}
}

// Each text is escaped, placed in a title, an artist and a file name, parsed, and compared byte
// for byte with the original. The parser must undo the XML escaping and do nothing more, so markup
// inside a value stays plain text.
TEST(ReportParserTest, TextComesBackExactlyAsWritten)
{
	// The third text has UTF-8 sequences of two, three and four bytes. The fourth has outer
	// blanks, which must survive in text although they are ignored around a number.
	const std::string hostile[] = {
		"<script>alert(1)</script>",
		"\"><img src=x onerror=alert(1)>",
		"D\xc3\xa9sir\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5",
		"  spaced  ",
	};
	for (const std::string& text : hostile) {
		SCOPED_TRACE(text);
		std::string escaped;
		// Working one character at a time keeps the added ampersands from being escaped again: a
		// quote becomes &quot; and not &amp;quot;. Bytes of multi-byte characters pass through the
		// default branch unchanged.
		for (char c : text) {
			switch (c) {
				case '<':
					escaped += "&lt;";
					break;
				case '>':
					escaped += "&gt;";
					break;
				case '&':
					escaped += "&amp;";
					break;
				case '"':
					escaped += "&quot;";
					break;
				default:
					escaped += c;
			}
		}
		// Two songs, one of each kind, so that both paths for text are covered. The empty <album/>
		// stands beside filled fields.
		std::string document = "<overhear><modules/><SoundPlayModule><song><date>1</date><attribs>"
							   "<title>"
			+ escaped + "</title><artist>" + escaped + "</artist><album/><track>01</track>"
			+ "</attribs></song><song><date>0</date><fileinfo><filename>" + escaped
			+ "</filename></fileinfo></song></SoundPlayModule></overhear>";
		Report parsed;
		ParseError error;
		ASSERT_EQ(parse_report(document, &parsed, &error), B_OK) << error.message;
		// Guards the two index reads below, as a missing song would make them read past the end.
		ASSERT_EQ(parsed.songs->size(), 2u);
		EXPECT_EQ((*parsed.songs)[0].attribs->title, text);
		EXPECT_EQ((*parsed.songs)[0].attribs->artist, text);
		EXPECT_EQ((*parsed.songs)[0].attribs->album, "");
		EXPECT_EQ((*parsed.songs)[1].fileName, text);
	}
}

// What is not a report is an error, on the line where it was found.
struct ErrorCase {
	const char* what;
	const char* document;
	// Zero stands for input refused as empty, where there is no line to point at; otherwise lines
	// count from 1.
	int line;
	// Text the message has to contain. An empty string is found in every message, so such a case
	// checks only the status, the line and that there is a message.
	const char* mentions;
};

const ErrorCase kErrorCases[] = {
	{"empty", "", 0, "empty"},
	{"only white space", " \n\t\n", 0, "empty"},
	{"cut short", "<overhear><modules>", 1, ""},
	{"malformed on line 3", "<overhear>\n<modules/>\n<SoundPlayModule><song></SoundPlayModule>\n",
		3, ""},
	{"not a report", "<html><body/></html>", 1, "<html>"},
	{"song without date",
		"<overhear>\n<modules/>\n<SoundPlayModule>\n<song><fileinfo>"
		"<filename>a</filename></fileinfo></song></SoundPlayModule></overhear>",
		4, "<date>"},
	{"date not a number",
		"<overhear><modules/>\n<SoundPlayModule><song><date>12x</date>"
		"<fileinfo><filename>a</filename></fileinfo></song></SoundPlayModule>"
		"</overhear>",
		2, "12x"},
	{"song of neither kind",
		"<overhear><modules/><SoundPlayModule><song><date>1</date></song>"
		"</SoundPlayModule></overhear>",
		1, "<attribs>"},
	{"negative memory",
		"<overhear><modules/><SystemModule><Memory><Max>-1</Max><Used>0</Used>"
		"</Memory></SystemModule></overhear>",
		1, "<Max>"},
	{"module without name",
		"<overhear><modules><module><date>1</date></module></modules>"
		"</overhear>",
		1, "<name>"},
};

TEST(ReportParserTest, MalformedDocumentsFailWithTheirLine)
{
	for (const ErrorCase& c : kErrorCases) {
		SCOPED_TRACE(c.what);
		Report parsed;
		ParseError error;
		EXPECT_EQ(parse_report(c.document, &parsed, &error), B_BAD_DATA);
		EXPECT_EQ(error.line, c.line) << error.message;
		// Needed beside the search below, which would succeed on an empty message whenever
		// mentions is empty.
		EXPECT_FALSE(error.message.empty());
		EXPECT_NE(error.message.find(c.mentions), std::string::npos) << error.message;
	}
}

// The document declares an entity that names a local file and uses it as a file name. Two outcomes
// are accepted: the parser refuses the document, or it yields an empty name. The file's content
// must not appear in either.
TEST(ReportParserTest, EntitiesNeverReachOutsideTheDocument)
{
	const std::string document =
		"<!DOCTYPE overhear [<!ENTITY secret SYSTEM \"file:///etc/hostname\">]>"
		"<overhear><modules/><SoundPlayModule><song><date>1</date><fileinfo><filename>&secret;"
		"</filename></fileinfo></song></SoundPlayModule></overhear>";
	Report parsed;
	ParseError error;
	// A refusal ends the test here; nothing is asserted about its status or message.
	if (parse_report(document, &parsed, &error) == B_OK) {
		ASSERT_EQ(parsed.songs->size(), 1u);
		EXPECT_EQ((*parsed.songs)[0].fileName, "");
	}
}

} // namespace
