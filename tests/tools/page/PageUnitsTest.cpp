// The systemd user units that refresh the page: systemd itself checks them
// (systemd-analyze verify) and rates the service's sandbox, which must stay
// at an exposure of 4.0 or less.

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

std::string Read(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(PageUnitsTest, SystemdAcceptsTheUnitsAndRatesTheServiceSafe)
{
	TempDir units;
	TempDir runtime;
	// systemd-analyze wants a user runtime directory even offline.
	setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
	std::string service = Read(PACKAGING_DIR "/overhear-page.service.in");
	ASSERT_FALSE(service.empty());
	service = std::regex_replace(service, std::regex("@OVERHEAR_BIN_DIR@"), OVERHEAR_PAGE_DIR);
	service =
		std::regex_replace(service, std::regex("@OVERHEAR_DOC_DIR@"), "/usr/share/doc/overhear");
	std::ofstream(units / "overhear-page.service") << service;
	std::ofstream(units / "overhear-page.timer") << Read(PACKAGING_DIR "/overhear-page.timer");

	ProcessResult verify =
		RunProcess({"systemd-analyze", "verify", "--user", units / "overhear-page.service",
					   units / "overhear-page.timer"},
			60s);
	EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
	EXPECT_EQ(verify.err, "");

	// The threshold is on systemd's scale of 0 to 100, ten times the
	// exposure it prints.
	ProcessResult security = RunProcess({"systemd-analyze", "security", "--user", "--offline=true",
											"--threshold=40", units / "overhear-page.service"},
		60s);
	EXPECT_EQ(security.exitCode, 0) << security.out << security.err;
	std::smatch exposure;
	ASSERT_TRUE(std::regex_search(security.out, exposure,
		std::regex("Overall exposure level for overhear-page.service: ([0-9.]+)")))
		<< security.out;
	EXPECT_LE(std::stod(exposure[1]), 4.0) << security.out;
}

} // namespace
