// The headless view tree: structure, ownership, window attachment, resizing.

#include <interface/View.h>
#include <interface/Window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Records the hooks it hears into a shared log, and its own deletion.
class RecordingView : public BView {
public:
	// The log is borrowed, not copied, so it must outlive the view: even the destructor writes to
	// it.
	RecordingView(const char* name, std::vector<std::string>* log, BRect frame = BRect(0, 0, 9, 9),
		uint32 mode = B_FOLLOW_LEFT | B_FOLLOW_TOP)
		: BView(frame, name, mode, B_WILL_DRAW),
		  fLog(log)
	{
	}
	// Name() still works here because the BView part is destroyed only after this body has run.
	~RecordingView() override { fLog->push_back(std::string("deleted ") + Name()); }

	void AttachedToWindow() override { _Note("attached"); }
	void AllAttached() override { _Note("all-attached"); }
	void DetachedFromWindow() override { _Note("detached"); }
	void AllDetached() override { _Note("all-detached"); }

private:
	// Appends one entry per hook call. The suffix makes the exact log comparisons below fail when
	// a hook runs without a window, so the detach hooks must also run while the view still belongs
	// to it.
	void _Note(const char* what)
	{
		// Every hook sees the window and is one of its handlers.
		bool inWindow = Window() != nullptr && Looper() == Window();
		fLog->push_back(std::string(what) + " " + Name() + (inWindow ? "" : " (no window)"));
	}

	// Not owned. The tests declare the log before the views, so it is still there when they are
	// deleted.
	std::vector<std::string>* fLog;
};

// A window that is never shown; deleting it is allowed.
BWindow* new_window()
{
	// BRect edges are inclusive, so 0 to 199 and 0 to 99 make a window of 200 by 100 pixels.
	return new BWindow(BRect(0, 0, 199, 99), "views", B_TITLED_WINDOW, 0);
}

// Builds a tree outside a window and checks order, lookup by index and name, and who owns a view
// after its removal.
TEST(ViewTree, ChildrenKeepOrderAndAreFoundByName)
{
	std::vector<std::string> log;
	auto* root = new RecordingView("root", &log);
	auto* a = new RecordingView("a", &log);
	auto* c = new RecordingView("c", &log);
	auto* b = new RecordingView("b", &log);
	auto* deep = new RecordingView("deep", &log);
	root->AddChild(a);
	root->AddChild(c);
	// The second argument is the sibling to insert in front of, so the order becomes a, b, c
	// although c was added before b.
	root->AddChild(b, c); // in front of c
	b->AddChild(deep);

	ASSERT_EQ(root->CountChildren(), 3);
	EXPECT_EQ(root->ChildAt(0), a);
	EXPECT_EQ(root->ChildAt(1), b);
	EXPECT_EQ(root->ChildAt(2), c);
	// An index past the end or below zero gives null rather than an error.
	EXPECT_EQ(root->ChildAt(3), nullptr);
	EXPECT_EQ(root->ChildAt(-1), nullptr);
	EXPECT_EQ(a->NextSibling(), b);
	EXPECT_EQ(c->PreviousSibling(), b);
	EXPECT_EQ(c->NextSibling(), nullptr);
	EXPECT_EQ(deep->Parent(), b);
	EXPECT_EQ(root->Parent(), nullptr);

	EXPECT_EQ(root->FindView("deep"), deep);
	EXPECT_EQ(root->FindView("root"), root);
	// The search covers the view itself and what is below it; a is a sibling of b and so is not
	// found from there.
	EXPECT_EQ(b->FindView("a"), nullptr);
	EXPECT_EQ(root->FindView("none"), nullptr);
	EXPECT_EQ(root->FindView(nullptr), nullptr);

	// b is a child of root, not of a, so the call is refused and b stays where it was.
	EXPECT_FALSE(a->RemoveChild(b));
	EXPECT_TRUE(root->RemoveChild(a));
	EXPECT_EQ(a->Parent(), nullptr);
	EXPECT_EQ(root->CountChildren(), 2);

	log.clear();
	delete root; // takes b, deep and c with it; a is the caller's again
	// The four entries are root, b, deep and c.
	EXPECT_EQ(log.size(), 4u);
	EXPECT_NE(std::find(log.begin(), log.end(), "deleted deep"), log.end());
	EXPECT_EQ(std::find(log.begin(), log.end(), "deleted a"), log.end());
	delete a;
}

TEST(ViewTree, HooksRunParentFirstThenAllAttachedChildrenFirst)
{
	std::vector<std::string> log;
	BWindow* window = new_window();
	auto* parent = new RecordingView("parent", &log);
	auto* child = new RecordingView("child", &log);
	auto* grandchild = new RecordingView("grandchild", &log);
	// The three views are joined before they meet a window, so a single AddChild() on the window
	// has to attach the whole subtree.
	child->AddChild(grandchild);
	parent->AddChild(child);
	EXPECT_TRUE(log.empty()) << "no window yet, no hooks";

	window->AddChild(parent);
	EXPECT_EQ(log,
		(std::vector<std::string>{"attached parent", "attached child", "attached grandchild",
			"all-attached grandchild", "all-attached child", "all-attached parent"}));
	EXPECT_EQ(parent->Window(), window);
	EXPECT_EQ(grandchild->Window(), window);
	EXPECT_EQ(parent->Parent(), nullptr) << "views of the window itself report no parent";
	EXPECT_EQ(window->CountChildren(), 1);
	EXPECT_EQ(window->ChildAt(0), parent);
	EXPECT_EQ(window->FindView("grandchild"), grandchild);
	EXPECT_EQ(window->FindView("nothing"), nullptr);
	// A message for a view is passed up to its parent when the view does not
	// handle it: the parent is its next handler, the window the top's.
	EXPECT_EQ(grandchild->NextHandler(), child);
	EXPECT_EQ(parent->NextHandler(), window);

	// A view added below a view already in the window is attached at once.
	log.clear();
	auto* late = new RecordingView("late", &log);
	child->AddChild(late);
	EXPECT_EQ(log, (std::vector<std::string>{"attached late", "all-attached late"}));

	log.clear();
	// Detaching uses the same two passes as attaching: the first goes from the parent down, the
	// second reports children before their parent. Siblings keep their order, grandchild before
	// late, in both.
	EXPECT_TRUE(parent->RemoveChild(child));
	EXPECT_EQ(log,
		(std::vector<std::string>{"detached child", "detached grandchild", "detached late",
			"all-detached grandchild", "all-detached late", "all-detached child"}));
	// The window is cleared only after the hooks have run, and for the whole subtree, not just for
	// the view that was removed.
	EXPECT_EQ(child->Window(), nullptr);
	EXPECT_EQ(grandchild->Looper(), nullptr);

	// The window deletes what it holds, telling each view first.
	log.clear();
	delete window;
	// Child and its subtree are missing from this log because they were removed above and no
	// longer belong to the window.
	EXPECT_EQ(log,
		(std::vector<std::string>{"detached parent", "all-detached parent", "deleted parent"}));
	// RemoveChild() handed child back to the test; deleting it takes grandchild and late along.
	delete child;
}

TEST(ViewTree, DeletingAnAttachedViewRemovesItFromItsParent)
{
	std::vector<std::string> log;
	BWindow* window = new_window();
	auto* parent = new RecordingView("parent", &log);
	auto* child = new RecordingView("child", &log);
	parent->AddChild(child);
	window->AddChild(parent);

	// The child has to unlink itself from its parent here, or the later delete of parent would
	// free it a second time.
	delete child;
	EXPECT_EQ(parent->CountChildren(), 0);
	EXPECT_EQ(window->FindView("child"), nullptr);
	EXPECT_TRUE(window->RemoveChild(parent));
	EXPECT_EQ(window->CountChildren(), 0);
	// The first removal ended the relation, so a second one reports false.
	EXPECT_FALSE(window->RemoveChild(parent));
	// After the removal the window no longer owns parent, so both are deleted separately.
	delete parent;
	delete window;
}

TEST(ViewTree, ChildrenFollowTheirResizingModes)
{
	struct Case {
		uint32 mode;
		BRect after; // parent 0,0,99,99 grows by 20, 10
	};
	// The child starts at 10,10,29,29. Following right and bottom shifts both edges by the full
	// growth: 10+20 and 29+20 across, 10+10 and 29+10 down, giving 30,20,49,39. Following two
	// opposite sides moves only the far edge, so the child stretches. Centering shifts by half the
	// growth, 10 across and 5 down, giving 20,15,39,34.
	const Case cases[] = {
		{B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(10, 10, 29, 29)},
		{B_FOLLOW_NONE, BRect(10, 10, 29, 29)},
		{B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, BRect(30, 20, 49, 39)},
		{B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(10, 10, 49, 29)},
		{B_FOLLOW_LEFT | B_FOLLOW_TOP_BOTTOM, BRect(10, 10, 29, 39)},
		{B_FOLLOW_ALL, BRect(10, 10, 49, 39)},
		{B_FOLLOW_H_CENTER | B_FOLLOW_V_CENTER, BRect(20, 15, 39, 34)},
	};
	for (const Case& c : cases) {
		std::vector<std::string> log;
		// The parent lives on the stack and deletes the child at the end of each round; the log,
		// declared first, outlives both.
		RecordingView parent("parent", &log, BRect(0, 0, 99, 99));
		auto* child = new RecordingView("child", &log, BRect(10, 10, 29, 29), c.mode);
		parent.AddChild(child);
		// No window is involved: resizing the parent moves its children in a detached tree too.
		parent.ResizeBy(20, 10);
		EXPECT_EQ(parent.Frame(), BRect(0, 0, 119, 109));
		EXPECT_EQ(child->Frame(), c.after) << "mode " << std::hex << c.mode;
	}
}

TEST(ViewTree, AttributesAsSet)
{
	BView view(BRect(8, 9, 184, 28), "named", B_FOLLOW_LEFT | B_FOLLOW_TOP,
		B_WILL_DRAW | B_NAVIGABLE);
	EXPECT_STREQ(view.Name(), "named");
	EXPECT_EQ(view.Frame(), BRect(8, 9, 184, 28));
	// Bounds are the frame moved to the origin: 184-8 is 176 and 28-9 is 19.
	EXPECT_EQ(view.Bounds(), BRect(0, 0, 176, 19));
	EXPECT_EQ(view.ResizingMode(), B_FOLLOW_LEFT | B_FOLLOW_TOP);
	EXPECT_EQ(view.Flags(), B_WILL_DRAW | B_NAVIGABLE);
	view.SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
	EXPECT_EQ(view.ViewColor(), (rgb_color{216, 216, 216, 255}));
	view.MoveTo(0, 0);
	EXPECT_EQ(view.Frame(), BRect(0, 0, 176, 19));

	// Two calls to Hide() need two calls to Show(); after the first Show() one level is still
	// left.
	view.Hide();
	view.Hide();
	view.Show();
	EXPECT_TRUE(view.IsHidden()) << "hiding nests";
	view.Show();
	EXPECT_FALSE(view.IsHidden());
}

} // namespace
