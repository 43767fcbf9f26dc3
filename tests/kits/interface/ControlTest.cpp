// Controls: labels, texts, invoking a target, and the window's default button.

#include <interface/Button.h>
#include <interface/StringView.h>
#include <interface/TextControl.h>
#include <interface/Window.h>
#include <kernel/OS.h>

#include <gtest/gtest.h>

#include "../app/looper/LooperTestSupport.h"
#include "TestSupport.h"

#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

using app_test::Receiver;

// Invoke() adds "when" and "source" to the message it sends, not to the button's own message or
// the caller's, so the last two checks find both unchanged.
TEST(Control, InvokeSendsACopyWithWhenAndSource)
{
	testing_support::Watchdog watchdog(20s);
	// Declared before the button, so it is destroyed after it and the target outlives the control
	// that points at it.
	Receiver receiver;
	BButton button(BRect(0, 0, 40, 20), "button", "Press", new BMessage('push'));
	button.Message()->AddString("kept", "yes");
	ASSERT_EQ(button.SetTarget(receiver.Looper()), B_OK);
	EXPECT_EQ(button.Target(nullptr), receiver.Looper());

	bigtime_t before = system_time();
	ASSERT_EQ(button.Invoke(), B_OK);
	BMessage other('othr');
	// A message passed in goes out in place of the button's own 'push', to the same target.
	ASSERT_EQ(button.Invoke(&other), B_OK);

	std::vector<BMessage> got = receiver.WaitForMessages(2);
	// Must stop here on a short count, since got[0] and got[1] are read below.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].what, uint32('push'));
	EXPECT_STREQ(got[0].GetString("kept"), "yes");
	int64 when = 0;
	ASSERT_EQ(got[0].FindInt64("when", &when), B_OK);
	// The stamp has to fall between two system_time() readings, which ties it to that clock and
	// not to the wall clock.
	EXPECT_GE(when, before);
	EXPECT_LE(when, system_time());
	void* source = nullptr;
	ASSERT_EQ(got[0].FindPointer("source", &source), B_OK);
	EXPECT_EQ(source, &button);
	EXPECT_EQ(got[1].what, uint32('othr'));
	EXPECT_TRUE(other.IsEmpty()) << "the caller's message is not changed";
	// One name, "kept". Had the first Invoke() stamped this message directly, the count would be
	// 3.
	EXPECT_EQ(button.Message()->CountNames(B_ANY_TYPE), 1) << "the control keeps its own message";
}

TEST(Control, InvokeFailsWithoutMessageTargetOrWhenDisabled)
{
	BButton noMessage(BRect(0, 0, 40, 20), "none", "None", nullptr);
	// This button has no target either, so the missing message is what decides the error.
	EXPECT_EQ(noMessage.Invoke(), B_BAD_VALUE);

	BButton noTarget(BRect(0, 0, 40, 20), "lost", "Lost", new BMessage('lost'));
	EXPECT_NE(noTarget.Invoke(), B_OK) << "a choice that goes nowhere is not a success";

	// A handler in no looper cannot be named as a target.
	BHandler loose("loose");
	EXPECT_EQ(noTarget.SetTarget(&loose), B_BAD_HANDLER);
	// The refused SetTarget() leaves no half-set target behind.
	EXPECT_FALSE(noTarget.Messenger().IsValid());

	Receiver receiver;
	BButton disabled(BRect(0, 0, 40, 20), "off", "Off", new BMessage('off '));
	disabled.SetTarget(receiver.Looper());
	disabled.SetEnabled(false);
	// Message and target are both present here, so being disabled is the one reason left to
	// refuse.
	EXPECT_EQ(disabled.Invoke(), B_NOT_ALLOWED);
}

TEST(Control, UntargetedControlIsAimedAtItsWindow)
{
	auto* window = new BWindow(BRect(0, 0, 99, 99), "w", B_TITLED_WINDOW, 0);
	auto* button = new BButton(BRect(0, 0, 40, 20), "b", "B", new BMessage('b   '));
	auto* aimed = new BButton(BRect(0, 30, 40, 50), "a", "A", new BMessage('a   '));
	Receiver receiver;
	// Set before AddChild(), because attaching gives the window as target only to a control that
	// has none.
	aimed->SetTarget(receiver.Looper());
	window->AddChild(button);
	window->AddChild(aimed);
	BLooper* looper = nullptr;
	// The window is both the handler returned and its own looper, hence the same pointer twice.
	EXPECT_EQ(button->Target(&looper), window);
	EXPECT_EQ(looper, window);
	EXPECT_EQ(aimed->Target(nullptr), receiver.Looper()) << "a set target stays";
	// Deletes both buttons too, while the receiver that one of them targets still exists.
	delete window;
}

TEST(Control, TextsAndLabels)
{
	BTextControl labelled(BRect(8, 9, 184, 28), "tc", "Label: ", nullptr, nullptr);
	EXPECT_STREQ(labelled.Label(), "Label: ");
	EXPECT_STREQ(labelled.Text(), "");
	EXPECT_EQ(labelled.ResizingMode(), B_FOLLOW_LEFT | B_FOLLOW_TOP);
	EXPECT_EQ(labelled.Flags(), B_WILL_DRAW | B_NAVIGABLE);
	EXPECT_EQ(labelled.Message(), nullptr);
	labelled.SetText("45");
	EXPECT_STREQ(labelled.Text(), "45");
	// Null clears the field to an empty string, so Text() can be compared without a null check. A
	// null label, in contrast, stays null.
	labelled.SetText(nullptr);
	EXPECT_STREQ(labelled.Text(), "");
	labelled.SetDivider(150);
	EXPECT_EQ(labelled.Divider(), 150);

	BTextControl unlabelled(BRect(0, 0, 10, 10), "u", nullptr, "start", nullptr);
	EXPECT_EQ(unlabelled.Label(), nullptr);
	EXPECT_EQ(unlabelled.Divider(), 0) << "no label, the field starts at the left";
	EXPECT_STREQ(unlabelled.Text(), "start");

	BStringView text(BRect(10, 48, 151, 61), "sv", "Some text");
	EXPECT_STREQ(text.Text(), "Some text");
	EXPECT_EQ(text.Flags(), B_WILL_DRAW);
	// Unlike the text control above, a string view hands null back as null.
	text.SetText(nullptr);
	EXPECT_EQ(text.Text(), nullptr);

	EXPECT_EQ(ui_color(B_PANEL_BACKGROUND_COLOR), (rgb_color{216, 216, 216, 255}));
}

TEST(Control, OneDefaultButtonPerWindow)
{
	auto* window = new BWindow(BRect(0, 0, 99, 99), "w", B_TITLED_WINDOW, 0);
	auto* first = new BButton(BRect(0, 0, 40, 20), "first", "First", nullptr);
	auto* second = new BButton(BRect(0, 30, 40, 50), "second", "Second", nullptr);

	// With no window to tell, only the button's own flag changes; AddChild() below makes the
	// window take it up.
	first->MakeDefault(true); // before it is in a window
	EXPECT_TRUE(first->IsDefault());
	EXPECT_EQ(window->DefaultButton(), nullptr);
	window->AddChild(first);
	EXPECT_EQ(window->DefaultButton(), first);

	window->AddChild(second);
	// Taking over as default also clears the flag of the previous button, so the flags and the
	// window's pointer agree.
	second->MakeDefault(true);
	EXPECT_EQ(window->DefaultButton(), second);
	EXPECT_FALSE(first->IsDefault());
	EXPECT_TRUE(second->IsDefault());

	// The role does not fall back to the first button; the window is left with none.
	second->MakeDefault(false);
	EXPECT_EQ(window->DefaultButton(), nullptr);
	EXPECT_FALSE(second->IsDefault());

	window->SetDefaultButton(first);
	EXPECT_TRUE(first->IsDefault());
	// Removal clears the window's pointer but not the button's flag, which is why adding the
	// button again restores it as default.
	ASSERT_TRUE(window->RemoveChild(first));
	EXPECT_EQ(window->DefaultButton(), nullptr) << "a button that left is no window's default";
	EXPECT_TRUE(first->IsDefault());
	window->AddChild(first);
	EXPECT_EQ(window->DefaultButton(), first);
	delete window;
}

} // namespace
