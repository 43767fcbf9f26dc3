#pragma once

// BButton: a push button. Invoke is what a click does.
//
// Thread rule: as BView.
//
// Rules:
//  1. A window has at most one default button (the one that Enter presses).
//     MakeDefault(true) on a button in a window makes it the window's
//     default button, and the previous one stops being default.
//  2. A button made default before it is in a window becomes its window's
//     default button when it is attached; a default button that leaves its
//     window stops being the window's default (it stays marked default).

#include <interface/Control.h>

class BButton : public BControl {
public:
	BButton(BRect frame, const char* name, const char* label, BMessage* message,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
		uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
	~BButton() override;

	void AttachedToWindow() override;
	void DetachedFromWindow() override;

	virtual void MakeDefault(bool flag);
	bool IsDefault() const { return fIsDefault; }

private:
	friend class BPrivate::WindowViews;

	bool fIsDefault = false;
};
