#include "App.h"

#include "Module.h"
#include "SoundPlayMod.h"
#include "SystemMod.h"

#include <app/MessageRunner.h>
#include <app/PropertyInfo.h>
#include <private/app/MessagePrivate.h>
#include <private/app/ScriptingReplies.h>
#include <private/kernel/FreeMemory.h>
#include <support/String.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Documents larger than this are followed by handing free heap memory back
// once the server is idle.
constexpr size_t kLargeDocument = 4 * 1024 * 1024;
constexpr uint32 kHandBackMemory = 'ohfm';

property_info sPropertyList[] = {
	{
		"data-XML",
		{B_GET_PROPERTY, 0},
		{B_DIRECT_SPECIFIER, 0},
		"XML version of collected data from all reporting modules.",
		0,
		{},
		{},
		{},
	},
	{},
};

bool is_module_name(const char* name)
{
	return name != nullptr
		&& (std::strcmp(name, "SoundPlayModule") == 0 || std::strcmp(name, "SystemModule") == 0);
}

} // namespace

App::App()
	: App({new SoundPlayMod, new SystemMod})
{
}

App::App(std::initializer_list<Module*> modules)
	: BApplication(kServerSignature),
	  fModules(20)
{
	for (Module* module : modules)
		AddHandler(module);
	for (Module* module : modules)
		fModules.AddItem(module);
}

App::~App()
{
	fHandBack.reset();
	Lock();
	int32 index = 0;
	while (index < CountHandlers()) {
		BHandler* handler = HandlerAt(index);
		if (handler != nullptr && is_module_name(handler->Name())) {
			RemoveHandler(handler);
			delete handler;
		} else
			index++;
	}
	Unlock();
}

void App::MessageReceived(BMessage* message)
{
	if (message->what == kHandBackMemory) {
		BPrivate::release_free_memory();
		return;
	}
	if (message->what != B_GET_PROPERTY) {
		BApplication::MessageReceived(message);
		return;
	}

	int32 index;
	BMessage specifier;
	int32 form;
	const char* property;
	if (message->GetCurrentSpecifier(&index, &specifier, &form, &property) != B_OK) {
		BMessage error(static_cast<uint32>(0));
		error.AddInt32("error", B_BAD_SCRIPT_SYNTAX);
		error.AddString("message", kNoSpecifierText);
		message->SendReply(&error, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
		return;
	}

	if (property == nullptr || std::strcmp(property, kReportProperty) != 0)
		return;

	_AnswerReport(message);
}

void App::_AnswerReport(BMessage* request)
{
	BString headers;
	std::vector<const BString*> bodies;
	for (int32 i = 0; i < fModules.CountItems(); i++) {
		Module* module = static_cast<Module*>(fModules.ItemAt(i));
		if (module->Execute(this) != B_OK)
			continue;
		headers << module->HeaderXML();
		bodies.push_back(&module->BodyXML());
	}

	// Written once, straight into the reply: with a long song history the
	// document is the largest thing the server makes.
	std::vector<std::string_view> parts = {"<overhear><modules>", headers, "</modules>"};
	for (const BString* body : bodies)
		parts.push_back(*body);
	parts.push_back("</overhear>");
	size_t size = 0;
	for (std::string_view part : parts)
		size += part.size();

	{
		BMessage reply(B_REPLY);
		reply.AddInt32("error", B_OK);
		// Past the size limit the reply goes without a document.
		BPrivate::MessagePrivate(&reply).AddJoinedString("result", parts);
		request->SendReply(&reply, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
	}
	// A large report leaves large free blocks in the heap, the reply's
	// among them; the modules' bodies are all that stays once they are
	// handed back.
	if (size > kLargeDocument)
		_HandBackWhenIdle();
}

void App::_HandBackWhenIdle()
{
	if (fHandBack != nullptr && fHandBack->SetCount(1) == B_OK
		&& fHandBack->SetInterval(kIdleBeforeHandBack) == B_OK)
		return;
	BMessage handBack(kHandBackMemory);
	fHandBack =
		std::make_unique<BMessageRunner>(BMessenger(this), &handBack, kIdleBeforeHandBack, 1);
	// Without a timer the memory goes back now rather than never.
	if (fHandBack->InitCheck() != B_OK) {
		fHandBack.reset();
		BPrivate::release_free_memory();
	}
}

BHandler* App::ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	const char* property)
{
	BPropertyInfo info(sPropertyList);
	if (info.FindMatch(message, index, specifier, what, property) >= 0)
		return this;
	return BApplication::ResolveSpecifier(message, index, specifier, what, property);
}

status_t App::GetSupportedSuites(BMessage* data)
{
	status_t status = BPrivate::add_supported_suite(data, kServerSuite, sPropertyList);
	if (status != B_OK)
		return status;
	return BApplication::GetSupportedSuites(data);
}
