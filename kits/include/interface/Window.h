#pragma once

// BWindow: a looper with a title (headless: nothing is drawn). Windows are
// counted by the application and answer the "Title" scripting.
//
// Thread rule: as BLooper; the title is changed and read under the window's
// lock.
//
// Lifecycle rules:
//  1. Create a window with new. The first Show() starts its thread; a window
//     that was never shown has no thread.
//  2. Quit() ends and deletes it, as a looper's Quit does; never delete a
//     window that was shown.
//  3. A window is in the application's window list from its construction to
//     its destruction.
//  4. The window owns the views added to it (interface/View.h) and deletes
//     them when it is deleted, after its own destructor's body. Views are
//     added and removed with the window locked, or before it is shown.

#include <app/Looper.h>
#include <interface/Rect.h>

#include <memory>
#include <string>

class BButton;
class BView;

namespace BPrivate {
class WindowViews;
struct WindowViewsDeleter {
	void operator()(WindowViews* views) const;
};
} // namespace BPrivate

enum window_type {
	B_UNTYPED_WINDOW = 0,
	B_TITLED_WINDOW = 1,
	B_MODAL_WINDOW = 3,
	B_DOCUMENT_WINDOW = 11,
	B_BORDERED_WINDOW = 20,
	B_FLOATING_WINDOW = 21,
};

enum {
	B_NOT_MOVABLE = 0x00000001,
	B_NOT_CLOSABLE = 0x00000020,
	B_NOT_ZOOMABLE = 0x00000040,
	B_NOT_MINIMIZABLE = 0x00004000,
	B_NOT_RESIZABLE = 0x00000002,
	B_AVOID_FOCUS = 0x00002000,
	B_ASYNCHRONOUS_CONTROLS = 0x00080000,
	B_QUIT_ON_WINDOW_CLOSE = 0x00100000,
};

constexpr uint32 B_CURRENT_WORKSPACE = 0;

class BWindow : public BLooper {
public:
	BWindow(BRect frame, const char* title, window_type type, uint32 flags,
		uint32 workspace = B_CURRENT_WORKSPACE);
	~BWindow() override;

	virtual void Show();
	virtual void Hide();
	bool IsHidden() const;

	void Quit() override;
	bool QuitRequested() override;

	void SetTitle(const char* title);
	const char* Title() const { return fTitle.c_str(); }

	BRect Frame() const { return fFrame; }
	BRect Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }
	window_type Type() const { return fType; }
	uint32 Flags() const { return fFlags; }

	// Scripting: B_GET_PROPERTY and B_SET_PROPERTY "Title" (string "data").
	void MessageReceived(BMessage* message) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override;
	status_t GetSupportedSuites(BMessage* data) override;

	// The views of the window (rule 4). Those added here report no parent.
	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	int32 CountChildren() const;
	BView* ChildAt(int32 index) const;
	// The first view of the window's tree with that name, depth first.
	BView* FindView(const char* name) const;
	// The button that Enter presses; null for none (see interface/Button.h).
	void SetDefaultButton(BButton* button);
	BButton* DefaultButton() const;

private:
	friend class BPrivate::WindowViews;

	BPrivate::WindowViews* _Views();

	std::unique_ptr<BPrivate::WindowViews, BPrivate::WindowViewsDeleter> fViews;
	std::string fTitle;
	BRect fFrame;
	window_type fType;
	uint32 fFlags;
	int32 fShowLevel = 1;
};
