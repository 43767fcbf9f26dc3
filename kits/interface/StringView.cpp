/*
 * Keeps a view's text as a string plus a flag, so that null text stays distinct from empty text.
 */
#include <interface/StringView.h>

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
	uint32 flags)
	: BView(frame, name, resizingMode, flags)
{
	SetText(text);
}

BStringView::~BStringView() = default;

void BStringView::SetText(const char* text)
{
	fHasText = text != nullptr;
	fText = text != nullptr ? text : "";
}
