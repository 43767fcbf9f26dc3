// Opening audio files read-only for their tags, on Linux.

#include "../TagReading.h"
#include "../FileSystem.h"

#include <private/storage/WholeFile.h>

#include <taglib/tfilestream.h>

#include <string>

namespace BPrivate {

namespace {

// Hands `fd` to a read-only TagLib stream, which closes it.
status_t read_descriptor_tags(int fd, AudioTags* tags, std::string* why)
{
	TagLib::FileStream stream(fd, true);
	if (!stream.isOpen()) {
		close_regular_file(fd);
		if (why != nullptr)
			*why = "it cannot be opened for reading";
		return B_IO_ERROR;
	}
	status_t status = read_stream_tags(&stream, tags);
	if (status != B_OK && why != nullptr)
		*why = "not an audio file with tags that TagLib can read";
	return status;
}

} // namespace

status_t read_audio_tags(const std::string& path, AudioTags* tags, std::string* why)
{
	int fd;
	status_t status = open_regular_file(path, &fd, why);
	if (status != B_OK)
		return status;
	return read_descriptor_tags(fd, tags, why);
}

namespace {

AudioTags read_file_node_tags(int fd)
{
	AudioTags tags;
	// Checked before the file is opened again: opening a device can act.
	node_stat info;
	if (fs_stat(fd, &info) != B_OK || !info.isFile)
		return tags;
	// A new open file description of the same file, not a duplicate of
	// `fd`, which would share (and move) its offset.
	int own;
	if (open_regular_file("/proc/self/fd/" + std::to_string(fd), &own) != B_OK)
		return tags;
	if (read_descriptor_tags(own, &tags, nullptr) != B_OK)
		tags = AudioTags();
	return tags;
}

[[maybe_unused]] const bool sInstalled = (install_node_tag_reader(read_file_node_tags), true);

} // namespace

} // namespace BPrivate
