#pragma once

// Commands that transport_peer answers (see TransportPeer.cpp).

#include <support/SupportDefs.h>

inline constexpr const char* kPeerResourceSignature = "application/x-vnd.overhear-test.peer";

enum : uint32 {
	kPeerEcho = 'echo', // replies B_REPLY with a copy of the fields
	// and int32 "echoed-by" (its team)
	kPeerDrop = 'drop', // drops the message unanswered
	kPeerHang = 'hang', // keeps the message and never answers
	kPeerMessengers = 'msgr', // replies "small" (a looper with a one-message
	// queue) and "handler" messengers, and "team"
	kPeerQuitSmall = 'qsml', // quits the small looper, then replies
	kPeerBlock = 'blok', // (to the small looper) blocks it for "ms",
	// or until the file named "until" exists,
	// then quits it when bool "quit" is true
	kPeerSendTo = 'send', // sends int32 "command" to messenger "target",
	// replies "status", "answer" (its what), "from"
	kPeerSeen = 'seen', // replies the "what" of every message so far
	// and the "argv" strings it received
	kPeerChannels = 'chan', // replies how many direct channels are attached
	// to the application's port ("app") and to the
	// small looper's ("small", -1 once it is gone)
	kPeerLate = 'late', // waits "ms", then answers as kPeerEcho does
	kPeerForward = 'fwrd', // hands the message on, as kPeerEcho, to the
	// messenger "target"; that team answers
	kPeerNoThreads = 'nthr', // from now on no thread can be made in a peer
	// started --limitable (its process limit);
	// replies "status"
	kPeerRunner = 'rnnr', // makes a message runner to itself; replies
	// its InitCheck as "status"
};
