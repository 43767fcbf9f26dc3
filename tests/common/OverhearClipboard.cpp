/*
 * Resets and probes the system clipboard named "overhear", with a short-lived BClipboard per call
 * that locks it around the access.
 */
#include "OverhearClipboard.h"

#include <app/Clipboard.h>
#include <app/Message.h>
#include <app/Messenger.h>

#include <gtest/gtest.h>

namespace testing_support {

void clear_overhear_clipboard()
{
	BClipboard clipboard("overhear", false);
	ASSERT_TRUE(clipboard.Lock());
	clipboard.Clear();
	clipboard.Commit();
	clipboard.Unlock();
}

bool published_messenger_is_valid()
{
	BClipboard clipboard("overhear", false);
	if (!clipboard.Lock())
		return false;
	BMessenger messenger;
	bool found = clipboard.Data() != nullptr
		&& clipboard.Data()->FindMessenger("messenger", &messenger) == B_OK;
	clipboard.Unlock();
	// Asked on the local messenger after Unlock, so the clipboard is not held during the check.
	return found && messenger.IsValid();
}

} // namespace testing_support
