// The listens in the add-on's log, newest first, from the report that the
// running OverhearServer answers.
// Thread rule: main's thread only, while no application object exists (the
// report library makes its own for each request).
#pragma once

#include "Listen.h"

#include <string>
#include <vector>

namespace listens {

// The signature the tool asks the server under (declared in its resources).
inline constexpr const char* kListensSignature = "application/x-vnd.qvx.overhear.listens";

// What reading the log came to.
enum class LogStatus {
	kRead, // the log is in `newestFirst`, empty or not
	kNoServer, // no OverhearServer is registered
	kServerNotAnswered, // the server is registered but did not answer in time
	kNoReport, // the server's answer is no report that can be read
	kNoHistory, // the report has no song history: no player with the add-on runs
	kHistoryNotAnswered, // the player runs but its history did not answer: no empty log
};

// False with the reason in `why` (and in `status`, when given) unless the log
// was read.
bool ReadLoggedListens(std::vector<Listen>* newestFirst, std::string* why,
	LogStatus* status = nullptr);

} // namespace listens
