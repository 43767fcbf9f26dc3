// OverhearServer: a background application that answers "data-XML" with the
// report document. It takes no arguments and writes nothing, except a line on
// standard error when it cannot start.

#include "App.h"

#include <app/AppResources.h>
#include <app/Roster.h>
#include <private/app/ClipboardPrivate.h>
#include <private/app/MachineDirectory.h>
#include <private/app/RosterPrivate.h>
#include <support/Errors.h>

#include <cstdio>
#include <string>

OVERHEAR_APP_RESOURCES(.signature = kServerSignature, .type = "application/x-vnd.Be-elfexecutable",
	.flags = B_SINGLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {1, 0, 0, B_FINAL_VERSION, 0, "overhear.server",
		"Manages data from various sources and hands it to overhear.client on request, "
		"rendered as XML. Its modules collect assorted information; see the documentation "
		"for details."});

int main()
{
	// Every report looks up its sources in the roster several times, and
	// reads the song history's messenger from its clipboard.
	BPrivate::roster_keep_answers();
	BPrivate::clipboard_keep_data();
	App application;
	if (status_t status = application.InitCheck(); status != B_OK) {
		// A background program has no one to tell but its standard error;
		// an unsafe machine directory is the usual reason, so name it.
		std::string directory;
		const char* why = BPrivate::machine_directory(&directory) != B_OK
			? BPrivate::machine_directory_error()
			: strerror_status(status);
		std::fprintf(stderr, "OverhearServer: cannot start: %s\n", why);
		return 1;
	}
	application.Run();
	return 0;
}
