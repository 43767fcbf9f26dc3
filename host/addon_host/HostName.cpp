/*
 * Keeps a process-wide pointer to the caller's string, which must outlive every use.
 */
#include "HostName.h"

namespace player {

namespace {

const char* gHostName = "SoundPlay";

} // namespace

const char* host_name()
{
	return gHostName;
}

void set_host_name(const char* name)
{
	gHostName = name;
}

} // namespace player
