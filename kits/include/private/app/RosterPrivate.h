#pragma once

// The roster's records: one file per running application in the machine
// directory's roster/ folder, and the registry that maps a signature to the
// executable that carries it (in the user's data directory).
// docs/transport.md describes both.
//
// Thread rule: safe from any thread.
//
// Rules:
//  1. A running application's entry is roster/<key>-<pid>.app (the key from
//     its signature, see roster_entry_name), held with an exclusive flock by
//     the process for as long as it lives. The file is written and locked
//     before it gets its name, and link(2) gives it only a name that does
//     not exist, so registering takes no lock. An entry whose lock can be
//     taken belongs to a process that has ended (even by SIGKILL) and is
//     removed, under roster/.lock after checking again, by whoever reads
//     it; a name is removed otherwise only by its living owner.
//  2. An entry also names the process's incarnation; one whose process id
//     now belongs to another process is not running either.
//  3. A single- or exclusive-launch application gives its entry a second
//     name first, its launch claim roster/<escaped signature>.launch, made
//     the same way: of instances starting at once exactly one makes it, and
//     a later one finds the holder there. A stale claim goes as a stale
//     entry does.
//  4. Signatures compare case-insensitively (ASCII letters).
//  5. A lookup by signature opens only the entries whose name carries that
//     signature's key, and one by team only those of that pid; the
//     signature stored inside decides, since keys of different signatures
//     may be equal. Only full listings read every entry.
//  6. The registry names programs to run, so it is used only while its
//     directory and each entry are the user's own and writable by nobody
//     else, and a symbolic link at either is the user's too
//     (check_own_node): whoever else could write there could plant the
//     program a launch runs. A refused directory is neither read nor
//     written; a refused entry is not read (registry_set replaces it with
//     the user's own). Each refused path is said once a process on standard
//     error ("PROGRAM: not using the launch registry ...").

#include <private/app/MessengerAddress.h>
#include <support/SupportDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

struct roster_entry {
	std::string signature;
	team_id team = -1;
	uint64 incarnation = 0;
	thread_id thread = -1;
	messenger_address messenger; // the application looper
	uint32 flags = 0;
	std::string executable;
};

bool same_signature(const char* a, const char* b);

// The file name of the entry of `team` under `signature` in roster/:
// "<key>-<pid>.app", the key being 16 lower-case hex digits of a 64-bit
// FNV-1a hash of the signature in lower case.
std::string roster_entry_name(const char* signature, team_id team);

// Writes this team's entry (rule 1). When `exclusive` is set and another
// team holds the signature's launch claim, nothing is written and that
// team's entry is returned with B_ALREADY_RUNNING (rule 3); B_NAME_IN_USE
// when the claim's name belongs to another signature (only signatures too
// long for a file name share a shortened one). Registering again replaces
// the team's entry.
status_t roster_register(const roster_entry& entry, bool exclusive, roster_entry* running);
// Removes this team's entry.
void roster_unregister();

// From now on this process keeps the roster's answers between look-ups for
// as long as they stay exact: until the roster directory changes or the
// process of a kept entry ends. For a process that looks up often; it holds
// an inotify descriptor and a pidfd per running application meanwhile.
void roster_keep_answers();

// The live entries, oldest first; removes the stale ones it meets.
status_t roster_entries(std::vector<roster_entry>* entries);
// The live entry of `signature` (the oldest when several run), or of that
// team when team >= 0 (both when both are given; signature may be null).
// Removes the stale entries it reads. B_NAME_NOT_FOUND when none.
status_t roster_find(const char* signature, team_id team, roster_entry* entry);

// The registry (rule 6). The key is the lower-case signature. registry_set
// makes the directory (0700) when it is missing; B_PERMISSION_DENIED when
// the directory is refused. registry_get: B_NAME_NOT_FOUND when there is no
// entry, B_PERMISSION_DENIED when the directory or the entry is refused.
status_t registry_set(const char* signature, const char* executable);
status_t registry_get(const char* signature, std::string* executable);
// Where the registry lives: $XDG_DATA_HOME/overhear/registry (XDG_DATA_HOME
// defaults to ~/.local/share, the home from $HOME or else the password
// database); B_ENTRY_NOT_FOUND when the user has no home.
status_t registry_directory(std::string* path);

} // namespace BPrivate
