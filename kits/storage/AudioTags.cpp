// Audio tags read with TagLib, and the attribute values they give.

#include "TagReading.h"

#include <support/TypeConstants.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tiostream.h>

#include <cstring>

namespace BPrivate {

namespace {

constexpr char kArtist[] = "Audio:Artist";
constexpr char kAlbum[] = "Audio:Album";
constexpr char kTitle[] = "Audio:Title";
constexpr char kTrack[] = "Audio:Track";

const std::string* tag_text(const AudioTags& tags, const char* name)
{
	if (strcmp(name, kArtist) == 0)
		return &tags.artist;
	if (strcmp(name, kAlbum) == 0)
		return &tags.album;
	if (strcmp(name, kTitle) == 0)
		return &tags.title;
	return nullptr;
}

} // namespace

bool is_tag_attr_name(const char* name)
{
	return name != nullptr && (tag_text(AudioTags(), name) != nullptr || strcmp(name, kTrack) == 0);
}

status_t read_stream_tags(TagLib::IOStream* stream, AudioTags* tags)
{
	// No audio properties: only the tags are wanted, and reading the
	// properties of a long file can walk all of it.
	TagLib::FileRef file(stream, false);
	if (file.isNull() || file.tag() == nullptr)
		return B_BAD_DATA;
	const TagLib::Tag* tag = file.tag();
	tags->artist = tag->artist().to8Bit(true);
	tags->album = tag->album().to8Bit(true);
	tags->title = tag->title().to8Bit(true);
	tags->track = tag->track();
	return B_OK;
}

std::vector<std::string> tag_attr_names(const AudioTags& tags)
{
	std::vector<std::string> names;
	for (const char* name : {kArtist, kAlbum, kTitle}) {
		if (!tag_text(tags, name)->empty())
			names.emplace_back(name);
	}
	if (tags.track > 0)
		names.emplace_back(kTrack);
	return names;
}

status_t tag_attr_value(const AudioTags& tags, const char* name, type_code* type,
	std::string* bytes)
{
	if (name == nullptr)
		return B_ENTRY_NOT_FOUND;
	if (const std::string* text = tag_text(tags, name)) {
		if (text->empty())
			return B_ENTRY_NOT_FOUND;
		*type = B_STRING_TYPE;
		*bytes = *text;
		return B_OK;
	}
	if (strcmp(name, kTrack) != 0 || tags.track == 0)
		return B_ENTRY_NOT_FOUND;
	// As ohtag has always stored it: the number TagLib gives, as an int32.
	int32 track = static_cast<int32>(tags.track);
	*type = B_INT32_TYPE;
	bytes->assign(reinterpret_cast<const char*>(&track), sizeof(track));
	return B_OK;
}

} // namespace BPrivate
