#pragma once

// A small file system of a test's own (a 1 MiB tmpfs mounted on a directory
// the test made), to fill or to make read-only; unmounted when the object
// goes. Mounting needs the privilege to; a test skips when Mounted() is
// false.
//
// Thread rule: one thread at a time may use one object.

#include <string>

namespace testing_support {

class SmallDisk {
public:
	explicit SmallDisk(const std::string& at);
	~SmallDisk();
	SmallDisk(const SmallDisk&) = delete;
	SmallDisk& operator=(const SmallDisk&) = delete;

	bool Mounted() const { return fMounted; }
	// Fills it with the file "filler", until no byte more fits.
	void Fill();
	// Removes the filler.
	void Free();
	void MakeReadOnly();

private:
	std::string fAt;
	bool fMounted = false;
};

} // namespace testing_support
