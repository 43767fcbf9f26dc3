#pragma once

// The add-on's identifier, "qvx-Songtrail": named in its descriptor, in the
// request to close it, and in the launch message that asks the player to
// open it.
extern const char* PLUGINID;
