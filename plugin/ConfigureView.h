#pragma once

// ConfigureView: the panel in which the user edits the add-on's two
// settings, the maximum number of songs and the output file destination.
// It is built from the host's settings message and writes them back into
// that same message when Ok is pressed; Ok and Cancel both ask the window to
// quit. It never talks to the logger looper.
//
// Thread rule: runs on the thread of the window it is in (under its lock).
//
// Rules:
//  1. The settings message is the host's: it must outlive the view.
//  2. The child views belong to the view tree; the view owns only the file
//     panel, which it deletes.
//  3. After Ok the settings message holds exactly "maxsongs" (int32) then
//     "destination" (entry_ref); Cancel leaves it untouched.

#include <interface/View.h>

class BButton;
class BFilePanel;
class BTextControl;

// The view's messages: the browse, Ok and Cancel buttons.
constexpr uint32 kConfigureBrowse = 'brws';
constexpr uint32 kConfigureOk = 'cfok';
constexpr uint32 kConfigureCancel = 'cfcn';

class ConfigureView : public BView {
public:
	explicit ConfigureView(BMessage* settings);
	~ConfigureView() override;

	void MessageReceived(BMessage* message) override;
	void AttachedToWindow() override;

private:
	void _StoreSettings();
	void _QuitWindow();

	BMessage* settings;
	BTextControl* maxsongs_tc;
	BTextControl* destination_tc;
	BFilePanel* panel;
	BButton* ok_button;
	BButton* cancel_button;
	BButton* browse_button;
};
