// Unflattens arbitrary bytes as a message. Whatever is accepted must
// flatten back to exactly the same bytes, read back as the same message (also
// when read in place), and answer every query about its fields, and those of
// the messages found in it, without error.

#include <app/Message.h>
#include <private/app/MessagePrivate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using BPrivate::MessagePrivate;

namespace {

void check(bool condition)
{
	if (!condition)
		abort();
}

// Walks every value, reading nested messages as messages.
void visit_message(const BMessage& message)
{
	char* name;
	type_code type;
	int32 count;
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
		check(count > 0);
		for (int32 j = 0; j < count; j++) {
			const void* data;
			ssize_t size;
			check(message.FindData(name, type, j, &data, &size) == B_OK);
			if (type == B_MESSAGE_TYPE) {
				BMessage nested;
				check(message.FindMessage(name, j, &nested) == B_OK);
				MessagePrivate(&nested).SetFlags(0);
				visit_message(nested);
			} else if (type == B_STRING_TYPE) {
				const char* text;
				check(message.FindString(name, j, &text) == B_OK);
				check(strlen(text) < static_cast<size_t>(size));
			}
		}
	}
	const char* property;
	int32 index;
	message.GetCurrentSpecifier(&index, nullptr, nullptr, &property);
	message.ToString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	BMessage message;
	if (message.Unflatten(data, size) != B_OK) {
		check(message.IsEmpty() && message.what == 0);
		return 0;
	}
	// Never answer anyone on destruction: the return address is made up.
	uint32 flags = MessagePrivate(&message).Flags();
	MessagePrivate(&message).SetFlags(0);

	visit_message(message);

	MessagePrivate(&message).SetFlags(flags);
	std::string flat;
	check(message.Flatten(&flat) == B_OK);
	check(flat.size() == size && memcmp(flat.data(), data, size) == 0);

	BMessage again;
	check(again.Unflatten(flat.data(), flat.size()) == B_OK);
	check(again.HasSameData(message) && message.HasSameData(again));
	check(MessagePrivate(&again).Flags() == flags);
	check(MessagePrivate(&again).ReturnAddress() == MessagePrivate(&message).ReturnAddress());

	BMessage copy(message);
	check(copy.HasSameData(message));

	// Read in place, as a large message from a channel is: the same message,
	// whose bytes outlive every other holder.
	uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
	check(bytes != nullptr);
	memcpy(bytes, data, size);
	std::shared_ptr<const uint8> shared(bytes, free);
	BMessage inPlace;
	check(MessagePrivate(&inPlace).UnflattenShared(shared, size) == B_OK);
	shared.reset();
	MessagePrivate(&inPlace).SetFlags(0);
	visit_message(inPlace);
	check(inPlace.HasSameData(message));

	MessagePrivate(&message).SetFlags(0);
	MessagePrivate(&again).SetFlags(0);
	MessagePrivate(&copy).SetFlags(0);
	return 0;
}
