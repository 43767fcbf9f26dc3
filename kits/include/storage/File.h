#pragma once

// BFile: a regular file opened for reading and/or writing, with the
// attributes of its node (BNode).
//
// Open modes are the platform's (StorageDefs.h): B_READ_ONLY, B_WRITE_ONLY or
// B_READ_WRITE, with B_CREATE_FILE, B_FAIL_IF_EXISTS, B_ERASE_FILE,
// B_OPEN_AT_END. B_ERASE_FILE without write access is refused (B_BAD_VALUE)
// rather than left to the host. A directory does not open as a file
// (B_IS_A_DIRECTORY), nor does any other node that is not a regular file
// (B_BAD_TYPE): a FIFO or a device is refused at once, without waiting for
// a writer or a reader. New files get mode 0666 less the umask. A link at
// the leaf is followed.
//
// Thread rule: one thread at a time per object.

#include <storage/Node.h>

class BFile : public BNode {
public:
	BFile();
	BFile(const entry_ref* ref, uint32 openMode);
	BFile(const BEntry* entry, uint32 openMode);
	BFile(const char* path, uint32 openMode);
	BFile(const BFile& other);
	BFile& operator=(const BFile& other);
	~BFile() override;

	status_t SetTo(const entry_ref* ref, uint32 openMode);
	status_t SetTo(const BEntry* entry, uint32 openMode);
	status_t SetTo(const char* path, uint32 openMode);
	void Unset();

	bool IsReadable() const;
	bool IsWritable() const;

	// Byte counts or a negative status.
	ssize_t Read(void* buffer, size_t size);
	ssize_t ReadAt(off_t position, void* buffer, size_t size);
	ssize_t Write(const void* buffer, size_t size);
	ssize_t WriteAt(off_t position, const void* buffer, size_t size);

	// `seekMode` is SEEK_SET, SEEK_CUR or SEEK_END; answers the new position
	// or a negative status.
	off_t Seek(off_t position, uint32 seekMode);
	off_t Position() const;

	status_t GetSize(off_t* size) const;
	status_t SetSize(off_t size);

private:
	uint32 fMode;
};
