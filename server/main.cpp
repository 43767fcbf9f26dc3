// OverhearServer: a background application that answers "data-XML" with the
// report document. It takes no arguments and writes nothing.

#include "App.h"

#include <app/AppResources.h>
#include <app/Roster.h>

OVERHEAR_APP_RESOURCES(
	.signature = "application/x-vnd.QVX.overhear.server",
	.type = "application/x-vnd.Be-elfexecutable",
	.flags = B_SINGLE_LAUNCH | B_BACKGROUND_APP,
	.appVersion = {1, 0, 0, B_FINAL_VERSION, 0, "overhear.server",
		"Manages data from various sources and hands it to overhear.client on request, "
		"rendered as XML. Its modules collect assorted information; see the documentation "
		"for details."});

int main()
{
	App application;
	application.Run();
	return 0;
}
