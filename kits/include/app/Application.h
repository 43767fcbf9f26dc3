#pragma once

// BApplication: the process's application object, a looper whose loop runs
// on the thread that calls Run (normally main's). There is at most one per
// process: be_app.
//
// Thread rule: as BLooper; be_app and be_app_messenger are set by the
// constructor and cleared by the destructor, before and after any other
// thread of the kit may use them.
//
// Lifecycle rules:
//  1. Build it (usually as a local in main), call Run, destroy it after Run
//     returns. Quit (or a B_QUIT_REQUESTED that QuitRequested accepts) makes
//     Run return; unlike other loopers it does not delete the object.
//  2. ReadyToRun is called once, as the first queued message is dispatched
//     (messages posted in the constructor of a subclass come after it).
//  3. QuitRequested asks every window's QuitRequested (under its lock) and
//     quits those that agree; one refusal stops the quit. The destructor
//     quits the windows that remain.
//
// Scripting (besides the looper's): B_COUNT_PROPERTIES "Window" answers the
// int32 "result" number of windows; B_GET_PROPERTY "Window" by (reverse)
// index answers the window's messenger as "result"; a request with further
// specifiers after "Window" i is forwarded to that
// window, which answers the requester itself; B_GET_PROPERTY "Name" answers
// the signature. A window index out of range is answered with
// B_MESSAGE_NOT_UNDERSTOOD carrying "error" B_BAD_INDEX and a "message".

#include <app/Looper.h>
#include <app/Messenger.h>

class BWindow;
struct entry_ref;

class BApplication : public BLooper {
public:
	explicit BApplication(const char* signature);
	BApplication(const char* signature, status_t* error);
	~BApplication() override;

	status_t InitCheck() const { return fInitError; }

	// Runs the loop on the calling thread until quit; returns that thread's id.
	thread_id Run() override;
	void Quit() override;
	bool QuitRequested() override;

	virtual void ReadyToRun();
	virtual void ArgvReceived(int32 argc, char** argv);
	virtual void RefsReceived(BMessage* message);
	virtual void AboutRequested();

	void MessageReceived(BMessage* message) override;
	void DispatchMessage(BMessage* message, BHandler* handler) override;
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
		const char* property) override;
	status_t GetSupportedSuites(BMessage* data) override;

	int32 CountWindows() const;
	// Only safe while the window cannot go away (e.g. under its lock).
	BWindow* WindowAt(int32 index) const;

	const char* Signature() const { return fSignature.c_str(); }
	// True until ReadyToRun has been called.
	bool IsLaunching() const { return !fReadyToRunCalled; }

private:
	void _Init(const char* signature, status_t* error);
	bool _QuitAllWindows(bool force);
	void _AnswerScripting(BMessage* message);

	std::string fSignature;
	status_t fInitError = B_NO_INIT;
	bool fReadyToRunCalled = false;
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;

namespace BPrivate {

// The team-wide window list (BWindow adds and removes itself).
void register_window(BWindow* window);
void unregister_window(BWindow* window);
int32 count_windows();
BWindow* window_at(int32 index);
// The messenger of window `index`, read under the list's lock; false when
// out of range.
bool window_messenger_at(int32 index, BMessenger* messenger);

} // namespace BPrivate
