#include "SoundPlayMod.h"

#include "TimeLimits.h"

#include <LogItem.h>
#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <kernel/OS.h>
#include <support/Archivable.h>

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
		for (int32 i = 0; i < count; i++) {
			BMessage archive;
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
