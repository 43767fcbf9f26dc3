/*
 * Turns archived objects back into live ones by the class name stored in their message. Archive
 * writes the object's run-time class name to the "class" field; instantiate_object reads that
 * field, looks up the function registered under the name and calls it with the message.
 * ClassRegistration objects enter their class when constructed and withdraw it when destroyed. The
 * class table and the cache of demangled names are shared by the whole process, each behind its
 * own mutex, and are built on first use so that registrations made during static initialisation
 * find the table ready.
 */
#include <support/Archivable.h>

#include <app/Message.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* kClassField = "class";

// The class table: for each name the live registrations, oldest first.
class ClassTable {
public:
	// A name may be registered more than once. Find takes the newest entry, and when that one is
	// removed the one before it counts again.
	void Add(const char* name, instantiation_func function,
		const BPrivate::ClassRegistration* owner)
	{
		std::lock_guard<std::mutex> guard(fLock);
		fEntries[name].push_back({function, owner});
		fGeneration.fetch_add(1, std::memory_order_release);
	}

	void Remove(const char* name, const BPrivate::ClassRegistration* owner)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fEntries.find(name);
		if (found == fEntries.end())
			return;
		std::vector<Entry>& entries = found->second;
		for (auto it = entries.begin(); it != entries.end(); ++it) {
			// Matched by owner, not by function, since two registrations may carry the same
			// function under one name.
			if (it->owner == owner) {
				entries.erase(it);
				break;
			}
		}
		if (entries.empty())
			fEntries.erase(found);
		fGeneration.fetch_add(1, std::memory_order_release);
	}

	// A thread that instantiates many archives of one class (a song log)
	// finds it again without the lock or the search; every change to the
	// table makes all threads' last hits stale.
	instantiation_func Find(const char* name)
	{
		// The hit keeps its own copy of the name and counts only while its generation matches the
		// table's. After a hit at generation 7, an Add or Remove makes it 8 and the next Find
		// searches again. Misses are not remembered.
		thread_local LastHit last;
		if (last.function != nullptr
			&& last.generation == fGeneration.load(std::memory_order_acquire) && last.name == name)
			return last.function;
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fEntries.find(name);
		if (found == fEntries.end() || found->second.empty())
			return nullptr;
		// Relaxed order is enough here, because the generation changes only under the lock held
		// now.
		last.generation = fGeneration.load(std::memory_order_relaxed);
		last.name = name;
		last.function = found->second.back().function;
		return last.function;
	}

private:
	struct Entry {
		instantiation_func function;
		const BPrivate::ClassRegistration* owner;
	};

	struct LastHit {
		uint64 generation = 0;
		std::string name;
		instantiation_func function = nullptr;
	};

	std::mutex fLock;
	std::map<std::string, std::vector<Entry>, std::less<>> fEntries;
	std::atomic<uint64> fGeneration{0};
};

// Never destroyed: images may unregister from their own static destructors
// at exit, in any order relative to this library's.
ClassTable& class_table()
{
	static ClassTable* sTable = new ClassTable;
	return *sTable;
}

// Demangled class names by mangled name. Keys are copies, so an unloaded
// image leaves nothing dangling here.
class DemangleCache {
public:
	std::string Lookup(const char* mangled)
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto found = fNames.find(std::string_view(mangled));
		if (found != fNames.end())
			return found->second;
		int status = 0;
		char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
		// A name that cannot be demangled is kept in its mangled form. The demangler's buffer
		// comes from malloc, and freeing null does nothing, so one free serves both cases.
		std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
		free(demangled);
		fNames.emplace(mangled, name);
		return name;
	}

private:
	// Lets lookups by const char* go without building a key string.
	struct Hash {
		using is_transparent = void;
		size_t operator()(std::string_view text) const
		{
			return std::hash<std::string_view>()(text);
		}
	};

	std::mutex fLock;
	std::unordered_map<std::string, std::string, Hash, std::equal_to<>> fNames;
};

DemangleCache& demangler()
{
	static DemangleCache* sCache = new DemangleCache;
	return *sCache;
}

const char* first_class_name(BMessage* archive)
{
	const char* name = nullptr;
	if (archive == nullptr || archive->FindString(kClassField, &name) != B_OK)
		return nullptr;
	return name;
}

} // namespace

BArchivable::BArchivable(BMessage*)
{
}

BArchivable::~BArchivable() = default;

status_t BArchivable::Archive(BMessage* into, bool) const
{
	if (into == nullptr)
		return B_BAD_VALUE;
	// typeid on a polymorphic object gives the most derived class, so a subclass that calls this
	// base method still has its own name recorded.
	std::string name = demangler().Lookup(typeid(*this).name());
	return into->AddString(kClassField, name.c_str());
}

BArchivable* BArchivable::Instantiate(BMessage*)
{
	return nullptr;
}

status_t BArchivable::Perform(perform_code, void*)
{
	return B_ERROR;
}

void BArchivable::_ReservedArchivable1()
{
}
void BArchivable::_ReservedArchivable2()
{
}
void BArchivable::_ReservedArchivable3()
{
}

bool validate_instantiation(BMessage* from, const char* className)
{
	const char* name = first_class_name(from);
	// The names must match exactly, namespaces included. A message without the field fails just
	// like a wrong name, with errno set.
	if (name == nullptr || className == nullptr || strcmp(name, className) != 0) {
		errno = B_BAD_VALUE;
		return false;
	}
	return true;
}

BArchivable* instantiate_object(BMessage* from)
{
	instantiation_func function = find_instantiation_func(from);
	if (function == nullptr) {
		errno = B_BAD_VALUE;
		return nullptr;
	}
	// The function's answer is passed on as it is: if it returns null, errno is not set here.
	return function(from);
}

instantiation_func find_instantiation_func(const char* className)
{
	if (className == nullptr)
		return nullptr;
	return class_table().Find(className);
}

instantiation_func find_instantiation_func(BMessage* archive)
{
	// A null archive or one without a class name gives a null name, which the other overload
	// answers with null.
	return find_instantiation_func(first_class_name(archive));
}

namespace BPrivate {

// Keeps the pointer, not a copy, because the destructor needs the name again: className must
// outlive this object. A null fClassName marks a registration that never entered the table.
ClassRegistration::ClassRegistration(const char* className, instantiation_func function)
	: fClassName(className)
{
	if (className != nullptr && function != nullptr)
		class_table().Add(className, function, this);
	else
		fClassName = nullptr;
}

ClassRegistration::~ClassRegistration()
{
	if (fClassName != nullptr)
		class_table().Remove(fClassName, this);
}

} // namespace BPrivate
