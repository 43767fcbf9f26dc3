#pragma once

// The named clipboard "overhear", through which the report server finds the
// logger looper: the add-on publishes the looper's messenger there while it
// runs and empties the clipboard when it goes.
//
// Thread rule: safe from any thread (the clipboard orders all its users).

#include <app/Messenger.h>

namespace BPrivate {

inline constexpr const char* kPublicationClipboard = "overhear";

// Replaces what the clipboard holds with the one field "messenger".
status_t publish_logger(const BMessenger& logger);

// Leaves the clipboard empty.
status_t withdraw_logger();

} // namespace BPrivate
