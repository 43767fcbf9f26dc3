// BMessage's scripting specifiers: the stack of what a scripting message
// names, kept in the message's specifier field.

#include "MessageInternal.h"

// Keeps scripting specifiers as messages in one field, with fCurrentSpecifier as the index of the
// current one and a negative index meaning none. The overloads that take a property build a small
// message whose what code tells the form, then pass it to the overload that appends it and makes
// it current. Popping only lowers the index and leaves the field alone, so SetCurrentSpecifier can
// go back to a popped specifier.
status_t BMessage::AddSpecifier(const char* property)
{
	if (property == nullptr)
		return B_BAD_VALUE;
	BMessage specifier(B_DIRECT_SPECIFIER);
	status_t status = specifier.AddString("property", property);
	return status == B_OK ? AddSpecifier(&specifier) : status;
}

status_t BMessage::AddSpecifier(const char* property, int32 index)
{
	if (property == nullptr)
		return B_BAD_VALUE;
	BMessage specifier(B_INDEX_SPECIFIER);
	// The specifier is built on the side and each step runs only if the one before worked, so a
	// failure here leaves this message and its current index unchanged.
	status_t status = specifier.AddString("property", property);
	if (status == B_OK)
		status = specifier.AddInt32("index", index);
	return status == B_OK ? AddSpecifier(&specifier) : status;
}

status_t BMessage::AddSpecifier(const char* property, int32 index, int32 range)
{
	if (property == nullptr)
		return B_BAD_VALUE;
	BMessage specifier(B_RANGE_SPECIFIER);
	status_t status = specifier.AddString("property", property);
	if (status == B_OK)
		status = specifier.AddInt32("index", index);
	if (status == B_OK)
		status = specifier.AddInt32("range", range);
	return status == B_OK ? AddSpecifier(&specifier) : status;
}

status_t BMessage::AddSpecifier(const char* property, const char* name)
{
	if (property == nullptr || name == nullptr)
		return B_BAD_VALUE;
	BMessage specifier(B_NAME_SPECIFIER);
	status_t status = specifier.AddString("property", property);
	if (status == B_OK)
		status = specifier.AddString("name", name);
	return status == B_OK ? AddSpecifier(&specifier) : status;
}

status_t BMessage::AddSpecifier(const BMessage* specifier)
{
	if (specifier == nullptr)
		return B_BAD_VALUE;
	status_t status = AddMessage(BPrivate::kSpecifiersField, specifier);
	if (status != B_OK)
		return status;
	// The new specifier lands behind all stored ones, popped ones included: with three stored and
	// index 0 current, adding one makes index 3 current, and the next pop leads to 2.
	int32 count = 0;
	GetInfo(BPrivate::kSpecifiersField, nullptr, &count);
	fCurrentSpecifier = count - 1;
	return B_OK;
}

status_t BMessage::SetCurrentSpecifier(int32 index)
{
	int32 count = 0;
	type_code type = 0;
	// With three specifiers stored, 0 to 2 are accepted. A refused index leaves the current one in
	// place.
	if (GetInfo(BPrivate::kSpecifiersField, &type, &count) != B_OK || type != B_MESSAGE_TYPE
		|| index < 0 || index >= count)
		return B_BAD_INDEX;
	fCurrentSpecifier = index;
	return B_OK;
}

status_t BMessage::GetCurrentSpecifier(int32* index, BMessage* specifier, int32* form,
	const char** property) const
{
	if (fCurrentSpecifier < 0)
		return B_BAD_SCRIPT_SYNTAX;
	const void* data;
	ssize_t size;
	if (FindData(BPrivate::kSpecifiersField, B_MESSAGE_TYPE, fCurrentSpecifier, &data, &size)
		!= B_OK)
		return B_BAD_SCRIPT_SYNTAX;
	// A specifier without a property names nothing a handler could match.
	uint32 specifierWhat;
	const char* specifierProperty;
	if (BPrivate::MessageCodec::ReadSpecifier(static_cast<const uint8*>(data),
			static_cast<size_t>(size), &specifierWhat, &specifierProperty)
		!= B_OK)
		return B_BAD_SCRIPT_SYNTAX;
	// Unflattening can fail, so it comes before the other results are written: on an error index,
	// form and property keep what the caller had in them. Each of the four outputs may be null.
	if (specifier != nullptr && specifier->Unflatten(data, static_cast<size_t>(size)) != B_OK)
		return B_BAD_SCRIPT_SYNTAX;
	if (index != nullptr)
		*index = fCurrentSpecifier;
	if (form != nullptr)
		*form = static_cast<int32>(specifierWhat);
	if (property != nullptr)
		*property = specifierProperty;
	return B_OK;
}

bool BMessage::HasSpecifiers() const
{
	// The index is kept apart from the field, so both are asked: a valid-looking index counts only
	// if a message is stored there.
	return fCurrentSpecifier >= 0 && HasMessage(BPrivate::kSpecifiersField, fCurrentSpecifier);
}

status_t BMessage::PopSpecifier()
{
	if (fCurrentSpecifier < 0)
		return B_BAD_VALUE;
	// Popping at index 0 gives -1, the state in which none is current; a further pop is then
	// refused.
	fCurrentSpecifier--;
	return B_OK;
}
