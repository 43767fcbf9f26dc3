#pragma once

// A host without playlists for benchmarks that drive the logger looper
// directly: the looper never reaches a playlist, so nothing here plays.

#include "SoundPlay.h"

class EmptyController : public SoundPlayController {
public:
	status_t CloseInterface(const char*) override { return B_OK; }
	bool Lock() override { return true; }
	void Unlock() override {}
	PlaylistPtr PlaylistAt(int32) override { return PlaylistPtr(nullptr); }
	status_t RegisterHandler(BHandler*) override { return B_OK; }
};
