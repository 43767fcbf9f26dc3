#pragma once

// Stream connections begun without waiting: the event loop waits for the
// socket to become writable, then asks how the connection went.
//
// Thread rule: plain functions, safe from any thread.

#include <string>
#include <sys/socket.h>

namespace follow {

// A non-blocking socket whose connection to `address` is under way or made;
// -1 with errno set when it could not even begin.
int begin_connect(const sockaddr* address, socklen_t size);

// The same to a Unix socket at `path`; "@name" names an abstract one.
int begin_connect_unix(const std::string& path);

// Once the socket is writable: 0 when the connection was made, else the
// errno value it failed with.
int connect_result(int fd);

} // namespace follow
