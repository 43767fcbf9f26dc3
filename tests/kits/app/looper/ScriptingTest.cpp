// Scripting: specifiers resolved through a chain of handlers before any
// MessageReceived, and the platform's answers to what nobody understood.

#include "LooperTestSupport.h"
#include "TestSupport.h"

#include <app/Messenger.h>
#include <app/PropertyInfo.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace std::chrono_literals;
using app_test::FunctionLooper;
using testing_support::Watchdog;

namespace {

// Sends scripting requests from the test's thread to a running looper with three Box handlers and
// checks the replies. Specifiers are resolved in the reverse of the order they were added: the
// looper takes "Handler", Box::ResolveSpecifier takes "Child", and the Box that is reached answers
// "Value" in MessageReceived. What a Box does not list here goes on to BHandler, so the platform's
// own properties and error replies are tested through the same path.
property_info sBoxProperties[] = {
	{"Child", {}, {B_NAME_SPECIFIER}, nullptr, 0, {}, {}, {}},
	{"Value", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, 0, {B_STRING_TYPE}, {}, {}},
	{},
};

// A handler with named children (handlers of the same looper) and a "Value".
// Thread rule: used on its looper's thread.
class Box : public BHandler {
public:
	Box(const char* name, std::string value)
		: BHandler(name),
		  fValue(std::move(value))
	{
	}

	// Keeps the bare pointer and does not own the child; the fixture deletes the boxes. It does
	// not attach the child to a looper either, which takes a separate AddHandler.
	void AddChild(Box* child) { fChildren.push_back(child); }

	// Ends in one of four ways: the base class decides, this box takes the message, a child goes
	// on resolving, or an error reply is sent and nullptr says there is nobody left to deliver to.
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override
	{
		BPropertyInfo properties(sBoxProperties);
		// FindMatch returns a position from 0 up, or a negative error. "Child" lists no commands,
		// so it matches only while a further specifier remains after it.
		if (properties.FindMatch(message, index, specifier, what, property) < 0)
			return BHandler::ResolveSpecifier(message, index, specifier, what, property);
		if (strcmp(property, "Value") == 0)
			return this;
		// A specifier without a name gives "", which matches none of the fixture's children and so
		// ends in the error reply.
		const char* wanted = specifier->GetString("name", "");
		for (Box* child : fChildren) {
			if (strcmp(child->Name(), wanted) == 0) {
				// Makes the next specifier the current one before the child takes over. Without
				// this the child would be asked for "Child" again instead of "Value".
				message->PopSpecifier();
				return child;
			}
		}
		BMessage reply(B_MESSAGE_NOT_UNDERSTOOD);
		reply.AddInt32("error", B_NAME_NOT_FOUND);
		message->SendReply(&reply);
		return nullptr;
	}

	void MessageReceived(BMessage* message) override
	{
		const char* property = nullptr;
		// Filled in by GetCurrentSpecifier, and not used afterwards.
		int32 index;
		// The order of the conditions matters: property is compared only once GetCurrentSpecifier
		// has succeeded and set it.
		if (message->what == B_GET_PROPERTY
			&& message->GetCurrentSpecifier(&index, nullptr, nullptr, &property) == B_OK
			&& strcmp(property, "Value") == 0) {
			BMessage reply(B_REPLY);
			reply.AddString("result", fValue.c_str());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		BHandler::MessageReceived(message);
	}

private:
	std::string fValue;
	std::vector<Box*> fChildren;
};

// A running looper with handlers: 1 "outer" (children "left", "right"),
// 2 "left", 3 "right". The looper itself is handler 0.
class ScriptingTest : public testing::Test {
protected:
	void SetUp() override
	{
		// Without a reaction FunctionLooper passes messages to BLooper::MessageReceived, so the
		// platform's own answers come back.
		fLooper = new FunctionLooper(nullptr);
		fOuter = new Box("outer", "outer value");
		fLeft = new Box("left", "left value");
		fRight = new Box("right", "right value");
		fOuter->AddChild(fLeft);
		fOuter->AddChild(fRight);
		// The order of these calls gives the handlers the indices the tests use. A new looper is
		// locked by the thread that made it until Run, so no Lock is needed here.
		fLooper->AddHandler(fOuter);
		fLooper->AddHandler(fLeft);
		fLooper->AddHandler(fRight);
		fLooper->Run();
		fMessenger = BMessenger(fLooper);
	}

	void TearDown() override
	{
		// The handlers are detached and deleted under the looper's lock, before Quit. Quit needs
		// that lock as well and deletes the looper, so fLooper must not be used after it.
		ASSERT_TRUE(fLooper->Lock());
		for (BHandler* handler : {static_cast<BHandler*>(fOuter), static_cast<BHandler*>(fLeft),
				 static_cast<BHandler*>(fRight)}) {
			fLooper->RemoveHandler(handler);
			delete handler;
		}
		fLooper->Quit();
	}

	BMessage Ask(BMessage& request)
	{
		// Starts with a code no test expects, and a failed send is only recorded, so the caller
		// still gets a message to check. The timeouts are in microseconds: one second to deliver,
		// two for the reply.
		BMessage reply('NONE');
		EXPECT_EQ(fMessenger.SendMessage(&request, &reply, 1000000, 2000000), B_OK);
		return reply;
	}

	Watchdog fWatchdog{10s};
	FunctionLooper* fLooper = nullptr;
	Box* fOuter = nullptr;
	Box* fLeft = nullptr;
	Box* fRight = nullptr;
	BMessenger fMessenger;
};

} // namespace

TEST_F(ScriptingTest, IndexThenNameSpecifiersReachTheInnerHandler)
{
	struct Case {
		const char* child;
		const char* value;
	} cases[] = {{"left", "left value"}, {"right", "right value"}};
	for (const Case& item : cases) {
		BMessage request(B_GET_PROPERTY);
		request.AddSpecifier("Value");
		request.AddSpecifier("Child", item.child);
		// Added last, resolved first: index 1 picks "outer", which finds the child by name, and
		// that child answers "Value".
		request.AddSpecifier("Handler", 1);
		BMessage reply = Ask(request);
		EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY)) << item.child;
		EXPECT_STREQ(reply.GetString("result", ""), item.value);
	}

	BMessage reverse(B_GET_PROPERTY);
	reverse.AddSpecifier("Value");
	// Built by hand, since AddSpecifier with a number makes a forward index. Counting from the
	// end, 1 is the last of four handlers: 4 - 1 = 3, "right".
	BMessage specifier(B_REVERSE_INDEX_SPECIFIER);
	specifier.AddInt32("index", 1);
	specifier.AddString("property", "Handler");
	reverse.AddSpecifier(&specifier);
	EXPECT_STREQ(Ask(reverse).GetString("result", ""), "right value")
		<< "reverse index 1 is the last";
}

TEST_F(ScriptingTest, WhatNobodyUnderstandsIsAnsweredNotUnderstood)
{
	struct Case {
		const char* what;
		BMessage request;
		status_t error;
	};
	Case cases[3] = {{"unknown property", BMessage(B_GET_PROPERTY), B_BAD_SCRIPT_SYNTAX},
		{"handler index out of range", BMessage(B_GET_PROPERTY), B_BAD_INDEX},
		{"get without specifier", BMessage(B_GET_PROPERTY), B_BAD_SCRIPT_SYNTAX}};
	// The third request stays without a specifier, so there is nothing to resolve and it goes
	// straight to the looper's MessageReceived.
	cases[0].request.AddSpecifier("Colour");
	cases[1].request.AddSpecifier("Value");
	cases[1].request.AddSpecifier("Handler", 9);
	for (Case& item : cases) {
		BMessage reply = Ask(item.request);
		EXPECT_EQ(reply.what, static_cast<uint32>(B_MESSAGE_NOT_UNDERSTOOD)) << item.what;
		// The default 0 equals B_OK, which no row expects, so a reply without an "error" field
		// fails.
		EXPECT_EQ(reply.GetInt32("error", 0), item.error) << item.what;
		EXPECT_NE(reply.GetString("message", nullptr), nullptr) << item.what;
	}

	// Kept out of the table because Box's own reply carries no "message" text, which the loop
	// above demands.
	BMessage missingChild(B_GET_PROPERTY);
	missingChild.AddSpecifier("Value");
	missingChild.AddSpecifier("Child", "middle");
	missingChild.AddSpecifier("Handler", 1);
	BMessage reply = Ask(missingChild);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_MESSAGE_NOT_UNDERSTOOD));
	EXPECT_EQ(reply.GetInt32("error", 0), B_NAME_NOT_FOUND) << "the resolver's own answer";
}

TEST_F(ScriptingTest, LooperAndHandlerProperties)
{
	BMessage count(B_COUNT_PROPERTIES);
	count.AddSpecifier("Handler");
	// Three boxes and the looper itself.
	EXPECT_EQ(Ask(count).GetInt32("result", -1), 4);

	BMessage name(B_GET_PROPERTY);
	// Box does not list "InternalName", so its ResolveSpecifier leaves the request to BHandler,
	// which answers with the handler's name.
	name.AddSpecifier("InternalName");
	name.AddSpecifier("Handler", 2);
	EXPECT_STREQ(Ask(name).GetString("result", ""), "left");

	BMessage messenger(B_GET_PROPERTY);
	messenger.AddSpecifier("Messenger");
	messenger.AddSpecifier("Handler", 3);
	BMessenger right;
	ASSERT_EQ(Ask(messenger).FindMessenger("result", &right), B_OK);
	EXPECT_EQ(right, BMessenger(fRight));

	BMessage handlers(B_GET_PROPERTY);
	handlers.AddSpecifier("Handlers");
	BMessage reply = Ask(handlers);
	type_code type;
	int32 found = 0;
	ASSERT_EQ(reply.GetInfo("result", &type, &found), B_OK);
	EXPECT_EQ(found, 4);
}

TEST_F(ScriptingTest, SupportedSuitesListEveryLevelWithItsTable)
{
	BMessage request(B_GET_SUPPORTED_SUITES);
	BMessage reply = Ask(request);
	EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
	EXPECT_EQ(reply.GetInt32("error", -1), B_OK);
	EXPECT_STREQ(reply.GetString("suites", ""), "suite/vnd.Be-looper");
	const char* second = nullptr;
	ASSERT_EQ(reply.FindString("suites", 1, &second), B_OK);
	EXPECT_STREQ(second, "suite/vnd.Be-handler");

	// "messages" runs parallel to "suites": the table at index 0 belongs to the looper suite, the
	// one at index 1 to the handler suite.
	BPropertyInfo looperTable;
	ASSERT_EQ(reply.FindFlat("messages", 0, &looperTable), B_OK);
	ASSERT_EQ(looperTable.CountProperties(), 3);
	EXPECT_STREQ(looperTable.Properties()[0].name, "Handler");
	BPropertyInfo handlerTable;
	ASSERT_EQ(reply.FindFlat("messages", 1, &handlerTable), B_OK);
	EXPECT_STREQ(handlerTable.Properties()[1].name, "Messenger");
}
