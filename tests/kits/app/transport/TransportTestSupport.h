#pragma once

// A transport_peer child for one test: started, waited for until the roster
// shows it, stopped at the end. Thread rule: one thread uses one Peer.

#include "ChildProcess.h"
#include "TestSupport.h"
#include "TransportPeerProtocol.h"

#include <app/Messenger.h>
#include <app/Roster.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace transport_testing {

// A signature no other test of this run uses.
inline std::string unique_signature(const char* stem)
{
	static std::atomic<int> sCounter{0};
	return std::string("application/x-vnd.overhear-test.") + stem + "-"
		+ std::to_string(++sCounter);
}

class Peer {
public:
	explicit Peer(const std::string& signature, std::vector<std::string> extra = {})
		: fSignature(signature),
		  fChild(Arguments(signature, std::move(extra)))
	{
	}

	// Waits until the peer runs and answers; false if it never did.
	bool WaitUntilRunning()
	{
		return testing_support::wait_for_condition(
				   [this] {
					   return be_roster->IsRunning(fSignature.c_str()) || !fChild.IsRunning();
				   },
				   std::chrono::seconds(10))
			&& fChild.IsRunning();
	}

	BMessenger Messenger() const { return BMessenger(fSignature.c_str()); }
	const std::string& Signature() const { return fSignature; }
	testing_support::ChildProcess& Child() { return fChild; }

	// Asks the peer for its extra messengers ("small", "handler").
	BMessenger Extra(const char* name) const
	{
		BMessage request(kPeerMessengers);
		BMessage reply;
		BMessenger result;
		if (Messenger().SendMessage(&request, &reply, 2000000, 2000000) == B_OK)
			reply.FindMessenger(name, &result);
		return result;
	}

private:
	static std::vector<std::string> Arguments(const std::string& signature,
		std::vector<std::string> extra)
	{
		std::vector<std::string> argv = {TRANSPORT_PEER_PATH, "serve", signature};
		argv.insert(argv.end(), extra.begin(), extra.end());
		return argv;
	}

	std::string fSignature;
	testing_support::ChildProcess fChild;
};

} // namespace transport_testing
