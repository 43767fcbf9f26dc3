// The system status module's body, built from known answers through a fake
// SystemSource: the whole body character for character, the watched
// applications, the window-title probes and the figures.

#include "SystemMod.h"

#include <app/AppDefs.h>
#include <private/app/MessengerPrivate.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using BPrivate::messenger_address;
using BPrivate::MessengerPrivate;
using testing_support::kPlayerSignature;

const char* kPe = "application/x-vnd.Hekkel-Pe";
const char* kBeAIM = "application/x-vnd.FifthAce-BeAIM";
const char* kBeShare = "application/x-vnd.Sugoi-BeShare";

// The defaults describe a window that answers everything. Tests fill the members by position, so
// {"Live Encoder", true, false} means a good window reply that carries an invalid messenger;
// reordering the members would change such cases silently.
struct FakeWindow {
	std::optional<std::string> title;
	bool answersWindow = true;
	bool validMessenger = true;
	bool answersTitle = true;
};

// The count is independent of the number of windows, so a case can report a count that is missing
// or does not fit the list.
struct FakeApplication {
	bool answersCount = true;
	// Unset: the count reply carries no "result".
	std::optional<int32> count;
	std::vector<FakeWindow> windows;
};

// Answers the probe's three requests for the applications it knows, and
// writes down every request as "<signature> count|window i|title i".
class FakeSource : public BPrivate::SystemSource {
public:
	// The map is sorted by signature, and an entry's position in it serves as the messenger's
	// port. With Pe and BeShare running, Pe is 0 and BeShare is 1. Adding or removing entries
	// shifts the positions, so change it only between runs.
	std::map<std::string, FakeApplication> running;
	system_info info{};
	status_t infoStatus = B_OK;
	bigtime_t systemTime = 0;
	uint32 clock = 0;
	double fire = 0;
	// Keeps the order of the requests, so a test can also prove that a request was not sent.
	std::vector<std::string> asked;

	bool IsRunning(const char* signature) override { return running.count(signature) != 0; }

	// An application that is not in the map gets index -1, from which _Messenger builds an address
	// that IsValid rejects.
	BMessenger MessengerFor(const char* signature) override
	{
		return _Messenger(_AppIndex(signature), B_PREFERRED_TOKEN);
	}

	bool IsValid(const BMessenger& target) override
	{
		// Team 4242 marks an address built from a known index. A negative token is how a window
		// with validMessenger off is made to fail here.
		const messenger_address& address = MessengerPrivate::Address(target);
		return address.team == 4242 && address.token >= 0;
	}

	status_t Ask(const BMessenger& target, BMessage* request, BMessage* reply, bigtime_t,
		bigtime_t) override
	{
		// Turns the port back into the map entry it was made from, the reverse of _AppIndex.
		const messenger_address& address = MessengerPrivate::Address(target);
		auto it = running.begin();
		std::advance(it, address.port);
		const std::string& signature = it->first;
		FakeApplication& app = it->second;

		int32 specifierCount = 0;
		type_code type;
		// The number of specifiers tells the requests apart: a window request has one, and a title
		// request has two, "Title" first and "Window" after it.
		request->GetInfo("specifiers", &type, &specifierCount);
		// The last specifier is the outermost one, so the window and its index are read from there
		// in both forms.
		BMessage last;
		request->FindMessage("specifiers", specifierCount - 1, &last);
		// Falls back to -1 when there is no index; a window or title request then ends in the
		// out-of-range branch below.
		int32 index = last.GetInt32("index", -1);

		if (request->what == B_COUNT_PROPERTIES) {
			// Written down before the outcome is chosen, so requests that time out are in the list
			// too.
			asked.push_back(signature + " count");
			EXPECT_EQ(std::string(last.GetString("property", "")), "Window");
			if (!app.answersCount)
				return B_TIMED_OUT;
			*reply = BMessage(B_REPLY);
			if (app.count)
				reply->AddInt32("result", *app.count);
			// Without a count this is a successful exchange with an empty B_REPLY, which the
			// module must treat differently from a timeout.
			return B_OK;
		}

		EXPECT_EQ(request->what, static_cast<uint32>(B_GET_PROPERTY));
		EXPECT_EQ(std::string(last.GetString("property", "")), "Window");
		bool isTitle = specifierCount == 2;
		asked.push_back(signature + (isTitle ? " title " : " window ") + std::to_string(index));
		// Asking past the last window is delivered and answered, but with a refusal: the status is
		// B_OK and only the reply's code shows the failure.
		if (index < 0 || index >= static_cast<int32>(app.windows.size())) {
			*reply = BMessage(B_MESSAGE_NOT_UNDERSTOOD);
			return B_OK;
		}
		const FakeWindow& window = app.windows[index];
		if (isTitle) {
			BMessage first;
			request->FindMessage("specifiers", 0, &first);
			EXPECT_EQ(std::string(first.GetString("property", "")), "Title");
			if (!window.answersTitle)
				return B_TIMED_OUT;
			*reply = BMessage(B_REPLY);
			if (window.title)
				reply->AddString("result", window.title->c_str());
			return B_OK;
		}
		if (!window.answersWindow) {
			// Answered, but not with B_REPLY.
			*reply = BMessage(B_NO_REPLY);
			return B_OK;
		}
		*reply = BMessage(B_REPLY);
		// The window's messenger keeps the application's port, so a request sent to it would still
		// find the same map entry. The token is the window index, or -1 to make it invalid.
		reply->AddMessenger("result", _Messenger(address.port, window.validMessenger ? index : -1));
		return B_OK;
	}

	// On failure the output is left untouched, so the caller cannot rely on its content.
	status_t GetSystemInfo(system_info* out) override
	{
		if (infoStatus == B_OK)
			*out = info;
		return infoStatus;
	}
	bigtime_t SystemTime() override { return systemTime; }
	uint32 RealTimeClock() override { return clock; }
	double IsComputerOnFire() override { return fire; }

private:
	int32 _AppIndex(const char* signature)
	{
		// Uses find and not the index operator, which would insert the missing signature and so
		// make the application appear to run.
		auto it = running.find(signature);
		return it == running.end() ? -1 : static_cast<int32>(std::distance(running.begin(), it));
	}

	static BMessenger _Messenger(int32 port, int32 token)
	{
		messenger_address address;
		address.team = port < 0 ? -1 : 4242;
		address.port = port;
		address.token = token;
		address.incarnation = 1;
		return MessengerPrivate::FromAddress(address);
	}
};

// The module owns the source; the raw pointer is kept to set answers and read the log, and is good
// as long as the module lives. It is declared before the module because the module's initializer
// reads it.
struct Fixture {
	FakeSource* source;
	SystemMod module;

	Fixture()
		: source(new FakeSource),
		  module(std::unique_ptr<BPrivate::SystemSource>(source))
	{
		// Pages are reported as bytes at 4096 a page: 32768 pages give 134217728 and 12800 give
		// 52428800.
		source->info.max_pages = 32768;
		source->info.used_pages = 12800;
		// Boot time and system time are in microseconds while the body shows seconds, so these
		// give 1000000000 and 3600. The clock is already in seconds and becomes the module's date.
		source->info.boot_time = 1000000000LL * 1000000;
		source->systemTime = 3600LL * 1000000;
		source->clock = 1000003600;
	}

	// Returns a copy of the body, so a result can be compared after a later run has rebuilt it.
	std::string Run()
	{
		EXPECT_EQ(module.Execute(nullptr), B_OK);
		EXPECT_EQ(module.status, B_OK);
		return module.BodyXML().String();
	}

	// The text of the application's element in the body.
	std::string Element(const std::string& body, const std::string& name)
	{
		// The brackets belong to the search, so "AIM" does not match inside "BeAIM". For
		// "<AIM>Offline</AIM>" the opening tag is at 0 and the closing one at 12; adding 3 + 2 to
		// the start leaves the 7 characters of "Offline".
		size_t start = body.find("<" + name + ">");
		size_t end = body.find("</" + name + ">");
		if (start == std::string::npos || end == std::string::npos)
			return "(missing)";
		start += name.size() + 2;
		return body.substr(start, end - start);
	}
};

TEST(SystemMod, FullExampleCharacterForCharacter)
{
	Fixture f;
	// The values are answersCount, count and windows. The matching title is in the second window,
	// so the search has to go past the first.
	f.source->running[kPlayerSignature] = {true, 2, {{"Tracker"}, {"Live Encoder"}}};
	f.source->running[kBeAIM] = {true, 1, {{"Preferences"}}};
	f.source->running[kBeShare] = {true, 0, {}};

	EXPECT_EQ(f.Run(),
		"<SystemModule><Applications><SoundPlay><Status>Running</Status><LiveEncoder>Running"
		"</LiveEncoder></SoundPlay><Pe><Status>Not running</Status></Pe><BeAIM><Status>Running"
		"</Status><AIM>Offline</AIM></BeAIM><BeShare><Status>Running</Status></BeShare><BeIDE>"
		"<Status>Not running</Status></BeIDE><ScreenBlanker><Status>Not running</Status>"
		"</ScreenBlanker></Applications><Memory><Max>134217728</Max><Used>52428800</Used>"
		"</Memory><Boottime>1000000000</Boottime><Uptime>3600</Uptime><is_computer_on_fire>0"
		"</is_computer_on_fire></SystemModule>");
	EXPECT_EQ(f.module.date, 1000003600);
	EXPECT_EQ(f.module.HeaderXML(),
		"<module><name>SystemModule</name><date>1000003600</date></module>");
}

TEST(SystemMod, NothingRunningAsksNoApplication)
{
	Fixture f;
	std::string body = f.Run();
	for (const char* name : {"SoundPlay", "Pe", "BeAIM", "BeShare", "BeIDE", "ScreenBlanker"})
		EXPECT_EQ(f.Element(body, name), "<Status>Not running</Status>") << name;
	EXPECT_TRUE(f.source->asked.empty());
}

TEST(SystemMod, ProbeResultElements)
{
	// The last two members are what must follow the Status element. An empty string means no probe
	// element at all, which is expected when the count request gets no answer; a reply without a
	// count gives "Not running" and "Offline" instead.
	struct Case {
		const char* what;
		FakeApplication app;
		const char* soundPlay;
		const char* beAIM;
	};
	const Case cases[] = {
		{"no windows", {true, 0, {}}, "<LiveEncoder>Not running</LiveEncoder>",
			"<AIM>Offline</AIM>"},
		{"count without result", {true, std::nullopt, {{"Live Encoder"}, {"Buddy List"}}},
			"<LiveEncoder>Not running</LiveEncoder>", "<AIM>Offline</AIM>"},
		{"count not answered", {false, 2, {{"Live Encoder"}, {"Buddy List"}}}, "", ""},
		{"both titles present", {true, 2, {{"Buddy List"}, {"Live Encoder"}}},
			"<LiveEncoder>Running</LiveEncoder>", "<AIM>Online</AIM>"},
		{"window not answered", {true, 1, {{"Live Encoder", false}}},
			"<LiveEncoder>Not running</LiveEncoder>", "<AIM>Offline</AIM>"},
		{"invalid window messenger", {true, 1, {{"Live Encoder", true, false}}},
			"<LiveEncoder>Not running</LiveEncoder>", "<AIM>Offline</AIM>"},
		{"title not answered", {true, 1, {{"Live Encoder", true, true, false}}},
			"<LiveEncoder>Not running</LiveEncoder>", "<AIM>Offline</AIM>"},
		{"title missing", {true, 1, {{std::nullopt}}}, "<LiveEncoder>Not running</LiveEncoder>",
			"<AIM>Offline</AIM>"},
		{"failed windows are passed over",
			{true, 4,
				{{"Live Encoder", false}, {"Buddy List", true, false}, {std::nullopt},
					{"Live Encoder"}}},
			"<LiveEncoder>Running</LiveEncoder>", "<AIM>Offline</AIM>"},
	};
	for (const Case& c : cases) {
		Fixture f;
		// Both probed applications get the same windows, so one row checks the two probes and
		// shows that neither reacts to the other's title.
		f.source->running[kPlayerSignature] = c.app;
		f.source->running[kBeAIM] = c.app;
		std::string body = f.Run();
		EXPECT_EQ(f.Element(body, "SoundPlay"),
			std::string("<Status>Running</Status>") + c.soundPlay)
			<< c.what;
		EXPECT_EQ(f.Element(body, "BeAIM"), std::string("<Status>Running</Status>") + c.beAIM)
			<< c.what;
	}
}

TEST(SystemMod, TitleMustMatchExactly)
{
	// Each title is tried on both applications, and the flags say which probe should accept it.
	// Case, surrounding spaces, extra letters and shortened titles must all lead to a refusal.
	struct Case {
		const char* title;
		bool liveEncoder;
		bool buddyList;
	};
	const Case cases[] = {
		{"Live Encoder", true, false},
		{"Buddy List", false, true},
		{"live encoder", false, false},
		{"LIVE ENCODER", false, false},
		{"buddy list", false, false},
		{" Live Encoder", false, false},
		{"Live Encoder ", false, false},
		{"XBuddy List", false, false},
		{"Buddy Lists", false, false},
		{"Live", false, false},
		{"", false, false},
	};
	for (const Case& c : cases) {
		Fixture f;
		FakeApplication app{true, 1, {{c.title}}};
		f.source->running[kPlayerSignature] = app;
		f.source->running[kBeAIM] = app;
		std::string body = f.Run();
		EXPECT_EQ(f.Element(body, "LiveEncoder"), c.liveEncoder ? "Running" : "Not running")
			<< '"' << c.title << '"';
		EXPECT_EQ(f.Element(body, "AIM"), c.buddyList ? "Online" : "Offline")
			<< '"' << c.title << '"';
	}
}

TEST(SystemMod, SearchStopsAtFirstMatch)
{
	Fixture f;
	f.source->running[kPlayerSignature] = {true, 3,
		{{"Live Encoder"}, {"Live Encoder"}, {"Other"}}};
	f.Run();
	const std::string s = kPlayerSignature;
	// Comparing the whole log fixes the order count, window, title for window 0, and shows that
	// windows 1 and 2 are not touched after the match.
	EXPECT_EQ(f.source->asked,
		(std::vector<std::string>{s + " count", s + " window 0", s + " title 0"}));
}

TEST(SystemMod, ProbesOnlyRunningApplicationsThatHaveOne)
{
	Fixture f;
	// The windows carry the very titles the probes look for, yet these two applications must be
	// asked nothing and show no more than their status.
	f.source->running[kPe] = {true, 1, {{"Live Encoder"}}};
	f.source->running[kBeShare] = {true, 1, {{"Buddy List"}}};
	std::string body = f.Run();
	EXPECT_TRUE(f.source->asked.empty());
	EXPECT_EQ(f.Element(body, "Pe"), "<Status>Running</Status>");
	EXPECT_EQ(f.Element(body, "BeShare"), "<Status>Running</Status>");
}

TEST(SystemMod, Figures)
{
	struct Case {
		const char* what;
		// Page counts are 64 bits wide because the byte figures go beyond 32 bits: 1048576 pages
		// times 4096 is 4294967296.
		uint64 maxPages;
		uint64 usedPages;
		// Microseconds are cut to whole seconds, not rounded: 1999999999 gives 1999 and 59900000
		// gives 59.
		bigtime_t bootTime;
		bigtime_t systemTime;
		// Written as an integer cut toward zero, so -2.9 gives -2. A value too large for 32 bits
		// ends at the maximum, 2147483647, since a plain conversion of 1e300 would be undefined.
		double fire;
		const char* memory;
		const char* times;
		const char* fireText;
	};
	const Case cases[] = {
		{"uptime 59.9 s", 32768, 0, 0, 59900000, 0, "<Max>134217728</Max><Used>0</Used>",
			"<Boottime>0</Boottime><Uptime>59</Uptime>", "0"},
		{"2 GiB and more", 524288, 1048576, 1999999999, 0, 0,
			"<Max>2147483648</Max><Used>4294967296</Used>",
			"<Boottime>1999</Boottime><Uptime>0</Uptime>", "0"},
		{"64 GiB", 16777216, 16777215, 1700000000999999, 86399999999, 0,
			"<Max>68719476736</Max><Used>68719472640</Used>",
			"<Boottime>1700000000</Boottime><Uptime>86399</Uptime>", "0"},
		{"fire truncated toward zero", 0, 0, 0, 0, -2.9, "<Max>0</Max><Used>0</Used>",
			"<Boottime>0</Boottime><Uptime>0</Uptime>", "-2"},
		{"fire out of range", 0, 0, 0, 0, 1e300, "<Max>0</Max><Used>0</Used>",
			"<Boottime>0</Boottime><Uptime>0</Uptime>", "2147483647"},
	};
	for (const Case& c : cases) {
		Fixture f;
		f.source->info.max_pages = c.maxPages;
		f.source->info.used_pages = c.usedPages;
		f.source->info.boot_time = c.bootTime;
		f.source->systemTime = c.systemTime;
		f.source->fire = c.fire;
		std::string body = f.Run();
		EXPECT_EQ(f.Element(body, "Memory"), c.memory) << c.what;
		// Searching for the two time elements between their neighbours checks their place in the
		// body as well as their values.
		EXPECT_NE(body.find(std::string("</Memory>") + c.times + "<is_computer_on_fire>"),
			std::string::npos)
			<< c.what << ": " << body;
		EXPECT_EQ(f.Element(body, "is_computer_on_fire"), c.fireText) << c.what;
	}
}

TEST(SystemMod, SystemInfoFailureWritesZeros)
{
	Fixture f;
	// The fixture's figures stay set, but GetSystemInfo no longer hands them out, so memory and
	// boot time must read zero. Uptime comes from SystemTime and keeps its 3600.
	f.source->infoStatus = B_ERROR;
	std::string body = f.Run();
	EXPECT_EQ(f.Element(body, "Memory"), "<Max>0</Max><Used>0</Used>");
	EXPECT_EQ(f.Element(body, "Boottime"), "0");
	EXPECT_EQ(f.Element(body, "Uptime"), "3600");
}

TEST(SystemMod, EachRunRebuildsTheWholeBodyUnderTheCurrentName)
{
	Fixture f;
	f.source->running[kPlayerSignature] = {true, 0, {}};
	std::string first = f.Run();
	// The next run must ask again which applications are running and not reuse its earlier
	// finding.
	f.source->running.clear();
	f.source->clock = 1000009999;
	std::string second = f.Run();
	// Searching backwards from position 0 can only match at the very start, so this is a prefix
	// test. The search from position 1 then shows that the new body was not appended to the old
	// one.
	EXPECT_EQ(second.rfind("<SystemModule>", 0), 0u);
	EXPECT_EQ(second.find("<SystemModule>", 1), std::string::npos);
	EXPECT_EQ(f.Element(second, "SoundPlay"), "<Status>Not running</Status>");
	EXPECT_NE(first, second);
	EXPECT_EQ(f.module.date, 1000009999);

	// The name is read at each run: the root element changes without building a new module.
	f.module.SetName("Renamed");
	std::string third = f.Run();
	EXPECT_EQ(third.rfind("<Renamed><Applications>", 0), 0u);
	// The closing tag is 10 characters long, so this compares exactly the end of the body.
	EXPECT_EQ(third.substr(third.size() - 10), "</Renamed>");
}

} // namespace
