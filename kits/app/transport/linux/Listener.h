#pragma once

// A listening Unix domain socket and, once asked for, its accept thread.
// Bound, the socket already takes connections: they wait in its backlog
// until the accept thread runs.
//
// Thread rule: Bind, StartAccepting and Stop from any thread, not
// concurrently; the callback runs on the accept thread.

#include "UnixSocket.h"

#include <functional>
#include <sys/types.h>
#include <string>
#include <thread>

namespace BPrivate {

class Listener {
public:
	using AcceptFunction = std::function<void(UniqueFd)>;

	Listener() = default;
	~Listener() { Stop(); }
	Listener(const Listener&) = delete;
	Listener& operator=(const Listener&) = delete;

	// Binds `directory`/`name` (see unix_listen); every socket accepted
	// later goes to `accepted`.
	status_t Bind(const std::string& directory, const std::string& name, AcceptFunction accepted);
	// Starts the accept thread of a bound socket. B_NO_MEMORY when no
	// thread can be made: the socket is closed and its file removed.
	status_t StartAccepting();
	// Ends the accept thread, if any, and removes the socket file.
	void Stop();
	bool IsBound() const { return fSocket.IsValid(); }
	bool IsAccepting() const { return fThread.joinable(); }
	// The bound socket, readable when a connection waits in its backlog.
	int Descriptor() const { return fSocket.Get(); }

private:
	void _Run();
	void _Close();

	UniqueFd fSocket;
	UniqueFd fWakeRead;
	UniqueFd fWakeWrite;
	std::string fPath;
	dev_t fFileDevice = 0;
	ino_t fFileInode = 0;
	AcceptFunction fAccepted;
	std::thread fThread;
};

} // namespace BPrivate
