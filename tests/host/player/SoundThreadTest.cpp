// The sound thread with a real decoder of a real WAV file, playing into the
// null output and into an output that keeps count of what it was asked.

#include <app/Looper.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <kernel/OS.h>
#include <support/Errors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Protocol.h"
#include "SongFiles.h"
#include "TestSupport.h"
#include "audio/Decoder.h"
#include "audio/NullOutput.h"
#include "audio/SoundThread.h"

namespace {

using namespace std::chrono_literals;
using player::AudioOutput;
using player::Decoder;
using player::NullOutput;
using player::SoundThread;
using testing_support::SongFormat;
using testing_support::wait_for_condition;

// The generations of the kEntryEnded messages it received, in order.
class EndCollector : public BLooper {
public:
	EndCollector()
		: BLooper("ends")
	{
	}
	void MessageReceived(BMessage* message) override
	{
		int64 generation;
		if (message->what != player::kEntryEnded
			|| message->FindInt64("generation", &generation) != B_OK)
			return BLooper::MessageReceived(message);
		std::lock_guard<std::mutex> lock(fLock);
		fEnded.push_back(generation);
	}
	std::vector<int64> Ended()
	{
		std::lock_guard<std::mutex> lock(fLock);
		return fEnded;
	}

private:
	std::mutex fLock;
	std::vector<int64> fEnded;
};

// Takes frames at once, keeps `kPending` of them "in the server" until it
// drains, and counts what it was asked; safe from any thread.
class CountingOutput : public AudioOutput {
public:
	static constexpr int64 kPending = 400;

	status_t Start(int32 rate, int32, std::string*) override
	{
		fRate = rate;
		return B_OK;
	}
	status_t Write(const float*, int64 count, std::string*) override
	{
		written += count;
		// At the pace of a device, so that a pause lands inside the song.
		snooze(count * 1000000 / fRate);
		return B_OK;
	}
	status_t Drain(std::string*) override
	{
		drained++;
		return B_OK;
	}
	void Flush() override { flushed++; }
	int64 Pending() override { return std::min<int64>(kPending, written); }
	void Close() override {}

	std::atomic<int64> written = 0;
	std::atomic<int> drained = 0;
	std::atomic<int> flushed = 0;

private:
	int32 fRate = 44100;
};

class SoundThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string why;
		ASSERT_TRUE(testing_support::write_song(fSong, 2.0, SongFormat::kWav, &why)) << why;
		fFrames = Song()->Frames();
		ASSERT_GT(fFrames, 4 * CountingOutput::kPending);
		fCollector = new EndCollector;
		fCollector->Run();
	}
	void TearDown() override
	{
		fCollector->Lock();
		fCollector->Quit();
	}

	std::unique_ptr<Decoder> Song()
	{
		std::unique_ptr<Decoder> decoder;
		std::string why;
		EXPECT_EQ(Decoder::Open(fSong, &decoder, &why), B_OK) << why;
		return decoder;
	}

	testing_support::TempDir fTemp;
	std::string fSong = fTemp / "song.wav";
	int64 fFrames = 0;
	EndCollector* fCollector = nullptr;
	testing_support::Watchdog fWatchdog{30s, "sound thread test"};
};

TEST_F(SoundThreadTest, TheNullOutputEndsAnEntryAfterItsLengthAndOnlyTheNewestOne)
{
	SoundThread sound(std::make_unique<NullOutput>(), BMessenger(fCollector));
	bigtime_t started = system_time();
	sound.Play(Song(), 1, false);
	// Replaced at once: the first entry never ends.
	sound.Play(Song(), 2, false);
	ASSERT_TRUE(wait_for_condition([&] { return !fCollector->Ended().empty(); }, 10s));
	EXPECT_GE(system_time() - started, 2000000);
	EXPECT_EQ(fCollector->Ended(), std::vector<int64>{2});
	player::SoundPosition position = sound.Position();
	EXPECT_EQ(position.played, position.total);
	EXPECT_EQ(position.total, fFrames);
}

TEST_F(SoundThreadTest, PauseFlushesAndRewindsSoNothingIsLostAndTheEndWaitsForTheDrain)
{
	auto output = std::make_unique<CountingOutput>();
	CountingOutput* counts = output.get();
	SoundThread sound(std::move(output), BMessenger(fCollector));
	sound.Play(Song(), 5, false);
	ASSERT_TRUE(
		wait_for_condition([&] { return counts->written >= 2 * CountingOutput::kPending; }));
	sound.Pause();
	ASSERT_TRUE(wait_for_condition([&] { return counts->flushed == 1; }));
	int64 paused = counts->written;
	EXPECT_LT(paused, fFrames);
	// Paused, nothing more is written; the position is what had played.
	EXPECT_FALSE(wait_for_condition([&] { return counts->written != paused; }, 100ms));
	EXPECT_EQ(sound.Position().played, paused - CountingOutput::kPending);
	EXPECT_TRUE(fCollector->Ended().empty());

	sound.Resume();
	ASSERT_TRUE(wait_for_condition([&] { return !fCollector->Ended().empty(); }, 10s));
	EXPECT_EQ(counts->drained, 1);
	EXPECT_EQ(fCollector->Ended(), std::vector<int64>{5});
	// The frames flushed at the pause were written again, once.
	EXPECT_EQ(counts->written, fFrames + CountingOutput::kPending);
}

TEST_F(SoundThreadTest, ANullDecoderStopsWithoutAnEnd)
{
	auto output = std::make_unique<CountingOutput>();
	CountingOutput* counts = output.get();
	SoundThread sound(std::move(output), BMessenger(fCollector));
	sound.Play(Song(), 1, false);
	ASSERT_TRUE(wait_for_condition([&] { return counts->written > 0; }));
	sound.Play(nullptr, 2, false);
	EXPECT_EQ(sound.Position().total, 0);
	// Longer than the song: had it gone on, it would have ended.
	EXPECT_FALSE(wait_for_condition([&] { return !fCollector->Ended().empty(); }, 2500ms));
	EXPECT_LT(counts->written, fFrames);
}

} // namespace
