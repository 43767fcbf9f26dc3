// A player process for the cross-process query test: it runs a logger
// looper over the test host, logs three songs, and publishes the looper's
// and the application's messengers in a file named on its command line.
// It ends when the application is asked to quit.
//
// Usage: songtrail_peer PUBLISH_FILE

#include <app/Application.h>
#include <app/Messenger.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "STLooper.h"
#include "TestHost.h"

namespace {

bool publish(const std::string& path, const BMessenger& looper)
{
	BMessage published('pub0');
	published.AddMessenger("looper", looper);
	published.AddMessenger("app", be_app_messenger);
	std::string flat;
	if (published.Flatten(&flat) != B_OK)
		return false;
	std::string temporary = path + ".part";
	{
		std::ofstream out(temporary, std::ios::binary);
		out.write(flat.data(), static_cast<std::streamsize>(flat.size()));
		if (!out)
			return false;
	}
	std::error_code error;
	std::filesystem::rename(temporary, path, error);
	return !error;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s PUBLISH_FILE\n", argv[0]);
		return 2;
	}
	status_t status;
	BApplication app("application/x-vnd.overhear-test.songtrail-peer", &status);
	if (status != B_OK) {
		std::fprintf(stderr, "songtrail_peer: no application: %d\n", static_cast<int>(status));
		return 1;
	}

	songtrail_test::TestController controller(0);
	auto* looper = new STLooper(&controller);
	looper->Run();
	looper->LogMessage(BString("first"));
	looper->LogMessage(BString("Artist"), BString("Album"), BString("second"), BString("02"));
	looper->LogMessage(BString("third"));

	if (!publish(argv[1], BMessenger(looper))) {
		std::fprintf(stderr, "songtrail_peer: cannot publish to %s\n", argv[1]);
		looper->Lock();
		looper->Quit();
		return 1;
	}
	app.Run();

	looper->Lock();
	looper->Quit();
	return 0;
}
