/*
 * Combines a view with an invoker: attaching supplies the window as target when none is valid, and
 * invoking sends a stamped copy of the message.
 */
#include <interface/Control.h>

#include <interface/Window.h>
#include <kernel/OS.h>

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BView(frame, name, resizingMode, flags),
	  BInvoker(message, nullptr, nullptr)
{
	SetLabel(label);
}

BControl::~BControl() = default;

void BControl::AttachedToWindow()
{
	if (!Messenger().IsValid())
		SetTarget(Window());
	BView::AttachedToWindow();
}

void BControl::SetLabel(const char* label)
{
	fHasLabel = label != nullptr;
	fLabel = label != nullptr ? label : "";
}

status_t BControl::Invoke(BMessage* message)
{
	if (!fEnabled)
		return B_NOT_ALLOWED;
	if (message == nullptr)
		message = Message();
	if (message == nullptr)
		return B_BAD_VALUE;

	// The stamps go into a copy, so repeated calls do not pile up "when" and "source" fields in
	// the control's own message.
	BMessage copy(*message);
	copy.AddInt64("when", system_time());
	copy.AddPointer("source", this);
	return BInvoker::Invoke(&copy);
}
