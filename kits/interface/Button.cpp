/*
 * Keeps a button's wish to be the default in fIsDefault and hands it to the window on attaching;
 * while attached, the window's record decides and updates the flag.
 */
#include <interface/Button.h>

#include <interface/Window.h>

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BControl(frame, name, label, message, resizingMode, flags)
{
}

BButton::~BButton() = default;

void BButton::AttachedToWindow()
{
	BControl::AttachedToWindow();
	if (fIsDefault)
		Window()->SetDefaultButton(this);
}

void BButton::DetachedFromWindow()
{
	if (Window()->DefaultButton() == this) {
		// Clearing the window's default also clears fIsDefault on this button, so the flag has to
		// be set again afterwards.
		Window()->SetDefaultButton(nullptr);
		// Leaving the window does not change what the button was made.
		fIsDefault = true;
	}
	BControl::DetachedFromWindow();
}

void BButton::MakeDefault(bool flag)
{
	if (Window() == nullptr) {
		fIsDefault = flag;
		return;
	}
	if (flag)
		Window()->SetDefaultButton(this);
	else if (Window()->DefaultButton() == this)
		Window()->SetDefaultButton(nullptr);
	else
		fIsDefault = false;
}
