// The services' file, listens.toml, read from real files: what each table
// gives, and each fault named by the file, its line and its key.

#include "ServiceConfig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using listens::ListensConfig;
using listens::ServiceConfig;
using listens::ServiceKind;
using testing_support::TempDir;

// Writes whole configuration files into a temporary directory, reads them back with the real
// reader and checks the parsed services or the fault reported. The fixture first creates the
// secret files that the tables refer to, so a test fails on a missing file only where it names an
// absent one on purpose. One test covers values and defaults, one the messages with their lines,
// and the last the status for a missing file and the choice of the file's path.
class ServiceConfigTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// No session file is made here, though the tables name some: the reader must accept one
		// that does not exist yet, unlike a token or key file.
		for (const char* secret : {"token", "key", "secret"})
			std::ofstream(fDir / secret) << "x\n";
	}

	// `text` is the whole file, so lines in the messages count from its first line.
	status_t Read(const std::string& text, ListensConfig* config, std::string* why)
	{
		std::ofstream(fPath) << text;
		return listens::read_listens_config(fPath, config, why);
	}

	TempDir fDir;
	// Needs fDir initialized first, hence the order of these two members.
	std::string fPath = fDir / "listens.toml";
};

// The four tables spell `since` in four ways: a TOML date, a string with a time, a date-time with
// a zero offset, and plain seconds. Three mean midnight UTC on 1 March 2024, which is 1709251200.
TEST_F(ServiceConfigTest, EachTableIsOneServiceWithItsDefaults)
{
	ListensConfig config;
	std::string why;
	ASSERT_EQ(Read("[service.brainz]\n"
				   "type = \"listenbrainz\"\n"
				   "token_file = \"token\"\n"
				   "since = 2024-03-01\n"
				   "\n"
				   "[service.home]\n"
				   "type = \"listenbrainz\"\n"
				   "url = \"http://127.0.0.1:8042/\"\n"
				   "token_file = \"" + fDir / "token" + "\"\n"
				   "enabled = false\n"
				   "since = \"2024-03-01T12:00:05Z\"\n"
				   "\n"
				   "[service.fm]\n"
				   "type = \"lastfm\"\n"
				   "api_key_file = \"key\"\n"
				   "shared_secret_file = \"secret\"\n"
				   "session_file = \"fm.session\"\n"
				   "since = 2024-03-01T00:00:00+00:00\n"
				   "\n"
				   "[service.libre]\n"
				   "type = \"librefm\"\n"
				   "api_key_file = \"key\"\n"
				   "shared_secret_file = \"secret\"\n"
				   "session_file = \"libre.session\"\n"
				   "since = 1709251200\n",
				  &config, &why),
		B_OK)
		<< why;
	ASSERT_EQ(config.services.size(), 4u);
	// Looked up by table name, so the test does not depend on the order of the services. The
	// pointers hold only while config.services is left unchanged.
	std::map<std::string, const ServiceConfig*> byTable;
	for (const ServiceConfig& service : config.services)
		byTable[service.table] = &service;
	const ServiceConfig& brainz = *byTable.at("brainz");
	EXPECT_EQ(brainz.kind, ServiceKind::kListenBrainz);
	// The table gives no url, so this is the default root.
	EXPECT_EQ(brainz.JournalName(), "https://api.listenbrainz.org");
	EXPECT_EQ(brainz.tokenFile, fDir / "token"); // relative to the file's directory
	EXPECT_TRUE(brainz.enabled);
	// The line of the table's header, which faults without a line of their own are named by.
	EXPECT_EQ(brainz.line, 1);
	const ServiceConfig& home = *byTable.at("home");
	// The slash at the end of the configured url is dropped, so both spellings name one service.
	EXPECT_EQ(home.JournalName(), "http://127.0.0.1:8042");
	EXPECT_FALSE(home.enabled);
	// Midnight plus 12 hours and 5 seconds: 1709251200 + 43205 = 1709294405.
	EXPECT_EQ(home.since, 1709251200 + 12 * 3600 + 5);
	const ServiceConfig& fm = *byTable.at("fm");
	EXPECT_EQ(fm.kind, ServiceKind::kLastfm);
	EXPECT_EQ(fm.JournalName(), "lastfm"); // as import --from names it
	EXPECT_EQ(fm.sessionFile, fDir / "fm.session"); // login makes it
	EXPECT_EQ(byTable.at("libre")->JournalName(), "librefm");
	for (const ServiceConfig& service : config.services)
		EXPECT_EQ(service.since, service.table == "home" ? 1709251200 + 12 * 3600 + 5 : 1709251200)
			<< service.table;
}

// A faulty value or unknown key is named at its own line, a missing key at its table's header.
// Keys are checked against the type: api_key_file is known to lastfm but unknown in a listenbrainz
// table. An offset other than UTC is refused, not converted.
TEST_F(ServiceConfigTest, AFaultIsNamedByFileLineAndKey)
{
	const std::string brainz = "[service.b]\ntype = \"listenbrainz\"\ntoken_file = \"token\"\n";
	const struct {
		std::string text;
		std::string said; // after "FILE:"
	} cases[] = {
		{brainz + "tokn_file = \"token\"\n", "4: unknown key service.b.tokn_file"},
		{brainz + "api_key_file = \"key\"\n", "4: unknown key service.b.api_key_file"},
		{"[service.b]\ntype = \"listenbrainz\"\ntoken_file = \"absent\"\n",
			"3: service.b.token_file: there is no file " + fDir / "absent"},
		{"[service.f]\ntype = \"lastfm\"\napi_key_file = \"key\"\n"
		 "shared_secret_file = \"nothing\"\nsession_file = \"s\"\n",
			"4: service.f.shared_secret_file: there is no file"},
		{brainz + "since = \"2024-13-01\"\n", "4: service.b.since is no date"},
		{brainz + "since = \"yesterday\"\n", "4: service.b.since is no date"},
		{brainz + "since = 2024-03-01T10:00:00+02:00\n", "4: service.b.since must be a UTC date"},
		{brainz + "since = 2024-02-30\n", "4:"}, // TOML itself refuses the day
		{brainz + "enabled = \"yes\"\n", "4: service.b.enabled must be true or false"},
		{"[service.b]\ntoken_file = \"token\"\n", "1: service.b.type is missing"},
		{"[service.b]\ntype = \"spotify\"\n", "2: service.b.type 'spotify' is none of"},
		{"[service.b]\ntype = \"listenbrainz\"\n", "1: service.b.token_file is missing"},
		{"[service.f]\ntype = \"lastfm\"\napi_key_file = \"key\"\nshared_secret_file = \"secret\"\n",
			"1: service.f.session_file is missing"},
		{brainz + "[service.c]\ntype = \"listenbrainz\"\ntoken_file = \"token\"\n"
				  "url = \"https://api.listenbrainz.org/\"\n",
			"4: service.c is the same service as service.b"},
		{brainz + "[servce.c]\n", "4: unknown key servce"},
		{brainz + "type = \n", "4:"}, // no TOML
	};
	for (const auto& [text, said] : cases) {
		ListensConfig config;
		std::string why;
		EXPECT_EQ(Read(text, &config, &why), B_BAD_DATA) << text;
		// Only the start must match, so rows ending in "4:" pin the line and leave the TOML
		// parser's wording open.
		EXPECT_EQ(why.rfind(fPath + ":" + said, 0), 0u) << text << "\nsaid: " << why;
	}
}

// A missing file has a status of its own, so a caller can tell it from the B_BAD_DATA of a faulty
// one.
TEST_F(ServiceConfigTest, NoFileIsToldApartFromABadOne)
{
	ListensConfig config;
	std::string why;
	EXPECT_EQ(listens::read_listens_config(fDir / "none.toml", &config, &why), B_ENTRY_NOT_FOUND);
	EXPECT_EQ(listens::listens_config_path("/c", "/h"), "/c/overhear/listens.toml");
	// A first directory that is not absolute is passed over for .config under the second.
	EXPECT_EQ(listens::listens_config_path("relative", "/h"), "/h/.config/overhear/listens.toml");
	// With neither directory there is no path to build, and the result is empty.
	EXPECT_EQ(listens::listens_config_path(nullptr, nullptr), "");
}

} // namespace
