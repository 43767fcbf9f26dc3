/*
 * Ties a ChildProcess to its roster entry: the constructor polls until the signature is listed,
 * and End stops the process, then polls until the entry is gone.
 */
#include "RosterProcess.h"

#include "ProcessRun.h"
#include "TestSupport.h"

#include <app/Roster.h>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

constexpr std::chrono::seconds kLimit(10);

} // namespace

RosterProcess::RosterProcess(const std::vector<std::string>& argv, std::string signature,
	std::vector<std::string> quit)
	: fSignature(std::move(signature)),
	  fQuit(std::move(quit)),
	  fProcess(argv)
{
	fUp = fProcess.Started()
		&& wait_for_condition([&] { return be_roster->IsRunning(fSignature.c_str()); }, kLimit);
}

RosterProcess::~RosterProcess()
{
	if (!fEnded)
		End();
}

int RosterProcess::End()
{
	// Set first, so the destructor does not end the program again.
	fEnded = true;
	int status;
	if (fQuit.empty()) {
		fProcess.Stop();
		// Stop has already reaped the child, so this returns the stored status.
		status = fProcess.Wait(kLimit);
	} else {
		ProcessResult quit = run_process(fQuit, kLimit);
		EXPECT_EQ(quit.exitCode, 0) << fQuit[0] << ": " << quit.err;
		status = fProcess.Wait(kLimit);
		// Wait gives -1 for a timeout and for an abnormal end alike; this tells them apart.
		if (fProcess.IsRunning()) {
			ADD_FAILURE() << fQuit[0] << " did not end on its quit command";
			fProcess.Stop();
		}
	}
	EXPECT_TRUE(
		wait_for_condition([&] { return !be_roster->IsRunning(fSignature.c_str()); }, kLimit))
		<< fSignature << " is still in the roster";
	return status;
}

} // namespace testing_support
