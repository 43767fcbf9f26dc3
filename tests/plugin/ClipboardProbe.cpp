// Asks the looper that the clipboard "overhear" names for its log, from a
// process of its own, and prints the titles of the records, newest first.
// Exit status: 0 answered, 1 no usable answer, 2 nothing published.

#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/Clipboard.h>
#include <app/Messenger.h>

#include <cstdio>

int main()
{
	BApplication application("application/x-vnd.overhear-test.clipboard-probe");
	BMessenger looper;
	{
		BClipboard clipboard("overhear");
		if (!clipboard.Lock())
			return 2;
		status_t found = clipboard.Data()->FindMessenger("messenger", &looper);
		clipboard.Unlock();
		if (found != B_OK) {
			std::fprintf(stderr, "probe: no messenger in the clipboard\n");
			return 2;
		}
	}

	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");
	BMessage reply('NONE');
	status_t status = looper.SendMessage(&request, &reply, 5000000, 5000000);
	if (status != B_OK || reply.what != B_REPLY || reply.GetInt32("error", -1) != B_OK) {
		std::fprintf(stderr, "probe: no answer (%d, what %08x)\n", static_cast<int>(status),
			static_cast<unsigned>(reply.what));
		return 1;
	}
	BMessage record;
	for (int32 i = 0; reply.FindMessage("result", i, &record) == B_OK; i++)
		std::printf("%s\n", record.GetString("title", "(untitled)"));
	return 0;
}
