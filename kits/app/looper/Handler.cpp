// BHandler: names, tokens, the default scripting answers.

#include <app/Handler.h>

#include <app/Looper.h>
#include <app/Messenger.h>
#include <app/PropertyInfo.h>
#include <private/app/LooperList.h>
#include <private/app/Port.h>
#include <private/app/ScriptingReplies.h>
#include <private/app/TokenTable.h>

#include <cassert>
#include <cstring>

namespace {

// A handler owns a token from construction to destruction, learns its looper through _SetLooper,
// and hands messages it cannot answer down the chain of next handlers. ResolveSpecifier and
// GetSupportedSuites both read this table, while MessageReceived compares the property names
// itself, so a new property needs an entry here and a branch there. A scripting request that
// nobody in the chain takes ends in a not-understood reply. The looper can change while a thread
// waits for its lock, so locking through a handler checks it again afterwards.
property_info sHandlerProperties[] = {
	{"Suites", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, 0, {B_STRING_TYPE}, {}, {}},
	{"Messenger", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, 0, {B_MESSENGER_TYPE}, {}, {}},
	{"InternalName", {B_GET_PROPERTY}, {B_DIRECT_SPECIFIER}, nullptr, 0, {B_STRING_TYPE}, {}, {}},
	{},
};

bool is_scripting_command(uint32 what)
{
	switch (what) {
		case B_GET_PROPERTY:
		case B_SET_PROPERTY:
		case B_CREATE_PROPERTY:
		case B_DELETE_PROPERTY:
		case B_COUNT_PROPERTIES:
		case B_EXECUTE_PROPERTY:
			return true;
		default:
			return false;
	}
}

} // namespace

namespace BPrivate {

int32 handler_token(const BHandler* handler)
{
	return handler != nullptr ? handler->fToken : B_NULL_TOKEN;
}

// The result of SendReply is dropped: a message that was never delivered or is already answered is
// refused there, and nothing more happens.
void send_not_understood(BMessage* message, status_t error, const char* text)
{
	BMessage reply(B_MESSAGE_NOT_UNDERSTOOD);
	reply.AddInt32("error", error);
	reply.AddString("message", text);
	message->SendReply(&reply);
}

status_t add_supported_suite(BMessage* data, const char* suite, property_info* properties)
{
	if (data == nullptr)
		return B_BAD_VALUE;
	status_t status = data->AddString("suites", suite);
	// Stopping here keeps the two fields paired by index: no table goes in for a suite whose name
	// did not.
	if (status != B_OK)
		return status;
	BPropertyInfo table(properties);
	return data->AddFlat("messages", &table);
}

} // namespace BPrivate

BHandler::BHandler(const char* name)
	: fToken(BPrivate::TokenTable::NewToken(this))
{
	SetName(name);
}

BHandler::~BHandler()
{
	// Rule 2: the owner removes a handler from its looper before deleting it.
	assert(Looper() == nullptr && "a handler is deleted while attached to a looper");
	BPrivate::TokenTable::RemoveToken(fToken);
}

void BHandler::SetName(const char* name)
{
	// No name and an empty name differ: after SetName("") Name() returns "", after
	// SetName(nullptr) it returns null.
	fHasName = name != nullptr;
	fName = name != nullptr ? name : "";
}

const char* BHandler::Name() const
{
	return fHasName ? fName.c_str() : nullptr;
}

void BHandler::SetNextHandler(BHandler* handler)
{
	// A handler that was its own next would make MessageReceived call itself without end.
	if (handler == this)
		return;
	fNextHandler = handler;
}

void BHandler::_SetLooper(BLooper* looper)
{
	fLooper.store(looper, std::memory_order_release);
	// Binds the token to the looper's port, since messengers look a handler up by token and port
	// together; -1 unbinds it on detaching.
	BPrivate::TokenTable::SetPort(fToken, looper != nullptr ? looper->fPort->ID() : -1);
	if (looper == nullptr)
		fNextHandler = nullptr;
}

bool BHandler::LockLooper()
{
	return LockLooperWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BHandler::LockLooperWithTimeout(bigtime_t timeout)
{
	BLooper* looper = Looper();
	if (looper == nullptr)
		return B_BAD_VALUE;
	status_t status = BPrivate::LooperList::LockLooper(looper, timeout);
	if (status != B_OK)
		return status;
	// The handler may have been detached or moved while this thread waited. The lock now held is
	// then the wrong one and is given back.
	if (Looper() != looper) {
		looper->Unlock();
		return B_MISMATCHED_VALUES;
	}
	return B_OK;
}

void BHandler::UnlockLooper()
{
	if (BLooper* looper = Looper())
		looper->Unlock();
}

void BHandler::MessageReceived(BMessage* message)
{
	switch (message->what) {
		case B_GET_PROPERTY: {
			int32 index;
			BMessage specifier;
			int32 form;
			const char* property;
			if (message->GetCurrentSpecifier(&index, &specifier, &form, &property) != B_OK
				|| index < 0 || property == nullptr)
				break;
			BMessage reply(B_REPLY);
			if (strcmp(property, "Messenger") == 0)
				reply.AddMessenger("result", BMessenger(this));
			else if (strcmp(property, "Suites") == 0)
				GetSupportedSuites(&reply);
			else if (strcmp(property, "InternalName") == 0)
				reply.AddString("result", Name() != nullptr ? Name() : "");
			else
				break;
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		case B_GET_SUPPORTED_SUITES: {
			BMessage reply(B_REPLY);
			status_t status = GetSupportedSuites(&reply);
			reply.AddInt32("error", status);
			message->SendReply(&reply);
			return;
		}
	}

	BHandler* next = fNextHandler;
	// A next handler that has moved to another looper is passed over, as this looper's lock does
	// not cover it.
	if (next != nullptr && next->Looper() == Looper()) {
		next->MessageReceived(message);
		return;
	}

	// Replies and not-understood messages get no error back, or two sides could go on answering
	// each other's errors.
	if (message->what != B_MESSAGE_NOT_UNDERSTOOD && !message->IsReply()
		&& (message->HasSpecifiers() || is_scripting_command(message->what))) {
		BPrivate::send_not_understood(message, B_BAD_SCRIPT_SYNTAX,
			"Didn't understand the specifier(s)");
	}
}

BHandler* BHandler::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier,
	int32 what, const char* property)
{
	BPropertyInfo properties(sHandlerProperties);
	if (properties.FindMatch(message, index, specifier, what, property) >= 0)
		return this;
	// The sender has its answer before null is returned, so the caller has nothing left to
	// deliver.
	BPrivate::send_not_understood(message, B_BAD_SCRIPT_SYNTAX,
		"Didn't understand the specifier(s)");
	return nullptr;
}

status_t BHandler::GetSupportedSuites(BMessage* data)
{
	return BPrivate::add_supported_suite(data, "suite/vnd.Be-handler", sHandlerProperties);
}
