// Mapping a file with open, fstat and mmap.

#include "MappedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

// Maps a whole regular file read-only and unmaps it on destruction. Map stores the address and
// size only after every step succeeded, so after a failure or an empty file the address stays null
// and there is nothing to unmap.
MappedFile::~MappedFile()
{
	if (fAddress != nullptr)
		munmap(fAddress, fSize);
}

status_t MappedFile::Map(const char* path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return status_from_errno(errno);
	struct stat info;
	if (fstat(fd, &info) != 0) {
		int error = errno;
		close(fd);
		return status_from_errno(error);
	}
	if (!S_ISREG(info.st_mode)) {
		close(fd);
		return S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_BAD_TYPE;
	}
	size_t size = static_cast<size_t>(info.st_size);
	if (size == 0) {
		// mmap refuses a length of 0.
		close(fd);
		return B_OK;
	}
	void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
	int error = errno;
	// The mapping outlives its descriptor; errno was saved because close may change it.
	close(fd);
	if (mapped == MAP_FAILED)
		return status_from_errno(error);
	fAddress = mapped;
	fSize = size;
	return B_OK;
}

} // namespace BPrivate
