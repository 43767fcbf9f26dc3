#pragma once

// The view side of a BWindow: the hidden top view that holds the views added
// to the window, and the window's default button.
//
// Thread rule: used with the window locked (or before it is shown).

#include <interface/View.h>

class BButton;
class BWindow;

namespace BPrivate {

class WindowViews {
public:
	explicit WindowViews(BWindow* window);
	// Detaches every view (rule 3 of View.h) and deletes them.
	~WindowViews();
	WindowViews(const WindowViews&) = delete;
	WindowViews& operator=(const WindowViews&) = delete;

	BView* TopView() const { return fTopView; }

	BButton* DefaultButton() const { return fDefaultButton; }
	void SetDefaultButton(BButton* button);

	// For BView: turns a view into the top view of `window`.
	static void MakeTopView(BView* view, BWindow* window);

private:
	BWindow* fWindow;
	BView* fTopView;
	BButton* fDefaultButton = nullptr;
};

} // namespace BPrivate
