#pragma once

// BArchivable: an object that can write itself into a message (an archive)
// and be rebuilt from one by class name.
//
// Thread rule: the free functions and the class table are safe from any
// thread; an archivable object follows its own class's rule.
//
// The class table (rules):
//  1. Each image (program or add-on) registers the classes it carries with a
//     static BPrivate::ClassRegistration; the entry lives as long as that
//     object, so an image that is unloaded takes its entries with it.
//  2. Several images may register one name; the newest live registration
//     wins, and removing it brings back the one before.
//  3. instantiate_object looks the archive's first "class" entry up in the
//     table and calls that class's Instantiate; unknown names give null.

#include <support/SupportDefs.h>

class BMessage;

class BArchivable {
public:
	BArchivable() = default;
	// The base keeps nothing of the archive.
	explicit BArchivable(BMessage* from);
	virtual ~BArchivable();

	// Adds a "class" string naming the most derived class of this object
	// (its full C++ name, e.g. "log_item" or "ns::Thing"). Subclasses add
	// their own fields first, then call this.
	virtual status_t Archive(BMessage* into, bool deep = true) const;
	// The base cannot be rebuilt from an archive: always null.
	static BArchivable* Instantiate(BMessage* from);

	// Extension hook of the platform; the base knows no codes (B_ERROR).
	virtual status_t Perform(perform_code code, void* arg);

private:
	virtual void _ReservedArchivable1();
	virtual void _ReservedArchivable2();
	virtual void _ReservedArchivable3();
};

typedef BArchivable* (*instantiation_func)(BMessage*);

// True when the archive's first "class" string is className. Otherwise
// false, with errno set to B_BAD_VALUE (also for a null archive).
bool validate_instantiation(BMessage* from, const char* className);

// Rebuilds an object from an archive through the class table; null (errno
// B_BAD_VALUE) for a null archive, a missing "class" or an unknown class.
BArchivable* instantiate_object(BMessage* from);

// The registered Instantiate for a class name (or an archive's first
// "class" entry), or null.
instantiation_func find_instantiation_func(const char* className);
instantiation_func find_instantiation_func(BMessage* archive);

namespace BPrivate {

// Registers one class in the class table for the lifetime of this object.
// Meant as a static object in the image that carries the class. Safe from
// any thread.
class ClassRegistration {
public:
	ClassRegistration(const char* className, instantiation_func function);
	~ClassRegistration();

	ClassRegistration(const ClassRegistration&) = delete;
	ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
	const char* fClassName;
};

} // namespace BPrivate
