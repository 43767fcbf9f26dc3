#pragma once

// A listening Unix domain socket with its own accept thread.
//
// Thread rule: Start and Stop from any thread, not concurrently; the
// callback runs on the accept thread.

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

	// Binds `directory`/`name` (see unix_listen) and hands every accepted
	// socket to `accepted`.
	status_t Start(const std::string& directory, const std::string& name, AcceptFunction accepted);
	// Ends the accept thread and removes the socket file.
	void Stop();
	bool IsRunning() const { return fThread.joinable(); }

private:
	void _Run();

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
