// The song history module against a logger looper in this process: what the
// clipboard holds, which answers make which body, and that a stale messenger
// sends nothing.

#include "SoundPlayMod.h"

#include "TestSupport.h"

#include <LogItem.h>
#include <app/AppDefs.h>
#include <app/Clipboard.h>
#include <app/Looper.h>
#include <app/Messenger.h>
#include <kernel/OS.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Counts the exchanges and passes them on to the real courier.
class CountingCourier : public BPrivate::MessengerCourier {
public:
	explicit CountingCourier(std::atomic<int>* asked)
		: fAsked(asked)
	{
	}

	status_t Ask(const BMessenger& target, BMessage* request, BMessage* reply, bigtime_t deadline,
		bigtime_t deliveryLimit) override
	{
		(*fAsked)++;
		return MessengerCourier::Ask(target, request, reply, deadline, deliveryLimit);
	}

private:
	std::atomic<int>* fAsked;
};

// An archivable class of this image that is not a song record.
std::atomic<int> sThingsAlive{0};

// The count of living objects lets a test see whether the module deletes what it instantiated but
// could not use.
class test_thing : public BArchivable {
public:
	test_thing() { sThingsAlive++; }
	~test_thing() override { sThingsAlive--; }
	static BArchivable* Instantiate(BMessage* archive)
	{
		return validate_instantiation(archive, "test_thing") ? new test_thing : nullptr;
	}
};

// Registered by name so that its archive can be instantiated, unlike that of "no_such_class"; the
// module must then find out that the object is no song record.
BPrivate::ClassRegistration sThingRegistration("test_thing", test_thing::Instantiate);

// A looper that answers "logitem" with whatever the test put in `answer`.
class FakeLogger : public BLooper {
public:
	explicit FakeLogger(std::function<void(BMessage*)> answer)
		: BLooper("fake logger"),
		  fAnswer(std::move(answer))
	{
	}

	// Claims the "logitem" specifier for the looper itself, so that the request goes on to
	// MessageReceived(); BLooper does not know this property and would answer with an error.
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override
	{
		if (property != nullptr && std::strcmp(property, "logitem") == 0)
			return this;
		return BLooper::ResolveSpecifier(message, index, specifier, what, property);
	}

	void MessageReceived(BMessage* message) override
	{
		const char* property = nullptr;
		message->GetCurrentSpecifier(nullptr, nullptr, nullptr, &property);
		if (message->what == B_GET_PROPERTY && property != nullptr
			&& std::string(property) == "logitem") {
			// An answer that sends no reply is allowed: when the message is deleted after this
			// handler, the sender gets B_NO_REPLY instead of waiting on.
			fAnswer(message);
			return;
		}
		BLooper::MessageReceived(message);
	}

private:
	std::function<void(BMessage*)> fAnswer;
};

// Replaces the whole content of the clipboard. Clear() and the assignment change only this
// object's copy until Commit() publishes it, and all of it happens under the lock. A failed ASSERT
// returns from this helper alone.
void publish(const BMessage& data)
{
	BClipboard clipboard("overhear", false);
	ASSERT_TRUE(clipboard.Lock());
	clipboard.Clear();
	*clipboard.Data() = data;
	EXPECT_EQ(clipboard.Commit(), B_OK);
	clipboard.Unlock();
}

void publish_messenger(const BMessenger& messenger)
{
	BMessage data;
	data.AddMessenger("messenger", messenger);
	publish(data);
}

void expect_clipboard_unlocked()
{
	BClipboard clipboard("overhear", false);
	EXPECT_TRUE(clipboard.Lock());
	clipboard.Unlock();
}

std::string fragment(const log_item& record)
{
	return record.XMLize().String();
}

// Each call appends one more "result" message, so the order of calls is the order of the records
// in the reply.
void add_archive(BMessage* reply, const BArchivable& object)
{
	BMessage archive;
	object.Archive(&archive);
	reply->AddMessage("result", &archive);
}

// `asked` is declared first because the courier inside `module` keeps its address: it must exist
// before the module and outlive it.
struct Module {
	std::atomic<int> asked{0};
	SoundPlayMod module{std::make_unique<CountingCourier>(&asked)};
};

TEST(SoundPlayMod, NoMessengerMeansFailure)
{
	testing_support::Watchdog watchdog(10s);
	// A clipboard without data and one whose data lacks the messenger must both fail before a
	// request is sent, leaving no body, no header and the status at B_NO_INIT.
	BMessage withoutMessenger;
	withoutMessenger.AddString("other", "x");
	for (const BMessage& data : {BMessage(), withoutMessenger}) {
		publish(data);
		Module m;
		EXPECT_EQ(m.module.Execute(nullptr), B_ERROR);
		EXPECT_EQ(m.module.BodyXML(), "");
		EXPECT_EQ(m.module.status, B_NO_INIT);
		EXPECT_EQ(m.module.HeaderXML(), "");
		EXPECT_EQ(m.asked, 0);
		expect_clipboard_unlocked();
	}
}

TEST(SoundPlayMod, StaleMessengerSendsNothing)
{
	testing_support::Watchdog watchdog(10s);
	FakeLogger* logger = new FakeLogger([](BMessage*) {});
	logger->Run();
	BMessenger messenger(logger);
	ASSERT_TRUE(messenger.IsValid());
	// Quit() needs the looper locked and deletes it, so `logger` must not be used afterwards; the
	// messenger is an object of its own and stays, now invalid.
	logger->Lock();
	logger->Quit();
	ASSERT_FALSE(messenger.IsValid());
	publish_messenger(messenger);

	Module m;
	EXPECT_EQ(m.module.Execute(nullptr), B_ERROR);
	EXPECT_EQ(m.module.BodyXML(), "");
	EXPECT_EQ(m.asked, 0);
	expect_clipboard_unlocked();
}

TEST(SoundPlayMod, BodiesFromAnswers)
{
	testing_support::Watchdog watchdog(20s);
	// The answers capture these by reference and run in the logger's thread, so the records must
	// outlive the loggers. The last has an empty title and the date -1, to take edge values
	// through as well.
	const attrib_log_item newest("Art & Co", "<Album>", "Tïtle", "07", 1000000300);
	const log_item middle("Rock & Roll.mp3", 1000000200);
	const log_item oldest("", -1);
	struct Case {
		const char* what;
		std::function<void(BMessage*)> answer;
		std::string songs;
	};
	const Case cases[] = {
		{"songs in answer order",
			[&](BMessage* request) {
				BMessage reply(B_REPLY);
				add_archive(&reply, newest);
				add_archive(&reply, middle);
				add_archive(&reply, oldest);
				request->SendReply(&reply);
			},
			fragment(newest) + fragment(middle) + fragment(oldest)},
		{"foreign archives skipped, neighbours kept",
			[&](BMessage* request) {
				BMessage reply(B_REPLY);
				add_archive(&reply, newest);
				// Three kinds of foreign entry stand between the songs: an unknown class, a known
				// class that is no song record, and a message without a class.
				BMessage unknown;
				unknown.AddString("class", "no_such_class");
				unknown.AddString("title", "x");
				reply.AddMessage("result", &unknown);
				add_archive(&reply, test_thing());
				BMessage empty;
				reply.AddMessage("result", &empty);
				add_archive(&reply, oldest);
				request->SendReply(&reply);
			},
			fragment(newest) + fragment(oldest)},
		{"empty log",
			[](BMessage* request) {
				BMessage reply(B_REPLY);
				reply.AddInt32("error", B_OK);
				request->SendReply(&reply);
			},
			""},
		{"result that holds no messages",
			[](BMessage* request) {
				BMessage reply(B_REPLY);
				reply.AddString("result", "<song>not a record</song>");
				request->SendReply(&reply);
			},
			""},
		{"reply of another command still read",
			[&](BMessage* request) {
				BMessage reply('OTHR');
				add_archive(&reply, middle);
				request->SendReply(&reply);
			},
			fragment(middle)},
		{"dropped unanswered", [](BMessage*) {}, ""},
	};
	for (const Case& c : cases) {
		FakeLogger* logger = new FakeLogger(c.answer);
		logger->Run();
		publish_messenger(BMessenger(logger));
		Module m;
		uint32 before = real_time_clock();
		// Running twice on one module shows that the body is rebuilt rather than appended to, and
		// that each run asks the logger anew, hence the two exchanges counted below.
		for (int run = 0; run < 2; run++) {
			EXPECT_EQ(m.module.Execute(nullptr), B_OK) << c.what;
			EXPECT_EQ(m.module.BodyXML(), "<SoundPlayModule>" + c.songs + "</SoundPlayModule>")
				<< c.what << ", run " << run;
			EXPECT_EQ(m.module.status, B_OK);
		}
		EXPECT_GE(static_cast<uint32>(m.module.date), before);
		EXPECT_LE(static_cast<uint32>(m.module.date), real_time_clock());
		EXPECT_EQ(m.asked, 2);
		// Zero means that a test_thing made from the foreign archive was deleted again; the one
		// passed to add_archive() is gone once that statement ends.
		EXPECT_EQ(sThingsAlive, 0) << c.what;
		logger->Lock();
		logger->Quit();
	}
	expect_clipboard_unlocked();
}

TEST(SoundPlayMod, HungLoggerGivesTheEmptyListInTime)
{
	testing_support::Watchdog watchdog(20s);
	FakeLogger* logger = new FakeLogger([](BMessage*) {});
	logger->Run();
	publish_messenger(BMessenger(logger));

	// While this thread holds the looper's lock the request is queued but
	// never handled: the looper accepts it and does not answer.
	ASSERT_TRUE(logger->Lock());
	Module m;
	bigtime_t start = system_time();
	EXPECT_EQ(m.module.Execute(nullptr), B_OK);
	bigtime_t took = system_time() - start;
	EXPECT_EQ(m.module.BodyXML(), "<SoundPlayModule></SoundPlayModule>");
	// A wait of 0.5 to 1.5 seconds passes: it gives a slow logger its chance but stays bounded,
	// and running out of time still counts as success with an empty list.
	EXPECT_GE(took, 500000) << "the module gave up before the looper could answer";
	EXPECT_LE(took, 1500000);
	// Quit() relies on the lock taken above, which this thread still holds.
	logger->Quit();
}

} // namespace
