#pragma once

// Standard output, when it is a pipe, made wide enough for a large document.
// Thread rule: call from the thread that writes the output.

#include <cstddef>

namespace client {

// Grows the pipe behind `fd` toward `bytes` (at most what the system lets
// any user have, 1 MiB by default), so a large document crosses in a few
// writes, each waking the reader once, instead of one per 64 KiB. Anything
// that is not a pipe, and a refusal, leaves the output as it was.
void widen_output_pipe(int fd, size_t bytes);

} // namespace client
