/*
 * Hands out a file's bytes from one buffer, where fStart and fEnd bound what is not yet consumed.
 * Fill moves those bytes to the front, grows the buffer up to its limit and appends one read, so a
 * view into the buffer may not survive the next Fill. Head leaves fStart in place, so a reader
 * starts from the same bytes that were looked at.
 */
#include "Input.h"

#include <algorithm>
#include <cstring>

namespace listens::import {

namespace {

// The buffer starts small (most files are) and grows to hold a line of
// kMaxLine and what comes after it.
constexpr size_t kCapacity = 2 * Input::kMaxLine;
constexpr size_t kHead = 64 * 1024;
constexpr size_t kFirstSize = 2 * kHead;

} // namespace

Input::Input(std::unique_ptr<InputFile> file)
	: fFile(std::move(file)),
	  fBuffer(kFirstSize)
{
}

status_t Input::Open(const std::string& path, std::unique_ptr<Input>* input, std::string* why)
{
	std::unique_ptr<InputFile> file;
	status_t result = InputFile::Open(path, &file, why);
	if (result == B_OK)
		*input = std::make_unique<Input>(std::move(file));
	return result;
}

bool Input::Fill()
{
	if (fEnded)
		return false;
	if (fStart > 0) {
		memmove(fBuffer.data(), fBuffer.data() + fStart, fEnd - fStart);
		fEnd -= fStart;
		fStart = 0;
	}
	if (fEnd == fBuffer.size()) {
		// Nothing is read into a full buffer, yet this is not the end of the file. Callers must
		// consume before it comes to that, as NextLine does once a line passes kMaxLine.
		if (fBuffer.size() == kCapacity)
			return true;
		fBuffer.resize(std::min(2 * fBuffer.size(), kCapacity));
	}
	ssize_t got = fFile->Read(fBuffer.data() + fEnd, fBuffer.size() - fEnd, &fError);
	if (got <= 0) {
		fEnded = true;
		return false;
	}
	fEnd += static_cast<size_t>(got);
	return true;
}

void Input::Begin()
{
	if (fBegun)
		return;
	fBegun = true;
	// One read may bring fewer than three bytes, so it repeats until the mark can be compared or
	// the file ends.
	while (fEnd - fStart < 3 && Fill()) {
	}
	if (fEnd - fStart >= 3 && memcmp(fBuffer.data() + fStart, "\xEF\xBB\xBF", 3) == 0)
		fStart += 3;
}

std::string_view Input::Head()
{
	Begin();
	while (fEnd - fStart < kHead && Fill()) {
	}
	return {fBuffer.data() + fStart, std::min(fEnd - fStart, kHead)};
}

bool Input::NextLine(std::string_view* line, bool* cut)
{
	Begin();
	*cut = false;
	// Counted from fStart, so it stays right when Fill moves the bytes, and no byte is searched
	// twice.
	size_t scanned = 0;
	for (;;) {
		const char* from = fBuffer.data() + fStart;
		const void* end = memchr(from + scanned, '\n', fEnd - fStart - scanned);
		if (end != nullptr) {
			size_t length = static_cast<size_t>(static_cast<const char*>(end) - from);
			if (length > kMaxLine) {
				fLong.assign(from, kMaxLine);
				*line = fLong;
				*cut = true;
			} else {
				*line = {from, length};
			}
			fStart += length + 1;
			fLine++;
			return true;
		}
		scanned = fEnd - fStart;
		if (scanned > kMaxLine) {
			// Too long: keep its beginning and pass over the rest.
			fLong.assign(from, kMaxLine);
			*line = fLong;
			*cut = true;
			fStart = fEnd;
			fLine++;
			for (;;) {
				if (!Fill())
					return true;
				// Fill has moved what it read to the front of the buffer, so the search starts at
				// 0.
				const void* found = memchr(fBuffer.data(), '\n', fEnd);
				if (found != nullptr) {
					fStart = static_cast<size_t>(static_cast<const char*>(found) - fBuffer.data()) + 1;
					return true;
				}
				fStart = fEnd;
			}
		}
		if (!Fill()) {
			// The last line may lack its '\n'; after a final '\n' nothing is left, and no empty
			// line is added.
			if (fEnd == fStart)
				return false;
			*line = {fBuffer.data() + fStart, fEnd - fStart};
			fStart = fEnd;
			fLine++;
			return true;
		}
	}
}

std::string_view Input::Bytes()
{
	Begin();
	if (fStart == fEnd)
		Fill();
	return {fBuffer.data() + fStart, fEnd - fStart};
}

} // namespace listens::import
