#pragma once

// The kit's side of reading audio tags (private/storage/AudioTags.h): the
// file opens in linux/AudioTagFile.cpp, TagLib's reading of the opened
// stream in AudioTags.cpp. Thread rule: safe from any thread.

#include <private/storage/AudioTags.h>

namespace TagLib {
class IOStream;
}

namespace BPrivate {

// Whether `name` is one of the four names tags can answer.
bool is_tag_attr_name(const char* name);

// The tags of the regular file open on `fd`, read through a read-only
// descriptor of its own so that `fd`'s offset stays where it is. A node that
// is not a regular file, or whose tags cannot be read, has empty tags.
AudioTags read_node_tags(int fd);

// TagLib's reading of `stream`: B_BAD_DATA when it finds no tags there.
status_t read_stream_tags(TagLib::IOStream* stream, AudioTags* tags);

} // namespace BPrivate
