#pragma once

// BStringView: a line of fixed text.
//
// Thread rule: as BView.

#include <interface/View.h>

#include <string>

class BStringView : public BView {
public:
	BStringView(BRect frame, const char* name, const char* text,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);
	~BStringView() override;

	// Null when the view has no text.
	const char* Text() const { return fHasText ? fText.c_str() : nullptr; }
	void SetText(const char* text);

	void SetAlignment(alignment flag) { fAlignment = flag; }
	alignment Alignment() const { return fAlignment; }

private:
	std::string fText;
	bool fHasText = false;
	alignment fAlignment = B_ALIGN_LEFT;
};
