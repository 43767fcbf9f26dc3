/*
 * Keeps a tree of views in which a parent owns its children, and ties that tree to a window.
 * AddChild() links the child first, then registers its subtree as handlers and runs the attach
 * hooks; RemoveChild() runs the detach hooks while the subtree is still registered, then undoes
 * both. Both take the window's lock when there is a window. Resizing a view passes the size change
 * down, and children adjust their frames by their resizing rules. Messages move the other way,
 * through next handlers that lead up to the window.
 */
#include <interface/View.h>

#include <interface/Window.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// Locks a view's window, when it has one, for the length of a tree change.
class WindowLock {
public:
	// A null window or a failed Lock() leaves fWindow null, so the destructor unlocks only what
	// was really locked.
	explicit WindowLock(BWindow* window)
		: fWindow(window && window->Lock() ? window : nullptr)
	{
	}
	~WindowLock()
	{
		if (fWindow != nullptr)
			fWindow->Unlock();
	}
	WindowLock(const WindowLock&) = delete;
	WindowLock& operator=(const WindowLock&) = delete;

private:
	BWindow* fWindow;
};

// Where one edge goes when the parent grows by `delta`, by the edge's rule:
// it keeps its distance to the far side, to the centre, or (any other rule)
// to the near side.
float follow(float edge, uint32 rule, uint32 farRule, float delta)
{
	// With delta 20, an edge at 50 moves to 70 under the far rule, to 60 under the centre rule,
	// and stays at 50 otherwise.
	if (rule == farRule)
		return edge + delta;
	if (rule == _VIEW_CENTER_)
		return edge + delta / 2;
	return edge;
}

bool is_child(const std::vector<BView*>& children, const BView* view)
{
	return std::find(children.begin(), children.end(), view) != children.end();
}

} // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	: BHandler(name),
	  fFrame(frame),
	  fResizingMode(resizingMode),
	  fFlags(flags)
{
}

BView::~BView()
{
	if (fWindow != nullptr || fParent != nullptr) {
		if (fParent != nullptr)
			fParent->RemoveChild(this);
		else {
			WindowLock lock(fWindow);
			_Detach();
		}
	}
	for (BView* child : fChildren) {
		// With no parent left, the child's destructor does not call RemoveChild(), which would
		// erase from fChildren during this loop.
		child->fParent = nullptr;
		delete child;
	}
}

void BView::AttachedToWindow()
{
}
void BView::AllAttached()
{
}
void BView::DetachedFromWindow()
{
}
void BView::AllDetached()
{
}
void BView::FrameMoved(BPoint)
{
}
void BView::FrameResized(float, float)
{
}

void BView::MessageReceived(BMessage* message)
{
	BHandler::MessageReceived(message);
}

void BView::AddChild(BView* child, BView* before)
{
	if (child == nullptr || child == this)
		return;
	assert(
		child->fParent == nullptr && child->fWindow == nullptr && "the view already has a parent");
	// Repeats the assertion's test for builds with NDEBUG, where the assertion is gone: a view
	// that already has a place stays there.
	if (child->fParent != nullptr || child->fWindow != nullptr)
		return;

	WindowLock lock(fWindow);
	// If before is not a child of this view, find() gives end() and the child is appended.
	auto at = std::find(fChildren.begin(), fChildren.end(), before);
	fChildren.insert(before != nullptr ? at : fChildren.end(), child);
	child->fParent = this;
	if (fWindow != nullptr) {
		// Children of the top view get the window as next handler, so messages skip the top view
		// on their way up.
		child->_Attach(fWindow, fIsTopView ? static_cast<BHandler*>(fWindow) : this);
		child->_CallAttached();
		child->_CallAllAttached();
	}
}

bool BView::RemoveChild(BView* child)
{
	if (child == nullptr || child->fParent != this)
		return false;

	WindowLock lock(fWindow);
	if (fWindow != nullptr) {
		// The hooks come before _Detach() so that Window() still works inside them.
		child->_CallDetached();
		child->_CallAllDetached();
		child->_Detach();
	}
	fChildren.erase(std::find(fChildren.begin(), fChildren.end(), child));
	child->fParent = nullptr;
	return true;
}

bool BView::RemoveSelf()
{
	return fParent != nullptr && fParent->RemoveChild(this);
}

int32 BView::CountChildren() const
{
	return static_cast<int32>(fChildren.size());
}

BView* BView::ChildAt(int32 index) const
{
	if (index < 0 || index >= CountChildren())
		return nullptr;
	return fChildren[index];
}

BView* BView::NextSibling() const
{
	if (fParent == nullptr)
		return nullptr;
	const auto& siblings = fParent->fChildren;
	auto at = std::find(siblings.begin(), siblings.end(), this);
	return at + 1 < siblings.end() ? *(at + 1) : nullptr;
}

BView* BView::PreviousSibling() const
{
	if (fParent == nullptr)
		return nullptr;
	const auto& siblings = fParent->fChildren;
	auto at = std::find(siblings.begin(), siblings.end(), this);
	return at != siblings.begin() ? *(at - 1) : nullptr;
}

BView* BView::Parent() const
{
	// The top view is internal to the window, so its children report no parent.
	return fParent != nullptr && !fParent->fIsTopView ? fParent : nullptr;
}

BView* BView::FindView(const char* name) const
{
	if (name == nullptr)
		return nullptr;
	if (Name() != nullptr && std::strcmp(Name(), name) == 0)
		return const_cast<BView*>(this);
	for (BView* child : fChildren) {
		if (BView* found = child->FindView(name))
			return found;
	}
	return nullptr;
}

void BView::MoveBy(float dx, float dy)
{
	if (dx == 0 && dy == 0)
		return;
	fFrame.OffsetBy(dx, dy);
	if (fFlags & B_FRAME_EVENTS)
		FrameMoved(fFrame.LeftTop());
}

void BView::MoveTo(BPoint where)
{
	MoveBy(where.x - fFrame.left, where.y - fFrame.top);
}

void BView::ResizeBy(float dw, float dh)
{
	if (dw == 0 && dh == 0)
		return;
	fFrame.right += dw;
	fFrame.bottom += dh;
	// The children go first, so when FrameResized() runs for this view they already have their new
	// frames.
	for (BView* child : fChildren)
		child->_ParentResized(dw, dh);
	if (fFlags & B_FRAME_EVENTS)
		FrameResized(fFrame.Width(), fFrame.Height());
}

void BView::ResizeTo(float width, float height)
{
	ResizeBy(width - fFrame.Width(), height - fFrame.Height());
}

void BView::_ParentResized(float dw, float dh)
{
	const uint32 leftRule = (fResizingMode >> 12) & 0xf;
	const uint32 topRule = (fResizingMode >> 8) & 0xf;
	const uint32 rightRule = (fResizingMode >> 4) & 0xf;
	const uint32 bottomRule = fResizingMode & 0xf;

	// If both the left and right edges follow the far side, the view moves at constant width; if
	// only the right one does, it stretches: 10 to 50 becomes 10 to 70 for a dw of 20.
	BRect frame(follow(fFrame.left, leftRule, _VIEW_RIGHT_, dw),
		follow(fFrame.top, topRule, _VIEW_BOTTOM_, dh),
		follow(fFrame.right, rightRule, _VIEW_RIGHT_, dw),
		follow(fFrame.bottom, bottomRule, _VIEW_BOTTOM_, dh));
	MoveTo(frame.LeftTop());
	ResizeTo(frame.Width(), frame.Height());
}

void BView::Show()
{
	// Hide() calls are counted and need as many Show() calls. Stopping at zero keeps a surplus
	// Show() from cancelling a later Hide().
	if (fHideLevel > 0)
		fHideLevel--;
}

void BView::Hide()
{
	fHideLevel++;
}

bool BView::IsHidden() const
{
	for (const BView* view = this; view != nullptr; view = view->fParent) {
		if (view->fHideLevel > 0)
			return true;
	}
	return false;
}

void BView::_Attach(BWindow* window, BHandler* nextHandler)
{
	fWindow = window;
	window->AddHandler(this);
	SetNextHandler(nextHandler);
	for (BView* child : fChildren)
		child->_Attach(window, this);
}

void BView::_Detach()
{
	for (BView* child : fChildren)
		child->_Detach();
	// fWindow is cleared last because the handler is removed through it.
	if (fWindow != nullptr)
		fWindow->RemoveHandler(this);
	SetNextHandler(nullptr);
	fWindow = nullptr;
}

// The hooks may add or remove children: each walk goes over the children of
// the moment, skipping those that left meanwhile (a child added by a hook was
// already told by AddChild).
void BView::_CallAttached()
{
	std::vector<BView*> children = fChildren;
	AttachedToWindow();
	for (BView* child : children) {
		if (is_child(fChildren, child))
			child->_CallAttached();
	}
}

void BView::_CallAllAttached()
{
	std::vector<BView*> children = fChildren;
	for (BView* child : children) {
		if (is_child(fChildren, child))
			child->_CallAllAttached();
	}
	// Runs after the children's calls, unlike AttachedToWindow(), so a view hears this once its
	// subtree has been told.
	AllAttached();
}

void BView::_CallDetached()
{
	std::vector<BView*> children = fChildren;
	DetachedFromWindow();
	for (BView* child : children) {
		if (is_child(fChildren, child))
			child->_CallDetached();
	}
}

void BView::_CallAllDetached()
{
	std::vector<BView*> children = fChildren;
	for (BView* child : children) {
		if (is_child(fChildren, child))
			child->_CallAllDetached();
	}
	AllDetached();
}
