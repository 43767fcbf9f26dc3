#pragma once

// The add-on's view of its host, the audio player: the records an interface
// add-on hands the host, the controller and playlist operations the host
// lends it, and the per-file information the host fills in.
//
// Layout. The records are plain C structs with their fields in the order
// below and the natural layout of this machine: numbers are 32-bit, pointers
// are pointer-sized (64-bit here), so a "word" of a record is one field.
// file_info is the one record with a fixed byte layout (checked below).
//
// Rules a host follows:
//  1. Lock order: the add-on's looper, then the controller, then a playlist;
//     each is released in reverse order. The add-on locks the controller
//     before any playlist and unlocks it after.
//  2. A host must not hold its controller lock while it calls an add-on's
//     `getconfig` or `setconfig`: those take the add-on's looper lock, and
//     the looper's thread takes the controller lock while it holds its own.
//  3. PlaylistAt(index) for an index past the last playlist returns a handle
//     whose Lock() fails (or an empty handle). The add-on destroys every
//     handle it receives.
//  4. PrivatePlaylist and PlaylistPtr are declared here and defined by the
//     host: the add-on links against the running host for them. A host
//     derives its playlist class from PrivatePlaylist and implements the
//     members below on it (they may static_cast `this` to the host's class).
//  5. A host keeps its listeners (AddListener, RegisterHandler) as
//     BMessengers made when they are added, so that a listener which goes
//     away is dropped instead of called, and sends each listener the
//     notification kSoundPlayCurrentChanged whenever the current entry of a
//     playlist may have changed.

#include <support/SupportDefs.h>

#include <cstddef>

class BHandler;
class BMessage;
class BView;
class PrivatePlaylist;
class SoundPlayBufferedReader;
struct interface_ops;
struct plugin_info;

// What the host sends to listeners when the current song may have changed.
// No field of it is read.
constexpr uint32 kSoundPlayCurrentChanged = 0x706C0007;

// Descriptor record values.
enum : uint32 {
	PLUGIN_DESCRIPTOR_MAGIC = 'desc',
	PLUGIN_DESCRIPTOR_VERSION = 3,
	PLUGIN_INTERFACE_MAGIC = 'face',
	PLUGIN_INTERFACE_VERSION = 4,
	// The add-on's own version number.
	PLUGIN_VERSION = 1,
	// The descriptor describes an interface add-on.
	PLUGIN_IS_INTERFACE = 16,
};

// Entry points behind the descriptor and the operations record.
typedef BView* (*plugin_configure_func)(BMessage* settings);
typedef const interface_ops* (*plugin_getplugin_func)(void** instance, const char* name,
	const char* header, uint32 flags, plugin_info* info, SoundPlayBufferedReader* reader);
typedef void (*plugin_destroyplugin_func)(void* unused, void* instance);
typedef void (*plugin_config_func)(void* instance, BMessage* settings);

// The descriptor (11 fields): one per add-on, listed by get_plugin_list.
struct plugin_descriptor {
	uint32 desc_magic; // PLUGIN_DESCRIPTOR_MAGIC
	uint32 desc_version; // PLUGIN_DESCRIPTOR_VERSION
	const char* id; // the add-on's identifier
	uint32 version; // PLUGIN_VERSION
	uint32 flags; // PLUGIN_IS_INTERFACE
	const char* name; // display name
	const char* about; // about text
	void* reserved; // null
	plugin_configure_func configure;
	plugin_getplugin_func getplugin;
	plugin_destroyplugin_func destroyplugin;
};

// The operations record (6 fields) that getplugin returns.
struct interface_ops {
	uint32 ops_magic; // PLUGIN_INTERFACE_MAGIC
	uint32 ops_version; // PLUGIN_INTERFACE_VERSION
	void* reserved1; // null
	void* reserved2; // null
	plugin_config_func getconfig;
	// An add-on that cannot hand back all of its settings leaves the
	// message empty; a host then keeps what it stored before.
	plugin_config_func setconfig;
};

// What get_plugin_list returns: the descriptors, then null.
typedef plugin_descriptor** plugin_list;
typedef plugin_list (*get_plugin_list_func)();

// An add-on may also export get_settings_generation: a number that changes
// whenever what setconfig would hand back for `instance` may have changed.
// A host that finds it need not take back settings it has stored already;
// a host that does not look loses nothing.
typedef uint64 (*get_settings_generation_func)(void* instance);

// What the host tells a new instance. The add-on reads only the controller.
class SoundPlayController;
struct plugin_info {
	SoundPlayController* controller;
};

// Per-file information filled in by the host (GetInfo). 808 bytes; the
// add-on reads the sample rate at byte 768 and the length at byte 784.
struct file_info {
	char name[256];
	char mime_type[256];
	char type_description[256];
	float sample_rate; // frames per second
	int32 bit_rate;
	uint32 channel_count;
	uint32 granularity;
	uint32 frame_count; // length in frames
	uint32 sample_size;
	int32 byte_order;
	int32 sample_format;
	uint64 flags;
};
static_assert(sizeof(file_info) == 808, "file_info is 808 bytes");
static_assert(offsetof(file_info, sample_rate) == 768, "sample rate at byte 768");
static_assert(offsetof(file_info, frame_count) == 784, "frame count at byte 784");
static_assert(sizeof(float) == 4, "the sample rate is a 32-bit float");

// A handle on one playlist, one pointer wide. Its constructors, assignment
// and destructor are the host's (a host may count references with them).
// Thread rule: a handle is a value used by one thread at a time.
class PlaylistPtr {
public:
	explicit PlaylistPtr(PrivatePlaylist* playlist);
	PlaylistPtr(const PlaylistPtr& other);
	PlaylistPtr& operator=(const PlaylistPtr& other);
	~PlaylistPtr();

	PrivatePlaylist* operator->() const { return fPlaylist; }
	PrivatePlaylist* Get() const { return fPlaylist; }

private:
	PrivatePlaylist* fPlaylist;
};
static_assert(sizeof(PlaylistPtr) == sizeof(void*), "a playlist handle is one word");

// One playlist of the host. Members are the host's; the add-on calls them
// only between Lock() and Unlock(), with the controller locked.
// Thread rule: safe from any thread that holds the playlist's lock.
class PrivatePlaylist {
public:
	PrivatePlaylist(const PrivatePlaylist&) = delete;
	PrivatePlaylist& operator=(const PrivatePlaylist&) = delete;

	// False when the playlist cannot be locked (also past the last one).
	bool Lock();
	void Unlock();
	// The handler receives kSoundPlayCurrentChanged from now on.
	status_t AddListener(BHandler* handler);
	// The current entry: its id, its display name and its file path. Name
	// and path may be null when there is no current entry.
	int32 CurrentID();
	const char* CurrentName();
	const char* CurrentPath();
	// Fills `info` for the entry `id`; B_OK on success.
	status_t GetInfo(int32 id, file_info* info);

protected:
	PrivatePlaylist() = default;
	~PrivatePlaylist() = default;
};

// The host's controller, lent to an add-on instance for its lifetime.
// Operations keep the order of their places in the table: the destructor
// comes after them.
// Thread rule: safe from any thread; Lock/Unlock bracket any playlist use.
class SoundPlayController {
public:
	// Asks the host to close the interface add-on with this identifier.
	virtual status_t CloseInterface(const char* id) = 0;
	virtual bool Lock() = 0;
	virtual void Unlock() = 0;
	// The playlist with this index, from 0 (see rule 3).
	virtual PlaylistPtr PlaylistAt(int32 index) = 0;
	// The handler receives the host's notifications from now on.
	virtual status_t RegisterHandler(BHandler* handler) = 0;

protected:
	// The add-on never deletes its controller.
	virtual ~SoundPlayController() = default;
};
