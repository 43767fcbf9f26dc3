// The state file: how far the queue has been handed on (the sequence number
// of the last listen the service took or that was set aside) and the newest
// listens seen, so that a restart neither submits twice nor skips. It is
// replaced atomically: a temporary file of this process in the same
// directory, synced, renamed over the old one, the directory synced.
// Thread rule: one thread at a time.
#pragma once

#include "SeenListens.h"

#include <support/SupportDefs.h>

#include <cstdint>
#include <string>

namespace listens {

struct State {
	uint64_t handedOn = 0; // queue records up to this number are done
	SeenListens seen;
};

class StateFile {
public:
	explicit StateFile(std::string path);

	// A missing file is the state of a first start.
	status_t Load(State* state, std::string* why) const;
	status_t Save(const State& state, std::string* why) const;

private:
	std::string fPath;
};

} // namespace listens
