// Mapping a file with open, fstat and mmap.

#include "MappedFile.h"

#include <private/support/UniqueFd.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

// Maps a whole regular file read-only; address and size are stored only after mmap succeeds, so
// the destructor skips a failed or empty map.
MappedFile::~MappedFile()
{
	if (fAddress != nullptr)
		munmap(fAddress, fSize);
}

status_t MappedFile::Map(const char* path)
{
	UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd.IsValid())
		return status_from_errno(errno);
	struct stat info;
	// Asks the open descriptor, not the path, so type and size belong to the file mapped below.
	if (fstat(fd.Get(), &info) != 0)
		return status_from_errno(errno);
	if (!S_ISREG(info.st_mode))
		return S_ISDIR(info.st_mode) ? B_IS_A_DIRECTORY : B_BAD_TYPE;
	size_t size = static_cast<size_t>(info.st_size);
	// mmap refuses a length of 0.
	if (size == 0)
		return B_OK;
	// The mapping outlives the descriptor, which closes on return.
	void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
	if (mapped == MAP_FAILED)
		return status_from_errno(errno);
	fAddress = mapped;
	fSize = size;
	return B_OK;
}

} // namespace BPrivate
