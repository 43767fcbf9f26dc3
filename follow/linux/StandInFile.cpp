/*
 * Makes empty files whose attributes describe a track. Prepare must succeed first, since Make
 * returns an empty path until fReady is set. The caller keeps the path Make returns and passes it
 * to Remove.
 */
#include "StandInFile.h"

#include "SettingsStore.h"

#include <storage/File.h>
#include <support/String.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace follow {

StandInFile::StandInFile(std::string directory)
	: fDirectory(std::move(directory))
{
}

std::string default_stand_in_directory()
{
	std::string settings = player::SettingsStore().Directory();
	if (settings.empty())
		return "";
	// A settings directory of "/a/b/add-ons" gives "/a/b/tracks".
	return (std::filesystem::path(settings).parent_path() / "tracks").string();
}

void StandInFile::Prepare()
{
	if (fDirectory.empty())
		return;
	std::error_code error;
	std::filesystem::remove_all(fDirectory, error);
	std::filesystem::create_directories(fDirectory, error);
	if (!error)
		std::filesystem::permissions(fDirectory, std::filesystem::perms::owner_all,
			std::filesystem::perm_options::replace, error);
	if (error) {
		fprintf(stderr, "overhear-follow: cannot make %s (%s); songs with no file are logged by "
			"name\n", fDirectory.c_str(), error.message().c_str());
		return;
	}
	fReady = true;
}

std::string StandInFile::Make(const Track& track)
{
	if (!fReady || track.artist.empty() || track.title.empty())
		return "";
	// Process 4711 makes "4711-1", then "4711-2"; the count also rises when writing fails, so no
	// name is used twice in a run.
	std::string path = fDirectory + "/" + std::to_string(getpid()) + "-" + std::to_string(++fCount);
	BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
	BString artist(track.artist.c_str());
	BString album(track.album.c_str());
	BString title(track.title.c_str());
	int32 number = track.number;
	// A number of zero or less leaves Audio:Track out and still succeeds, while a short write of
	// it counts as failure.
	bool written = file.InitCheck() == B_OK && file.WriteAttrString("Audio:Artist", &artist) == B_OK
		&& file.WriteAttrString("Audio:Album", &album) == B_OK
		&& file.WriteAttrString("Audio:Title", &title) == B_OK
		&& (number <= 0
			|| file.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &number, sizeof(number))
				== static_cast<ssize_t>(sizeof(number)));
	// A file with only some of its attributes is removed, so the caller gets a complete one or an
	// empty path.
	if (!written) {
		Remove(path);
		return "";
	}
	return path;
}

void StandInFile::Remove(const std::string& path)
{
	if (!path.empty())
		unlink(path.c_str());
}

} // namespace follow
