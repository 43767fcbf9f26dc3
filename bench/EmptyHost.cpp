// The host's playlist and handle members the add-on's code refers to; with
// no playlists every lock fails.

#include "EmptyHost.h"

PlaylistPtr::PlaylistPtr(PrivatePlaylist* playlist)
	: fPlaylist(playlist)
{
}
PlaylistPtr::PlaylistPtr(const PlaylistPtr& other)
	: fPlaylist(other.fPlaylist)
{
}
PlaylistPtr& PlaylistPtr::operator=(const PlaylistPtr& other)
{
	fPlaylist = other.fPlaylist;
	return *this;
}
PlaylistPtr::~PlaylistPtr() = default;
bool PrivatePlaylist::Lock()
{
	return false;
}
void PrivatePlaylist::Unlock()
{
}
status_t PrivatePlaylist::AddListener(BHandler*)
{
	return B_ERROR;
}
int32 PrivatePlaylist::CurrentID()
{
	return -1;
}
const char* PrivatePlaylist::CurrentName()
{
	return nullptr;
}
const char* PrivatePlaylist::CurrentPath()
{
	return nullptr;
}
status_t PrivatePlaylist::GetInfo(int32, file_info*)
{
	return B_ERROR;
}
