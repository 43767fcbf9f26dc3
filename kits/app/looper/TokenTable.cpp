// The team's handler tokens.

#include <private/app/TokenTable.h>

#include <mutex>
#include <unordered_map>

namespace BPrivate {

namespace {

// Maps integer tokens to handlers, each tied to one port, in a single table behind one lock. A new
// token starts with port -1 and is found only after SetPort() gives it a port, since a lookup must
// name that same, non-negative port.
struct Entry {
	BHandler* handler;
	port_id port;
};

struct Tokens {
	std::mutex lock;
	std::unordered_map<int32, Entry> entries;
	int32 next = 1;
};

Tokens& token_table()
{
	// Never deleted, so tokens can still be removed by destructors that run while the process
	// ends.
	static Tokens* sTokens = new Tokens;
	return *sTokens;
}

} // namespace

int32 TokenTable::NewToken(BHandler* handler)
{
	Tokens& tokens = token_table();
	std::lock_guard<std::mutex> guard(tokens.lock);
	int32 token;
	// Numbers still in use are skipped, so a long-lived token is not handed out twice.
	do {
		token = tokens.next++;
		if (tokens.next <= 0)
			tokens.next = 1;
	} while (tokens.entries.count(token) != 0);
	tokens.entries.emplace(token, Entry{handler, -1});
	return token;
}

void TokenTable::RemoveToken(int32 token)
{
	Tokens& tokens = token_table();
	std::lock_guard<std::mutex> guard(tokens.lock);
	tokens.entries.erase(token);
}

void TokenTable::SetPort(int32 token, port_id port)
{
	Tokens& tokens = token_table();
	std::lock_guard<std::mutex> guard(tokens.lock);
	auto found = tokens.entries.find(token);
	if (found != tokens.entries.end())
		found->second.port = port;
}

BHandler* TokenTable::HandlerFor(int32 token, port_id port)
{
	Tokens& tokens = token_table();
	std::lock_guard<std::mutex> guard(tokens.lock);
	auto found = tokens.entries.find(token);
	if (found == tokens.entries.end() || found->second.port != port || port < 0)
		return nullptr;
	return found->second.handler;
}

bool TokenTable::Exists(int32 token, port_id port)
{
	return HandlerFor(token, port) != nullptr;
}

} // namespace BPrivate
