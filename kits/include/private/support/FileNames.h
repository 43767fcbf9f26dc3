#pragma once

// Percent-escaping of a text into one file name: every byte that is not
// plain becomes %xx (two lower-case hex digits), so that no name holds a
// slash or a NUL, and different texts (but for the case of letters, when
// asked) never share a name. Each caller keeps its own choice of what is
// plain, since the names it wrote before must stay the names it finds.
//
// Thread rule: safe from any thread.

#include <string>
#include <string_view>

namespace BPrivate {

struct file_name_escaping {
	// Letters are written in lower case first (ASCII only), so that texts
	// that differ only in case share one name.
	bool lowerCase = false;
	// ASCII letters, digits, '-' and '_' are always plain; these decide the
	// rest.
	bool plainPlus = false;
	// A '.' later on is always plain. Escaped, no name is "." or ".." or
	// hidden.
	bool plainLeadingDot = false;
};

// The escaped name; "%" for an empty text (never a name of its own).
std::string escape_file_name(std::string_view text, const file_name_escaping& escaping);

} // namespace BPrivate
