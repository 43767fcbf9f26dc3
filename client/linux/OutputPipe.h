#pragma once

// Standard output: made wide enough for a large document when it is a pipe,
// and the document written to it.
// Thread rule: call from the thread that writes the output.

#include <cstddef>

namespace client {

// Grows the pipe behind `fd` toward `bytes` (at most what the system lets
// any user have, 1 MiB by default), so a large document crosses in a few
// writes, each waking the reader once, instead of one per 64 KiB. Anything
// that is not a pipe, and a refusal, leaves the output as it was.
void widen_output_pipe(int fd, size_t bytes);

// Writes `length` bytes of `text` and then a newline to `fd`, straight from
// where the text lies (no stdio buffer to copy it through, one system call
// for a whole short document). A write that fails ends the output.
void write_line(int fd, const char* text, size_t length);

} // namespace client
