#pragma once

// The roster's entry files as bytes and names: the text an entry holds, its
// parser, and the names an entry and a launch claim go by (RosterPrivate.h,
// rules 1 and 3).
//
// Thread rule: safe from any thread (no state).

#include <private/app/RosterPrivate.h>
#include <support/SupportDefs.h>

#include <string>

namespace BPrivate {

// The most an entry file may hold.
constexpr size_t kMaxEntrySize = 64 * 1024;

std::string format_entry(const roster_entry& entry);
// B_BAD_DATA when `text` is no entry, or lacks its signature, team or
// incarnation.
status_t parse_entry(const std::string& text, roster_entry* entry);

// The key of a signature in entry names: FNV-1a over the signature in
// lower case, so every letter case of one signature has one key. Keys of
// different signatures may collide; readers compare the signature inside.
uint64 signature_key(const char* signature);

// The key and team an entry's name "<key>-<pid>.app" carries; false for any
// other name.
bool parse_entry_name(const char* name, uint64* key, team_id* team);

// The signature in lower case, escaped for a file name: the registry's
// entry name, and the start of a launch claim's.
std::string escaped_signature(const char* signature);

// The launch claim of a single- or exclusive-launch signature (rule 3).
std::string launch_claim_name(const char* signature);

} // namespace BPrivate
