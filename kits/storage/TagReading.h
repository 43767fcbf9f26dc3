#pragma once

// The kit's side of reading audio tags (private/storage/AudioTags.h): the
// file opens in linux/AudioTagFile.cpp, TagLib reads the opened stream in
// TagLibTags.cpp, and AudioTags.cpp turns tags into attribute values. The
// first two are the tag reader, which links TagLib: an image without them
// (OverhearClient, which never reads a song's attributes, and so loads no
// TagLib at its start) has no reader, and its nodes answer stored
// attributes only. Thread rule: safe from any thread; a reader is installed
// while the image loads, before any thread reads a node.

#include <private/storage/AudioTags.h>

namespace TagLib {
class IOStream;
}

namespace BPrivate {

// Whether `name` is one of the four names tags can answer.
bool is_tag_attr_name(const char* name);

// The tags of the regular file open on `fd`, read through a read-only
// descriptor of its own so that `fd`'s offset stays where it is. A node that
// is not a regular file, or whose tags cannot be read, has empty tags; so
// has every node of an image without a tag reader.
AudioTags read_node_tags(int fd);

using NodeTagReader = AudioTags (*)(int fd);
// Called once by the tag reader's own file as the image loads.
void install_node_tag_reader(NodeTagReader reader);

// TagLib's reading of `stream`: B_BAD_DATA when it finds no tags there.
status_t read_stream_tags(TagLib::IOStream* stream, AudioTags* tags);

} // namespace BPrivate
