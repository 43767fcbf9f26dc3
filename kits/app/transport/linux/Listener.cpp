// The accept loop of a team's socket.

#include "Listener.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace BPrivate {

status_t Listener::Bind(const std::string& directory, const std::string& name,
	AcceptFunction accepted)
{
	if (IsBound())
		return B_OK;
	status_t status = unix_listen(directory, name, &fSocket);
	if (status != B_OK)
		return status;
	fPath = directory + "/" + name;
	struct stat info;
	if (stat(fPath.c_str(), &info) == 0) {
		fFileDevice = info.st_dev;
		fFileInode = info.st_ino;
	}
	fAccepted = std::move(accepted);
	return B_OK;
}

status_t Listener::StartAccepting()
{
	if (!IsBound())
		return B_NO_INIT;
	if (IsAccepting())
		return B_OK;
	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
		return status_from_errno(errno);
	fWakeRead.Reset(pipeFds[0]);
	fWakeWrite.Reset(pipeFds[1]);
	try {
		fThread = std::thread([this] { _Run(); });
	} catch (const std::system_error&) {
		// Out of threads: the team does not listen, and says so.
		_Close();
		return B_NO_MEMORY;
	}
	return B_OK;
}

void Listener::Stop()
{
	if (fThread.joinable()) {
		char wake = 1;
		if (write(fWakeWrite.Get(), &wake, 1) < 0) {
			// The pipe is ours and empty: this cannot fail in a way that
			// matters, and the thread also ends when the socket goes.
		}
		fThread.join();
	}
	if (IsBound())
		_Close();
}

void Listener::_Close()
{
	// Remove the file only if it is still ours: a later process with the
	// same id may have put its own socket there.
	struct stat info;
	if (stat(fPath.c_str(), &info) == 0 && info.st_ino == fFileInode && info.st_dev == fFileDevice)
		unlink(fPath.c_str());
	fSocket.Reset();
	fWakeRead.Reset();
	fWakeWrite.Reset();
}

void Listener::_Run()
{
	for (;;) {
		pollfd entries[2] = {{fSocket.Get(), POLLIN, 0}, {fWakeRead.Get(), POLLIN, 0}};
		int ready = poll(entries, 2, -1);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (entries[1].revents != 0)
			return;
		if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0)
			return;
		for (;;) {
			UniqueFd accepted;
			status_t status = unix_accept(fSocket.Get(), &accepted);
			if (status == B_WOULD_BLOCK)
				break;
			if (status != B_OK) {
				// Out of descriptors and the like: let the backlog wait.
				poll(nullptr, 0, 10);
				break;
			}
			fAccepted(std::move(accepted));
		}
	}
}

} // namespace BPrivate
