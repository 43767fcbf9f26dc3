/*
 * Opens and closes the live encoder window, and works an add-on's configuration view as a user
 * would: fill in fields, press a button, wait for the window to go. Shown windows run on their own
 * threads and may delete themselves, so their existence is checked through a BMessenger rather
 * than a kept pointer.
 */
#include "Windows.h"

#include "Protocol.h"

#include <interface/Button.h>
#include <interface/TextControl.h>
#include <interface/View.h>
#include <kernel/OS.h>

namespace player {

namespace {

constexpr char kOkButton[] = "qvxst:okbutton";
constexpr char kCancelButton[] = "qvxst:cancelbutton";
// How long a view may take to close its window after a button press.
constexpr bigtime_t kCloseTimeout = 5 * 1000 * 1000;

bool wait_until_gone(const BMessenger& window)
{
	bigtime_t deadline = system_time() + kCloseTimeout;
	while (window.IsValid()) {
		if (system_time() >= deadline)
			return false;
		snooze(2000);
	}
	return true;
}

} // namespace

LiveEncoderWindow::LiveEncoderWindow()
	: BWindow(BRect(100, 100, 420, 220), kLiveEncoderTitle, B_TITLED_WINDOW, B_NOT_RESIZABLE)
{
}

status_t LiveEncoder::Set(bool open, std::string* text)
{
	if (open) {
		if (!fWindow.IsValid()) {
			auto* window = new LiveEncoderWindow;
			fWindow = BMessenger(window);
			window->Show();
		}
		add_line(text, "live encoder open");
		return B_OK;
	}
	if (fWindow.IsValid()) {
		BMessage reply;
		// Passing a reply makes the send synchronous, so the window's answer is awaited before the
		// messenger is dropped.
		fWindow.SendMessage(B_QUIT_REQUESTED, &reply);
	}
	fWindow = BMessenger();
	add_line(text, "live encoder closed");
	return B_OK;
}

ConfigureOutcome run_configure_view(BView* view, const std::string& title,
	const std::vector<std::string>& values, bool cancel, std::string* why)
{
	BRect frame = view->Frame();
	auto* window = new BWindow(BRect(120, 120, 120 + frame.Width(), 120 + frame.Height()),
		title.c_str(), B_TITLED_WINDOW, B_NOT_RESIZABLE);
	window->AddChild(view);
	// Taken before Show, after which the window may close at any time.
	BMessenger windowMessenger(window);
	window->Show();

	if (!window->Lock()) {
		*why = "the configuration window went away";
		return ConfigureOutcome::kFailed;
	}
	bool typed = true;
	for (const std::string& value : values) {
		// Split at the first '=', so "title=a=b" types "a=b" into "title_tc".
		size_t equals = value.find('=');
		std::string name = value.substr(0, equals) + "_tc";
		auto* control = dynamic_cast<BTextControl*>(window->FindView(name.c_str()));
		if (control == nullptr) {
			*why = "the configuration view has no field \"" + value.substr(0, equals) + "\"";
			typed = false;
			break;
		}
		control->SetText(value.substr(equals + 1).c_str());
	}
	const char* buttonName = typed && !cancel ? kOkButton : kCancelButton;
	auto* button = dynamic_cast<BButton*>(window->FindView(buttonName));
	if (button == nullptr) {
		// After a missing field the earlier reason is kept, as it names the real cause.
		if (typed)
			*why = std::string("the configuration view has no button \"") + buttonName + "\"";
		window->Quit();
		return ConfigureOutcome::kFailed;
	}
	button->Invoke();
	// The window's thread needs the lock to handle the press; waiting with it held would run into
	// the timeout.
	window->Unlock();

	if (!wait_until_gone(windowMessenger)) {
		*why = "the configuration view did not close its window";
		// LockTarget fails if the window went after the last look, so the pointer is used only
		// while the window exists.
		if (windowMessenger.LockTarget())
			window->Quit();
		return ConfigureOutcome::kFailed;
	}
	if (!typed)
		return ConfigureOutcome::kFailed;
	return cancel ? ConfigureOutcome::kCancelled : ConfigureOutcome::kAccepted;
}

} // namespace player
