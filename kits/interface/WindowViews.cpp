/*
 * Gives a window its views, kept under one internal top view that AddChild() creates on demand.
 * BWindow's calls go through to that top view, and queries on a window without views answer zero
 * or null instead of creating it. The default button is recorded here too, with a matching flag in
 * the buttons themselves.
 */
#include <private/interface/WindowViews.h>

#include <interface/Button.h>
#include <interface/Window.h>
#include <support/Autolock.h>

namespace BPrivate {

void WindowViewsDeleter::operator()(WindowViews* views) const
{
	delete views;
}

WindowViews::WindowViews(BWindow* window)
	: fWindow(window),
	  fTopView(new BView(window->Bounds(), nullptr, B_FOLLOW_ALL, 0))
{
	MakeTopView(fTopView, window);
}

WindowViews::~WindowViews()
{
	// Tell the views while they and the window are whole, then delete them
	// (their handler registrations go with the detaching).
	fWindow->Lock();
	for (int32 i = 0; BView* child = fTopView->ChildAt(i); i++) {
		child->_CallDetached();
		child->_CallAllDetached();
	}
	fTopView->_Detach();
	fWindow->Unlock();
	fDefaultButton = nullptr;
	// Detached above, the top view has no window or parent left, so its destructor goes straight
	// to deleting the children.
	delete fTopView;
}

void WindowViews::SetDefaultButton(BButton* button)
{
	// A button in another window, or in none, is turned down and the current default stays.
	if (button != nullptr && button->Window() != fWindow)
		return;
	if (button == fDefaultButton)
		return;
	BButton* previous = fDefaultButton;
	// Changing from A to B clears A's flag and sets B's; passing null only clears A's.
	fDefaultButton = button;
	if (previous != nullptr)
		previous->fIsDefault = false;
	if (button != nullptr)
		button->fIsDefault = true;
}

void WindowViews::MakeTopView(BView* view, BWindow* window)
{
	view->fIsTopView = true;
	view->_Attach(window, window);
}

} // namespace BPrivate

// The view half of BWindow.

BPrivate::WindowViews* BWindow::_Views()
{
	if (!fViews)
		fViews.reset(new BPrivate::WindowViews(this));
	return fViews.get();
}

void BWindow::AddChild(BView* child, BView* before)
{
	BAutolock lock(this);
	_Views()->TopView()->AddChild(child, before);
}

bool BWindow::RemoveChild(BView* child)
{
	BAutolock lock(this);
	return fViews && fViews->TopView()->RemoveChild(child);
}

int32 BWindow::CountChildren() const
{
	return fViews ? fViews->TopView()->CountChildren() : 0;
}

BView* BWindow::ChildAt(int32 index) const
{
	return fViews ? fViews->TopView()->ChildAt(index) : nullptr;
}

BView* BWindow::FindView(const char* name) const
{
	if (!fViews || name == nullptr)
		return nullptr;
	// Searching from the children down keeps the top view itself out of the results.
	for (int32 i = 0; BView* child = fViews->TopView()->ChildAt(i); i++) {
		if (BView* found = child->FindView(name))
			return found;
	}
	return nullptr;
}

void BWindow::SetDefaultButton(BButton* button)
{
	// A window without views has no button to make default.
	if (fViews)
		fViews->SetDefaultButton(button);
}

BButton* BWindow::DefaultButton() const
{
	return fViews ? fViews->DefaultButton() : nullptr;
}
