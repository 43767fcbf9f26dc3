#pragma once

// Text from outside (a song's title, a document's words) as a terminal, a
// CSV file or an error line may show it: every character that could steer a
// terminal or reorder what follows it (C0 controls, DEL, C1 controls such as
// U+009B, the bidi embeddings, overrides and isolates U+202A to U+202E and
// U+2066 to U+2069) and every byte that is not UTF-8 becomes U+FFFD; and
// quotes of such text that stay short whatever its length.
// Thread rule: plain functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Whether tab, line feed and carriage return are kept: CSV quotes them.
enum class LineBreaks { kReplace, kKeep };

std::string printable_text(std::string_view text, LineBreaks breaks = LineBreaks::kReplace);

// At most `limit` bytes of `text`, cut where a character starts, with "…"
// after a cut.
std::string cut(std::string_view text, size_t limit);

// The most of a quote in an error line.
inline constexpr size_t kQuoteLimit = 40;

// "text" for an error line; after a cut, its whole size follows:
// "12345…" (52428800 bytes).
std::string quoted_text(std::string_view text);

} // namespace cli
