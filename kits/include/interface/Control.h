#pragma once

// BControl: a view that the user operates, with a label and a value; when
// operated it invokes its message.
//
// Thread rule: as BView.
//
// Rules:
//  1. Invoke sends a copy of the message with "when" (int64, system_time at
//     the call) and "source" (pointer, this control) added.
//  2. A control whose target was never made valid is aimed at its window
//     when it is attached to one, as the platform does.

#include <interface/Invoker.h>
#include <interface/View.h>

#include <string>

class BControl : public BView, public BInvoker {
public:
	BControl(BRect frame, const char* name, const char* label, BMessage* message,
		uint32 resizingMode, uint32 flags);
	~BControl() override;

	void AttachedToWindow() override;

	// Null when the control has no label.
	const char* Label() const { return fHasLabel ? fLabel.c_str() : nullptr; }
	virtual void SetLabel(const char* label);

	int32 Value() const { return fValue; }
	virtual void SetValue(int32 value) { fValue = value; }

	bool IsEnabled() const { return fEnabled; }
	virtual void SetEnabled(bool enabled) { fEnabled = enabled; }

	// Rule 1. A disabled control is not invoked (B_NOT_ALLOWED).
	status_t Invoke(BMessage* message = nullptr) override;

private:
	std::string fLabel;
	bool fHasLabel = false;
	int32 fValue = B_CONTROL_OFF;
	bool fEnabled = true;
};
