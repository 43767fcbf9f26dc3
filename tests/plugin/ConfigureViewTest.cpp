// The configuration view, made by the real add-on's configure and used as a
// host does: in a window of its own, operated through its controls.

#include <app/AppDefs.h>
#include <interface/Button.h>
#include <interface/StringView.h>
#include <interface/TextControl.h>
#include <interface/Window.h>
#include <private/storage/FilePanelPrivate.h>
#include <storage/Entry.h>
#include <storage/FilePanel.h>
#include <storage/Path.h>

#include <gtest/gtest.h>

#include "ShellHost.h"
#include "TestSupport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Opens the add-on's configuration view in a real window, works its controls by name and checks
// what reaches the caller's settings message. Open ties a view to a message, Type and Click act on
// it under the window's lock, and the window handles clicks in its own thread. A test therefore
// waits for the window to close, or for a field to change, before it looks at the result. Settings
// that must stay untouched are compared as flattened bytes, taken before and after. The fixture
// tracks one window at a time, and Open replaces it.
std::string flat_bytes(const BMessage& message)
{
	std::string flat;
	EXPECT_EQ(message.Flatten(&flat), B_OK);
	return flat;
}

// Asks for fields of any type by rising index until GetInfo fails, so the list shows order as well
// as presence. Comparing it whole catches extra fields too.
std::vector<std::string> field_names(const BMessage& message)
{
	std::vector<std::string> names;
	char* name = nullptr;
	type_code type;
	int32 count;
	for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++)
		names.push_back(name);
	return names;
}

// A ref that can't be turned into a path gives an empty string, so an empty result alone does not
// prove that the ref is empty.
std::string path_of(const entry_ref& ref)
{
	BPath path(&ref);
	return path.InitCheck() == B_OK ? path.Path() : "";
}

class ConfigureViewTest : public ::testing::Test {
protected:
	// A fatal failure here makes the test framework skip the test body, so no test runs without a
	// loaded add-on.
	void SetUp() override { ASSERT_TRUE(fAddOn.IsLoaded()) << fAddOn.Error(); }

	// Closes a window that a test left open, either on purpose or by failing early. The messenger
	// is asked first because fWindowPointer dangles once the window has quit. Quit needs the
	// window locked and deletes it.
	void TearDown() override
	{
		if (fWindow.IsValid() && fWindow.LockTarget())
			fWindowPointer->Quit();
	}

	// The view for `settings`, in a shown window as the host puts it.
	void Open(BMessage* settings)
	{
		// The window is 344 - 100 = 244 wide and 247 - 100 = 147 high, the size of the view's own
		// frame.
		fWindowPointer =
			new BWindow(BRect(100, 100, 344, 247), "Songtrail", B_TITLED_WINDOW, B_NOT_RESIZABLE);
		// The view works on the caller's message itself, and Ok writes into it, so the message
		// must live until the dialog has closed.
		fView = fAddOn.Descriptor()->configure(settings);
		ASSERT_NE(fView, nullptr);
		// The window owns the view from here on and deletes it when it quits.
		fWindowPointer->AddChild(fView);
		fWindow = BMessenger(fWindowPointer);
		// Show starts the window's thread. After this, its views may be touched only with the
		// window locked.
		fWindowPointer->Show();
	}

	// The caller must hold the window's lock. A missing name or a control of another type is
	// recorded as a failure and gives null.
	template <typename View> View* Find(const char* name)
	{
		auto* view = dynamic_cast<View*>(fWindowPointer->FindView(name));
		EXPECT_NE(view, nullptr) << name;
		return view;
	}

	void Type(const char* field, const char* text)
	{
		ASSERT_TRUE(fWindowPointer->Lock());
		Find<BTextControl>(field)->SetText(text);
		fWindowPointer->Unlock();
	}

	// The text is copied before unlocking because the pointer belongs to the control and may
	// change with it. The lock is checked with EXPECT since ASSERT can't be used in a function
	// that returns a value.
	std::string Text(const char* field)
	{
		EXPECT_TRUE(fWindowPointer->Lock());
		std::string text = Find<BTextControl>(field)->Text();
		fWindowPointer->Unlock();
		return text;
	}

	// Invoke posts the button's message, and B_OK says no more than that it was sent. The window
	// handles it later in its own thread, so callers wait for the effect.
	void Click(const char* button)
	{
		ASSERT_TRUE(fWindowPointer->Lock());
		EXPECT_EQ(Find<BButton>(button)->Invoke(), B_OK);
		fWindowPointer->Unlock();
	}

	// Ok and Cancel end the dialog: the window quits and takes the view.
	void ClickAndWaitForClose(const char* button)
	{
		Click(button);
		// Once the window is gone its thread no longer works on the settings, so the test can read
		// them. fWindowPointer is stale from then until the next Open.
		EXPECT_TRUE(testing_support::wait_for_condition([&] { return !fWindow.IsValid(); }))
			<< button << " closes the window";
	}

	// The view's code lives in the add-on. TearDown quits the window before the fixture's members
	// are destroyed, so no view is left when this goes.
	shell_test::AddOn fAddOn;
	testing_support::Watchdog fWatchdog{60s};
	BWindow* fWindowPointer = nullptr;
	// Tells whether the window still exists, which the raw pointer can't.
	BMessenger fWindow;
	BView* fView = nullptr;
};

TEST_F(ConfigureViewTest, LayoutAsTheHostShowsIt)
{
	BMessage settings;
	Open(&settings);
	ASSERT_TRUE(fWindowPointer->Lock());

	EXPECT_STREQ(fView->Name(), "config_background");
	EXPECT_EQ(fView->Frame(), BRect(0, 0, 244, 147));
	EXPECT_EQ(fView->ResizingMode(), B_FOLLOW_LEFT | B_FOLLOW_TOP);
	EXPECT_EQ(fView->Flags(), B_WILL_DRAW);
	EXPECT_EQ(fView->ViewColor(), ui_color(B_PANEL_BACKGROUND_COLOR));

	enum Kind { kText, kString, kButton };
	struct Child {
		Kind kind;
		const char* name;
		BRect frame;
		const char* label; // label, or the string view's text
		uint32 what; // 0: no message
		uint32 flags;
	};
	// The order counts: entry i is compared with the view's child i. A command of 0 stands for a
	// control without a message, and 0x63666f6b is 'cfok' written as a number.
	const Child children[] = {
		{kText, "maxsongs_tc", BRect(8, 9, 184, 28), "Maximum number of songs: ", 0,
			B_WILL_DRAW | B_NAVIGABLE},
		{kText, "destination_tc", BRect(8, 66, 238, 85), nullptr, 0, B_WILL_DRAW | B_NAVIGABLE},
		{kString, "destlabel", BRect(10, 48, 151, 61), "Output file destination", 0, B_WILL_DRAW},
		{kButton, "qvxst:browsebutton", BRect(161, 40, 184, 55), "...", 0x62727773,
			B_WILL_DRAW | B_NAVIGABLE},
		{kButton, "qvxst:okbutton", BRect(197, 97, 238, 119), "Ok", 0x63666f6b,
			B_WILL_DRAW | B_NAVIGABLE},
		{kButton, "qvxst:cancelbutton", BRect(134, 98, 174, 118), "Cancel", 0x6366636e,
			B_WILL_DRAW | B_NAVIGABLE},
	};
	ASSERT_EQ(fView->CountChildren(), 6);
	for (int32 i = 0; i < 6; i++) {
		const Child& expected = children[i];
		SCOPED_TRACE(expected.name);
		BView* child = fView->ChildAt(i);
		ASSERT_NE(child, nullptr);
		EXPECT_STREQ(child->Name(), expected.name);
		EXPECT_EQ(child->Frame(), expected.frame);
		EXPECT_EQ(child->ResizingMode(), B_FOLLOW_LEFT | B_FOLLOW_TOP);
		EXPECT_EQ(child->Flags(), expected.flags);
		EXPECT_EQ(child->Parent(), fView);
		// A string view is no BControl: it has no label, command or target, so its text is
		// compared and the checks below are skipped.
		if (expected.kind == kString) {
			auto* text = dynamic_cast<BStringView*>(child);
			ASSERT_NE(text, nullptr);
			EXPECT_STREQ(text->Text(), expected.label);
			continue;
		}
		auto* control = dynamic_cast<BControl*>(child);
		ASSERT_NE(control, nullptr);
		// Tells the two kinds of control apart both ways: a button must be a BButton, and a text
		// control must not be one.
		EXPECT_EQ(dynamic_cast<BButton*>(child) != nullptr, expected.kind == kButton);
		if (expected.label == nullptr)
			EXPECT_EQ(control->Label(), nullptr);
		else
			EXPECT_STREQ(control->Label(), expected.label);
		EXPECT_EQ(control->Command(), expected.what);
		if (expected.kind == kButton) {
			EXPECT_EQ(control->Target(nullptr), fView) << "the buttons are aimed at the view";
			EXPECT_EQ(static_cast<BButton*>(child)->IsDefault(), expected.what == 'cfok');
		}
	}
	EXPECT_EQ(Find<BTextControl>("maxsongs_tc")->Divider(), 150);
	EXPECT_EQ(fWindowPointer->DefaultButton(), Find<BButton>("qvxst:okbutton"));
	fWindowPointer->Unlock();
}

TEST_F(ConfigureViewTest, DefaultsShowAndAStoredBoundComesBackUnchanged)
{
	BMessage empty;
	Open(&empty);
	EXPECT_EQ(Text("maxsongs_tc"), "30");
	const char* home = std::getenv("HOME");
	ASSERT_NE(home, nullptr);
	EXPECT_EQ(Text("destination_tc"), std::string(home) + "/Songtrail-output");
	ClickAndWaitForClose("qvxst:cancelbutton");
	// The defaults were shown but must not be written: after Cancel the message is still empty.
	EXPECT_TRUE(empty.IsEmpty());

	testing_support::TempDir dir;
	entry_ref destination;
	// The file need not exist for this: a ref names a directory and a leaf, so it is enough that
	// the directory is there.
	ASSERT_EQ(get_ref_for_path((dir / "history.xml").c_str(), &destination), B_OK);
	BMessage settings('sett');
	settings.AddInt32("maxsongs", 45);
	settings.AddRef("destination", &destination);
	Open(&settings);
	EXPECT_EQ(Text("maxsongs_tc"), "45");
	EXPECT_EQ(Text("destination_tc"), dir / "history.xml");
	ClickAndWaitForClose("qvxst:okbutton");

	// Ok rewrites the fields but must leave the message's what code as it was.
	EXPECT_EQ(settings.what, uint32('sett'));
	EXPECT_EQ(field_names(settings), (std::vector<std::string>{"maxsongs", "destination"}));
	EXPECT_EQ(settings.GetInt32("maxsongs", -1), 45);
	entry_ref stored;
	ASSERT_EQ(settings.FindRef("destination", &stored), B_OK);
	EXPECT_EQ(stored, destination);
}

TEST_F(ConfigureViewTest, OkReadsTheBoundAsStrtolDoesWithinInt32)
{
	struct Case {
		const char* typed;
		int32 stored;
	};
	// The number ends at the first character that is no decimal digit, so "0x10" gives 0, and text
	// without a number gives 0 as well. 2147483648 is one above the int32 range and is held at
	// INT32_MAX; -2147483649 is one below and becomes INT32_MIN.
	const Case cases[] = {
		{"12abc", 12},
		{"abc", 0},
		{"", 0},
		{"  -7", -7},
		{"+8 songs", 8},
		{"0x10", 0},
		{"2147483647", INT32_MAX},
		{"2147483648", INT32_MAX},
		{"99999999999999999999999", INT32_MAX},
		{"-2147483649", INT32_MIN},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.typed);
		BMessage settings;
		Open(&settings);
		Type("maxsongs_tc", c.typed);
		ClickAndWaitForClose("qvxst:okbutton");
		EXPECT_EQ(field_names(settings), (std::vector<std::string>{"maxsongs", "destination"}));
		// No case expects 12345, so a missing field can't pass for a stored value.
		EXPECT_EQ(settings.GetInt32("maxsongs", 12345), c.stored);
	}
}

TEST_F(ConfigureViewTest, OkStoresTheTypedDestinationWithoutFollowingALink)
{
	testing_support::TempDir dir;
	std::ofstream(dir / "target") << "x";
	std::filesystem::create_symlink(dir / "target", dir / "link");
	struct Case {
		std::string typed;
		std::string storedPath; // empty: an empty ref
	};
	// The link is stored as the link, not as its target. A new file is accepted in an existing
	// directory, but a path whose directory is missing is stored as an empty ref, just like an
	// empty field.
	const Case cases[] = {
		{dir / "new-file", dir / "new-file"},
		{dir / "link", dir / "link"},
		{"", ""},
		{dir / "missing-dir/file", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.typed);
		BMessage settings;
		// An extra field, to show that Ok leaves the message with its own two fields and nothing
		// else.
		settings.AddString("log", "anything");
		Open(&settings);
		Type("destination_tc", c.typed.c_str());
		ClickAndWaitForClose("qvxst:okbutton");
		EXPECT_EQ(field_names(settings), (std::vector<std::string>{"maxsongs", "destination"}))
			<< "\"log\" is gone too";
		entry_ref stored;
		ASSERT_EQ(settings.FindRef("destination", &stored), B_OK);
		EXPECT_EQ(path_of(stored), c.storedPath);
		// path_of also gives "" for a ref it can't resolve, so the ref itself is compared with an
		// empty one.
		if (c.storedPath.empty()) {
			EXPECT_EQ(stored, entry_ref());
		}
	}

	// An empty destination shows as an empty field the next time.
	BMessage emptyDestination;
	entry_ref none;
	emptyDestination.AddRef("destination", &none);
	Open(&emptyDestination);
	EXPECT_EQ(Text("destination_tc"), "");
}

TEST_F(ConfigureViewTest, CancelLeavesTheSettingsExactlyAsTheyWere)
{
	BMessage settings('sett');
	settings.AddInt32("maxsongs", 5);
	entry_ref destination;
	ASSERT_EQ(get_ref_for_path("/boot/home/elsewhere", &destination), B_OK);
	settings.AddRef("destination", &destination);
	BMessage log;
	BMessage record;
	record.AddString("title", "kept");
	record.AddInt32("date", 1);
	record.AddString("class", "log_item");
	log.AddMessage("logitem", &record);
	settings.AddMessage("log", &log);
	// The bytes cover the what code, the order of the fields and the nested log, so any write
	// would show. Both values typed below differ from the stored ones for the same reason.
	const std::string before = flat_bytes(settings);

	Open(&settings);
	Type("maxsongs_tc", "99");
	Type("destination_tc", "/tmp/other");
	ClickAndWaitForClose("qvxst:cancelbutton");
	EXPECT_EQ(flat_bytes(settings), before);
}

TEST_F(ConfigureViewTest, APanelChoiceChangesOnlyTheField)
{
	testing_support::TempDir dir;
	std::ofstream(dir / "chosen.xml") << "x";
	std::filesystem::create_directory(dir.Path() / "folder");
	entry_ref file;
	entry_ref folder;
	ASSERT_EQ(get_ref_for_path((dir / "chosen.xml").c_str(), &file), B_OK);
	ASSERT_EQ(get_ref_for_path((dir / "folder").c_str(), &folder), B_OK);

	BMessage settings;
	settings.AddInt32("maxsongs", 7);
	const std::string before = flat_bytes(settings);
	Open(&settings);

	// Hands refs to a showing panel as if the user had picked them. B_NO_INIT survives only if no
	// panel was visited, which is how the caller learns that none is showing.
	auto choose = [](const entry_ref* refs, int32 count) {
		status_t result = B_NO_INIT;
		BPrivate::for_each_showing_panel([&](BFilePanel* panel) {
			result = panel->Choose(refs, count);
			return false;
		});
		return result;
	};
	// An empty choice serves as a probe: any result other than B_NO_INIT means a panel was there
	// to answer.
	auto panelShowing = [&] { return choose(nullptr, 0) != B_NO_INIT; };

	EXPECT_FALSE(panelShowing()) << "no panel before browsing";
	Click("qvxst:browsebutton");
	ASSERT_TRUE(testing_support::wait_for_condition(panelShowing));
	entry_ref both[] = {file, folder};
	// The refused pair must leave the panel open and usable, because the next choice goes to the
	// same one.
	EXPECT_EQ(choose(both, 2), B_BAD_VALUE) << "one item at a time";
	ASSERT_EQ(choose(&file, 1), B_OK);
	// The choice reaches the field through the window's thread, so the field is polled. Text takes
	// and releases the lock each time, which lets that thread get on.
	EXPECT_TRUE(testing_support::wait_for_condition(
		[&] { return Text("destination_tc") == dir / "chosen.xml"; }));
	EXPECT_FALSE(panelShowing()) << "the panel hides when the choice is made";
	EXPECT_EQ(flat_bytes(settings), before) << "only Ok writes the settings";

	// The same panel again, and a directory is a choice too.
	Click("qvxst:browsebutton");
	ASSERT_TRUE(testing_support::wait_for_condition(panelShowing));
	ASSERT_EQ(choose(&folder, 1), B_OK);
	EXPECT_TRUE(testing_support::wait_for_condition(
		[&] { return Text("destination_tc") == dir / "folder"; }));
	EXPECT_EQ(Text("maxsongs_tc"), "7");
	EXPECT_EQ(flat_bytes(settings), before);

	// The folder was the last choice, so it replaces the file chosen earlier and is what Ok
	// stores.
	ClickAndWaitForClose("qvxst:okbutton");
	entry_ref stored;
	ASSERT_EQ(settings.FindRef("destination", &stored), B_OK);
	EXPECT_EQ(stored, folder);
}

} // namespace
