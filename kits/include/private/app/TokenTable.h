#pragma once

// Handler tokens: every handler gets a team-wide token when it is built and
// loses it when it is destroyed; the token maps to the handler and the port of
// the looper it is attached to (-1 while detached). Messengers carry tokens,
// never pointers, so a message to a deleted handler finds nothing and is
// dropped. Thread rule: safe from any thread (one mutex).

#include <support/SupportDefs.h>

class BHandler;

namespace BPrivate {

class TokenTable {
public:
	static int32 NewToken(BHandler* handler);
	static void RemoveToken(int32 token);
	static void SetPort(int32 token, port_id port);

	// The handler of a token if it is attached to the looper of `port`.
	// Use the pointer only while holding that looper's lock.
	static BHandler* HandlerFor(int32 token, port_id port);
	static bool Exists(int32 token, port_id port);
};

} // namespace BPrivate
