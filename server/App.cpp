#include "App.h"

#include "Module.h"
#include "SoundPlayMod.h"
#include "SystemMod.h"

#include <app/PropertyInfo.h>
#include <private/app/ScriptingReplies.h>
#include <support/String.h>

#include <cstring>

namespace {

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
	BString document;
	BString headers;
	BString bodies;
	for (int32 i = 0; i < fModules.CountItems(); i++) {
		Module* module = static_cast<Module*>(fModules.ItemAt(i));
		if (module->Execute(this) != B_OK)
			continue;
		headers << module->HeaderXML();
		bodies << module->BodyXML();
	}
	document << "<overhear><modules>" << headers << "</modules>" << bodies << "</overhear>";

	BMessage reply(B_REPLY);
	reply.AddInt32("error", B_OK);
	reply.AddString("result", document);
	request->SendReply(&reply, static_cast<BHandler*>(nullptr), B_INFINITE_TIMEOUT);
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
