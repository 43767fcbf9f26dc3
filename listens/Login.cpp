/*
 * Signs a person in to a Last.fm-like service from the terminal. Run reads the API key and the
 * shared secret, gets a token, prints the address to approve it at, then polls for the session
 * until it comes, the hour is over, a stop arrives or the service refuses. Only a usable session
 * key reaches the session file; each failure before that leaves the file alone.
 */
#include "Login.h"

#include "LastfmClient.h"
#include "ListenJson.h"
#include "linux/Files.h"
#include "linux/StopSignal.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

namespace listens {

namespace {

// Both are in seconds: the first bounds the polling, the second a single call.
constexpr double kLongest = 60 * 60;
constexpr long kTimeout = 30;

// A steady clock, so setting the system time neither shortens nor stretches the hour.
double steady_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

// The string `name` of a JSON answer, or of its object `object`; "" without one.
std::string member(const std::string& document, const char* object, const char* name)
{
	nlohmann::json parsed = parse_json(document);
	// value() throws on anything but an object, hence the test first. With "session" and "key",
	// {"session":{"key":"K"}} gives "K"; a "session" that is itself a string gives "".
	if (object != nullptr)
		parsed = parsed.is_object() ? parsed.value(object, nlohmann::json()) : nlohmann::json();
	if (!parsed.is_object() || !parsed.contains(name) || !parsed[name].is_string())
		return "";
	return parsed[name].get<std::string>();
}

} // namespace

std::string auth_address(const ServiceConfig& service)
{
	if (service.JournalName() == "lastfm")
		return "https://www.last.fm/api/auth/";
	// The scheme, the host and the port: what comes before the first path's '/'.
	size_t host = service.url.find("://");
	// The search starts after "://", whose own slashes would match otherwise. With host:8080/2.0
	// behind the scheme, all up to 8080 is kept; without a path, npos keeps the whole text.
	size_t path = host == std::string::npos ? std::string::npos : service.url.find('/', host + 3);
	return service.url.substr(0, path) + "/api/auth/";
}

Login::Login(const cli::Program& program, ServiceConfig service, double pollSeconds)
	: fProgram(program),
	  fService(std::move(service)),
	  fPoll(pollSeconds)
{
}

int Login::Run()
{
	std::string apiKey, secret, why;
	// Overwrites a string's bytes on each way out of Run. It holds a reference and is declared
	// after its string, so it is destroyed first, while the bytes still exist.
	struct Wipe {
		std::string& text;
		~Wipe() { explicit_bzero(text.data(), text.size()); }
	} wipeKey{apiKey}, wipeSecret{secret};
	if (read_secret_file(fService.apiKeyFile, &apiKey, &why) != B_OK
		|| read_secret_file(fService.sharedSecretFile, &secret, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	LastfmClient client(fService.url, kTimeout, StopSignal::Flag());
	std::string document;
	LastfmAnswer answer = client.Call("auth.getToken", {}, apiKey, secret, &document);
	std::string token =
		answer.kind == LastfmAnswer::Kind::kDone ? member(document, nullptr, "token") : "";
	if (token.empty()) {
		fProgram.Error("service.%s gives no token to sign in with: %s", fService.table.c_str(),
			answer.kind == LastfmAnswer::Kind::kDone ? "its answer holds none"
													 : answer.reason.c_str());
		return cli::kExitFailed;
	}
	printf("Open this address, sign in and allow overhear-listens:\n  %s?api_key=%s&token=%s\n"
		   "Waiting for the approval (at most an hour; Ctrl-C gives up)...\n",
		auth_address(fService).c_str(), apiKey.c_str(), token.c_str());
	// Into a pipe, stdout is buffered, and the address would not show until the wait was over.
	fflush(stdout);
	double until = steady_seconds() + kLongest;
	for (;;) {
		// The wait comes before the first question, since nobody can have approved the token yet.
		if (StopSignal::Wait(fPoll)) {
			fProgram.Error("gave up waiting; nothing was written");
			return cli::kExitFailed;
		}
		answer = client.Call("auth.getSession", {{"token", token}}, apiKey, secret, &document);
		if (answer.kind == LastfmAnswer::Kind::kDone)
			break;
		if (answer.kind == LastfmAnswer::Kind::kNotAuthorized
			|| answer.kind == LastfmAnswer::Kind::kTryLater
			|| answer.kind == LastfmAnswer::Kind::kRateLimited) {
			// The deadline is tested only after an answer that allows another try. An approval
			// that arrives with the last question, slightly past the hour, still counts.
			if (steady_seconds() < until)
				continue;
			fProgram.Error("the token was not approved within an hour; run login again");
			return cli::kExitFailed;
		}
		// The call was abandoned for a stop; the wait at the top of the loop is where that is
		// reported.
		if (answer.kind == LastfmAnswer::Kind::kStopped)
			continue;
		fProgram.Error("service.%s gives no session: %s", fService.table.c_str(),
			answer.reason.c_str());
		return cli::kExitFailed;
	}
	std::string session = member(document, "session", "key");
	std::string user = member(document, "session", "name");
	Wipe wipeSession{session}, wipeDocument{document};
	// The file is the key and a line feed, so white space within the key would blur where it ends.
	if (session.empty() || session.find_first_of(" \t\r\n") != std::string::npos) {
		fProgram.Error("service.%s answered auth.getSession without a session key",
			fService.table.c_str());
		return cli::kExitFailed;
	}
	// This is a second copy of the key, so it needs a wipe of its own.
	std::string contents = session + "\n";
	Wipe wipeContents{contents};
	if (write_private_file(fService.sessionFile, contents, &why) != B_OK) {
		fProgram.Error("%s", why.c_str());
		return cli::kExitFailed;
	}
	// The temporary " as " text lives until printf returns, so its pointer is valid here.
	printf("signed in to service.%s%s; the session key is in %s\n", fService.table.c_str(),
		user.empty() ? "" : (" as " + user).c_str(), fService.sessionFile.c_str());
	return cli::kExitOk;
}

} // namespace listens
