// Reads of small files, on Linux.

#include "Files.h"

#include <private/support/UniqueFd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace BPrivate {

// Reads small files whole or in part into a string, never handing back more than the caller's
// limit. read_file opens a path and lets read_all loop to the end, while read_regular_file tries a
// single read first and falls back on read_all only when its buffer fills. read_all leaves what it
// had gathered in *text when it fails, so its callers here clear it or drop it.
status_t read_all(int fd, size_t limit, std::string* text)
{
	text->clear();
	char buffer[64 * 1024];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof(buffer));
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		if (got == 0)
			return B_OK;
		// The text never outgrows the limit, so the subtraction cannot wrap: with a limit of 10
		// and 8 bytes held, 3 more are refused.
		if (static_cast<size_t>(got) > limit - text->size())
			return B_BAD_DATA;
		text->append(buffer, static_cast<size_t>(got));
	}
}

status_t read_regular_file(int fd, size_t expected, size_t limit, std::string* text)
{
	// One byte more than expected tells a file that grew from one that ended.
	text->resize(std::min(expected, limit) + 1);
	ssize_t got;
	do
		got = read(fd, text->data(), text->size());
	while (got < 0 && errno == EINTR);
	if (got < 0) {
		int error = errno;
		text->clear();
		return status_from_errno(error);
	}
	size_t done = static_cast<size_t>(got);
	if (done < text->size()) {
		text->resize(done);
		return B_OK;
	}
	// The buffer came back full. With 100 expected and a limit of 4096 it holds 101 bytes, and
	// read_all may add 3995 more.
	if (done > limit) {
		text->clear();
		return B_BAD_DATA;
	}
	std::string rest;
	status_t status = read_all(fd, limit - done, &rest);
	if (status != B_OK) {
		text->clear();
		return status;
	}
	*text += rest;
	return B_OK;
}

status_t read_file(const std::string& path, size_t limit, std::string* text)
{
	text->clear();
	UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!fd.IsValid())
		return status_from_errno(errno);
	status_t status = read_all(fd.Get(), limit, text);
	if (status != B_OK)
		text->clear();
	return status;
}

status_t read_file_start(const std::string& path, size_t size, std::string* text)
{
	text->clear();
	UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!fd.IsValid())
		return status_from_errno(errno);
	std::string start(size, '\0');
	ssize_t got = read(fd.Get(), start.data(), size);
	if (got < 0)
		return status_from_errno(errno);
	if (static_cast<size_t>(got) != size)
		return B_BAD_DATA;
	*text = std::move(start);
	return B_OK;
}

} // namespace BPrivate
