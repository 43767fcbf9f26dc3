// BApplication: the process's application object and the window list.

#include <app/Application.h>

#include <app/PropertyInfo.h>
#include <interface/Window.h>
#include <kernel/OS.h>
#include <private/app/Delivery.h>
#include <private/app/MessengerPrivate.h>
#include <private/app/ScriptingReplies.h>
#include <private/app/Team.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

// Sets up the process's one application object, keeps the list of its windows and answers
// scripting requests about both. The constructors go through _Init, which publishes the object in
// be_app and in a locked copy of its address; the destructor takes these back in the reverse
// direction. Windows enter and leave the list through register_window and unregister_window, and
// quitting, counting and scripting lookups read it under sWindowLock. Messages reach
// DispatchMessage first, which turns the application's own codes into hook calls; scripting
// requests are routed by ResolveSpecifier, either to a window or back here to MessageReceived.
BApplication* be_app = nullptr;
BMessenger be_app_messenger;

namespace {

enum {
	kWindowByIndex = 1,
	kProcessInternally = 2,
};

// ResolveSpecifier gets the matched entry's kWindowByIndex or kProcessInternally back as `data`:
// the first passes the message on to the window, the second keeps it for MessageReceived. The
// empty entry ends the table.
property_info sApplicationProperties[] = {
	{"Window", {}, {B_INDEX_SPECIFIER, B_REVERSE_INDEX_SPECIFIER}, nullptr, kWindowByIndex, {}, {},
		{}},
	{"Window", {B_GET_PROPERTY}, {B_INDEX_SPECIFIER, B_REVERSE_INDEX_SPECIFIER}, nullptr,
		kProcessInternally, {B_MESSENGER_TYPE}, {}, {}},
	{"Window", {B_COUNT_PROPERTIES}, {B_DIRECT_SPECIFIER}, nullptr, kProcessInternally,
		{B_INT32_TYPE}, {}, {}},
	{"Name", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, kProcessInternally, {B_STRING_TYPE},
		{}, {}},
	{},
};

// be_app's address for other threads (the default reply target).
std::mutex sApplicationLock;
BPrivate::messenger_address sApplicationAddress;

std::mutex sWindowLock;
std::vector<BWindow*> sWindows;

// The prefix matches in either case and at least one character must follow it, 255 in total at
// most. "application/x-demo" passes; "application/" and "application/a/b" fail, the latter for its
// second slash.
bool is_valid_signature(const char* signature)
{
	static const char kPrefix[] = "application/";
	if (signature == nullptr || strncasecmp(signature, kPrefix, sizeof(kPrefix) - 1) != 0)
		return false;
	size_t length = strlen(signature);
	if (length == sizeof(kPrefix) - 1 || length > 255)
		return false;
	for (const char* c = signature + sizeof(kPrefix) - 1; *c != '\0'; c++) {
		// Bytes of 128 and up are refused whether char is signed (negative, so <= ' ') or unsigned
		// (>= 127).
		if (*c <= ' ' || *c >= 127 || strchr("()<>@,;:\\\"/[]?=", *c) != nullptr)
			return false;
	}
	return true;
}

// Window `index` as counted by scripting (reverse index counts from the end).
int32 window_index(BMessage* specifier, int32 form)
{
	int32 index;
	if (specifier->FindInt32("index", &index) != B_OK)
		return -1;
	if (form == B_REVERSE_INDEX_SPECIFIER)
		index = BPrivate::count_windows() - index;
	return index;
}

} // namespace

namespace BPrivate {

messenger_address app_messenger_address()
{
	std::lock_guard<std::mutex> guard(sApplicationLock);
	return sApplicationAddress;
}

void register_window(BWindow* window)
{
	std::lock_guard<std::mutex> guard(sWindowLock);
	sWindows.push_back(window);
}

// Takes out every entry for the window and does nothing if there is none. Later windows move down
// one place, so an index is good only until the list changes.
void unregister_window(BWindow* window)
{
	std::lock_guard<std::mutex> guard(sWindowLock);
	sWindows.erase(std::remove(sWindows.begin(), sWindows.end(), window), sWindows.end());
}

int32 count_windows()
{
	std::lock_guard<std::mutex> guard(sWindowLock);
	return static_cast<int32>(sWindows.size());
}

BWindow* window_at(int32 index)
{
	std::lock_guard<std::mutex> guard(sWindowLock);
	if (index < 0 || index >= static_cast<int32>(sWindows.size()))
		return nullptr;
	return sWindows[static_cast<size_t>(index)];
}

bool window_messenger_at(int32 index, BMessenger* messenger)
{
	std::lock_guard<std::mutex> guard(sWindowLock);
	if (index < 0 || index >= static_cast<int32>(sWindows.size()))
		return false;
	// A window leaves the list in its destructor, under this lock, so it is
	// alive while we read its address.
	*messenger = BMessenger(sWindows[static_cast<size_t>(index)]);
	return true;
}

} // namespace BPrivate

BApplication::BApplication(const char* signature)
	: BLooper(signature, B_NORMAL_PRIORITY)
{
	_Init(signature, nullptr);
}

BApplication::BApplication(const char* signature, status_t* error)
	: BLooper(signature, B_NORMAL_PRIORITY)
{
	_Init(signature, error);
}

// A bad signature is reported before a second application is. In both cases the globals stay
// untouched, which is how the destructor tells that there is nothing to undo.
void BApplication::_Init(const char* signature, status_t* error)
{
	fInitError = B_OK;
	if (signature != nullptr)
		fSignature = signature;
	if (!is_valid_signature(signature))
		fInitError = B_BAD_VALUE;
	else if (be_app != nullptr)
		fInitError = B_ALREADY_RUNNING;

	if (fInitError == B_OK) {
		be_app = this;
		be_app_messenger = BMessenger(this);
		{
			std::lock_guard<std::mutex> guard(sApplicationLock);
			// Other threads read this copy under its lock, because be_app_messenger itself is
			// written without one.
			sApplicationAddress = BPrivate::MessengerPrivate::Address(be_app_messenger);
		}
		// Rule 2: ReadyToRun comes with the first message, so it is queued
		// before the application becomes known to other teams, whose
		// messages may arrive from then on.
		PostMessage(B_READY_TO_RUN);
		// Without team services the application simply starts. When ApplicationCreated fails,
		// be_app stays set: Run then returns the error and the destructor still clears the
		// globals.
		if (BPrivate::TeamServices* services = BPrivate::team_services())
			fInitError = services->ApplicationCreated(this, fSignature.c_str());
	}
	if (error != nullptr)
		*error = fInitError;
}

BApplication::~BApplication()
{
	// An object that failed the checks in _Init must not close the windows or clear the globals of
	// the application that is running.
	if (be_app != this)
		return;
	// Windows go first, without being asked, while be_app and its messenger are still valid for
	// their teardown.
	_QuitAllWindows(true);
	if (BPrivate::TeamServices* services = BPrivate::team_services())
		services->ApplicationDeleted(this);
	{
		std::lock_guard<std::mutex> guard(sApplicationLock);
		sApplicationAddress = BPrivate::messenger_address();
	}
	be_app_messenger = BMessenger();
	be_app = nullptr;
}

// Runs the loop on the calling thread and returns only when it has ended: that thread's id, or an
// error code when initialization failed or the loop is already running.
thread_id BApplication::Run()
{
	if (fInitError != B_OK)
		return fInitError;
	if (IsRunning())
		return B_BAD_THREAD_STATE;
	_RunLoopOnCurrentThread();
	return find_thread(nullptr);
}

void BApplication::Quit()
{
	// Rule 1: the loop ends after the current message; the object stays.
	_StopLoop();
}

bool BApplication::QuitRequested()
{
	return _QuitAllWindows(false);
}

// Closes windows one at a time and rescans from index 0 after each, since the list shifts. Unless
// forced, the first window that refuses stops the run with false; windows closed before it stay
// closed.
bool BApplication::_QuitAllWindows(bool force)
{
	for (;;) {
		BMessenger window;
		// Always the first window: each one that quits leaves the list.
		bool found = false;
		int32 count = BPrivate::count_windows();
		int32 index = 0;
		for (; index < count; index++) {
			// The list lock is released before LockTarget, so waiting for a window does not keep
			// others from registering or leaving. An entry that cannot be locked is passed over;
			// when none can be, the loop is done.
			if (BPrivate::window_messenger_at(index, &window) && window.LockTarget()) {
				found = true;
				break;
			}
		}
		if (!found)
			return true;
		BLooper* looper = nullptr;
		window.Target(&looper);
		BWindow* target = static_cast<BWindow*>(looper);
		if (!force && !target->QuitRequested()) {
			target->Unlock();
			return false;
		}
		// Quit is called with the looper locked and ends the window, so there is no Unlock after
		// it and `target` must not be used again.
		target->Quit();
	}
}

void BApplication::ReadyToRun()
{
}

void BApplication::ArgvReceived(int32, char**)
{
}

void BApplication::RefsReceived(BMessage*)
{
}

void BApplication::AboutRequested()
{
}

void BApplication::DispatchMessage(BMessage* message, BHandler* handler)
{
	// The codes below mean something special only when addressed to the application itself.
	if (handler != this) {
		BLooper::DispatchMessage(message, handler);
		return;
	}
	switch (message->what) {
		case B_READY_TO_RUN:
			// The flag is set before the hook runs, so a further B_READY_TO_RUN has no effect.
			if (!fReadyToRunCalled) {
				fReadyToRunCalled = true;
				ReadyToRun();
			}
			break;
		case B_ARGV_RECEIVED: {
			int32 argc = 0;
			if (message->FindInt32("argc", &argc) != B_OK || argc <= 0)
				break;
			std::vector<std::string> texts;
			const char* text;
			// Stops at the first missing string, so an argc of 3 with two strings present calls
			// ArgvReceived with 2.
			for (int32 i = 0; i < argc && message->FindString("argv", i, &text) == B_OK; i++)
				texts.emplace_back(text);
			std::vector<char*> argv;
			// Pointers are taken only once `texts` is complete, as its growth could move the
			// strings. They are valid only during the ArgvReceived call.
			for (std::string& item : texts)
				argv.push_back(item.data());
			// The closing null follows the argv convention and is not part of the count passed on.
			argv.push_back(nullptr);
			ArgvReceived(static_cast<int32>(texts.size()), argv.data());
			break;
		}
		case B_REFS_RECEIVED:
			RefsReceived(message);
			break;
		case B_ABOUT_REQUESTED:
			AboutRequested();
			break;
		default:
			BLooper::DispatchMessage(message, handler);
	}
}

void BApplication::MessageReceived(BMessage* message)
{
	int32 index;
	BMessage specifier;
	int32 form;
	const char* property;
	if (!message->HasSpecifiers()
		|| message->GetCurrentSpecifier(&index, &specifier, &form, &property) != B_OK
		|| property == nullptr) {
		BLooper::MessageReceived(message);
		return;
	}

	if (strcmp(property, "Window") == 0 && message->what == B_COUNT_PROPERTIES) {
		BMessage reply(B_REPLY);
		reply.AddInt32("result", CountWindows());
		reply.AddInt32("error", B_OK);
		message->SendReply(&reply);
		return;
	}
	if (strcmp(property, "Window") == 0 && message->what == B_GET_PROPERTY
		&& (form == B_INDEX_SPECIFIER || form == B_REVERSE_INDEX_SPECIFIER)) {
		BMessenger window;
		// A missing or out-of-range index ends up here as B_BAD_INDEX, so the sender gets an error
		// instead of an empty messenger.
		if (!BPrivate::window_messenger_at(window_index(&specifier, form), &window)) {
			BPrivate::send_not_understood(message, B_BAD_INDEX, "Window index out of range.");
			return;
		}
		BMessage reply(B_REPLY);
		reply.AddMessenger("result", window);
		reply.AddInt32("error", B_OK);
		message->SendReply(&reply);
		return;
	}
	if (strcmp(property, "Name") == 0 && message->what == B_GET_PROPERTY) {
		BMessage reply(B_REPLY);
		reply.AddString("result", fSignature.c_str());
		reply.AddInt32("error", B_OK);
		message->SendReply(&reply);
		return;
	}
	BLooper::MessageReceived(message);
}

BHandler* BApplication::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
	int32 what, const char* property)
{
	BPropertyInfo properties(sApplicationProperties);
	uint32 data = 0;
	if (properties.FindMatch(message, index, specifier, what, property, &data) < 0)
		return BLooper::ResolveSpecifier(message, index, specifier, what, property);
	if (data == kProcessInternally)
		return this;

	// More specifiers follow "Window" i: the window answers the rest itself.
	BMessenger window;
	if (BPrivate::window_messenger_at(window_index(specifier, what), &window)) {
		// The "Window" specifier has been used up; popping it lets the window start with the next
		// one.
		message->PopSpecifier();
		window.SendMessage(message);
	} else
		BPrivate::send_not_understood(message, B_BAD_INDEX, "Window index out of range.");
	// Null tells the looper that no handler here is to get the message: it was forwarded or
	// answered with an error.
	return nullptr;
}

status_t BApplication::GetSupportedSuites(BMessage* data)
{
	// Adds this class's suite before the base class adds its own; a failure returns at once,
	// without asking the base.
	status_t status =
		BPrivate::add_supported_suite(data, "suite/vnd.Be-application", sApplicationProperties);
	if (status != B_OK)
		return status;
	return BLooper::GetSupportedSuites(data);
}

int32 BApplication::CountWindows() const
{
	return BPrivate::count_windows();
}

BWindow* BApplication::WindowAt(int32 index) const
{
	return BPrivate::window_at(index);
}
