// The systemd user unit of overhear-listens: systemd itself checks it
// (systemd-analyze verify) and rates its sandbox, whose exposure must stay at
// 4.0 or less.

#include "ProcessRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

TEST(ListensServiceUnitTest, SystemdAcceptsTheUnitAndRatesItsSandboxSafe)
{
	TempDir units;
	TempDir runtime;
	// systemd-analyze wants a user runtime directory even offline.
	setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
	std::ifstream in(PACKAGING_DIR "/overhear-listens.service.in");
	std::stringstream text;
	text << in.rdbuf();
	std::string unit = text.str();
	ASSERT_NE(unit.find("@OVERHEAR_BIN_DIR@/overhear-listens submit"), std::string::npos);
	unit = std::regex_replace(unit, std::regex("@OVERHEAR_BIN_DIR@"), OVERHEAR_LISTENS_DIR);
	unit = std::regex_replace(unit, std::regex("@OVERHEAR_DOC_DIR@"), "/usr/share/doc/overhear");
	std::string path = units / "overhear-listens.service";
	std::ofstream(path) << unit;

	ProcessResult verify = RunProcess({"systemd-analyze", "verify", "--user", path}, 60s);
	EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
	EXPECT_EQ(verify.err, "");

	ProcessResult security =
		RunProcess({"systemd-analyze", "security", "--user", "--offline=true", path}, 60s);
	EXPECT_EQ(security.exitCode, 0) << security.out << security.err;
	std::smatch exposure;
	ASSERT_TRUE(std::regex_search(security.out, exposure,
		std::regex("Overall exposure level for overhear-listens.service: ([0-9.]+)")))
		<< security.out;
	EXPECT_LE(std::stod(exposure[1]), 4.0) << security.out;
}

} // namespace
