// The add-on's face to the player: the exported entry point, the
// descriptor and operations records it leads to, the entry functions that
// make, destroy and configure an instance, and the instance's messenger in
// the named clipboard "overhear", where the report server finds it.
//
// Thread rule: every entry point runs on a thread of the host; the records
// are filled before the host can call get_plugin_list.
//
// Lifecycle rules:
//  1. An instance is its STLooper: getplugin builds it on the host's
//     thread, starts it, and publishes its messenger; the clipboard names
//     the instance made last (in this host or another: the player and the
//     follower may run at once). An instance whose publication was taken
//     away while it runs (the clipboard emptied, or naming a logger that
//     has gone) makes it again as soon as the clipboard's file changes or
//     the process of the logger named ends (Publication.h, rule 4).
//  2. destroyplugin withdraws the messenger if the clipboard still names
//     this instance (never another's), posts the quit request (which
//     the looper refuses, asking the host to close the add-on), lets the
//     looper answer it, and then ends the looper: its thread stops and it is
//     deleted before destroyplugin returns, so no host notification reaches
//     add-on code afterwards (messengers to it are invalid from then on).
//  3. The host must not hold its controller lock while it calls
//     destroyplugin, getconfig or setconfig: they wait for the looper, whose
//     thread may be waiting for that lock.
//  4. Views made by configure are the host's; it deletes them (with their
//     window) before it unloads the add-on.

#include "ConfigureView.h"
#include "PluginId.h"
#include "Publication.h"
#include "STLooper.h"
#include "SoundPlay.h"

#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/Messenger.h>
#include <app/Roster.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

const char* const kMixerSignature = "application/x-vnd.marcone-spmixer";
const char* const kPlayerSignature = "application/x-vnd.marcone-soundplay";
constexpr uint32 kOpenInterface = '!int';
// Sent to a looper that is about to end, after its quit request: the looper
// drops it, and its answer (B_NO_REPLY) shows that the queue ahead of it has
// been handled.
constexpr uint32 kDrainQueue = 'drqu';

const char kAboutText[] =
	"SoundPlay plugin for the Overhear framework for XML reporting.\n"
	"\n"
	"Songtrail keeps a log of the songs you play and hands it to the Overhear\n"
	"server, which reports it as XML together with the state of the machine.\n"
	"Written by the Overhear developers; see the project's README for contact.";

// Rule 2: the looper handles what is queued (the quit request included),
// then its thread stops and the looper is deleted.
void end_looper(STLooper* looper)
{
	BMessenger messenger(looper);
	BMessage drain(kDrainQueue);
	BMessage reply;
	messenger.SendMessage(&drain, &reply);
	if (messenger.LockTarget())
		looper->Quit();
}

// Each instance's publication (rule 1), by instance. One a host never
// destroyed goes with the add-on's image, before the platform library's.
std::mutex sPublicationsLock;
std::map<void*, std::unique_ptr<BPrivate::LoggerPublication>> sPublications;

} // namespace

// The entry points the host reaches through the records.
BView* configure(BMessage* settings);
const interface_ops* getplugin(void** instance, const char* name, const char* header, uint32 flags,
	plugin_info* info, SoundPlayBufferedReader* reader);
void destroyplugin(void* unused, void* instance);
void getconfig(void* instance, BMessage* settings);
void setconfig(void* instance, BMessage* settings);

// Zero until the image's static initialisation fills it in (below).
plugin_descriptor plugin;

const interface_ops plugin_ops = {
	PLUGIN_INTERFACE_MAGIC,
	PLUGIN_INTERFACE_VERSION,
	nullptr,
	nullptr,
	getconfig,
	setconfig,
};

plugin_descriptor* plugs[] = {&plugin, nullptr};

namespace {

struct DescriptorFiller {
	DescriptorFiller()
	{
		plugin.desc_magic = PLUGIN_DESCRIPTOR_MAGIC;
		plugin.desc_version = PLUGIN_DESCRIPTOR_VERSION;
		plugin.id = PLUGINID;
		plugin.version = PLUGIN_VERSION;
		plugin.flags = PLUGIN_IS_INTERFACE;
		plugin.name = "Songtrail";
		plugin.about = kAboutText;
		plugin.reserved = nullptr;
		plugin.configure = configure;
		plugin.getplugin = getplugin;
		plugin.destroyplugin = destroyplugin;
	}
};

DescriptorFiller sDescriptorFiller;

} // namespace

extern "C" __attribute__((visibility("default"))) plugin_descriptor** get_plugin_list()
{
	return plugs;
}

const interface_ops* getplugin(void** instance, const char*, const char*, uint32, plugin_info* info,
	SoundPlayBufferedReader*)
{
	if (instance == nullptr || info == nullptr || info->controller == nullptr)
		return nullptr;
	auto* looper = new STLooper(info->controller);
	looper->Run();
	*instance = looper;
	auto publication = std::make_unique<BPrivate::LoggerPublication>(BMessenger(looper));
	std::lock_guard<std::mutex> guard(sPublicationsLock);
	sPublications[looper] = std::move(publication);
	return &plugin_ops;
}

void destroyplugin(void*, void* instance)
{
	std::unique_ptr<BPrivate::LoggerPublication> publication;
	{
		std::lock_guard<std::mutex> guard(sPublicationsLock);
		if (auto found = sPublications.find(instance); found != sPublications.end()) {
			publication = std::move(found->second);
			sPublications.erase(found);
		}
	}
	// Withdrawn (rule 2) before the looper goes.
	publication.reset();
	auto* looper = static_cast<STLooper*>(instance);
	if (looper == nullptr)
		return;
	looper->PostMessage(B_QUIT_REQUESTED);
	end_looper(looper);
}

BView* configure(BMessage* settings)
{
	return new ConfigureView(settings);
}

void getconfig(void* instance, BMessage* settings)
{
	if (instance != nullptr && settings != nullptr)
		static_cast<STLooper*>(instance)->LoadSettings(settings);
}

void setconfig(void* instance, BMessage* settings)
{
	if (instance != nullptr && settings != nullptr)
		static_cast<STLooper*>(instance)->SaveSettings(settings);
}

extern "C" __attribute__((visibility("default"))) uint64 get_settings_generation(void* instance)
{
	return instance != nullptr ? static_cast<STLooper*>(instance)->SettingsGeneration() : 0;
}

// The add-on opened as a program (see ProgramEntry.c): asks the player to
// open this add-on. Whether the launch works or not, the answer is 0.
int main()
{
	auto* application = new BApplication(kMixerSignature);
	auto* request = new BMessage(kOpenInterface);
	request->AddString("interface", PLUGINID);
	be_roster->Launch(kPlayerSignature, request);
	delete request;
	delete application;
	return 0;
}
