/*
 * Shows the song limit and the output file from a settings message and writes them back to that
 * same message on Ok. The message belongs to the caller, must outlive the view and may be null, in
 * which case defaults are shown and Ok only closes the window. Buttons and the file panel report
 * to the view by message, which works only after AttachedToWindow has aimed them at it. A path
 * picked in the panel only changes the text field, so Cancel leaves the settings untouched.
 */
#include "ConfigureView.h"

#include <app/AppDefs.h>
#include <interface/Button.h>
#include <interface/StringView.h>
#include <interface/TextControl.h>
#include <interface/Window.h>
#include <storage/Entry.h>
#include <storage/FilePanel.h>
#include <storage/Path.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "STLooper.h"

namespace {

constexpr uint32 kChildMode = B_FOLLOW_LEFT | B_FOLLOW_TOP;
constexpr uint32 kControlFlags = B_WILL_DRAW | B_NAVIGABLE;

// The text as strtol reads it in base 10, held to the int32 range.
int32 bound_from_text(const char* text)
{
	// Text without a leading number gives 0, "25 songs" gives 25 and "3000000000" gives
	// 2147483647.
	long value = std::strtol(text, nullptr, 10);
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32>(value);
}

} // namespace

ConfigureView::ConfigureView(BMessage* settings)
	: BView(BRect(0, 0, 244, 147), "config_background", kChildMode, B_WILL_DRAW),
	  settings(settings)
{
	// The view has no looper yet, so this messenger is empty; AttachedToWindow
	// aims the panel again.
	BMessenger self(this);
	// No message is given, so a choice arrives as B_REFS_RECEIVED. The panel hides rather than
	// quits when done, which lets Browse show the same one again.
	panel = new BFilePanel(B_OPEN_PANEL, &self, nullptr, B_FILE_NODE | B_DIRECTORY_NODE, false,
		nullptr, nullptr, false, true);

	SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));

	maxsongs_tc = new BTextControl(BRect(8, 9, 184, 28), "maxsongs_tc",
		"Maximum number of songs: ", nullptr, nullptr, kChildMode, kControlFlags);
	destination_tc = new BTextControl(BRect(8, 66, 238, 85), "destination_tc", nullptr, nullptr,
		nullptr, kChildMode, kControlFlags);
	maxsongs_tc->SetDivider(150);

	entry_ref destination;
	int32 maxSongs = kDefaultMaxSongs;
	if (settings == nullptr || settings->FindRef("destination", &destination) != B_OK)
		get_ref_for_path(kDefaultDestination, &destination);
	if (settings == nullptr || settings->FindInt32("maxsongs", &maxSongs) != B_OK)
		maxSongs = kDefaultMaxSongs;

	maxsongs_tc->SetText(std::to_string(maxSongs).c_str());
	BPath path(&destination);
	if (path.InitCheck() == B_OK)
		destination_tc->SetText(path.Path());

	AddChild(maxsongs_tc);
	AddChild(destination_tc);
	AddChild(new BStringView(BRect(10, 48, 151, 61), "destlabel", "Output file destination",
		kChildMode, B_WILL_DRAW));
	browse_button = new BButton(BRect(161, 40, 184, 55), "qvxst:browsebutton", "...",
		new BMessage(kConfigureBrowse), kChildMode, kControlFlags);
	AddChild(browse_button);
	ok_button = new BButton(BRect(197, 97, 238, 119), "qvxst:okbutton", "Ok",
		new BMessage(kConfigureOk), kChildMode, kControlFlags);
	ok_button->MakeDefault(true);
	AddChild(ok_button);
	cancel_button = new BButton(BRect(134, 98, 174, 118), "qvxst:cancelbutton", "Cancel",
		new BMessage(kConfigureCancel), kChildMode, kControlFlags);
	AddChild(cancel_button);
}

ConfigureView::~ConfigureView()
{
	delete panel;
}

void ConfigureView::AttachedToWindow()
{
	// A button reports to its window unless told otherwise, and the messages are handled in this
	// view.
	BMessenger self(this);
	panel->SetTarget(self);
	ok_button->SetTarget(self);
	cancel_button->SetTarget(self);
	browse_button->SetTarget(self);
	BView::AttachedToWindow();
}

void ConfigureView::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case B_REFS_RECEIVED: {
			entry_ref ref;
			if (message->FindRef("refs", &ref) != B_OK)
				break;
			// Links are not followed here or when storing, so a chosen link stays the destination
			// itself.
			BEntry entry(&ref, false);
			BPath path;
			if (entry.InitCheck() == B_OK && entry.GetPath(&path) == B_OK)
				destination_tc->SetText(path.Path());
			break;
		}
		case kConfigureBrowse:
			panel->Show();
			break;
		case kConfigureOk:
			_StoreSettings();
			_QuitWindow();
			break;
		case kConfigureCancel:
			_QuitWindow();
			break;
		default:
			BView::MessageReceived(message);
			break;
	}
}

void ConfigureView::_StoreSettings()
{
	if (settings == nullptr)
		return;
	// AddInt32 and AddRef append to a field that exists, and a later Find would still return the
	// old first value. Emptying the message also drops any other fields in it.
	settings->MakeEmpty();
	settings->AddInt32("maxsongs", bound_from_text(maxsongs_tc->Text()));

	entry_ref destination;
	BEntry entry(destination_tc->Text(), false);
	// The file itself need not exist, but its directory must. Otherwise an empty ref is stored in
	// place of the path.
	if (entry.InitCheck() != B_OK || entry.GetRef(&destination) != B_OK)
		destination = entry_ref();
	settings->AddRef("destination", &destination);
}

void ConfigureView::_QuitWindow()
{
	// The request is posted, so the window handles it after this message is finished and the view
	// is not deleted while its own code runs.
	if (Window() != nullptr)
		Window()->PostMessage(B_QUIT_REQUESTED);
}
