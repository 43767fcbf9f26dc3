#pragma once

// An audio file's own tags (ID3v1/v2, Vorbis comments, FLAC, MP4, APE, Opus,
// read with TagLib), as BNode answers the "Audio:Artist", "Audio:Album",
// "Audio:Title" and "Audio:Track" attributes from them when the file stores
// none of that name, and as ohtag copies them into stored attributes.
//
// Thread rule: safe from any thread; each read opens a stream of its own.
//
// Rules:
//  1. Reading never writes to the file: the stream is opened read-only, with
//     the non-blocking regular-file checks of WholeFile.h.
//  2. A tag that is missing or empty is left empty (track 0); damaged tags
//     give what TagLib can read of them.
//  3. As attributes, the three texts are B_STRING_TYPE values of their UTF-8
//     bytes (no NUL, as WriteAttrString stores them) and the track is a
//     B_INT32_TYPE value; an empty tag is no attribute.

#include <storage/StorageDefs.h>

#include <string>
#include <vector>

class BNode;

namespace BPrivate {

struct AudioTags {
	std::string artist;
	std::string album;
	std::string title;
	uint32 track = 0;
};

// The tags of the regular file at `path`. B_BAD_TYPE when it is not a
// regular file, B_BAD_DATA when TagLib finds no tags it can read, another
// failure when it cannot be opened; the reason in plain words in `why`.
status_t read_audio_tags(const std::string& path, AudioTags* tags, std::string* why);

// Rule 3: the names `tags` gives, in the order artist, album, title, track,
// and the value of one; B_ENTRY_NOT_FOUND for a name it does not give.
std::vector<std::string> tag_attr_names(const AudioTags& tags);
status_t tag_attr_value(const AudioTags& tags, const char* name, type_code* type,
	std::string* bytes);

// Which attributes of a node come from its tags.
class NodeTagsPrivate {
public:
	// Whether reading `name` on `node` answers from the file's tags: the
	// name is one of the four, the node stores no attribute of that name and
	// the tag is not empty.
	static bool IsFromTags(const BNode& node, const char* name);
};

} // namespace BPrivate
