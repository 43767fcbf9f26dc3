/*
 * Builds signed, form-encoded calls to the Last.fm API, posts them with libcurl and sorts the
 * answers into kinds a caller can act on. CheckSession and Scrobble add the session key and go
 * through Call, which signs, sends and parses; they read the document only after kDone. The curl
 * handle, its error buffer and the answer body belong to the client and are reused from call to
 * call, so two calls must not overlap.
 */
#include "LastfmClient.h"

#include "ListenJson.h"
#include "ServiceHandle.h"

#include <curl/curl.h>
#include <nettle/md5.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace listens {

namespace {

// The header does without curl.h and writes 256 itself; the build stops here if libcurl's size
// differs, since libcurl may fill the whole buffer.
static_assert(CURL_ERROR_SIZE == 256, "LastfmClient::fError holds CURL_ERROR_SIZE bytes");

constexpr size_t kAnswerLimit = 256 * 1024;

// A code the API sends as a number or as its text; 0 when neither.
int api_error_code(const nlohmann::json& value)
{
	if (value.is_number_integer())
		return value.get<int>();
	if (value.is_string()) {
		const std::string& text = value.get_ref<const std::string&>();
		// At most five digits, so the value is 99999 or less and std::stoi cannot throw. "29"
		// gives 29, while "-1" and "9a" give 0.
		if (!text.empty() && text.size() < 6
			&& text.find_first_not_of("0123456789") == std::string::npos)
			return std::stoi(text);
	}
	return 0;
}

// The kind of an error answer of the API.
LastfmAnswer api_error(int error, const std::string& message)
{
	LastfmAnswer answer;
	answer.error = error;
	// With code 9 and the message "x" this reads "error 9: x"; without a message it is just "error
	// 9".
	answer.reason = "error " + std::to_string(error) + (message.empty() ? "" : ": " + message);
	switch (error) {
		case 9:
			answer.kind = LastfmAnswer::Kind::kSessionInvalid;
			break;
		case 11:
		case 16:
			answer.kind = LastfmAnswer::Kind::kTryLater;
			break;
		case 14:
			answer.kind = LastfmAnswer::Kind::kNotAuthorized;
			break;
		case 26:
			answer.kind = LastfmAnswer::Kind::kSuspended;
			break;
		case 29:
			answer.kind = LastfmAnswer::Kind::kRateLimited;
			break;
		// An unreadable code arrives here as 0 and counts as refused too.
		default:
			answer.kind = LastfmAnswer::Kind::kRefused;
			break;
	}
	return answer;
}

// A track number as the API takes it: "03" is 3; anything else is left out.
std::string track_number(const std::string& track)
{
	// "03" finds its first other character at 1 and becomes "3". Empty text and "00" give npos,
	// which must be tested before the subtraction below. "3/12" and numbers of more than six
	// digits after the zeros are left out.
	size_t digits = track.find_first_not_of('0');
	if (digits == std::string::npos || track.size() - digits > 6
		|| track.find_first_not_of("0123456789", digits) != std::string::npos)
		return "";
	return track.substr(digits);
}

} // namespace

std::string lastfm_signature(const LastfmParameters& parameters, const std::string& secret)
{
	md5_ctx context;
	md5_init(&context);
	// The map's order is the signing order: api_key = K and method = M are hashed as
	// "api_keyKmethodM" and then the secret. Names compare as text, so "artist[10]" comes before
	// "artist[2]".
	for (const auto& [name, value] : parameters) {
		if (name == "format" || name == "callback")
			continue;
		md5_update(&context, name.size(), reinterpret_cast<const uint8_t*>(name.data()));
		md5_update(&context, value.size(), reinterpret_cast<const uint8_t*>(value.data()));
	}
	md5_update(&context, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
	uint8_t digest[MD5_DIGEST_SIZE];
	md5_digest(&context, sizeof digest, digest);
	static const char kHex[] = "0123456789abcdef";
	std::string hex;
	for (uint8_t byte : digest) {
		// Each byte gives two digits, the high half first, so 0x0a is "0a" and the text is always
		// 32 characters long.
		hex += kHex[byte >> 4];
		hex += kHex[byte & 0xf];
	}
	return hex;
}

std::string lastfm_form(const LastfmParameters& parameters)
{
	// RFC 3986's unreserved characters stay; every other byte is %XX.
	static const char kHex[] = "0123456789ABCDEF";
	std::string form;
	auto encode = [&](const std::string& text) {
		// The bytes must be unsigned: a negative char would be out of range for isalnum and give a
		// negative index into kHex. The bytes C3 A9 become "%C3%A9".
		for (unsigned char c : text) {
			if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
				form += static_cast<char>(c);
			} else {
				form += '%';
				form += kHex[c >> 4];
				form += kHex[c & 0xf];
			}
		}
	};
	for (const auto& [name, value] : parameters) {
		if (!form.empty())
			form += '&';
		encode(name);
		form += '=';
		encode(value);
	}
	return form;
}

LastfmParameters scrobble_parameters(const std::vector<Listen>& listens)
{
	LastfmParameters parameters;
	for (size_t i = 0; i < listens.size(); i++) {
		const Listen& listen = listens[i];
		// The index is the listen's place in the batch, as in "artist[0]". Scrobble later matches
		// results to listens by that same order.
		std::string index = "[" + std::to_string(i) + "]";
		parameters["artist" + index] = listen.artist;
		parameters["track" + index] = listen.title;
		parameters["timestamp" + index] = std::to_string(listen.date);
		if (!listen.album.empty())
			parameters["album" + index] = listen.album;
		if (std::string number = track_number(listen.track); !number.empty())
			parameters["trackNumber" + index] = number;
	}
	return parameters;
}

std::string ignored_meaning(int code)
{
	switch (code) {
		case 1:
			return "artist ignored";
		case 2:
			return "track ignored";
		case 3:
			return "timestamp too old";
		case 4:
			return "timestamp too new";
		case 5:
			return "daily scrobble limit reached";
		// Code 0 would end up here as well, so Scrobble asks for a meaning only when the code is
		// not 0.
		default:
			return "ignored";
	}
}

LastfmClient::LastfmClient(std::string url, long timeoutSeconds, const std::atomic<bool>& stop)
	: fEndpoint(std::move(url)),
	  fTimeout(timeoutSeconds),
	  fAnswer(kAnswerLimit, stop)
{
	// Leaves exactly one slash at the end: "/2.0" and "/2.0//" both become "/2.0/".
	while (!fEndpoint.empty() && fEndpoint.back() == '/')
		fEndpoint.pop_back();
	fEndpoint += '/';
}

LastfmClient::~LastfmClient()
{
	if (fCurl != nullptr)
		curl_easy_cleanup(fCurl);
}

bool LastfmClient::_SetUp()
{
	// The handle is made at the first call and kept. If making it fails, fCurl stays null and the
	// next call tries again.
	if (fCurl != nullptr)
		return true;
	fCurl = make_service_handle(fEndpoint, fTimeout, fError, &fAnswer);
	return fCurl != nullptr;
}

LastfmAnswer LastfmClient::Call(const std::string& method, LastfmParameters parameters,
	const std::string& apiKey, const std::string& secret, std::string* document)
{
	LastfmAnswer answer;
	if (!_SetUp()) {
		answer.reason = "libcurl could not start a request";
		return answer;
	}
	parameters["method"] = method;
	parameters["api_key"] = apiKey;
	// The right side of an assignment is evaluated first, so api_sig is not in the map yet when
	// the signature is computed. The method and the key have to be there by now, because both are
	// signed.
	parameters["api_sig"] = lastfm_signature(parameters, secret);
	parameters["format"] = "json";
	std::string form = lastfm_form(parameters);
	// The form now holds all that is sent, so the values in this copy of the parameters, the
	// session key among them, are wiped before the network wait.
	for (auto& [name, value] : parameters)
		explicit_bzero(value.data(), value.size());
	// libcurl keeps this pointer and does not copy the text, so the form must stay unchanged until
	// curl_easy_perform returns.
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, form.c_str());
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
	// The body and the error text are left from the previous call on the same handle; without
	// clearing them an old answer could be taken for this one.
	fAnswer.body.clear();
	fError[0] = '\0';
	CURLcode result = curl_easy_perform(fCurl);
	long status = 0;
	curl_easy_getinfo(fCurl, CURLINFO_RESPONSE_CODE, &status);
	// The form is ours and holds the secrets: no pointer to it outlives the call.
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, "");
	curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
	explicit_bzero(form.data(), form.size());

	// Tested before the other failures, so that a stop is not reported as a connection problem
	// worth trying again.
	if (result == CURLE_ABORTED_BY_CALLBACK) {
		answer.kind = LastfmAnswer::Kind::kStopped;
		return answer;
	}
	if (result != CURLE_OK) {
		// libcurl does not fill the buffer for every failure; the general text for the code stands
		// in then.
		answer.reason = fError[0] != '\0' ? fError : curl_easy_strerror(result);
		return answer;
	}
	// The API answers its errors with a 4xx or a 5xx and {"error": N, "message": ...}.
	nlohmann::json parsed = parse_json(fAnswer.body);
	// This comes before the status test, otherwise an error sent with a 4xx would lose its code
	// and be reported only as "HTTP 403".
	if (parsed.is_object() && parsed.contains("error")) {
		std::string message;
		if (parsed.contains("message") && parsed["message"].is_string())
			message = parsed["message"].get<std::string>();
		return api_error(api_error_code(parsed["error"]), message);
	}
	// A page from a proxy, for example, ends here. The kind stays kTryLater, its default, so the
	// caller backs off.
	if (status < 200 || status >= 300 || !parsed.is_object()) {
		answer.reason = "HTTP " + std::to_string(status) + ": the answer is not the API's";
		return answer;
	}
	answer.kind = LastfmAnswer::Kind::kDone;
	*document = fAnswer.body;
	return answer;
}

LastfmAnswer LastfmClient::CheckSession(const std::string& apiKey, const std::string& secret,
	const std::string& session, std::string* user)
{
	std::string document;
	LastfmAnswer answer = Call("user.getInfo", {{"sk", session}}, apiKey, secret, &document);
	if (answer.kind != LastfmAnswer::Kind::kDone)
		return answer;
	nlohmann::json parsed = parse_json(document);
	// A missing name does not fail the check: the answer stays kDone and *user keeps what it held.
	if (parsed.contains("user") && parsed["user"].is_object()) {
		nlohmann::json name = parsed["user"].value("name", nlohmann::json());
		if (name.is_string())
			*user = name.get<std::string>();
	}
	return answer;
}

LastfmAnswer LastfmClient::Scrobble(const std::vector<Listen>& listens, const std::string& apiKey,
	const std::string& secret, const std::string& session, std::vector<ScrobbleResult>* results)
{
	LastfmParameters parameters = scrobble_parameters(listens);
	parameters["sk"] = session;
	std::string document;
	LastfmAnswer answer = Call("track.scrobble", std::move(parameters), apiKey, secret, &document);
	if (answer.kind != LastfmAnswer::Kind::kDone)
		return answer;
	nlohmann::json parsed = parse_json(document);
	nlohmann::json scrobbles;
	if (parsed.contains("scrobbles") && parsed["scrobbles"].is_object())
		scrobbles = parsed["scrobbles"].value("scrobble", nlohmann::json());
	// One listen's result comes as an object, several as an array.
	if (scrobbles.is_object())
		scrobbles = nlohmann::json::array({scrobbles});
	// Results are matched to listens by place alone, so with another count none can be assigned.
	// Nothing is written to *results then, and the whole batch counts as not done.
	if (!scrobbles.is_array() || scrobbles.size() != listens.size()) {
		answer.kind = LastfmAnswer::Kind::kTryLater;
		answer.reason = "its answer to track.scrobble does not tell of each listen";
		return answer;
	}
	results->clear();
	for (const nlohmann::json& scrobble : scrobbles) {
		ScrobbleResult one;
		if (scrobble.is_object() && scrobble.contains("ignoredMessage")
			&& scrobble["ignoredMessage"].is_object())
			one.ignoredCode =
				api_error_code(scrobble["ignoredMessage"].value("code", nlohmann::json()));
		// The code may come as a number or as text; both "0" and 0 mean accepted and leave the
		// meaning empty.
		if (one.ignoredCode != 0)
			one.meaning = ignored_meaning(one.ignoredCode);
		results->push_back(std::move(one));
	}
	return answer;
}

} // namespace listens
