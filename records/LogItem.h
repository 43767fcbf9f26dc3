#pragma once

// Song records: what was played and when. A record is made once and never
// changed; it travels between processes as an archive (a BMessage with the
// fields below and one "class" entry) and ends up as an XML fragment.
//
// Thread rule: a record holds no locks; after construction it is read-only
// and may be read from any thread.
//
// Archive fields, in order:
//   log_item:        "title", "date", "class" = "log_item"
//   attrib_log_item: "artist", "album", "track", "title", "date",
//                    "class" = "attrib_log_item"
// Each image that links this module registers both classes in the class
// table, so instantiate_object rebuilds either from its archive.

#include <support/Archivable.h>
#include <support/String.h>

#include <cstddef>
#include <string_view>

class BMessage;

// A song from a file without audio attributes, titled as the playlist shows it.
class log_item : public BArchivable {
public:
	log_item(BString title, int32 date);
	// Reads "title" and "date"; a missing field leaves its member empty or 0.
	// Does not look at the "class" entry.
	explicit log_item(BMessage* archive);

	// A new log_item, or null when the archive does not name "log_item".
	static BArchivable* Instantiate(BMessage* archive);

	status_t Archive(BMessage* archive, bool deep = true) const override;
	// "<song><date>…</date><fileinfo><filename>…</filename></fileinfo></song>\n"
	virtual BString XMLize() const;

	BString title;
	// real_time_clock() when the song was logged, as a signed 32-bit value.
	int32 date;
};

// A song from a file whose artist, album and title attributes are set.
class attrib_log_item : public log_item {
public:
	attrib_log_item(BString artist, BString album, BString title, BString track, int32 date);
	// Reads what log_item reads, then "album", "artist" and "track".
	explicit attrib_log_item(BMessage* archive);

	// A new attrib_log_item, or null when the archive does not name
	// "attrib_log_item".
	static BArchivable* Instantiate(BMessage* archive);

	// Adds its five fields itself, then the single "class" entry.
	status_t Archive(BMessage* archive, bool deep = true) const override;
	// "<song><date>…</date><attribs><title>…</title><artist>…</artist>
	//  <album>…</album><track>…</track></attribs></song>\n"
	BString XMLize() const override;

	BString artist;
	BString album;
	BString track;
};

namespace BPrivate {

// Appends text as XML 1.0 character data: & < > become entities, a carriage
// return a character reference (so that it reads back as itself, not as a
// line feed), and what XML cannot carry (bytes that are not UTF-8, control
// characters other than tab, line feed and carriage return, U+FFFE and
// U+FFFF) becomes U+FFFD.
void append_xml_text(BString& out, std::string_view text);

// Appends the fragment of the record an archive holds, read from the
// archive's flattened bytes as a message holds them (FindData of a
// B_MESSAGE_TYPE field) in one walk, without building the message or the
// record: the bytes XMLize gives for what instantiate_object makes of that
// archive. B_OK when it wrote the fragment; otherwise nothing is written
// and the archive must go the usual way: B_BAD_TYPE when the class table
// does not name one of these classes' Instantiate for the archive's class,
// B_NAME_NOT_FOUND when it names no class, B_BAD_DATA for bytes that hold no
// message.
status_t append_archived_xml(BString& out, const void* archive, size_t size);

} // namespace BPrivate
