#pragma once

// SoundThread: a thread of its own that feeds the current entry's frames to
// the output, pauses, resumes, and tells the application when the entry's
// last frame has played.
//
// Thread rule: public methods on the application's thread, the decoder and
// the output on the sound thread only; the requests and position under fLock.
//
// Rules:
//  1. The end of an entry is posted as kEntryEnded with the entry's
//     generation once the output has drained it, never earlier.
//  2. Pausing drops what the output holds and goes back in the file to the
//     frame that played last, so nothing is lost and the sound stops at once.
//  3. An output that fails is replaced by a NullOutput with one line on
//     standard error: playback goes on silently in real time.
//  4. Nothing thrown on the sound thread leaves it.
//  5. The application's thread never waits on the sound thread but in the
//     destructor, until the output call under way returns (a bounded time:
//     AudioOutput's rule).

#include <app/Messenger.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioOutput.h"
#include "audio/Decoder.h"

namespace player {

struct SoundPosition {
	int64 played = 0; // frames
	int64 total = 0; // frames
	int32 rate = 0;
};

class SoundThread {
public:
	SoundThread(std::unique_ptr<AudioOutput> output, BMessenger application);
	~SoundThread();
	SoundThread(const SoundThread&) = delete;
	SoundThread& operator=(const SoundThread&) = delete;

	// Plays `decoder` (paused when `paused`) instead of what played, which is
	// dropped from the output; a null decoder stops and lets the output go.
	void Play(std::unique_ptr<Decoder> decoder, int64 generation, bool paused);
	void Pause();
	void Resume();
	SoundPosition Position();

private:
	void _Run();
	void _Loop();
	void _Begin(int32 rate, int32 channels);
	void _Halt();
	bool _WriteChunk(std::vector<float>* chunk);
	void _Finish();
	void _Fail(const char* what, const std::string& why);

	BMessenger fApplication;

	std::mutex fLock;
	std::condition_variable fWake;
	// The requests and the position, under fLock.
	std::unique_ptr<Decoder> fRequested;
	bool fHasRequest = false;
	int64 fRequestedGeneration = 0;
	bool fPaused = false;
	bool fQuit = false;
	SoundPosition fPosition;

	// The sound thread's own.
	std::unique_ptr<AudioOutput> fOutput;
	std::unique_ptr<Decoder> fDecoder;
	int64 fGeneration = 0;
	int64 fWritten = 0;
	bool fHalted = false;

	std::thread fThread;
};

} // namespace player
