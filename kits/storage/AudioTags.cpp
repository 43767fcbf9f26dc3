// The attribute values audio tags give, and the image's tag reader.

#include "TagReading.h"

#include <storage/Node.h>
#include <support/TypeConstants.h>

#include <cstring>

namespace BPrivate {

namespace {

constexpr char kArtist[] = "Audio:Artist";
constexpr char kAlbum[] = "Audio:Album";
constexpr char kTitle[] = "Audio:Title";
constexpr char kTrack[] = "Audio:Track";

// A text longer than an attribute may be is no attribute, as ohtag could
// not store it.
bool gives_text(const std::string& text)
{
	return !text.empty() && text.size() <= BNode::kMaxAttrSize;
}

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

namespace {

NodeTagReader sNodeTagReader = nullptr;

} // namespace

void install_node_tag_reader(NodeTagReader reader)
{
	sNodeTagReader = reader;
}

AudioTags read_node_tags(int fd)
{
	return sNodeTagReader != nullptr ? sNodeTagReader(fd) : AudioTags();
}

std::vector<std::string> tag_attr_names(const AudioTags& tags)
{
	std::vector<std::string> names;
	for (const char* name : {kArtist, kAlbum, kTitle}) {
		if (gives_text(*tag_text(tags, name)))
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
		if (!gives_text(*text))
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
