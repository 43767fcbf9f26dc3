/*
 * Builds one status report per run: it walks a fixed table of applications, then adds memory,
 * clock and fire figures, appending each to the inherited body in order. A running application
 * with a title to look for is probed by scripting messages, first for its window count, then
 * window by window. A probe whose count goes unanswered leaves its element out, and failed system
 * information is reported as zeros, so the run still succeeds.
 */
#include "SystemMod.h"

#include "TimeLimits.h"

#include <app/AppDefs.h>
#include <app/Message.h>
#include <app/Messenger.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A null probeTitle means no window probe, and the three fields after it are then never read.
struct WatchedApplication {
	const char* element;
	const char* signature;
	// The probe: the window title looked for and the element that reports it.
	const char* probeTitle;
	const char* probeElement;
	const char* foundText;
	const char* notFoundText;
};

const WatchedApplication sWatched[] = {
	{"SoundPlay", "application/x-vnd.marcone-soundplay", "Live Encoder", "LiveEncoder", "Running",
		"Not running"},
	{"Pe", "application/x-vnd.Hekkel-Pe", nullptr, nullptr, nullptr, nullptr},
	{"BeAIM", "application/x-vnd.FifthAce-BeAIM", "Buddy List", "AIM", "Online", "Offline"},
	{"BeShare", "application/x-vnd.Sugoi-BeShare", nullptr, nullptr, nullptr, nullptr},
	{"BeIDE", "application/x-mw-BeIDE", nullptr, nullptr, nullptr, nullptr},
	{"ScreenBlanker", "application/x-vnd.Be.screenblanker", nullptr, nullptr, nullptr, nullptr},
};

// The fire check's value truncated toward zero; what no int32 can hold is
// written as the nearest value that can (and NaN as 0).
int32 fire_value(double value)
{
	if (std::isnan(value))
		return 0;
	double truncated = std::trunc(value);
	// Both int32 limits are exact as doubles, so the comparisons are exact and the cast below only
	// sees values that fit: 3e9 gives 2147483647, -2.7 gives -2.
	if (truncated <= static_cast<double>(std::numeric_limits<int32>::min()))
		return std::numeric_limits<int32>::min();
	if (truncated >= static_cast<double>(std::numeric_limits<int32>::max()))
		return std::numeric_limits<int32>::max();
	return static_cast<int32>(truncated);
}

bool answered(status_t result, const BMessage& reply)
{
	// The probe's replies start out as 'NONE', so one that was never filled in cannot pass for a
	// B_REPLY.
	return result == B_OK && reply.what == B_REPLY;
}

} // namespace

SystemMod::SystemMod()
	: SystemMod(std::make_unique<BPrivate::PlatformSystemSource>())
{
}

SystemMod::SystemMod(std::unique_ptr<BPrivate::SystemSource> source)
	: Module("SystemModule"),
	  fSource(std::move(source))
{
}

SystemMod::~SystemMod() = default;

status_t SystemMod::Execute(App*)
{
	body.MakeEmpty();
	// Taken before the probes, so it marks the start of the run even when they use up their time.
	date = static_cast<int32>(fSource->RealTimeClock());

	const char* name = Name() != nullptr ? Name() : "";
	body << "<" << name << ">"
		 << "<Applications>";
	for (const WatchedApplication& watched : sWatched) {
		body << "<" << watched.element << ">";
		bool running = fSource->IsRunning(watched.signature);
		body << (running ? "<Status>Running</Status>" : "<Status>Not running</Status>");
		if (running && watched.probeTitle != nullptr) {
			ProbeResult result = _ProbeWindowTitle(watched.signature, watched.probeTitle);
			if (result != ProbeResult::NotAnswered) {
				body << "<" << watched.probeElement << ">"
					 << (result == ProbeResult::Found ? watched.foundText : watched.notFoundText)
					 << "</" << watched.probeElement << ">";
			}
		}
		body << "</" << watched.element << ">";
	}
	body << "</Applications>";

	system_info info;
	std::memset(&info, 0, sizeof(info));
	if (fSource->GetSystemInfo(&info) != B_OK)
		std::memset(&info, 0, sizeof(info));
	// In 64 bits: machines with 2 GiB or more are common.
	long long maxBytes = static_cast<long long>(info.max_pages) * B_PAGE_SIZE;
	long long usedBytes = static_cast<long long>(info.used_pages) * B_PAGE_SIZE;
	body << "<Memory><Max>" << maxBytes << "</Max><Used>" << usedBytes << "</Used></Memory>";

	// Microseconds become whole seconds with the fraction dropped: 90500000 gives 90.
	long long bootSeconds = info.boot_time / 1000000;
	long long upSeconds = fSource->SystemTime() / 1000000;
	body << "<Boottime>" << bootSeconds << "</Boottime><Uptime>" << upSeconds << "</Uptime>";

	body << "<is_computer_on_fire>" << static_cast<int>(fire_value(fSource->IsComputerOnFire()))
		 << "</is_computer_on_fire>";
	body << "</" << name << ">";

	status = B_OK;
	return B_OK;
}

SystemMod::ProbeResult SystemMod::_ProbeWindowTitle(const char* signature, const char* title)
{
	// One deadline serves every exchange of the probe, so many windows share the time instead of
	// each adding to it.
	const bigtime_t deadline = system_time() + BPrivate::kProbeLimit;
	BMessenger application = fSource->MessengerFor(signature);

	BMessage countRequest(B_COUNT_PROPERTIES);
	countRequest.AddSpecifier("Window");
	BMessage countReply('NONE');
	status_t result = fSource->Ask(application, &countRequest, &countReply, deadline,
		BPrivate::kProbeDeliveryLimit);
	if (!answered(result, countReply))
		return ProbeResult::NotAnswered;

	int32 count;
	// An answer without a count is treated as no windows and ends in NotFound, not NotAnswered.
	if (countReply.FindInt32("result", &count) != B_OK)
		count = 0;

	for (int32 i = 0; i < count; i++) {
		// Once the probe's time is up no further window can answer; asking
		// on would only spin through an application's claimed count.
		if (system_time() >= deadline)
			break;

		BMessage windowRequest(B_GET_PROPERTY);
		windowRequest.AddSpecifier("Window", i);
		BMessage windowReply('NONE');
		result = fSource->Ask(application, &windowRequest, &windowReply, deadline,
			BPrivate::kProbeDeliveryLimit);
		if (!answered(result, windowReply))
			continue;
		BMessenger window;
		// The window's messenger only shows that the window still exists; the title is asked of
		// the application.
		if (windowReply.FindMessenger("result", &window) != B_OK || !fSource->IsValid(window))
			continue;

		BMessage titleRequest(B_GET_PROPERTY);
		// Specifiers resolve last added first, so this asks for the Title of Window i.
		titleRequest.AddSpecifier("Title");
		titleRequest.AddSpecifier("Window", i);
		BMessage titleReply('NONE');
		result = fSource->Ask(application, &titleRequest, &titleReply, deadline,
			BPrivate::kProbeDeliveryLimit);
		if (!answered(result, titleReply))
			continue;
		const char* windowTitle;
		if (titleReply.FindString("result", &windowTitle) == B_OK
			&& std::strcmp(windowTitle, title) == 0)
			return ProbeResult::Found;
	}
	// Also reached when time runs out or windows were skipped, so it does not prove the title
	// absent.
	return ProbeResult::NotFound;
}
