#pragma once

// BMessage: a command code (`what`) and named, typed fields, each holding one
// or more values of one type, kept in the order they were first added.
//
// Thread rule: a message is a value; one thread at a time may use one message.
//
// Flattened form: see docs/message-format.md. It is the only form a message
// takes outside a process (transport frames, clipboards, stored settings), so
// Unflatten of outside bytes checks every length and rejects what is
// malformed or larger than kMaxFlattenedSize.
//
// Replies (rules for the application kit):
//  1. A message delivered by a messenger carries its sender's return address;
//     SendReply answers it there. A message can be answered once.
//  2. When a message whose sender waits for a reply is destroyed unanswered,
//     the destructor sends the sender a B_NO_REPLY message, so no requester
//     waits for nothing.

#include <support/SupportDefs.h>
#include <support/TypeConstants.h>
#include <app/AppDefs.h>
#include <private/app/MessengerAddress.h>

#include <memory>
#include <string>
#include <vector>

class BFlattenable;
class BHandler;
class BMessenger;
class BString;
struct entry_ref;

namespace BPrivate {
class MessagePrivate;
struct MessageCodec;
} // namespace BPrivate

class BMessage {
public:
	uint32 what;

	// Largest flattened message Unflatten accepts (and Flatten produces).
	// Well inside the format's 32-bit sizes, and small enough that the few
	// copies a stored log passes through on a save (its records' fields,
	// the settings field, the flattened bytes, the bytes stored last) fit
	// in memory together and take seconds, not minutes.
	static constexpr size_t kMaxFlattenedSize = 512u * 1024 * 1024;
	// Deepest nesting of message values Unflatten accepts (the outer message
	// is level 1).
	static constexpr int32 kMaxNestingDepth = 64;

	BMessage();
	explicit BMessage(uint32 what);
	BMessage(const BMessage& other);
	BMessage(BMessage&& other) noexcept;
	virtual ~BMessage();

	BMessage& operator=(const BMessage& other);
	BMessage& operator=(BMessage&& other) noexcept;

	// Fields.
	status_t GetInfo(type_code typeRequested, int32 index, char** nameFound, type_code* typeFound,
		int32* countFound = nullptr) const;
	status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = nullptr) const;
	status_t GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const;
	int32 CountNames(type_code type) const;
	bool IsEmpty() const;
	bool HasSameData(const BMessage& other) const;
	void PrintToStream() const;
	std::string ToString() const;

	status_t Rename(const char* oldName, const char* newName);

	// Scripting.
	status_t AddSpecifier(const char* property);
	status_t AddSpecifier(const char* property, int32 index);
	status_t AddSpecifier(const char* property, int32 index, int32 range);
	status_t AddSpecifier(const char* property, const char* name);
	status_t AddSpecifier(const BMessage* specifier);
	status_t SetCurrentSpecifier(int32 index);
	status_t GetCurrentSpecifier(int32* index, BMessage* specifier = nullptr, int32* what = nullptr,
		const char** property = nullptr) const;
	bool HasSpecifiers() const;
	status_t PopSpecifier();

	// Replies and delivery.
	bool WasDelivered() const;
	bool IsSourceWaiting() const;
	bool IsSourceRemote() const;
	BMessenger ReturnAddress() const;
	bool IsReply() const;

	status_t SendReply(uint32 command, BHandler* replyTo = nullptr);
	status_t SendReply(BMessage* reply, BHandler* replyTo = nullptr,
		bigtime_t timeout = B_INFINITE_TIMEOUT);
	status_t SendReply(BMessage* reply, BMessenger replyTo, bigtime_t timeout = B_INFINITE_TIMEOUT);
	status_t SendReply(uint32 command, BMessage* replyToReply);
	status_t SendReply(BMessage* reply, BMessage* replyToReply,
		bigtime_t sendTimeout = B_INFINITE_TIMEOUT, bigtime_t replyTimeout = B_INFINITE_TIMEOUT);

	// Flattening.
	ssize_t FlattenedSize() const;
	status_t Flatten(char* buffer, ssize_t size) const;
	status_t Flatten(std::string* out) const;
	// Reads a flattened message whose length is taken from its own header:
	// only for bytes this process made. Outside bytes go through the
	// bounded form.
	status_t Unflatten(const char* flatBuffer);
	status_t Unflatten(const void* data, size_t size);

	// Adding values.
	status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
		bool isFixedSize = true, int32 count = 1);
	status_t AddString(const char* name, const char* string);
	status_t AddString(const char* name, const BString& string);
	status_t AddInt8(const char* name, int8 value);
	status_t AddUInt8(const char* name, uint8 value);
	status_t AddInt16(const char* name, int16 value);
	status_t AddUInt16(const char* name, uint16 value);
	status_t AddInt32(const char* name, int32 value);
	status_t AddUInt32(const char* name, uint32 value);
	status_t AddInt64(const char* name, int64 value);
	status_t AddUInt64(const char* name, uint64 value);
	status_t AddBool(const char* name, bool value);
	status_t AddFloat(const char* name, float value);
	status_t AddDouble(const char* name, double value);
	status_t AddPointer(const char* name, const void* pointer);
	status_t AddMessage(const char* name, const BMessage* message);
	status_t AddMessenger(const char* name, const BMessenger& messenger);
	status_t AddRef(const char* name, const entry_ref* ref);
	status_t AddFlat(const char* name, const BFlattenable* object, int32 count = 1);

	// Removing values.
	status_t RemoveData(const char* name, int32 index = 0);
	status_t RemoveName(const char* name);
	status_t MakeEmpty();

	// Finding values. The forms without an index read the first value.
	status_t FindData(const char* name, type_code type, int32 index, const void** data,
		ssize_t* numBytes) const;
	status_t FindData(const char* name, type_code type, const void** data, ssize_t* numBytes) const;
	status_t FindString(const char* name, const char** string) const;
	status_t FindString(const char* name, int32 index, const char** string) const;
	status_t FindString(const char* name, BString* string) const;
	status_t FindString(const char* name, int32 index, BString* string) const;
	status_t FindInt8(const char* name, int8* value) const;
	status_t FindInt8(const char* name, int32 index, int8* value) const;
	status_t FindUInt8(const char* name, uint8* value) const;
	status_t FindUInt8(const char* name, int32 index, uint8* value) const;
	status_t FindInt16(const char* name, int16* value) const;
	status_t FindInt16(const char* name, int32 index, int16* value) const;
	status_t FindUInt16(const char* name, uint16* value) const;
	status_t FindUInt16(const char* name, int32 index, uint16* value) const;
	status_t FindInt32(const char* name, int32* value) const;
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindUInt32(const char* name, uint32* value) const;
	status_t FindUInt32(const char* name, int32 index, uint32* value) const;
	status_t FindInt64(const char* name, int64* value) const;
	status_t FindInt64(const char* name, int32 index, int64* value) const;
	status_t FindUInt64(const char* name, uint64* value) const;
	status_t FindUInt64(const char* name, int32 index, uint64* value) const;
	status_t FindBool(const char* name, bool* value) const;
	status_t FindBool(const char* name, int32 index, bool* value) const;
	status_t FindFloat(const char* name, float* value) const;
	status_t FindFloat(const char* name, int32 index, float* value) const;
	status_t FindDouble(const char* name, double* value) const;
	status_t FindDouble(const char* name, int32 index, double* value) const;
	status_t FindPointer(const char* name, void** pointer) const;
	status_t FindPointer(const char* name, int32 index, void** pointer) const;
	status_t FindMessage(const char* name, BMessage* message) const;
	status_t FindMessage(const char* name, int32 index, BMessage* message) const;
	status_t FindMessenger(const char* name, BMessenger* messenger) const;
	status_t FindMessenger(const char* name, int32 index, BMessenger* messenger) const;
	status_t FindRef(const char* name, entry_ref* ref) const;
	status_t FindRef(const char* name, int32 index, entry_ref* ref) const;
	status_t FindFlat(const char* name, BFlattenable* object) const;
	status_t FindFlat(const char* name, int32 index, BFlattenable* object) const;

	// Replacing values.
	status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes);
	status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
		ssize_t numBytes);
	status_t ReplaceString(const char* name, const char* string);
	status_t ReplaceString(const char* name, int32 index, const char* string);
	status_t ReplaceString(const char* name, const BString& string);
	status_t ReplaceInt8(const char* name, int8 value);
	status_t ReplaceInt16(const char* name, int16 value);
	status_t ReplaceInt32(const char* name, int32 value);
	status_t ReplaceInt32(const char* name, int32 index, int32 value);
	status_t ReplaceInt64(const char* name, int64 value);
	status_t ReplaceBool(const char* name, bool value);
	status_t ReplaceFloat(const char* name, float value);
	status_t ReplaceDouble(const char* name, double value);
	status_t ReplacePointer(const char* name, const void* pointer);
	status_t ReplaceMessage(const char* name, const BMessage* message);
	status_t ReplaceMessage(const char* name, int32 index, const BMessage* message);
	status_t ReplaceMessenger(const char* name, const BMessenger& messenger);
	status_t ReplaceRef(const char* name, const entry_ref* ref);

	// Presence tests.
	bool HasData(const char* name, type_code type, int32 index = 0) const;
	bool HasString(const char* name, int32 index = 0) const;
	bool HasInt32(const char* name, int32 index = 0) const;
	bool HasInt64(const char* name, int32 index = 0) const;
	bool HasBool(const char* name, int32 index = 0) const;
	bool HasMessage(const char* name, int32 index = 0) const;
	bool HasMessenger(const char* name, int32 index = 0) const;
	bool HasRef(const char* name, int32 index = 0) const;

	// Convenience readers with a default.
	const char* GetString(const char* name, const char* defaultValue = nullptr) const;
	int32 GetInt32(const char* name, int32 defaultValue) const;
	bool GetBool(const char* name, bool defaultValue) const;

private:
	friend class BPrivate::MessagePrivate;

	struct Field;
	struct NameIndex;
	friend struct BPrivate::MessageCodec;

	void _SendNoReplyIfNeeded();

	int32 _FieldIndex(const char* name) const;
	const Field* _FindField(const char* name, type_code type, int32 index, status_t* status) const;
	status_t _PrepareAdd(const char* name, type_code type, ssize_t numBytes, bool isFixedSize,
		int32 count, Field** field);
	// A new field of that name at the end, its values to be added.
	Field& _AppendField(const char* name);
	void _RemoveField(int32 index);
	void _RebuildNameIndex();
	void _ClampCurrentSpecifier();
	void _CopyFrom(const BMessage& other);
	void _TakeFrom(BMessage& other);
	void _Clear();

	std::vector<Field> fFields;
	// The buffers that fields share instead of holding their values
	// (kits/app/message/FieldBytes.h); they stay while the message does.
	std::vector<std::shared_ptr<const uint8>> fSharedBytes;
	std::unique_ptr<NameIndex> fNameIndex;
	int32 fCurrentSpecifier = -1;
	uint32 fFlags = 0;
	BPrivate::messenger_address fReturnAddress;
};
