// The systemd user units, each as the build would install it: systemd itself
// checks it (systemd-analyze verify) and rates its service's sandbox, whose
// exposure must stay at 4.0 or less, and it starts its program as meant.

#include "ProcessRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;

struct Unit {
	const char* service;
	// How it starts its program, with @OVERHEAR_BIN_DIR@ as it is written.
	const char* start;
	// A unit that comes with the service, checked with it.
	const char* companion;
};

const Unit kUnits[] = {
	{"overhear-server.service", "ExecStart=@OVERHEAR_BIN_DIR@/OverhearServer\n", nullptr},
	{"overhear-page.service", "ExecStart=@OVERHEAR_BIN_DIR@/overhear-page --output ",
		"overhear-page.timer"},
	{"overhear-page-stats.service",
		"ExecStart=@OVERHEAR_BIN_DIR@/overhear-page --stats --period ${OVERHEAR_STATS_PERIOD} --output ",
		"overhear-page-stats.timer"},
	{"overhear-follow.service", "ExecStart=@OVERHEAR_BIN_DIR@/overhear-follow\n", nullptr},
	{"overhear-listens.service", "ExecStart=@OVERHEAR_BIN_DIR@/overhear-listens submit ", nullptr},
	{"overhear-listens-record.service", "ExecStart=@OVERHEAR_BIN_DIR@/overhear-listens record\n",
		nullptr},
};

// The programs the units start and the man pages they name, laid out as an
// installed tree has them.
class InstalledLayout {
public:
	InstalledLayout()
	{
		std::filesystem::create_directories(BinPath());
		std::filesystem::create_directories(ManPath() + "/man1");
		for (const char* program : {OVERHEAR_SERVER_PATH, OVERHEAR_PAGE_PATH, OVERHEAR_FOLLOW_PATH,
				 OVERHEAR_LISTENS_PATH}) {
			std::filesystem::path target(program);
			std::filesystem::create_symlink(target, BinPath() + "/" + target.filename().string());
		}
		for (const auto& page : std::filesystem::directory_iterator(OVERHEAR_MAN_DIR)) {
			if (page.path().extension() == ".1")
				std::filesystem::create_symlink(page.path(),
					ManPath() + "/man1/" + page.path().filename().string());
		}
	}
	std::string BinPath() const { return fRoot / "bin"; }
	std::string ManPath() const { return fRoot / "man"; }

private:
	TempDir fRoot;
};

// A unit added to the package is checked here too.
TEST(UnitsTest, EveryPackagedServiceIsChecked)
{
	for (const auto& entry : std::filesystem::directory_iterator(PACKAGING_DIR)) {
		std::string name = entry.path().filename().string();
		if (!name.ends_with(".service.in"))
			continue;
		name.resize(name.size() - strlen(".in"));
		bool listed = false;
		for (const Unit& unit : kUnits)
			listed = listed || name == unit.service;
		EXPECT_TRUE(listed) << name << " is not in kUnits";
	}
}

TEST(UnitsTest, SystemdAcceptsEachUnitAndRatesItsSandboxSafe)
{
	TempDir units;
	TempDir runtime;
	InstalledLayout installed;
	// systemd-analyze wants a user runtime directory even offline, and looks
	// up the man pages a unit names.
	setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
	setenv("MANPATH", installed.ManPath().c_str(), 1);
	for (const Unit& unit : kUnits) {
		std::string text = read_file(PACKAGING_DIR "/" + std::string(unit.service) + ".in");
		EXPECT_NE(text.find(unit.start), std::string::npos) << unit.service << ":\n" << text;
		text = std::regex_replace(text, std::regex("@OVERHEAR_BIN_DIR@"), installed.BinPath());
		text =
			std::regex_replace(text, std::regex("@OVERHEAR_DOC_DIR@"), "/usr/share/doc/overhear");
		std::vector<std::string> verify = {"systemd-analyze", "verify", "--user"};
		verify.push_back(units / unit.service);
		std::ofstream(verify.back()) << text;
		if (unit.companion != nullptr) {
			verify.push_back(units / unit.companion);
			std::ofstream(verify.back())
				<< read_file(PACKAGING_DIR "/" + std::string(unit.companion));
		}

		ProcessResult verified = run_process(verify, 60s);
		EXPECT_EQ(verified.exitCode, 0) << unit.service << ": " << verified.out << verified.err;
		EXPECT_EQ(verified.err, "") << unit.service;

		// The threshold is on systemd's scale of 0 to 100, ten times the
		// exposure it prints.
		ProcessResult security =
			run_process({"systemd-analyze", "security", "--user", "--offline=true",
							"--threshold=40", units / unit.service},
				60s);
		EXPECT_EQ(security.exitCode, 0) << unit.service << ": " << security.out << security.err;
		std::smatch exposure;
		ASSERT_TRUE(std::regex_search(security.out, exposure,
			std::regex(std::string("Overall exposure level for ") + unit.service + ": ([0-9.]+)")))
			<< security.out;
		EXPECT_LE(std::stod(exposure[1]), 4.0) << unit.service << ":\n" << security.out;
	}
}

} // namespace
