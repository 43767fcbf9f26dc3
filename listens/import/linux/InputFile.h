#pragma once

// The file an import reads: opened read-only (standard input for "-"), read
// in pieces, closed when the object goes.
// Thread rule: one thread at a time.

#include <support/SupportDefs.h>

#include <sys/types.h>

#include <memory>
#include <string>

namespace listens::import {

class InputFile {
public:
	~InputFile();
	InputFile(const InputFile&) = delete;
	InputFile& operator=(const InputFile&) = delete;

	// The error, with the reason, when `path` cannot be opened (as open(2)
	// failed) or is a directory (B_IS_A_DIRECTORY).
	static status_t Open(const std::string& path, std::unique_ptr<InputFile>* file,
		std::string* why);

	// The name for messages: the path, or "standard input".
	const std::string& Name() const { return fName; }

	// Reads up to `size` bytes into `to`: how many, 0 at the end, -1 on an
	// error (with the reason).
	ssize_t Read(char* to, size_t size, std::string* why);

private:
	InputFile(int fd, std::string name);

	int fFd;
	std::string fName;
};

} // namespace listens::import
