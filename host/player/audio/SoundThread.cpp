/*
 * Runs playback as one loop on a thread of its own. The application's thread leaves requests under
 * fLock and wakes the loop, which takes them between chunks and works on the decoder and the
 * output with the lock released. A new entry replaces the old one, a pause halts the output once,
 * and otherwise a chunk is decoded, written and counted in fWritten, from which the position is
 * worked out.
 */
#include "SoundThread.h"

#include "NullOutput.h"
#include "Protocol.h"

#include <support/Errors.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace player {

namespace {

// Frames are handed to the output 20 ms at a time, so a request waits at
// most that long for the sound thread to see it.
constexpr int32 kChunksPerSecond = 50;

} // namespace

// fThread is declared last in the class, so the other members are built before _Run can touch
// them.
SoundThread::SoundThread(std::unique_ptr<AudioOutput> output, BMessenger application)
	: fApplication(application),
	  fOutput(std::move(output)),
	  fThread(&SoundThread::_Run, this)
{
}

SoundThread::~SoundThread()
{
	{
		std::lock_guard<std::mutex> lock(fLock);
		fQuit = true;
	}
	fWake.notify_one();
	fThread.join();
}

void SoundThread::Play(std::unique_ptr<Decoder> decoder, int64 generation, bool paused)
{
	{
		std::lock_guard<std::mutex> lock(fLock);
		fPosition = SoundPosition();
		if (decoder != nullptr)
			fPosition = {0, decoder->Frames(), decoder->Rate()};
		// A request not yet taken is replaced, so of several quick calls the last one plays.
		fRequested = std::move(decoder);
		fRequestedGeneration = generation;
		fHasRequest = true;
		fPaused = paused;
	}
	fWake.notify_one();
}

void SoundThread::Pause()
{
	{
		std::lock_guard<std::mutex> lock(fLock);
		fPaused = true;
	}
	fWake.notify_one();
}

void SoundThread::Resume()
{
	{
		std::lock_guard<std::mutex> lock(fLock);
		fPaused = false;
	}
	fWake.notify_one();
}

SoundPosition SoundThread::Position()
{
	std::lock_guard<std::mutex> lock(fLock);
	return fPosition;
}

void SoundThread::_Run()
{
	// An exception unwinds _Loop and releases its lock, so the loop can be entered afresh with the
	// members as they were left.
	for (;;) {
		try {
			_Loop();
			return;
		} catch (const std::exception& error) {
			fprintf(stderr, "SoundPlay: the sound stopped: %s; going on with the next entry\n",
				error.what());
		} catch (...) {
			fprintf(stderr, "SoundPlay: the sound stopped; going on with the next entry\n");
		}
		// The entry that failed ends, so playback is not left waiting on it.
		if (fDecoder != nullptr) {
			fDecoder.reset();
			BMessage ended(kEntryEnded);
			ended.AddInt64("generation", fGeneration);
			fApplication.SendMessage(&ended);
		}
	}
}

void SoundThread::_Loop()
{
	std::vector<float> chunk;
	std::unique_lock<std::mutex> lock(fLock);
	for (;;) {
		// A paused entry wakes the loop until _Halt has run, then lets it sleep; without fHalted a
		// pause would spin.
		fWake.wait(lock,
			[&] { return fQuit || fHasRequest || (fDecoder != nullptr && !(fPaused && fHalted)); });
		if (fQuit)
			return;
		if (fHasRequest) {
			// The old decoder is moved out here and destroyed after the unlock, so its teardown
			// does not hold up callers waiting for fLock.
			std::unique_ptr<Decoder> previous = std::move(fDecoder);
			fDecoder = std::move(fRequested);
			fGeneration = fRequestedGeneration;
			fHasRequest = false;
			lock.unlock();
			previous.reset();
			fWritten = 0;
			fHalted = false;
			if (fDecoder != nullptr)
				_Begin(fDecoder->Rate(), fDecoder->Channels());
			else
				fOutput->Close();
			lock.lock();
			continue;
		}
		if (fPaused) {
			lock.unlock();
			_Halt();
			lock.lock();
			continue;
		}
		lock.unlock();
		bool more = _WriteChunk(&chunk);
		if (!more)
			_Finish();
		// With 48000 frames written and 9600 still pending, 38400 have played.
		int64 played = std::max<int64>(0, fWritten - fOutput->Pending());
		lock.lock();
		// A new entry asked for meanwhile has set its own position.
		if (!fHasRequest)
			fPosition.played = played;
	}
}

void SoundThread::_Begin(int32 rate, int32 channels)
{
	std::string why;
	if (fOutput->Start(rate, channels, &why) != B_OK)
		_Fail("cannot play through the sound server", why);
}

void SoundThread::_Halt()
{
	// Pending is read before Flush, which empties the buffer it measures.
	int64 pending = fOutput->Pending();
	fOutput->Flush();
	int64 played = std::max<int64>(0, fWritten - pending);
	if (pending > 0 && fDecoder->Seek(played) == B_OK)
		fWritten = played;
	fHalted = true;
}

bool SoundThread::_WriteChunk(std::vector<float>* chunk)
{
	// Frames are about to go out again, so the next pause has to halt once more.
	fHalted = false;
	// At 44100 Hz this is 882 frames; the minimum of 1 keeps rates below 50 from asking for none.
	int64 frames = std::max<int32>(1, fDecoder->Rate() / kChunksPerSecond);
	chunk->resize(size_t(frames) * fDecoder->Channels());
	int64 read = fDecoder->Read(chunk->data(), frames);
	if (read == 0)
		return false;
	std::string why;
	if (fOutput->Write(chunk->data(), read, &why) != B_OK) {
		_Fail("the sound server stopped playing", why);
		// _Fail has put a NullOutput in place, so the same chunk is written again and still takes
		// its time.
		fOutput->Write(chunk->data(), read, &why);
	}
	fWritten += read;
	return true;
}

void SoundThread::_Finish()
{
	std::string why;
	if (fOutput->Drain(&why) != B_OK)
		_Fail("the sound server stopped playing", why);
	// Dropped only after _Fail, which reads the decoder's format; with no decoder the loop then
	// sleeps until the next request.
	fDecoder.reset();
	BMessage ended(kEntryEnded);
	ended.AddInt64("generation", fGeneration);
	fApplication.SendMessage(&ended);
}

void SoundThread::_Fail(const char* what, const std::string& why)
{
	fprintf(stderr, "SoundPlay: %s (%s); playing on without sound\n", what, why.c_str());
	fOutput = std::make_unique<NullOutput>();
	if (fDecoder != nullptr)
		fOutput->Start(fDecoder->Rate(), fDecoder->Channels(), nullptr);
}

} // namespace player
