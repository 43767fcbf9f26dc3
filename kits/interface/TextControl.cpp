#include <interface/TextControl.h>

#include <cstring>

namespace {

// Nothing is drawn, so there is no font to measure the label with: the
// default divider allows a typical 7 pixels per character and a gap of 5.
float default_divider(const char* label)
{
	if (label == nullptr || label[0] == '\0')
		return 0;
	return 7.0f * static_cast<float>(std::strlen(label)) + 5.0f;
}

} // namespace

BTextControl::BTextControl(BRect frame, const char* name, const char* label,
	const char* initialText, BMessage* message, uint32 resizingMode, uint32 flags)
	: BControl(frame, name, label, message, resizingMode, flags),
	  fText(initialText != nullptr ? initialText : ""),
	  fDivider(default_divider(label))
{
}

BTextControl::~BTextControl()
{
	delete fModificationMessage;
}

void BTextControl::SetText(const char* text)
{
	fText = text != nullptr ? text : "";
}

void BTextControl::SetAlignment(alignment forLabel, alignment forText)
{
	fLabelAlignment = forLabel;
	fTextAlignment = forText;
}

void BTextControl::GetAlignment(alignment* forLabel, alignment* forText) const
{
	if (forLabel != nullptr)
		*forLabel = fLabelAlignment;
	if (forText != nullptr)
		*forText = fTextAlignment;
}

void BTextControl::SetModificationMessage(BMessage* message)
{
	if (message == fModificationMessage)
		return;
	delete fModificationMessage;
	fModificationMessage = message;
}
