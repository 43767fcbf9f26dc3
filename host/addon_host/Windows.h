#pragma once

// The player's windows: the "Live Encoder" window and the window that holds
// an add-on's configuration view while values are typed into it.
//
// Thread rule: made and driven from the application's thread; each window
// runs on its own thread once shown.

#include <app/Messenger.h>
#include <interface/Window.h>

#include <string>
#include <vector>

class BView;

namespace player {

inline constexpr char kLiveEncoderTitle[] = "Live Encoder";

class LiveEncoderWindow : public BWindow {
public:
	LiveEncoderWindow();
};

// The one "Live Encoder" window, opened and closed on request.
class LiveEncoder {
public:
	// B_OK; appends what to tell to `text`.
	status_t Set(bool open, std::string* text);
	bool IsOpen() const { return fWindow.IsValid(); }

private:
	BMessenger fWindow;
};

// What configuring an add-on's view came to.
enum class ConfigureOutcome {
	kAccepted, // Ok was pressed
	kCancelled, // Cancel was pressed
	kFailed, // see the reason
};

// Puts `view` (the add-on's, given to the window) into a new window titled
// `title`, types each "name=text" of `values` into the text control named
// "<name>_tc", and presses the view's Ok button ("qvxst:okbutton"), or its
// Cancel button ("qvxst:cancelbutton") when `cancel`. Waits, bounded, until
// the view has closed its window, so the settings message it edits may go
// afterwards. A field that is missing presses Cancel and fails.
ConfigureOutcome run_configure_view(BView* view, const std::string& title,
	const std::vector<std::string>& values, bool cancel, std::string* why);

} // namespace player
