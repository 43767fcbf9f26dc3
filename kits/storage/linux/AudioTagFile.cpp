// Opening audio files read-only for their tags, on Linux.

#include "../TagReading.h"

#include <private/storage/WholeFile.h>

#include <taglib/tfilestream.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// A read-only TagLib stream over a regular file's descriptor, read with
// pread in aligned blocks kept for the stream's life: TagLib asks for the
// same few places (the head, the end) again and again, and pread leaves
// the descriptor's own offset where it is. Thread rule: one thread, while
// TagLib reads it.
class DescriptorTagStream : public TagLib::IOStream {
public:
	DescriptorTagStream(int fd, off_t size)
		: fFd(fd),
		  fSize(size)
	{
	}

	// Whether the descriptor can be read at all (a file opened for writing
	// only cannot); reads the first block.
	bool Readable() { return _Block(0) != nullptr; }

	TagLib::FileName name() const override { return ""; }

	TagLib::ByteVector readBlock(unsigned long length) override
	{
		TagLib::ByteVector result;
		if (fPosition >= fSize)
			return result;
		length = static_cast<unsigned long>(
			std::min<off_t>(static_cast<off_t>(length), fSize - fPosition));
		if (length > kBlockSize * kMaxBlocks / 2)
			return _ReadUncached(length);
		while (length > 0) {
			off_t index = fPosition / kBlockSize;
			const std::string* block = _Block(index);
			size_t offset = static_cast<size_t>(fPosition - index * kBlockSize);
			if (block == nullptr || offset >= block->size())
				break;
			size_t count = std::min<size_t>(length, block->size() - offset);
			result.append(TagLib::ByteVector(block->data() + offset, static_cast<unsigned>(count)));
			fPosition += static_cast<off_t>(count);
			length -= count;
		}
		return result;
	}

	void writeBlock(const TagLib::ByteVector&) override {}
	void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
	void removeBlock(unsigned long, unsigned long) override {}
	bool readOnly() const override { return true; }
	bool isOpen() const override { return true; }

	// A place before the start is refused, as by a file: the position stays.
	void seek(long offset, Position from) override
	{
		off_t base = from == Beginning ? 0 : from == Current ? fPosition : fSize;
		if (base + offset >= 0)
			fPosition = base + offset;
	}

	long tell() const override { return static_cast<long>(fPosition); }
	long length() override { return static_cast<long>(fSize); }
	void truncate(long) override {}

private:
	static constexpr off_t kBlockSize = 64 * 1024;
	static constexpr size_t kMaxBlocks = 8;

	// Block `index` of the file, read at first use; null when it cannot be read.
	const std::string* _Block(off_t index)
	{
		auto found = fBlocks.find(index);
		if (found != fBlocks.end())
			return &found->second;
		std::string block(static_cast<size_t>(kBlockSize), '\0');
		ssize_t got = _ReadAt(index * kBlockSize, block.data(), block.size());
		if (got < 0)
			return nullptr;
		block.resize(static_cast<size_t>(got));
		// A file whose tags spread wider than the blocks kept starts over.
		if (fBlocks.size() >= kMaxBlocks)
			fBlocks.clear();
		return &fBlocks.emplace(index, std::move(block)).first->second;
	}

	// A large read (a picture, say) goes straight to the file.
	TagLib::ByteVector _ReadUncached(unsigned long length)
	{
		TagLib::ByteVector result(static_cast<unsigned>(length), '\0');
		ssize_t got = _ReadAt(fPosition, result.data(), length);
		result.resize(got > 0 ? static_cast<unsigned>(got) : 0);
		fPosition += std::max<ssize_t>(got, 0);
		return result;
	}

	// Reads until `size` bytes, the end of the file or an error.
	ssize_t _ReadAt(off_t position, char* buffer, size_t size)
	{
		size_t done = 0;
		while (done < size) {
			ssize_t got =
				pread(fFd, buffer + done, size - done, position + static_cast<off_t>(done));
			if (got < 0 && errno == EINTR)
				continue;
			if (got < 0)
				return done > 0 ? static_cast<ssize_t>(done) : -1;
			if (got == 0)
				break;
			done += static_cast<size_t>(got);
		}
		return static_cast<ssize_t>(done);
	}

	const int fFd;
	const off_t fSize;
	off_t fPosition = 0;
	std::map<off_t, std::string> fBlocks;
};

AudioTags read_file_node_tags(int fd)
{
	AudioTags tags;
	// Checked before anything is read: reading a device can act.
	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
		return tags;
	DescriptorTagStream stream(fd, info.st_size);
	if (stream.Readable()) {
		if (read_stream_tags(&stream, &tags) != B_OK)
			tags = AudioTags();
		return tags;
	}
	// Opened for writing only: a read-only description of the same file.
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
