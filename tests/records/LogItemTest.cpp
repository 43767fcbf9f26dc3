/*
 * Checks the song records from archive to XML: that they survive archiving and instantiation,
 * which fields they archive, and which fragment they write for ordinary, hostile and very long
 * text. Small helpers list a message's fields, send a record through its flattened form and ask
 * libxml2 whether a fragment parses. The last tests turn to the function that appends a fragment
 * straight from flattened archive bytes, and compare it with the route through instantiate_object.
 * Both routes depend on a class table shared by the whole process, so registrations made in a test
 * are scoped objects that end with it.
 */
#include "LogItem.h"
#include "ReportSchema.h"

#include <app/Message.h>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::report_texts;

// One field of a message: its name, its type and how many values it holds. The defaulted
// comparison lets whole vectors be compared, so the order of fields counts as well.
struct FieldInfo {
	std::string name;
	type_code type;
	int32 count;
	bool operator==(const FieldInfo&) const = default;
};

// gtest prints a failed comparison through this. The stream keeps std::hex until told otherwise,
// so std::dec must come before the count: 16 values would else show as x10.
std::ostream& operator<<(std::ostream& out, const FieldInfo& field)
{
	return out << field.name << ":" << std::hex << field.type << std::dec << "x" << field.count;
}

// Walks the fields by index until GetInfo fails past the last one. The name it returns belongs to
// the message, so it is copied into the FieldInfo.
std::vector<FieldInfo> field_infos(const BMessage& message)
{
	std::vector<FieldInfo> fields;
	char* name = nullptr;
	type_code type = 0;
	int32 count = 0;
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++)
		fields.push_back({name, type, count});
	return fields;
}

// Gives the caller a new object built from the record's archive, or null when no class takes it.
// Callers cast the result to the class they expect, and a cast of null is null, so their one
// ASSERT covers both failures.
std::unique_ptr<BArchivable> round_trip(const BArchivable& record)
{
	BMessage archive;
	EXPECT_EQ(record.Archive(&archive), B_OK);
	// Through the flattened form, as archives travel between processes.
	std::string flat;
	EXPECT_EQ(archive.Flatten(&flat), B_OK);
	BMessage copy;
	EXPECT_EQ(copy.Unflatten(flat.data(), flat.size()), B_OK);
	return std::unique_ptr<BArchivable>(instantiate_object(&copy));
}

// A fragment has a single song root, so it can be parsed as a document by itself. The length is
// passed along, so a stray NUL cannot hide what follows it, and xmlFreeDoc accepts the null that a
// failed parse gives.
bool is_well_formed(const std::string& fragment)
{
	xmlDocPtr document = xmlReadMemory(fragment.data(), static_cast<int>(fragment.size()),
		"fragment.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
	bool ok = document != nullptr;
	xmlFreeDoc(document);
	return ok;
}

TEST(LogItemTest, PlainRecordSurvivesInstantiateObject)
{
	log_item original("Intro.mp3", 1000000000);
	std::unique_ptr<BArchivable> copy = round_trip(original);
	auto* item = dynamic_cast<log_item*>(copy.get());
	ASSERT_NE(item, nullptr);
	// The cast above would succeed for the derived class too; this one shows that the object is
	// the plain record.
	EXPECT_EQ(dynamic_cast<attrib_log_item*>(copy.get()), nullptr);
	EXPECT_EQ(item->title, "Intro.mp3");
	EXPECT_EQ(item->date, 1000000000);
	EXPECT_EQ(item->XMLize(), original.XMLize());
}

TEST(LogItemTest, AttributeRecordSurvivesInstantiateObject)
{
	attrib_log_item original("Artist", "Album", "Title", "07", -12345);
	std::unique_ptr<BArchivable> copy = round_trip(original);
	auto* item = dynamic_cast<attrib_log_item*>(copy.get());
	ASSERT_NE(item, nullptr);
	EXPECT_EQ(item->artist, "Artist");
	EXPECT_EQ(item->album, "Album");
	EXPECT_EQ(item->title, "Title");
	EXPECT_EQ(item->track, "07");
	EXPECT_EQ(item->date, -12345);
	// Reached through the base's virtual slot, as consumers do.
	log_item* asBase = item;
	EXPECT_EQ(asBase->XMLize(), original.XMLize());
}

TEST(LogItemTest, EachClassInstantiatesOnlyItsOwnArchives)
{
	BMessage plainArchive;
	ASSERT_EQ(log_item("t", 1).Archive(&plainArchive), B_OK);
	BMessage attribArchive;
	ASSERT_EQ(attrib_log_item("a", "b", "t", "1", 1).Archive(&attribArchive), B_OK);

	// The attribute archive also holds the title and date a plain record reads, so the class entry
	// has to decide and not the fields present.
	EXPECT_EQ(log_item::Instantiate(&attribArchive), nullptr);
	EXPECT_EQ(attrib_log_item::Instantiate(&plainArchive), nullptr);
	EXPECT_EQ(log_item::Instantiate(nullptr), nullptr);
	EXPECT_EQ(attrib_log_item::Instantiate(nullptr), nullptr);

	std::unique_ptr<BArchivable> plain(log_item::Instantiate(&plainArchive));
	std::unique_ptr<BArchivable> attrib(attrib_log_item::Instantiate(&attribArchive));
	EXPECT_NE(dynamic_cast<log_item*>(plain.get()), nullptr);
	EXPECT_NE(dynamic_cast<attrib_log_item*>(attrib.get()), nullptr);
}

TEST(LogItemTest, ArchiveFieldsComeInOrderWithOneClassEntry)
{
	// A what code set beforehand shows that Archive adds fields and leaves the rest of the message
	// alone.
	BMessage plain('keep');
	ASSERT_EQ(log_item("Song", 42).Archive(&plain, false), B_OK);
	EXPECT_EQ(plain.what, uint32('keep'));
	EXPECT_EQ(field_infos(plain),
		(std::vector<FieldInfo>{{"title", B_STRING_TYPE, 1}, {"date", B_INT32_TYPE, 1},
			{"class", B_STRING_TYPE, 1}}));
	EXPECT_STREQ(plain.GetString("class"), "log_item");

	BMessage attrib;
	ASSERT_EQ(attrib_log_item("Ar", "Al", "Ti", "", 42).Archive(&attrib), B_OK);
	// The derived class's fields come before those of its base. The count of 1 for class matters:
	// if the base and the derived class both added their name, it would be 2.
	EXPECT_EQ(field_infos(attrib),
		(std::vector<FieldInfo>{{"artist", B_STRING_TYPE, 1}, {"album", B_STRING_TYPE, 1},
			{"track", B_STRING_TYPE, 1}, {"title", B_STRING_TYPE, 1}, {"date", B_INT32_TYPE, 1},
			{"class", B_STRING_TYPE, 1}}));
	EXPECT_STREQ(attrib.GetString("class"), "attrib_log_item");
	// An empty track is archived as an empty string and not left out.
	EXPECT_STREQ(attrib.GetString("track"), "");

	EXPECT_EQ(log_item("x", 0).Archive(nullptr), B_BAD_VALUE);
	EXPECT_EQ(attrib_log_item("", "", "", "", 0).Archive(nullptr), B_BAD_VALUE);
}

TEST(LogItemTest, ArchiveWithOnlyAClassEntryGivesEmptyRecords)
{
	for (const char* className : {"log_item", "attrib_log_item"}) {
		BMessage archive;
		archive.AddString("class", className);
		std::unique_ptr<BArchivable> object(instantiate_object(&archive));
		auto* item = dynamic_cast<log_item*>(object.get());
		ASSERT_NE(item, nullptr) << className;
		EXPECT_TRUE(item->title.IsEmpty());
		EXPECT_EQ(item->date, 0);
		if (auto* attrib = dynamic_cast<attrib_log_item*>(item)) {
			EXPECT_TRUE(attrib->artist.IsEmpty());
			EXPECT_TRUE(attrib->album.IsEmpty());
			EXPECT_TRUE(attrib->track.IsEmpty());
		} else {
			EXPECT_STREQ(className, "log_item");
		}
	}

	// A field of the wrong type counts as missing.
	BMessage odd;
	odd.AddInt32("title", 5);
	odd.AddString("date", "yesterday");
	log_item fromOdd(&odd);
	EXPECT_TRUE(fromOdd.title.IsEmpty());
	EXPECT_EQ(fromOdd.date, 0);
	// The cast picks the constructor that takes an archive; with null it must give an empty
	// record.
	log_item fromNull(static_cast<BMessage*>(nullptr));
	EXPECT_TRUE(fromNull.title.IsEmpty());
}

TEST(LogItemTest, FragmentsAreExactWithDatesInDecimal)
{
	// The two limits matter most: INT32_MIN has no positive counterpart in 32 bits, so negating it
	// before taking digits would overflow, and with its sign it is the longest date, at 11
	// characters.
	struct Case {
		int32 date;
		const char* digits;
	} dates[] = {{1000000000, "1000000000"}, {0, "0"}, {-1, "-1"}, {7, "7"},
		{INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
	for (const Case& c : dates) {
		EXPECT_EQ(log_item("Intro.mp3", c.date).XMLize(),
			std::string("<song><date>") + c.digits
				+ "</date><fileinfo><filename>Intro.mp3</filename></fileinfo></song>\n");
		EXPECT_EQ(attrib_log_item("Ar", "Al", "Ti", "03", c.date).XMLize(),
			std::string("<song><date>") + c.digits
				+ "</date><attribs><title>Ti</title><artist>Ar</artist><album>Al</album>"
				  "<track>03</track></attribs></song>\n");
	}
	EXPECT_EQ(log_item("", 5).XMLize(),
		"<song><date>5</date><fileinfo><filename></filename></fileinfo></song>\n");
	EXPECT_EQ(attrib_log_item("", "", "", "", 5).XMLize(),
		"<song><date>5</date><attribs><title></title><artist></artist><album></album>"
		"<track></track></attribs></song>\n");
}

TEST(LogItemTest, FragmentOrderDoesNotFollowTheArchive)
{
	// The fields are added as track, date, title, album, artist, while the fragment must still run
	// date, title, artist, album, track.
	BMessage archive;
	archive.AddString("class", "attrib_log_item");
	archive.AddString("track", "9");
	archive.AddInt32("date", 3);
	archive.AddString("title", "T");
	archive.AddString("album", "B");
	archive.AddString("artist", "A");
	std::unique_ptr<BArchivable> object(instantiate_object(&archive));
	auto* item = dynamic_cast<log_item*>(object.get());
	ASSERT_NE(item, nullptr);
	EXPECT_EQ(item->XMLize(),
		"<song><date>3</date><attribs><title>T</title><artist>A</artist>"
		"<album>B</album><track>9</track></attribs></song>\n");
}

TEST(LogItemTest, TextThatXMLCarriesReadsBackByteForByte)
{
	// Line ends above all: a reader turns a raw CR, or CR LF, into one LF.
	const std::string texts[] = {
		"a\rb",
		"\r",
		"Take 1\r\nTake 2\r",
		"\r\r\n\n\t\r",
		"Rock & Roll <live> \"It's\" Caf\xC3\xA9 \xF0\x9F\x8E\xB5",
	};
	// Written raw, \"a\\rb\" would read back as \"a\\nb\". The writer has to send each CR as a
	// character reference, so that \"Take 1\\r\\nTake 2\\r\" travels as \"Take 1&#13;\\nTake
	// 2&#13;\" and comes back unchanged.
	for (const std::string& text : texts) {
		std::string plain = log_item(BString(text), 1).XMLize().StdString();
		EXPECT_EQ(report_texts(plain, "//filename"), std::vector<std::string>{text}) << plain;
		std::string attrib =
			attrib_log_item(BString(text), BString(text), BString(text), BString(text), 1)
				.XMLize()
				.StdString();
		// The path selects the four children of attribs, and since all of them were given the same
		// text, four equal strings are expected.
		EXPECT_EQ(report_texts(attrib, "//attribs/*"), std::vector<std::string>(4, text)) << attrib;
	}
}

TEST(LogItemTest, TextIsWrittenAsWellFormedCharacterData)
{
	// The replacement character in UTF-8. Broken input gets one for each piece that cannot
	// continue: E2 82 is a good start cut short and gives one, while in E0 80 AF the 80 may not
	// follow E0, so the three bytes fail singly and give three. U+FFFE is proper UTF-8 but not an
	// XML character, so its three bytes give one.
	const std::string kFFFD = "\xEF\xBF\xBD";
	struct Case {
		const char* name;
		std::string text;
		std::string escaped;
	} cases[] = {
		{"ampersand", "Rock & Roll", "Rock &amp; Roll"},
		{"angle brackets", "<b>bold</b> > less", "&lt;b&gt;bold&lt;/b&gt; &gt; less"},
		{"entity-like text", "&amp;", "&amp;amp;"},
		{"quotes kept", "\"It's\"", "\"It's\""},
		{"valid multibyte", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xE6\x97\xA5",
			"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xE6\x97\xA5"},
		{"tab and LF kept, CR referenced", "a\tb\nc\rd\r\n", "a\tb\nc&#13;d&#13;\n"},
		{"control chars",
			"a\x01"
			"b\x1F"
			"c\x0B",
			"a" + kFFFD + "b" + kFFFD + "c" + kFFFD},
		{"NUL inside", std::string("a\0b", 3), "a" + kFFFD + "b"},
		{"lone continuation", "x\x80y", "x" + kFFFD + "y"},
		{"Latin-1 byte", "Caf\xE9", "Caf" + kFFFD},
		{"invalid lead bytes", "\xC0\xAF\xFF", kFFFD + kFFFD + kFFFD},
		{"truncated sequence", "\xE2\x82", kFFFD},
		{"truncated then ASCII", "\xE2\x82<", kFFFD + "&lt;"},
		{"overlong form", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
		{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
		{"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
		{"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", kFFFD + kFFFD},
		{"U+FFFD itself kept", kFFFD, kFFFD},
		{"DEL and C1 kept", "\x7F\xC2\x85", "\x7F\xC2\x85"},
	};
	for (const Case& c : cases) {
		// Built from the std::string and not from a C string, so the case with a NUL inside keeps
		// its three bytes.
		BString text(c.text);
		std::string expected = "<song><date>1</date><fileinfo><filename>" + c.escaped
			+ "</filename></fileinfo></song>\n";
		log_item plain(text, 1);
		std::string fragment = plain.XMLize().StdString();
		EXPECT_EQ(fragment, expected) << c.name;
		EXPECT_TRUE(is_well_formed(fragment)) << c.name;
		// Escaping happens on the way out. Were it applied to the stored title, a second XMLize
		// would turn &amp; into &amp;amp;.
		EXPECT_EQ(plain.title.StdString(), c.text) << c.name << ": the record keeps its text";

		attrib_log_item attrib(text, text, text, text, 1);
		std::string attribFragment = attrib.XMLize().StdString();
		EXPECT_TRUE(is_well_formed(attribFragment)) << c.name;
		EXPECT_NE(attribFragment.find("<artist>" + c.escaped + "</artist>"), std::string::npos)
			<< c.name;
		EXPECT_NE(attribFragment.find("<track>" + c.escaped + "</track>"), std::string::npos)
			<< c.name;
	}
}


TEST(LogItemTest, LongTextsAreEscapedAsShortOnesAre)
{
	// Each piece grows in every way text can: entities, a character
	// reference and a replacement. Short texts are written in room taken
	// up front, texts of hundreds of kilobytes piece by piece.
	const std::string piece = "x&<\r\xFF";
	const std::string escaped = "x&amp;&lt;&#13;\xEF\xBF\xBD";
	// A piece of 5 bytes becomes 18 (1 + 5 + 4 + 5 + 3), so the largest round turns 500000 bytes
	// into 1800000. Room reckoned from the input length alone would fall far short.
	for (size_t count : {size_t(1), size_t(1000), size_t(100000)}) {
		std::string text;
		std::string expected;
		for (size_t i = 0; i < count; i++) {
			text += piece;
			expected += escaped;
		}
		EXPECT_EQ(log_item(BString(text), 3).XMLize().StdString(),
			"<song><date>3</date><fileinfo><filename>" + expected
				+ "</filename></fileinfo></song>\n")
			<< count;
		EXPECT_EQ(attrib_log_item(BString(text), "", "", "", 3).XMLize().StdString(),
			"<song><date>3</date><attribs><title></title><artist>" + expected
				+ "</artist><album></album><track></track></attribs></song>\n")
			<< count;
		// The function appends, so what the string held before must stand in front, even when the
		// text is long enough to make it grow.
		BString out("kept");
		BPrivate::append_xml_text(out, text);
		EXPECT_EQ(out.StdString(), "kept" + expected) << count;
	}
}

// An archive as the server holds it: one value of a "result" field in a
// message that came in flattened.
struct HeldArchive {
	BMessage reply;
	// Points into reply's own storage, so it is good only while reply lives and is not changed.
	const void* data = nullptr;
	ssize_t size = 0;

	// The archive is nested in an outer message, which is flattened and read back. data and size
	// then cover the archive's own flattened bytes, found inside the larger message.
	explicit HeldArchive(const BMessage& archive)
	{
		BMessage outgoing;
		EXPECT_EQ(outgoing.AddMessage("result", &archive), B_OK);
		std::string flat;
		EXPECT_EQ(outgoing.Flatten(&flat), B_OK);
		EXPECT_EQ(reply.Unflatten(flat.data(), flat.size()), B_OK);
		EXPECT_EQ(reply.FindData("result", B_MESSAGE_TYPE, 0, &data, &size), B_OK);
	}

	// What the usual way makes of it: the fragment, or null for no record.
	std::unique_ptr<std::string> Instantiated() const
	{
		// This is the yardstick for the direct route. Null covers both an archive that gives no
		// object and an object that is not a log_item.
		BMessage archive;
		EXPECT_EQ(reply.FindMessage("result", 0, &archive), B_OK);
		std::unique_ptr<BArchivable> object(instantiate_object(&archive));
		auto* item = dynamic_cast<log_item*>(object.get());
		if (item == nullptr)
			return nullptr;
		return std::make_unique<std::string>(item->XMLize().StdString());
	}
};

TEST(LogItemTest, FragmentsReadFromArchivesAreWhatTheRecordsWrite)
{
	struct Case {
		const char* name;
		std::function<void(BMessage*)> fill;
	};
	const Case cases[] = {
		{"plain", [](BMessage* m) { ASSERT_EQ(log_item("Intro.mp3", 17).Archive(m), B_OK); }},
		{"attributes",
			[](BMessage* m) {
				ASSERT_EQ(attrib_log_item("Ar", "Al", "Ti", "07", INT32_MIN).Archive(m), B_OK);
			}},
		{"text to escape",
			[](BMessage* m) {
				// C3 opens a two-byte sequence but 28 is a plain parenthesis, so the C3 is
				// replaced and the parenthesis kept. The CR and the 01 bring in the other two
				// kinds of escaping.
				ASSERT_EQ(attrib_log_item("Rock & Roll", "<live>", "a\rb\xC3\x28", "\x01", -1)
							  .Archive(m),
					B_OK);
			}},
		{"only a class", [](BMessage* m) { m->AddString("class", "attrib_log_item"); }},
		{"fields in another order, and others beside them",
			[](BMessage* m) {
				m->AddString("track", "9");
				// A name that begins like date must not be taken for it.
				m->AddInt64("date64", 5);
				m->AddString("class", "attrib_log_item");
				m->AddInt32("date", 3);
				m->AddString("title", "T");
				m->AddString("artist", "A");
			}},
		{"a plain record ignores the attributes",
			[](BMessage* m) {
				// The class entry says log_item, so artist is passed over and the missing date
				// reads as 0: the fragment has date 0 and filename T.
				m->AddString("artist", "A");
				m->AddString("title", "T");
				m->AddString("class", "log_item");
			}},
		{"fields of other types count as missing",
			[](BMessage* m) {
				m->AddInt32("title", 5);
				m->AddString("date", "yesterday");
				m->AddInt16("album", 2);
				m->AddString("class", "attrib_log_item");
			}},
		{"the first of several values",
			[](BMessage* m) {
				// The first value decides for class too: this is a plain record with title
				// \"first\" and date 1, although a second class entry names the other type.
				m->AddString("title", "first");
				m->AddString("title", "second");
				m->AddInt32("date", 1);
				m->AddInt32("date", 2);
				m->AddString("class", "log_item");
				m->AddString("class", "attrib_log_item");
			}},
		{"text up to its first NUL",
			[](BMessage* m) {
				// The sizes count the closing NUL: \"ab\\0cd\" is 5 characters plus one,
				// \"log_item\\0x\" is 10 plus one. Read up to the first NUL, they are \"ab\" and
				// \"log_item\", so the class is still found.
				m->AddData("title", B_STRING_TYPE, "ab\0cd", 6);
				m->AddData("class", B_STRING_TYPE, "log_item\0x", 11);
			}},
	};
	for (const Case& c : cases) {
		BMessage archive('arcv');
		c.fill(&archive);
		HeldArchive held(archive);
		std::unique_ptr<std::string> expected = held.Instantiated();
		// Fatal, because expected is dereferenced below.
		ASSERT_NE(expected, nullptr) << c.name;
		BString out("kept ");
		EXPECT_EQ(BPrivate::append_archived_xml(out, held.data, static_cast<size_t>(held.size)),
			B_OK)
			<< c.name;
		EXPECT_EQ(out.StdString(), "kept " + *expected) << c.name;
	}
}

BArchivable* instantiate_nothing(BMessage*)
{
	return nullptr;
}

TEST(LogItemTest, ArchivesOfOtherClassesAreLeftToInstantiateObject)
{
	// Two refusals are told apart. B_NAME_NOT_FOUND means there is no class string to go by;
	// B_BAD_TYPE means there is one, but the table does not lead from a record's own name to that
	// record's function.
	struct Case {
		const char* name;
		std::function<void(BMessage*)> fill;
		status_t status;
	};
	const Case cases[] = {
		{"no class", [](BMessage* m) { m->AddString("title", "T"); }, B_NAME_NOT_FOUND},
		{"a class that is no string", [](BMessage* m) { m->AddInt32("class", 1); },
			B_NAME_NOT_FOUND},
		{"a class nobody registered", [](BMessage* m) { m->AddString("class", "song_item"); },
			B_BAD_TYPE},
		{"a class another function took over",
			[](BMessage* m) { m->AddString("class", "replaced_log_item"); }, B_BAD_TYPE},
		{"a class whose function is a record's, under another name",
			[](BMessage* m) { m->AddString("class", "renamed_log_item"); }, B_BAD_TYPE},
	};
	// log_item::Instantiate accepts only archives whose class entry is its own name. Under another
	// name it yields null, so the direct route must refuse that archive as well, even though the
	// function is a record's.
	BPrivate::ClassRegistration renamed("renamed_log_item", log_item::Instantiate);
	BPrivate::ClassRegistration replaced("replaced_log_item", instantiate_nothing);
	for (const Case& c : cases) {
		BMessage archive;
		c.fill(&archive);
		HeldArchive held(archive);
		EXPECT_EQ(held.Instantiated(), nullptr) << c.name;
		BString out("kept");
		EXPECT_EQ(BPrivate::append_archived_xml(out, held.data, static_cast<size_t>(held.size)),
			c.status)
			<< c.name;
		// A refusal must leave the output as it was, so that a caller can fall back on
		// instantiate_object and append to the same string.
		EXPECT_EQ(out, "kept") << c.name;
	}

	// A newer registration of a record's own class name wins in the table,
	// so the archive is no longer the record's.
	BMessage archive;
	ASSERT_EQ(log_item("T", 1).Archive(&archive), B_OK);
	HeldArchive held(archive);
	{
		// The same bytes are refused while this registration lives and accepted after the block
		// ends. The table therefore has to be asked on each call; an answer remembered from before
		// would be wrong on one side or the other.
		BPrivate::ClassRegistration newer("log_item", instantiate_nothing);
		BString out;
		EXPECT_EQ(BPrivate::append_archived_xml(out, held.data, static_cast<size_t>(held.size)),
			B_BAD_TYPE);
		EXPECT_TRUE(out.IsEmpty());
	}
	BString out;
	EXPECT_EQ(BPrivate::append_archived_xml(out, held.data, static_cast<size_t>(held.size)), B_OK);
	EXPECT_EQ(out, log_item("T", 1).XMLize());

	// Bytes cut short hold no message.
	EXPECT_EQ(BPrivate::append_archived_xml(out, held.data, static_cast<size_t>(held.size) - 1),
		B_BAD_DATA);
}

} // namespace
