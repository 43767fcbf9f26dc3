// An application that registers a given signature, in a process of its own:
//
//   overhear_test_app SIGNATURE windows TITLE...   shows one window per title
//   overhear_test_app SIGNATURE hang               accepts every request and
//                                                  never answers
//
// It runs until it is stopped.

#include <app/Application.h>
#include <interface/Window.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

class HangingApplication : public BApplication {
public:
	using BApplication::BApplication;

	BHandler* ResolveSpecifier(BMessage*, int32, BMessage*, int32, const char*) override
	{
		return this;
	}

	void MessageReceived(BMessage*) override { fKept.emplace_back(DetachCurrentMessage()); }

private:
	std::vector<std::unique_ptr<BMessage>> fKept;
};

} // namespace

int main(int argc, char** argv)
{
	if (argc < 3)
		return 2;
	if (std::strcmp(argv[2], "hang") == 0) {
		HangingApplication application(argv[1]);
		application.Run();
		return 0;
	}

	BApplication application(argv[1]);
	for (int i = 3; i < argc; i++) {
		BWindow* window = new BWindow(BRect(0, 0, 100, 100), argv[i], B_TITLED_WINDOW, 0);
		window->Show();
	}
	application.Run();
	return 0;
}
