#pragma once

// BTextControl: a label and a one-line text field. The divider is the
// x coordinate, in the control's bounds, where the label ends and the field
// begins.
//
// Thread rule: as BView.

#include <interface/Control.h>

#include <string>

class BTextControl : public BControl {
public:
	BTextControl(BRect frame, const char* name, const char* label, const char* initialText,
		BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
		uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
	~BTextControl() override;

	// Never null; null sets the empty text.
	const char* Text() const { return fText.c_str(); }
	virtual void SetText(const char* text);

	float Divider() const { return fDivider; }
	virtual void SetDivider(float position) { fDivider = position; }

	void SetAlignment(alignment forLabel, alignment forText);
	void GetAlignment(alignment* forLabel, alignment* forText) const;

	// The message sent when the user edits the text (owned; null: none).
	// SetText, the program's own change, sends nothing.
	virtual void SetModificationMessage(BMessage* message);
	BMessage* ModificationMessage() const { return fModificationMessage; }

private:
	std::string fText;
	float fDivider;
	alignment fLabelAlignment = B_ALIGN_LEFT;
	alignment fTextAlignment = B_ALIGN_LEFT;
	BMessage* fModificationMessage = nullptr;
};
