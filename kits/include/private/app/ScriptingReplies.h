#pragma once

// The platform's answers to scripting requests, shared by the kit's handlers
// and the programs' own: "not understood", and the suites a handler supports.
// Thread rule: as the message.

#include <app/Message.h>
#include <app/PropertyInfo.h>

namespace BPrivate {

// Replies B_MESSAGE_NOT_UNDERSTOOD with int32 "error" and string "message".
void send_not_understood(BMessage* message, status_t error, const char* text);

// Adds one suite to a GetSupportedSuites reply: its name to "suites" and its
// flattened property table to "messages". B_BAD_VALUE for no `data`.
status_t add_supported_suite(BMessage* data, const char* suite, property_info* properties);

} // namespace BPrivate
