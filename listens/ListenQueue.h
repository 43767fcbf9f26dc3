// The on-disk queue of listens seen but not yet handed on, oldest first.
// Each line is one record: its CRC-32 in eight hex digits, a space, and a
// JSON object with its sequence number and the listen. New records are
// appended and synced before they count; a last line that was cut short or
// fails its checksum (a write a crash tore) is dropped at the next open, and
// its listens are taken from the log again because the state never counted
// them as seen. Records already handed on are left out when the file is
// rewritten, atomically, once it holds nothing else or many of them.
// Thread rule: one thread at a time.
#pragma once

#include "Listen.h"

#include <support/SupportDefs.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace listens {

struct QueuedListen {
	uint64_t sequence = 0;
	Listen listen;
};

class ListenQueue {
public:
	explicit ListenQueue(std::string path);

	// Reads the file; the records after `handedOn` wait. `dropped` tells how
	// many bytes of a torn tail were cut off.
	status_t Open(uint64_t handedOn, uint64_t* dropped, std::string* why);

	// All of `listens` or none, synced; they get the next sequence numbers.
	status_t Append(const std::vector<Listen>& listens, std::string* why);

	// Up to `count` of the oldest waiting records.
	std::vector<QueuedListen> Oldest(size_t count) const;
	size_t Waiting() const { return fWaiting.size(); }
	// Every record read or appended, waiting or not (the seen listens are
	// rebuilt from them).
	const std::deque<QueuedListen>& All() const { return fAll; }

	// The records up to `sequence` are handed on: the caller has recorded
	// that in the state first. Rewrites the file when it is worth it.
	status_t HandedOn(uint64_t sequence, std::string* why);

private:
	status_t _Rewrite(std::string* why);

	std::string fPath;
	std::deque<QueuedListen> fAll; // in the file, oldest first
	std::deque<QueuedListen> fWaiting;
	uint64_t fNext = 1;
};

} // namespace listens
