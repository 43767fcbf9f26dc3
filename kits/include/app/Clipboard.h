#pragma once

// BClipboard: a named clipboard shared by every process of the user (of one
// machine directory). Its data is a message.
//
// Thread rule: Lock, Unlock, IsLocked, Name and the counts from any thread;
// Data, Clear, Commit and Revert only by the thread that holds the lock.
//
// Rules:
//  1. Lock orders every user of a clipboard name, in this process and in
//     others: it waits until nobody else holds it, then loads the committed
//     data. It is recursive for the thread that holds it.
//  2. Data is this object's working copy: Clear and changes to it stay
//     private until Commit, which replaces the shared data in one step (a
//     reader sees the old data or the new, never a mixture). Revert
//     reloads the committed data.
//  3. A clipboard file that cannot be read (damaged, cut short) reads as
//     empty data.
//  4. One thread should not lock two objects of the same name at once: the
//     second waits for the first.
//  5. Clipboards live in the machine directory, so they last as long as the
//     user's session; `transient` ones are no different.

#include <app/Message.h>
#include <support/Locker.h>
#include <support/SupportDefs.h>

#include <memory>
#include <string>

namespace BPrivate {
class FileLock;
}

class BClipboard {
public:
	// A null name means the clipboard "system".
	explicit BClipboard(const char* name, bool transient = false);
	virtual ~BClipboard();

	BClipboard(const BClipboard&) = delete;
	BClipboard& operator=(const BClipboard&) = delete;

	const char* Name() const { return fName.c_str(); }

	// The commit count of the data this object last loaded or committed,
	// and of the data committed now.
	uint32 LocalCount() const;
	uint32 SystemCount() const;

	// True once locked; false when the clipboard cannot be reached (for
	// example the machine directory is refused).
	bool Lock();
	void Unlock();
	// True when the calling thread holds the lock.
	bool IsLocked() const;

	// Empties the working copy. B_NOT_ALLOWED without the lock.
	status_t Clear();
	// Makes the working copy the clipboard's data (rule 2). With
	// failIfChanged, B_ERROR when another commit came after this object
	// last loaded.
	status_t Commit();
	status_t Commit(bool failIfChanged);
	// Throws the working copy away and loads the committed data again.
	status_t Revert();

	// The working copy; null unless the calling thread holds the lock.
	BMessage* Data() const;

private:
	status_t _Load();
	status_t _Paths(std::string* directory);

	std::string fName;
	std::string fKey;
	mutable BLocker fLocker;
	std::unique_ptr<BPrivate::FileLock> fFileLock;
	std::unique_ptr<BMessage> fData;
	uint32 fLocalCount = 0;
};
