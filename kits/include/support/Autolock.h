#pragma once

// BAutolock: locks an object for the length of a scope. Works with anything
// that has `bool Lock()` and `void Unlock()`: BLocker, BLooper, BWindow, ...
// Check IsLocked() before using the object: locking a looper fails once it
// is gone.
//
// Thread rule: belongs to the thread that made it (it unlocks on that thread).

#include <support/Locker.h>

#include <type_traits>

class BAutolock {
public:
	explicit BAutolock(BLocker* locker)
		: BAutolock(locker, 0)
	{
	}
	explicit BAutolock(BLocker& locker)
		: BAutolock(&locker, 0)
	{
	}

	template <typename Lockable>
	explicit BAutolock(Lockable* object)
		: BAutolock(object, 0)
	{
	}
	template <typename Lockable>
	requires(!std::is_pointer_v<Lockable>) explicit BAutolock(Lockable& object)
		: BAutolock(&object, 0)
	{
	}

	~BAutolock() { Unlock(); }

	BAutolock(const BAutolock&) = delete;
	BAutolock& operator=(const BAutolock&) = delete;

	bool IsLocked() const { return fLocked; }

	// Gives the lock up before the end of the scope.
	void Unlock()
	{
		if (fLocked) {
			fLocked = false;
			fUnlock(fObject);
		}
	}

private:
	template <typename Lockable>
	BAutolock(Lockable* object, int)
		: fObject(object),
		  fUnlock([](void* o) { static_cast<Lockable*>(o)->Unlock(); })
	{
		fLocked = object != nullptr && object->Lock();
	}

	void* fObject;
	void (*fUnlock)(void*);
	bool fLocked = false;
};
