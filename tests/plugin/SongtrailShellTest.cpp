// The Songtrail add-on as a host sees it: the real file loaded with dlopen,
// its descriptor, instances and their messenger in the named clipboard, and
// the file run as a program.

#include <app/Application.h>
#include <app/Clipboard.h>
#include <app/Looper.h>
#include <interface/View.h>
#include <support/Archivable.h>

#include <gtest/gtest.h>

#include "ProcessRun.h"
#include "ShellHost.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

using namespace std::chrono_literals;
using shell_test::AddOn;
using shell_test::clipboard_data;
using songtrail_test::TestController;

namespace {

// The descriptor test compares exactly this many bytes and then asks for a longer string, so the
// credits can change without touching the test.
const char kAboutStart[] = "SoundPlay plugin for the Overhear framework for XML reporting.\n\n";

// A plain song record as its archive looks.
BMessage song_archive(const char* title, int32 date)
{
	BMessage archive;
	archive.AddString("title", title);
	archive.AddInt32("date", date);
	// instantiate_object chooses the class by this entry, so without it the archive would not turn
	// back into a record.
	archive.AddString("class", "log_item");
	return archive;
}

// The messenger the clipboard holds, after checking it is all it holds.
BMessenger published_messenger()
{
	BMessage data = clipboard_data();
	// EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a function
	// returning a messenger cannot do. If the lookup below fails, the caller gets an unset
	// messenger, and its own comparison fails too.
	EXPECT_EQ(data.CountNames(B_ANY_TYPE), 1);
	type_code type = 0;
	int32 count = 0;
	EXPECT_EQ(data.GetInfo("messenger", &type, &count), B_OK);
	EXPECT_EQ(type, B_MESSENGER_TYPE);
	EXPECT_EQ(count, 1);
	BMessenger messenger;
	data.FindMessenger("messenger", &messenger);
	return messenger;
}

// Tells whether the file is mapped into this process by looking for its path in the kernel's list
// of mappings. That list shows resolved paths, so the path is made canonical first; one that goes
// through a symbolic link would otherwise not match. The file must exist, as canonical throws when
// it does not.
bool loaded_now(const std::string& path)
{
	std::ifstream maps("/proc/self/maps");
	std::string canonical = std::filesystem::canonical(path).string();
	for (std::string line; std::getline(maps, line);) {
		if (line.find(canonical) != std::string::npos)
			return true;
	}
	return false;
}

TEST(SongtrailShell, DescriptorAndOperations)
{
	AddOn addOn;
	ASSERT_TRUE(addOn.IsLoaded()) << addOn.Error();
	plugin_list list = addOn.List();
	ASSERT_NE(list, nullptr);
	ASSERT_NE(list[0], nullptr);
	EXPECT_EQ(list[1], nullptr) << "one descriptor, then null";

	const plugin_descriptor& plugin = *list[0];
	EXPECT_EQ(plugin.desc_magic, uint32('desc'));
	EXPECT_EQ(plugin.desc_version, 3u);
	EXPECT_STREQ(plugin.id, "qvx-Songtrail");
	EXPECT_EQ(plugin.version, 1u);
	EXPECT_EQ(plugin.flags, 16u);
	EXPECT_STREQ(plugin.name, "Songtrail");
	ASSERT_NE(plugin.about, nullptr);
	EXPECT_EQ(std::strncmp(plugin.about, kAboutStart, std::strlen(kAboutStart)), 0) << plugin.about;
	EXPECT_GT(std::strlen(plugin.about), std::strlen(kAboutStart)) << "credits follow";
	EXPECT_EQ(plugin.reserved, nullptr);
	EXPECT_NE(plugin.configure, nullptr);
	EXPECT_NE(plugin.getplugin, nullptr);
	EXPECT_NE(plugin.destroyplugin, nullptr);

	TestController controller;
	const interface_ops* ops = nullptr;
	void* instance = addOn.NewInstance(&controller, &ops);
	ASSERT_NE(instance, nullptr);
	ASSERT_NE(ops, nullptr);
	EXPECT_EQ(ops->ops_magic, uint32('face'));
	EXPECT_EQ(ops->ops_version, 4u);
	EXPECT_EQ(ops->reserved1, nullptr);
	EXPECT_EQ(ops->reserved2, nullptr);
	EXPECT_NE(ops->getconfig, nullptr);
	EXPECT_NE(ops->setconfig, nullptr);
	addOn.DestroyInstance(instance);

	// The file exports nothing else: the host reaches the rest through it.
	void* image = dlopen(SONGTRAIL_ADDON_PATH, RTLD_NOW | RTLD_NOLOAD);
	// RTLD_NOLOAD gives a handle only when the file is already loaded, so this is the image addOn
	// holds and not a second load.
	ASSERT_NE(image, nullptr);
	for (const char* name : {"plugin", "plugs", "plugin_ops", "PLUGINID", "main", "getplugin"})
		EXPECT_EQ(dlsym(image, name), nullptr) << name;
	// The dlopen above took a reference of its own. Left open, it would keep the file mapped after
	// addOn is gone, and the unloading test would fail when run later in the same process.
	dlclose(image);
}

TEST(SongtrailShell, InstancePublishesItsLooperAndDestroyEndsIt)
{
	testing_support::Watchdog watchdog(30s);
	AddOn addOn;
	ASSERT_TRUE(addOn.IsLoaded()) << addOn.Error();
	{
		// Earlier content goes.
		BClipboard clipboard("overhear");
		ASSERT_TRUE(clipboard.Lock());
		clipboard.Clear();
		clipboard.Data()->AddString("stale", "left over");
		clipboard.Data()->AddInt32("more", 1);
		// Commit is what hands the two stale fields to the clipboard itself, where the instance
		// and clipboard_data, each with its own BClipboard, can meet them.
		ASSERT_EQ(clipboard.Commit(), B_OK);
		clipboard.Unlock();
	}

	TestController controller;
	void* instance = addOn.NewInstance(&controller);
	ASSERT_NE(instance, nullptr);
	BMessenger messenger = published_messenger();
	BLooper* looper = nullptr;
	// The instance comes back as a void pointer, so reading it as a BLooper is right only if the
	// add-on returns the address of its BLooper part. Comparing it with the messenger's target
	// checks that too.
	EXPECT_EQ(messenger.Target(&looper), static_cast<BHandler*>(static_cast<BLooper*>(instance)))
		<< "the messenger names the looper itself as handler";
	EXPECT_EQ(looper, static_cast<BLooper*>(instance));
	EXPECT_EQ(controller.Playlist(0).NotifyListeners(), 1) << "the looper listens to the playlist";

	// From here the instance pointer dangles. The checks below use only the messenger, the
	// clipboard and the controller, which outlive the looper.
	addOn.DestroyInstance(instance);
	EXPECT_TRUE(clipboard_data().IsEmpty());
	EXPECT_FALSE(messenger.IsValid()) << "the looper is gone when destroyplugin returns";
	EXPECT_EQ(controller.CloseRequests(), std::vector<std::string>{"qvx-Songtrail"})
		<< "the quit request was answered (refused) before the looper ended";
	EXPECT_EQ(controller.Playlist(0).NotifyListeners(), 0) << "no notification reaches it now";
	EXPECT_EQ(songtrail_test::live_handles(), 0);
}

// Each instance withdraws only its own publication; one still running
// publishes itself again once the clipboard names no running logger.
TEST(SongtrailShell, TwoInstancesTheClipboardNamesTheLastAndEachWithdrawsOnlyItsOwn)
{
	testing_support::Watchdog watchdog(30s);
	AddOn addOn;
	ASSERT_TRUE(addOn.IsLoaded()) << addOn.Error();
	for (bool destroyFirst : {true, false}) {
		SCOPED_TRACE(destroyFirst ? "the older goes first" : "the newer goes first");
		TestController controller;
		void* first = addOn.NewInstance(&controller);
		void* second = addOn.NewInstance(&controller);
		// Both messengers are made while both loopers run, because a looper's pointer cannot be
		// used once its instance is destroyed. They stay good for comparing and for IsValid
		// afterwards.
		BMessenger firstMessenger(static_cast<BLooper*>(first));
		BMessenger secondMessenger(static_cast<BLooper*>(second));
		EXPECT_EQ(published_messenger(), secondMessenger);

		if (destroyFirst) {
			addOn.DestroyInstance(first);
			EXPECT_EQ(published_messenger(), secondMessenger) << "another's publication was taken";
			addOn.DestroyInstance(second);
		} else {
			// Withdrawing the newer publication leaves the clipboard without a running logger. The
			// older instance need not have published itself again by the time this call returns,
			// so the test polls for up to 10 seconds instead of looking once.
			addOn.DestroyInstance(second);
			// Made again by the one that runs.
			EXPECT_TRUE(testing_support::wait_for_condition(
				[&] {
					// A fresh messenger for each poll, so the comparison cannot succeed on what an
					// earlier round found.
					BMessenger named;
					return clipboard_data().FindMessenger("messenger", &named) == B_OK
						&& named == firstMessenger;
				},
				10s));
			addOn.DestroyInstance(first);
		}
		// Whichever went first, the last instance to go must leave nothing in the clipboard.
		EXPECT_TRUE(clipboard_data().IsEmpty());
		EXPECT_FALSE(secondMessenger.IsValid());
		EXPECT_FALSE(firstMessenger.IsValid());
	}
}

TEST(SongtrailShell, AnotherProcessReachesTheLooperThroughTheClipboard)
{
	testing_support::Watchdog watchdog(60s);
	// The looper is reachable from other processes once this one is an
	// application, as the player is.
	BApplication application("application/x-vnd.overhear-test.songtrail-shell-host");
	ASSERT_EQ(application.InitCheck(), B_OK);
	AddOn addOn;
	ASSERT_TRUE(addOn.IsLoaded()) << addOn.Error();
	TestController controller;
	const interface_ops* ops = nullptr;
	void* instance = addOn.NewInstance(&controller, &ops);
	ASSERT_NE(instance, nullptr);

	// Two records through getconfig, newest first; setconfig gives them back.
	BMessage settings;
	BMessage log;
	BMessage newer = song_archive("Newer song", 20);
	BMessage older = song_archive("Older song", 10);
	// The order of adding is the order of the log: the record dated 20 goes in before the one
	// dated 10, and the probe's output further down is expected in that same order.
	log.AddMessage("logitem", &newer);
	log.AddMessage("logitem", &older);
	settings.AddMessage("log", &log);
	ops->getconfig(instance, &settings);
	BMessage saved('host');
	saved.AddString("host field", "goes");
	ops->setconfig(instance, &saved);
	// setconfig replaces the fields of the message it is given but keeps its what code: 'host'
	// stays while \"host field\" goes.
	EXPECT_EQ(saved.what, uint32('host'));
	EXPECT_FALSE(saved.HasString("host field"));
	BMessage savedLog;
	ASSERT_EQ(saved.FindMessage("log", &savedLog), B_OK);
	type_code type;
	int32 count = 0;
	ASSERT_EQ(savedLog.GetInfo("logitem", &type, &count), B_OK);
	EXPECT_EQ(count, 2);

	// The probe is given no argument that names the looper, so its output shows that the
	// clipboard's messenger works across processes.
	testing_support::ProcessResult probe =
		testing_support::run_process({SONGTRAIL_PROBE_PATH}, 30s);
	EXPECT_EQ(probe.exitCode, 0) << probe.err;
	EXPECT_EQ(probe.out, "Newer song\nOlder song\n");

	addOn.DestroyInstance(instance);
	probe = testing_support::run_process({SONGTRAIL_PROBE_PATH}, 30s);
	EXPECT_NE(probe.exitCode, 0) << "nothing published any more";
}

TEST(SongtrailShell, UnloadingLeavesNothingBehind)
{
	testing_support::Watchdog watchdog(60s);
	EXPECT_EQ(find_instantiation_func("log_item"), nullptr) << "the host itself has no records";
	// Repeated so that loading after an unload is covered as well: each round must register the
	// record classes anew and take them out again.
	for (int round = 0; round < 3; round++) {
		{
			AddOn addOn;
			ASSERT_TRUE(addOn.IsLoaded()) << addOn.Error();
			EXPECT_TRUE(loaded_now(SONGTRAIL_ADDON_PATH));
			EXPECT_NE(find_instantiation_func("log_item"), nullptr);
			EXPECT_NE(find_instantiation_func("attrib_log_item"), nullptr);
			// Declared after addOn, so it is destroyed before addOn unloads the file.
			TestController controller;
			const interface_ops* ops = nullptr;
			void* instance = addOn.NewInstance(&controller, &ops);
			BMessage settings;
			// The message starts empty, so the instance must accept settings without a log.
			// setconfig then fills the same message, and the view is built from what it wrote.
			ops->getconfig(instance, &settings);
			ops->setconfig(instance, &settings);
			BView* view = addOn.Descriptor()->configure(&settings);
			// The view was made by the add-on, so it has to be deleted while the file is still
			// loaded; its destructor may lie in the image.
			delete view;
			addOn.DestroyInstance(instance);
		}
		// The inner block has ended, so addOn's destructor has already called dlclose.
		EXPECT_FALSE(loaded_now(SONGTRAIL_ADDON_PATH)) << "dlclose unloaded the file";
		EXPECT_EQ(find_instantiation_func("log_item"), nullptr) << "its classes left the table";
		EXPECT_EQ(find_instantiation_func("attrib_log_item"), nullptr);
	}
}

TEST(SongtrailShell, RunAsAProgramItAsksThePlayerToOpenIt)
{
	testing_support::Watchdog watchdog(90s);
	// No player anywhere: the launch fails, and that is still success.
	testing_support::ProcessResult alone =
		testing_support::run_process({SONGTRAIL_ADDON_PATH}, 30s);
	EXPECT_FALSE(alone.timedOut);
	EXPECT_EQ(alone.exitCode, 0) << alone.err;

	// A player that ran once is in the registry: the roster starts it and
	// hands it the request.
	testing_support::TempDir dir;
	std::string out = dir / "request";
	// The player looks this name up in its own environment, so it is set before the processes
	// below are started and can inherit it.
	setenv("SONGTRAIL_TEST_PLAYER_OUT", out.c_str(), 1);
	testing_support::ProcessResult record =
		testing_support::run_process({SONGTRAIL_TEST_PLAYER_PATH, "--record"}, 30s);
	// With --record the player quits in ReadyToRun before any request, so this run leaves no
	// request file that the wait below could mistake for the real one.
	ASSERT_EQ(record.exitCode, 0) << record.err;

	testing_support::ProcessResult launched =
		testing_support::run_process({SONGTRAIL_ADDON_PATH}, 30s);
	EXPECT_EQ(launched.exitCode, 0) << launched.err;
	// The launching program may exit before the player has written its answer. The file is opened
	// anew on each poll, and a missing, empty or half-written one counts as not yet. The player
	// gives up after 20000000 microseconds, which is the same 20 seconds allowed here.
	ASSERT_TRUE(testing_support::wait_for_condition(
		[&] {
			std::ifstream in(out);
			std::string line;
			return std::getline(in, line) && line == "!int interface=qvx-Songtrail";
		},
		20s))
		<< "the player got the request";
	unsetenv("SONGTRAIL_TEST_PLAYER_OUT");
}

} // namespace
