// A stand-in for the player in the launch test: run once with --record, it
// only puts itself into the roster's registry; started by the roster, it
// writes the '!int' request it gets to $SONGTRAIL_TEST_PLAYER_OUT and quits.
// It gives up after 20 seconds.

#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/MessageRunner.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class TestPlayer : public BApplication {
public:
	explicit TestPlayer(bool recordOnly)
		: BApplication("application/x-vnd.marcone-soundplay"),
		  fRecordOnly(recordOnly)
	{
	}

	void ReadyToRun() override
	{
		if (fRecordOnly) {
			Quit();
			return;
		}
		BMessage quit(B_QUIT_REQUESTED);
		fGiveUp = std::make_unique<BMessageRunner>(be_app_messenger, &quit, 20000000, 1);
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != '!int') {
			BApplication::MessageReceived(message);
			return;
		}
		if (const char* out = std::getenv("SONGTRAIL_TEST_PLAYER_OUT")) {
			if (FILE* file = std::fopen(out, "w")) {
				std::fprintf(file, "!int interface=%s\n",
					message->GetString("interface", "(none)"));
				std::fclose(file);
			}
		}
		Quit();
	}

private:
	bool fRecordOnly;
	std::unique_ptr<BMessageRunner> fGiveUp;
};

} // namespace

int main(int argc, char** argv)
{
	bool recordOnly = argc > 1 && std::strcmp(argv[1], "--record") == 0;
	TestPlayer player(recordOnly);
	if (player.InitCheck() != B_OK)
		return 1;
	player.Run();
	return 0;
}
