/*
 * Plays a small MPD server for tests, on a Unix socket or a loopback TCP port, with one thread
 * that polls all connections. The constructors open the socket and _Listen starts the thread.
 * SetSong and SetMode change shared state under fLock; _Serve copies it at the start of each
 * round, queues replies into each client's buffer and sends them when poll reports room.
 */
#include "FakeMpd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace follow_testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHangUpAfter = std::chrono::milliseconds(10);

struct Client {
	int fd = -1;
	Clock::time_point accepted;
	std::string in;
	std::string out;
	bool idle = false;
	// The song generation its last status or currentsong saw: an idle after
	// a change it has not seen ends at once, as MPD's does.
	unsigned seen = 0;
};

} // namespace

FakeMpd::FakeMpd(std::string socketPath)
	: fPath(std::move(socketPath))
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	snprintf(address.sun_path, sizeof(address.sun_path), "%s", fPath.c_str());
	// A socket file left at this path would make bind fail.
	unlink(fPath.c_str());
	_Listen(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0),
		reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

FakeMpd::FakeMpd()
{
	// The port stays 0, so the kernel picks a free one; getsockname reads it back below.
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	_Listen(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0),
		reinterpret_cast<sockaddr*>(&address), sizeof(address));
	socklen_t size = sizeof(address);
	if (fListener >= 0 && getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
		fPort = ntohs(address.sin_port);
}

// Takes ownership of the listener. On failure it is closed and no thread starts, which the
// destructor allows for.
void FakeMpd::_Listen(int listener, const sockaddr* address, socklen_t size)
{
	if (listener < 0 || bind(listener, address, size) != 0 || listen(listener, 16) != 0
		|| pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) {
		if (listener >= 0)
			close(listener);
		return;
	}
	fListener = listener;
	fThread = std::thread(&FakeMpd::_Serve, this);
}

FakeMpd::~FakeMpd()
{
	// The flag goes first, then the byte that ends a poll without timeout. The descriptors are
	// closed only after the join, because the thread still polls them.
	fQuit = true;
	if (fWake[1] >= 0 && write(fWake[1], "q", 1) < 0) {
	}
	if (fThread.joinable())
		fThread.join();
	for (int fd : {fListener, fWake[0], fWake[1]}) {
		if (fd >= 0)
			close(fd);
	}
	if (!fPath.empty())
		unlink(fPath.c_str());
}

// Lines must end in a newline, since "OK" is appended directly; an empty string means stopped.
void FakeMpd::SetSong(const std::string& lines)
{
	{
		std::lock_guard<std::mutex> hold(fLock);
		fSong = lines;
		fGeneration++;
	}
	// A failed write to a full pipe loses nothing: the bytes already there wake the thread.
	if (write(fWake[1], "s", 1) < 0) {
	}
}

void FakeMpd::SetMode(Mode mode)
{
	std::lock_guard<std::mutex> hold(fLock);
	fMode = mode;
}

void FakeMpd::_Serve()
{
	std::vector<Client> clients;
	while (!fQuit) {
		Mode mode;
		std::string song;
		unsigned generation;
		{
			std::lock_guard<std::mutex> hold(fLock);
			mode = fMode;
			song = fSong;
			generation = fGeneration;
		}
		auto now = Clock::now();
		int timeout = -1;
		for (auto it = clients.begin(); it != clients.end();) {
			bool hangUp = mode == Mode::kHangUp && now - it->accepted >= kHangUpAfter;
			if (hangUp) {
				close(it->fd);
				it = clients.erase(it);
				continue;
			}
			if (mode == Mode::kHangUp) {
				auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
					it->accepted + kHangUpAfter - now);
				// The cast rounds down, so 9.6 ms left becomes 9; adding 1 keeps poll from waking
				// before the deadline.
				timeout = timeout < 0 ? static_cast<int>(left.count()) + 1
									  : std::min(timeout, static_cast<int>(left.count()) + 1);
			}
			// Commands, one line each.
			for (size_t end;
				 mode != Mode::kSilent && (end = it->in.find('\n')) != std::string::npos;) {
				std::string line = it->in.substr(0, end);
				it->in.erase(0, end + 1);
				if (line == "status") {
					it->out += song.empty() ? "state: stop\nOK\n" : "state: play\nOK\n";
					it->seen = generation;
				} else if (line == "currentsong") {
					it->out += song + "OK\n";
					it->seen = generation;
					fSongsServed++;
				} else if (line.rfind("idle", 0) == 0)
					it->idle = true;
				else if (line == "noidle") {
					if (it->idle)
						it->out += "OK\n";
					it->idle = false;
				} else
					it->out += "ACK [5@0] {" + line + "} unknown command\n";
			}
			// Ending an idle leaves seen alone: with generation 1 and seen 0, each new idle ends
			// at once until status or currentsong sets seen to 1.
			if (it->idle && it->seen != generation) {
				it->out += "changed: player\nOK\n";
				it->idle = false;
			}
			++it;
		}

		std::vector<pollfd> fds{{fListener, POLLIN, 0}, {fWake[0], POLLIN, 0}};
		// POLLOUT is asked for only with output pending; otherwise a writable socket would end
		// every poll immediately.
		for (const Client& client : clients)
			fds.push_back(
				{client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
		if (poll(fds.data(), fds.size(), timeout) < 0)
			continue;
		char drain[64];
		while (read(fWake[0], drain, sizeof(drain)) > 0) {
		}
		// Client i sits at fds[i + 2], after the listener and the pipe. Going backwards, an erase
		// shifts only clients already handled; accepting comes last because a new client has no
		// entry in fds.
		for (size_t i = clients.size(); i-- > 0;) {
			Client& client = clients[i];
			short events = fds[i + 2].revents;
			bool gone = false;
			if ((events & POLLOUT) != 0) {
				ssize_t sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
				if (sent > 0)
					client.out.erase(0, static_cast<size_t>(sent));
				else if (sent < 0 && errno != EAGAIN)
					gone = true;
			}
			if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
				char buffer[4096];
				ssize_t got = recv(client.fd, buffer, sizeof(buffer), 0);
				if (got > 0) {
					client.in.append(buffer, static_cast<size_t>(got));
					// Counts lines on arrival, so commands kSilent leaves unanswered count too.
					fCommands += static_cast<int>(std::count(buffer, buffer + got, '\n'));
				} else if (got == 0 || errno != EAGAIN)
					gone = true;
			}
			if (gone) {
				close(client.fd);
				clients.erase(clients.begin() + static_cast<long>(i));
			}
		}
		if ((fds[0].revents & POLLIN) != 0) {
			int fd = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd >= 0) {
				fConnections++;
				Client client;
				client.fd = fd;
				client.accepted = Clock::now();
				std::lock_guard<std::mutex> hold(fLock);
				client.seen = fGeneration;
				client.out = "OK MPD 0.23.5\n";
				clients.push_back(std::move(client));
			}
		}
	}
	for (const Client& client : clients)
		close(client.fd);
}

std::string mpd_song_lines(const std::string& uri, int id, double seconds,
	const std::string& artist, const std::string& title, const std::string& album, int track)
{
	char duration[64];
	snprintf(duration, sizeof(duration), "%.3f", seconds);
	std::string tags = album.empty() ? "" : "\nAlbum: " + album;
	if (track > 0)
		tags += "\nTrack: " + std::to_string(track);
	// Time drops the fraction: 3.7 seconds gives "Time: 3" and "duration: 3.700".
	return "file: " + uri + "\nArtist: " + artist + "\nTitle: " + title + tags
		+ "\nTime: " + std::to_string(static_cast<int>(seconds)) + "\nduration: " + duration
		+ "\nPos: 0\nId: " + std::to_string(id) + "\n";
}

} // namespace follow_testing
