#pragma once

// What a process can ask of the named clipboards beyond BClipboard.
//
// Thread rule: safe from any thread.

namespace BPrivate {

// From now on this process keeps the data it loads from each clipboard
// until that clipboard's file changes (inotify names it), so that loading an
// unchanged clipboard reads no file. For a process that loads often; it
// holds an inotify descriptor and a copy of each clipboard it loaded
// meanwhile.
void clipboard_keep_data();

} // namespace BPrivate
