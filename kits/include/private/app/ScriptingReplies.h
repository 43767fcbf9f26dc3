#pragma once

// The platform's "not understood" answer to a scripting request, shared by
// the kit's handlers. Thread rule: as the message.

#include <app/Message.h>

namespace BPrivate {

// Replies B_MESSAGE_NOT_UNDERSTOOD with int32 "error" and string "message".
void send_not_understood(BMessage* message, status_t error, const char* text);

} // namespace BPrivate
