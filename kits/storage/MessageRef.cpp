// The entry_ref members of BMessage: refs travel as B_REF_TYPE values in
// their flattened form (see StoragePrivate.h), so they survive flattening,
// other processes and stored settings.

#include <app/Message.h>
#include <storage/Entry.h>
#include <private/app/MessagePrivate.h>
#include <private/storage/StoragePrivate.h>

status_t BMessage::AddRef(const char* name, const entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	std::string flat = BPrivate::flatten_entry_ref(*ref);
	return AddData(name, B_REF_TYPE, flat.data(), static_cast<ssize_t>(flat.size()), false);
}

status_t BMessage::FindRef(const char* name, entry_ref* ref) const
{
	return FindRef(name, 0, ref);
}

status_t BMessage::FindRef(const char* name, int32 index, entry_ref* ref) const
{
	const void* data;
	ssize_t size;
	status_t status = BPrivate::find_field_data(*this, name, B_REF_TYPE, index, ref, &data, &size);
	if (status != B_OK)
		return status;
	if (size < 0)
		return B_BAD_DATA;
	return BPrivate::unflatten_entry_ref(data, static_cast<size_t>(size), ref);
}

status_t BMessage::ReplaceRef(const char* name, const entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	std::string flat = BPrivate::flatten_entry_ref(*ref);
	return ReplaceData(name, B_REF_TYPE, flat.data(), static_cast<ssize_t>(flat.size()));
}

bool BMessage::HasRef(const char* name, int32 index) const
{
	return HasData(name, B_REF_TYPE, index);
}
