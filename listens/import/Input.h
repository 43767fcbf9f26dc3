#pragma once

// A file read as a stream of lines or bytes, through one buffer of a fixed
// size, so that a reader's memory does not grow with the file.
// Thread rule: one thread at a time.

#include "linux/InputFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace listens::import {

class Input {
public:
	// The longest line handed over whole; a longer one is cut (see NextLine).
	static constexpr size_t kMaxLine = 1 << 20;

	explicit Input(std::unique_ptr<InputFile> file);
	Input(const Input&) = delete;
	Input& operator=(const Input&) = delete;

	// The file at `path`, "-" for standard input; the error, with the
	// reason, when it cannot be opened or is a directory (InputFile::Open).
	static status_t Open(const std::string& path, std::unique_ptr<Input>* input,
		std::string* why);

	const std::string& Name() const { return fFile->Name(); }

	// The first bytes of the file, up to 64 KiB (a UTF-8 byte order mark
	// left out); does not consume them.
	std::string_view Head();

	// The next line without its '\n' (a '\r' before it stays), valid until
	// the next call; false at the end. A line longer than kMaxLine comes cut
	// to kMaxLine with *cut set, and the rest of it is passed over.
	bool NextLine(std::string_view* line, bool* cut);
	// The number of the line NextLine handed over last, from 1.
	uint64_t Line() const { return fLine; }

	// The bytes buffered from the current position on, at least one unless
	// the file has ended; Consume(n) moves past n of them. For formats that
	// are not read line by line; do not mix with NextLine.
	std::string_view Bytes();
	void Consume(size_t count) { fStart += count; }

	// True once a read failed; Error() says why ("cannot read NAME: ...").
	bool Failed() const { return !fError.empty(); }
	const std::string& Error() const { return fError; }

private:
	// Moves what is buffered to the front and reads more; false at the end
	// of the file or on an error.
	bool Fill();
	void Begin();

	std::unique_ptr<InputFile> fFile;
	std::vector<char> fBuffer;
	size_t fStart = 0;
	size_t fEnd = 0;
	bool fEnded = false;
	bool fBegun = false;
	uint64_t fLine = 0;
	std::string fLong;
	std::string fError;
};

} // namespace listens::import
