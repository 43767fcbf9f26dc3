#pragma once

// BView: a rectangle in a window's view tree (headless: nothing is drawn).
// A view is a BHandler; while it is in a window it is one of the window's
// handlers, and its next handler is its parent (the window for the views
// added to the window itself).
//
// Thread rule: a view in a window is used by a thread that holds the
// window's lock (the window's thread holds it while it dispatches); a view
// that is in no window by one thread at a time.
//
// Lifecycle rules:
//  1. A view has at most one parent. AddChild gives the child to the parent
//     (adding a view that already has a parent is a bug and asserts);
//     RemoveChild gives it back to the caller.
//  2. A parent owns its children: deleting a view deletes its children, and
//     a window deletes the views it holds when it is deleted.
//  3. When a view joins a window (it, or an ancestor, is added to a view that
//     is in a window), AttachedToWindow is called for every view of the
//     subtree, parent before children, and then AllAttached, children before
//     parent. Leaving a window calls DetachedFromWindow (parent first) and
//     then AllDetached (children first). Window() is valid in all four.
//  4. Remove a view (RemoveSelf) before deleting it if it is to hear its own
//     DetachedFromWindow: a view deleted while still in a window is removed
//     by the base destructor, when the subclass's hooks are already gone.
//  5. Adding or removing views of a window locks the window (recursively), so
//     it may be done from any thread before the window is shown.

#include <app/Handler.h>
#include <interface/InterfaceDefs.h>
#include <interface/Point.h>
#include <interface/Rect.h>

#include <vector>

class BWindow;

namespace BPrivate {
class WindowViews;
}

class BView : public BHandler {
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	~BView() override;

	// Hooks (rule 3) and frame notifications (with B_FRAME_EVENTS).
	virtual void AttachedToWindow();
	virtual void AllAttached();
	virtual void DetachedFromWindow();
	virtual void AllDetached();
	virtual void FrameMoved(BPoint newPosition);
	virtual void FrameResized(float newWidth, float newHeight);

	void MessageReceived(BMessage* message) override;

	// The tree. `before` names the sibling the child goes in front of (null:
	// at the end); a `before` that is not a child of this view appends.
	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	bool RemoveSelf();
	int32 CountChildren() const;
	BView* ChildAt(int32 index) const;
	BView* NextSibling() const;
	BView* PreviousSibling() const;
	// Null for a view in no parent and for the views added to a window itself.
	BView* Parent() const;
	BWindow* Window() const { return fWindow; }
	// This view or the first view below it (depth first, in child order)
	// with that name; null when there is none.
	BView* FindView(const char* name) const;

	// Geometry. The frame is in the parent's coordinates; the bounds are the
	// same rectangle in the view's own (its left top is 0, 0). Resizing moves
	// the children's edges as their resizing modes say.
	BRect Frame() const { return fFrame; }
	BRect Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }
	void MoveBy(float dx, float dy);
	void MoveTo(BPoint where);
	void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
	void ResizeBy(float dw, float dh);
	void ResizeTo(float width, float height);

	uint32 ResizingMode() const { return fResizingMode; }
	void SetResizingMode(uint32 mode) { fResizingMode = mode; }
	uint32 Flags() const { return fFlags; }
	virtual void SetFlags(uint32 flags) { fFlags = flags; }

	virtual void SetViewColor(rgb_color color) { fViewColor = color; }
	void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255)
	{
		SetViewColor(rgb_color{red, green, blue, alpha});
	}
	rgb_color ViewColor() const { return fViewColor; }

	// Hiding nests: each Hide needs one Show. A view is hidden when it or
	// one of its ancestors is.
	virtual void Show();
	virtual void Hide();
	bool IsHidden() const;

private:
	friend class BPrivate::WindowViews;

	void _Attach(BWindow* window, BHandler* nextHandler);
	void _Detach();
	void _CallAttached();
	void _CallAllAttached();
	void _CallDetached();
	void _CallAllDetached();
	void _ParentResized(float dw, float dh);

	BRect fFrame;
	uint32 fResizingMode;
	uint32 fFlags;
	rgb_color fViewColor{255, 255, 255, 255};
	int32 fHideLevel = 0;
	BView* fParent = nullptr;
	BWindow* fWindow = nullptr;
	bool fIsTopView = false;
	std::vector<BView*> fChildren;
};
