#pragma once

// A shared object loaded into the process (dlopen), closed on destruction.
//
// Thread rule: one thread at a time per object.

#include <string>

namespace player {

class SharedObject {
public:
	SharedObject() = default;
	~SharedObject();
	SharedObject(const SharedObject&) = delete;
	SharedObject& operator=(const SharedObject&) = delete;

	// Loads the file; false with the loader's reason in `why`.
	bool Open(const std::string& path, std::string* why);
	void Close();
	bool IsOpen() const { return fHandle != nullptr; }
	// The address of an exported symbol, or null.
	void* Symbol(const char* name) const;

private:
	void* fHandle = nullptr;
};

} // namespace player
