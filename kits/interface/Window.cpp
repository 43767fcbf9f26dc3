// BWindow: a headless window, a looper with a title.

#include <interface/Window.h>

#include <app/Application.h>
#include <app/PropertyInfo.h>
#include <private/app/ScriptingReplies.h>

#include <cstring>

namespace {

// The empty entry ends the table. ResolveSpecifier() and GetSupportedSuites() both read it, so a
// property added here also needs an answer in MessageReceived().
property_info sWindowProperties[] = {
	{"Title", {B_GET_PROPERTY, B_SET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, 0, {B_STRING_TYPE},
		{}, {}},
	{},
};

} // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32)
	: BLooper(title, B_DISPLAY_PRIORITY),
	  fTitle(title != nullptr ? title : ""),
	  fFrame(frame),
	  fType(type),
	  fFlags(flags)
{
	BPrivate::register_window(this);
}

BWindow::~BWindow()
{
	BPrivate::unregister_window(this);
}

void BWindow::Show()
{
	if (!Lock())
		return;
	// Each Show() undoes one Hide(), and the window counts as hidden while the level is above
	// zero. The looper is started only if it is not running yet, so later calls just change the
	// level.
	fShowLevel--;
	if (!IsRunning())
		Run();
	Unlock();
}

void BWindow::Hide()
{
	if (!Lock())
		return;
	fShowLevel++;
	Unlock();
}

bool BWindow::IsHidden() const
{
	return fShowLevel > 0;
}

void BWindow::Quit()
{
	BLooper::Quit();
}

bool BWindow::QuitRequested()
{
	return true;
}

void BWindow::SetTitle(const char* title)
{
	fTitle = title != nullptr ? title : "";
	// The looper's name follows the title; a null title has become an empty string by now, so the
	// name is never set to null here.
	SetName(fTitle.c_str());
}

void BWindow::MessageReceived(BMessage* message)
{
	int32 index;
	BMessage specifier;
	int32 form;
	const char* property;
	// Only getting or setting "Title" is answered here. Anything else, including another command
	// on "Title", falls through to BLooper.
	if (message->HasSpecifiers()
		&& message->GetCurrentSpecifier(&index, &specifier, &form, &property) == B_OK
		&& property != nullptr && strcmp(property, "Title") == 0) {
		BMessage reply(B_REPLY);
		if (message->what == B_GET_PROPERTY) {
			reply.AddString("result", fTitle.c_str());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		if (message->what == B_SET_PROPERTY) {
			const char* title;
			status_t status = message->FindString("data", &title);
			// A set request without a string in "data" leaves the title alone, and the reply
			// carries the lookup's error.
			if (status == B_OK)
				SetTitle(title);
			reply.AddInt32("error", status);
			message->SendReply(&reply);
			return;
		}
	}
	BLooper::MessageReceived(message);
}

BHandler* BWindow::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	const char* property)
{
	BPropertyInfo properties(sWindowProperties);
	// A match is an index into the table, so 0 counts as found and only a negative value passes
	// the request on to BLooper.
	if (properties.FindMatch(message, index, specifier, what, property) >= 0)
		return this;
	return BLooper::ResolveSpecifier(message, index, specifier, what, property);
}

status_t BWindow::GetSupportedSuites(BMessage* data)
{
	status_t status = BPrivate::add_supported_suite(data, "suite/vnd.Be-window", sWindowProperties);
	if (status != B_OK)
		return status;
	return BLooper::GetSupportedSuites(data);
}
