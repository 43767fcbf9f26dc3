#pragma once

// SoundPlayMod: the song history module. Each run reads the add-on's
// messenger from the named clipboard "overhear", asks that looper for its
// "logitem" property and writes the XML fragment of every song record in the
// answer, in the answer's order (newest first), under an element named after
// the handler ("SoundPlayModule").
//
// Thread rule: runs on the application's thread only.
//
// Rules:
//  1. No messenger in the clipboard, or one whose looper is gone: the run
//     fails (B_ERROR) and nothing is sent.
//  2. The exchange ends within kSongHistoryLimit; one that is not delivered
//     or not answered in time gives the empty song list, and the run
//     succeeds.
//  3. An entry of the answer that does not rebuild into a song record is
//     skipped; its neighbours stay.

#include "Courier.h"
#include "Module.h"

#include <memory>

class SoundPlayMod : public Module {
public:
	SoundPlayMod();
	explicit SoundPlayMod(std::unique_ptr<BPrivate::Courier> courier);
	~SoundPlayMod() override;

	status_t Execute(App* application) override;

private:
	std::unique_ptr<BPrivate::Courier> fCourier;
};
