// A log source for the report benchmarks: the add-on's real logger looper
// (STLooper) in a process of its own, with a log of N songs loaded through
// LoadSettings the way the player hands back its stored settings, and its
// messenger published in the named clipboard "overhear" where the report
// server looks for it.
//
//   bench_report_logger serve N    load N songs, publish, print "ready" on
//                                  standard output, run until stopped
//   bench_report_logger memory N   load N songs into a looper, then log N
//                                  more into the full log, and print the heap
//                                  bytes per song of each (mallinfo2)
//   bench_report_logger settings N  write the player's stored settings file
//                                  of N songs to standard output, as the
//                                  add-on saves them (for a real player)
//
// Nothing here plays: the controller has no playlists.

#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/Messenger.h>
#include <support/Errors.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "LogItem.h"
#include "Publication.h"
#include "STLooper.h"
#include "TestHost.h"

namespace {

constexpr const char* kSignature = "application/x-vnd.overhear-bench.report-logger";

// Settings as the player stores them: the bound and a log of `songs`
// records, three of four with tags, newest first.
BMessage stored_settings(int32 songs)
{
	BMessage log(0);
	const int32 newest = 1700000000;
	for (int32 i = 0; i < songs; i++) {
		BMessage archive;
		std::string n = std::to_string(i);
		if (i % 4 == 3) {
			log_item(("Track " + n + " of a long mix.ogg").c_str(), newest - i).Archive(&archive);
		} else {
			attrib_log_item(("Artist " + std::to_string(i % 97)).c_str(),
				("Album " + std::to_string(i % 1009)).c_str(), ("Song title " + n).c_str(),
				std::to_string(i % 20 + 1).c_str(), newest - i)
				.Archive(&archive);
		}
		log.AddMessage("logitem", &archive);
	}
	// The fields in the order the add-on saves them, so that a player given
	// this file finds nothing changed at its first save.
	BMessage settings('sett');
	entry_ref destination;
	if (get_ref_for_path(kDefaultDestination, &destination) == B_OK)
		settings.AddRef("destination", &destination);
	settings.AddInt32("maxsongs", songs);
	settings.AddMessage("log", &log);
	return settings;
}

int write_settings(int32 songs)
{
	std::string bytes;
	if (stored_settings(songs).Flatten(&bytes) != B_OK
		|| std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()
		|| std::fflush(stdout) != 0) {
		std::fprintf(stderr, "bench_report_logger: cannot write the settings\n");
		return 1;
	}
	return 0;
}

void end(STLooper* looper)
{
	if (looper->Lock())
		looper->Quit();
}

int serve(int32 songs)
{
	BApplication application(kSignature);
	if (application.InitCheck() != B_OK) {
		std::fprintf(stderr, "bench_report_logger: cannot start the application: %s\n",
			strerror_status(application.InitCheck()));
		return 1;
	}
	songtrail_test::TestController controller(0);
	STLooper* looper = new STLooper(&controller);
	{
		BMessage settings = stored_settings(songs);
		looper->LoadSettings(&settings);
	}
	looper->Run();
	if (BPrivate::publish_logger(BMessenger(looper)) != B_OK) {
		std::fprintf(stderr, "bench_report_logger: cannot publish the messenger\n");
		end(looper);
		return 1;
	}
	std::printf("ready\n");
	std::fflush(stdout);
	application.Run();
	end(looper);
	return 0;
}

int memory(int32 songs)
{
	songtrail_test::TestController controller(0);
	BMessage settings = stored_settings(songs);
	malloc_trim(0);
	size_t before = mallinfo2().uordblks;
	STLooper* looper = new STLooper(&controller);
	looper->LoadSettings(&settings);
	size_t loaded = mallinfo2().uordblks;
	// A full log: each new song goes in at the front, the oldest goes out.
	for (int32 i = 0; i < songs; i++) {
		looper->LogMessage(BString("An Artist"), BString("Some Album"), BString("A song title"),
			BString("07"));
	}
	size_t logged = mallinfo2().uordblks;
	end(looper);
	std::printf("songs %d\nloaded_bytes_per_song %.1f\nlogged_bytes_per_song %.1f\n", songs,
		static_cast<double>(loaded - before) / songs, static_cast<double>(logged - before) / songs);
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	bool known = argc == 3
		&& (std::strcmp(argv[1], "serve") == 0 || std::strcmp(argv[1], "memory") == 0
			|| std::strcmp(argv[1], "settings") == 0);
	if (!known) {
		std::fprintf(stderr, "usage: bench_report_logger serve|memory|settings SONGS\n");
		return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
	}
	char* end = nullptr;
	long songs = std::strtol(argv[2], &end, 10);
	if (*end != '\0' || songs < 1 || songs > 10000000) {
		std::fprintf(stderr, "bench_report_logger: SONGS must be a number from 1 to 10000000\n");
		return 2;
	}
	if (std::strcmp(argv[1], "serve") == 0)
		return serve(static_cast<int32>(songs));
	if (std::strcmp(argv[1], "settings") == 0)
		return write_settings(static_cast<int32>(songs));
	return memory(static_cast<int32>(songs));
}
