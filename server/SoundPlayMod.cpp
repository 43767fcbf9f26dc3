#include "SoundPlayMod.h"

#include "TimeLimits.h"

#include <LogItem.h>
#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <kernel/OS.h>
#include <support/Archivable.h>

namespace {

// A record's fragment is shorter than its archive (the archive carries a
// header, the field names and lengths), so room for the reply's flattened
// bytes, which hold every archive, lets the body grow without moving. Room
// that stays unused is never touched, so it costs address space, not
// memory.
void reserve_for_archives(const BMessage& reply, BString* body)
{
	size_t bytes = static_cast<size_t>(body->Length()) + static_cast<size_t>(reply.FlattenedSize());
	body->Reserve(static_cast<int32>(min_c(bytes, static_cast<size_t>(INT32_MAX))));
}

} // namespace

SoundPlayMod::SoundPlayMod()
	: SoundPlayMod(std::make_unique<BPrivate::MessengerCourier>())
{
}

SoundPlayMod::SoundPlayMod(std::unique_ptr<BPrivate::Courier> courier)
	: Module("SoundPlayModule"),
	  fCourier(std::move(courier))
{
}

SoundPlayMod::~SoundPlayMod() = default;

status_t SoundPlayMod::Execute(App*)
{
	body.MakeEmpty();

	BMessenger logger;
	{
		BClipboard clipboard("overhear", false);
		if (clipboard.Lock()) {
			BMessage* data = clipboard.Data();
			if (data == nullptr || data->FindMessenger("messenger", &logger) != B_OK) {
				clipboard.Unlock();
				return B_ERROR;
			}
			clipboard.Unlock();
		}
	}
	if (!fCourier->IsValid(logger))
		return B_ERROR;

	const char* name = Name() != nullptr ? Name() : "";
	body << "<" << name << ">";

	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	BMessage reply;
	fCourier->Ask(logger, &request, &reply, system_time() + BPrivate::kSongHistoryLimit,
		BPrivate::kSongHistoryDeliveryLimit);

	type_code type;
	int32 count;
	if (reply.GetInfo("result", &type, &count) == B_OK) {
		reserve_for_archives(reply, &body);
		// Records are written from their archives' bytes where the reply
		// holds them; an archive that path does not take is instantiated
		// into one message, which keeps its room from one to the next.
		BMessage archive;
		for (int32 i = 0; i < count; i++) {
			const void* data;
			ssize_t size;
			if (reply.FindData("result", B_MESSAGE_TYPE, i, &data, &size) != B_OK)
				continue;
			if (BPrivate::append_archived_xml(body, data, static_cast<size_t>(size)) == B_OK)
				continue;
			if (reply.FindMessage("result", i, &archive) != B_OK)
				continue;
			BArchivable* object = instantiate_object(&archive);
			log_item* record = dynamic_cast<log_item*>(object);
			if (record == nullptr) {
				delete object;
				continue;
			}
			body << record->XMLize();
			delete record;
		}
	}

	body << "</" << name << ">";
	date = static_cast<int32>(real_time_clock());
	status = B_OK;
	return B_OK;
}
