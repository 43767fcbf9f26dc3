// The logger's log at large bounds: logging into a full log (front insertion
// and back trimming), the memory each logged song takes, and saving the log
// into the settings message. The looper runs over the test host without
// playlists, so it never reaches one.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include "LogItem.h"
#include "STLooper.h"
#include "TestHost.h"

namespace {

struct LooperEnd {
	void operator()(STLooper* looper) const { looper->Quit(); }
};
using Looper = std::unique_ptr<STLooper, LooperEnd>;

Looper make_looper(SoundPlayController* controller, int32 maxSongs)
{
	Looper looper(new STLooper(controller));
	BMessage settings;
	settings.AddInt32("maxsongs", maxSongs);
	looper->LoadSettings(&settings);
	return looper;
}

void log_songs(STLooper* looper, int64 count)
{
	for (int64 i = 0; i < count; i++) {
		looper->LogMessage(BString("An Artist"), BString("Some Album"), BString("A song title"),
			BString("07"));
	}
}

// One song logged into a log that is full at the bound: one record in, one out.
void BM_LogIntoFullLog(benchmark::State& state)
{
	songtrail_test::TestController controller(0);
	Looper looper = make_looper(&controller, static_cast<int32>(state.range(0)));
	log_songs(looper.get(), state.range(0));
	for (auto _ : state)
		log_songs(looper.get(), 1);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogIntoFullLog)->Arg(30)->Arg(100000);

// Heap bytes per logged song, for a log of 100,000 songs (target: under
// about 300 bytes).
void BM_MemoryPerSong(benchmark::State& state)
{
	const int64 songs = state.range(0);
	double perSong = 0;
	for (auto _ : state) {
		songtrail_test::TestController controller(0);
		size_t before = mallinfo2().uordblks;
		Looper looper = make_looper(&controller, static_cast<int32>(songs));
		log_songs(looper.get(), songs);
		size_t after = mallinfo2().uordblks;
		perSong = static_cast<double>(after - before) / static_cast<double>(songs);
	}
	state.counters["bytes_per_song"] = perSong;
}
BENCHMARK(BM_MemoryPerSong)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// SaveSettings of a long log: every record archived into the settings.
void BM_SaveSettings(benchmark::State& state)
{
	songtrail_test::TestController controller(0);
	Looper looper = make_looper(&controller, static_cast<int32>(state.range(0)));
	log_songs(looper.get(), state.range(0));
	for (auto _ : state) {
		BMessage settings;
		looper->SaveSettings(&settings);
		benchmark::DoNotOptimize(settings);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveSettings)->Arg(30)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
