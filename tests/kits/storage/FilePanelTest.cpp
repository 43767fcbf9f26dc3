// The open panel: what it accepts as a choice and what it delivers.

#include <storage/FilePanel.h>

#include <app/AppDefs.h>
#include <private/storage/FilePanelPrivate.h>
#include <storage/Path.h>

#include <gtest/gtest.h>

#include "../app/looper/LooperTestSupport.h"
#include "TestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

using app_test::Receiver;

// A file, a directory, a link to each and a dangling link.
class PanelFiles : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::ofstream(fDir / "song.wav") << "data";
		std::filesystem::create_directory(fDir.Path() / "folder");
		std::filesystem::create_symlink(fDir / "song.wav", fDir / "file-link");
		std::filesystem::create_symlink(fDir / "folder", fDir / "dir-link");
		// Nothing named "gone" is ever created. create_symlink does not check its target, so the
		// link exists while following it fails.
		std::filesystem::create_symlink(fDir / "gone", fDir / "dangling");
	}

	// Works for leaves that do not exist too: get_ref_for_path needs only the parent directory, so
	// Ref("missing") is a valid ref to nothing. The check is EXPECT because ASSERT cannot be used
	// in a function that returns a value.
	entry_ref Ref(const char* leaf)
	{
		entry_ref ref;
		EXPECT_EQ(get_ref_for_path((fDir / leaf).c_str(), &ref), B_OK);
		return ref;
	}

	testing_support::TempDir fDir;
	testing_support::Watchdog fWatchdog{20s};
};

// Refuses whatever it is asked about, so a panel whose flavours admit everything can still fail,
// and only because of the filter.
class RejectAll : public BRefFilter {
public:
	bool Filter(const entry_ref*, BNode*, struct stat*, const char*) override { return false; }
};

TEST_F(PanelFiles, ChoiceIsRefusedUnlessShowingAndAccepted)
{
	// One receiver serves all four panels. It is declared before them and so outlives them.
	Receiver receiver;
	BMessenger target = receiver.Messenger();
	// The last argument limits the panel to one entry per choice. The panels below that leave it
	// out or pass true may take several.
	BFilePanel filesOnly(B_OPEN_PANEL, &target, nullptr, B_FILE_NODE, false);
	BFilePanel defaults(B_OPEN_PANEL, &target);
	RejectAll rejectAll;
	BFilePanel filtered(B_OPEN_PANEL, &target, nullptr, B_ANY_NODE, true, nullptr, &rejectAll);
	BFilePanel save(B_SAVE_PANEL, &target);
	entry_ref two[] = {Ref("song.wav"), Ref("song.wav")};

	EXPECT_EQ(filesOnly.Choose(Ref("song.wav")), B_NOT_ALLOWED) << "not showing";
	filesOnly.Show();
	defaults.Show();
	filtered.Show();
	save.Show();

	struct Case {
		const char* what;
		BFilePanel* panel;
		const entry_ref* refs;
		int32 count;
		status_t expected;
	};
	// The refs are made up front because the table stores pointers to them. They must live until
	// the loop has finished.
	entry_ref folder = Ref("folder"), missing = Ref("missing"), dangling = Ref("dangling"),
			  dirLink = Ref("dir-link"), song = Ref("song.wav");
	const Case cases[] = {
		{"a directory, files only", &filesOnly, &folder, 1, B_BAD_TYPE},
		{"flavours 0 mean files", &defaults, &folder, 1, B_BAD_TYPE},
		{"a link to a directory, files only", &filesOnly, &dirLink, 1, B_BAD_TYPE},
		{"a dangling link", &filesOnly, &dangling, 1, B_BAD_TYPE},
		{"an entry that does not exist", &filesOnly, &missing, 1, B_ENTRY_NOT_FOUND},
		{"two entries, one allowed", &filesOnly, two, 2, B_BAD_VALUE},
		{"no entry", &defaults, two, 0, B_BAD_VALUE},
		{"the filter says no", &filtered, &song, 1, B_NOT_ALLOWED},
		{"a save panel", &save, &song, 1, B_UNSUPPORTED},
	};
	// filesOnly serves five of the rows, which works only because a refusal keeps it showing. Had
	// it hidden, the next row would get B_NOT_ALLOWED, as the call before Show() did, instead of
	// its own error.
	for (const Case& c : cases) {
		EXPECT_EQ(c.panel->Choose(c.refs, c.count), c.expected) << c.what;
		EXPECT_TRUE(c.panel->IsShowing()) << c.what << ": a refused choice leaves the panel up";
	}
	EXPECT_EQ(receiver.Count(), 0u) << "nothing refused was sent";
}

TEST_F(PanelFiles, AcceptedChoiceDeliversRefsAndHides)
{
	Receiver receiver;
	BMessenger target = receiver.Messenger();
	// Both flavours are given so that the folder and the link to a file pass the type check on the
	// same panel.
	BFilePanel panel(B_OPEN_PANEL, &target, nullptr, B_FILE_NODE | B_DIRECTORY_NODE, false);
	EXPECT_EQ(panel.PanelMode(), B_OPEN_PANEL);
	EXPECT_EQ(panel.Messenger(), target);

	panel.Show();
	ASSERT_EQ(panel.Choose(Ref("folder")), B_OK);
	EXPECT_FALSE(panel.IsShowing()) << "hides when done";
	// The accepted choice hid the panel, and a hidden panel refuses choices, so it must be shown
	// again before the next one.
	panel.Show();
	ASSERT_EQ(panel.Choose(Ref("file-link")), B_OK) << "a link to a file counts as a file";

	// Its own message, kept as a copy, goes out instead of B_REFS_RECEIVED.
	BMessage mine('mine');
	mine.AddInt32("tag", 7);
	panel.SetMessage(&mine);
	// Added after SetMessage(), so it must be absent from the delivered message. HasInt32("later")
	// at the end checks that.
	mine.AddInt32("later", 1);
	panel.SetHideWhenDone(false);
	panel.Show();
	ASSERT_EQ(panel.Choose(Ref("song.wav")), B_OK);
	EXPECT_TRUE(panel.IsShowing());

	// The messages are read only after all three choices, in the order they were made: got[0] is
	// the folder, got[1] the link, got[2] the custom message.
	std::vector<BMessage> got = receiver.WaitForMessages(3);
	ASSERT_EQ(got.size(), 3u);
	entry_ref ref;
	EXPECT_EQ(got[0].what, uint32(B_REFS_RECEIVED));
	ASSERT_EQ(got[0].FindRef("refs", &ref), B_OK);
	EXPECT_EQ(ref, Ref("folder"));
	EXPECT_NE(got[0].FindRef("refs", 1, &ref), B_OK) << "one entry, one ref";
	ASSERT_EQ(got[1].FindRef("refs", &ref), B_OK);
	EXPECT_EQ(ref, Ref("file-link")) << "the link itself, not what it points at";
	EXPECT_EQ(got[2].what, uint32('mine'));
	int32 tag = 0;
	EXPECT_EQ(got[2].FindInt32("tag", &tag), B_OK);
	EXPECT_EQ(tag, 7);
	EXPECT_FALSE(got[2].HasInt32("later"));

	// The selection outlasts the delivery but holds just the latest choice: after Rewind()
	// song.wav comes once, then B_ENTRY_NOT_FOUND ends the walk.
	panel.Rewind();
	ASSERT_EQ(panel.GetNextSelectedRef(&ref), B_OK);
	EXPECT_EQ(ref, Ref("song.wav"));
	EXPECT_EQ(panel.GetNextSelectedRef(&ref), B_ENTRY_NOT_FOUND);
}

TEST_F(PanelFiles, MultipleChoiceAndCancel)
{
	Receiver receiver;
	BMessenger target = receiver.Messenger();
	BFilePanel panel(B_OPEN_PANEL, &target, nullptr, B_ANY_NODE);
	// The dangling link passes here because B_ANY_NODE admits links as such. The panel for files
	// only refuses the same ref with B_BAD_TYPE, having no file to find behind it.
	entry_ref refs[] = {Ref("song.wav"), Ref("dangling"), Ref("folder")};
	panel.Show();
	ASSERT_EQ(panel.Choose(refs, 3), B_OK) << "links themselves are wanted here";
	EXPECT_EQ(panel.Cancel(), B_NOT_ALLOWED) << "already hidden";
	panel.Show();
	ASSERT_EQ(panel.Cancel(), B_OK);
	EXPECT_FALSE(panel.IsShowing());

	std::vector<BMessage> got = receiver.WaitForMessages(2);
	ASSERT_EQ(got.size(), 2u);
	// All three refs travel in one message, at indexes that follow the order of the array.
	for (int32 i = 0; i < 3; i++) {
		entry_ref ref;
		ASSERT_EQ(got[0].FindRef("refs", i, &ref), B_OK);
		EXPECT_EQ(ref, refs[i]);
	}
	EXPECT_EQ(got[1].what, uint32(B_CANCEL));
	// A cancel message carries in "old_what" the code a choice would have sent. No message was set
	// on this panel, so that is B_REFS_RECEIVED.
	int32 oldWhat = 0;
	EXPECT_EQ(got[1].FindInt32("old_what", &oldWhat), B_OK);
	EXPECT_EQ(oldWhat, int32(B_REFS_RECEIVED));
}

TEST_F(PanelFiles, ChoiceToATargetThatIsGoneIsAnError)
{
	BMessenger gone;
	{
		// The receiver dies at the end of this block, leaving a messenger that was once valid but
		// has no target.
		Receiver receiver;
		gone = receiver.Messenger();
	}
	BFilePanel panel(B_OPEN_PANEL, &gone);
	panel.Show();
	EXPECT_NE(panel.Choose(Ref("song.wav")), B_OK);
}

} // namespace

namespace {

// Collects the panels in the order they are visited. Returning true from the callback keeps the
// walk going; false ends it.
std::vector<BFilePanel*> showing_panels()
{
	std::vector<BFilePanel*> panels;
	BPrivate::for_each_showing_panel([&](BFilePanel* panel) {
		panels.push_back(panel);
		return true;
	});
	return panels;
}

TEST_F(PanelFiles, ShowingPanelsAreListedUntilHiddenOrDeleted)
{
	Receiver receiver;
	BMessenger target = receiver.Messenger();
	// Held by pointer so that the test can delete it while it is still showing.
	auto first = std::make_unique<BFilePanel>(B_OPEN_PANEL, &target);
	BFilePanel second(B_OPEN_PANEL, &target);
	EXPECT_TRUE(showing_panels().empty());
	second.Show();
	first->Show();
	// The list follows the order of showing, not of creation: second was shown first.
	EXPECT_EQ(showing_panels(), (std::vector<BFilePanel*>{&second, first.get()}));

	// A user's choice through the list: the visited panel hides when done.
	status_t chosen = B_ERROR;
	// Returning false stops after the first panel visited, which is second. Choose() takes that
	// panel off the list during the walk, and first stays up.
	BPrivate::for_each_showing_panel([&](BFilePanel* panel) {
		chosen = panel->Choose(Ref("song.wav"));
		return false;
	});
	EXPECT_EQ(chosen, B_OK);
	EXPECT_EQ(showing_panels(), (std::vector<BFilePanel*>{first.get()}));
	// Deleting a panel that is still showing must take it off the list, or the next walk would
	// visit a dead pointer.
	first.reset();
	EXPECT_TRUE(showing_panels().empty());
	EXPECT_EQ(receiver.WaitForMessages(1).size(), 1u);
}

} // namespace
