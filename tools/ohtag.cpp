// ohtag: copies the tags of audio files (ID3, Vorbis comments, FLAC, MP4 and
// the other formats TagLib reads) into the "Audio:Artist", "Audio:Album",
// "Audio:Title" (strings) and "Audio:Track" (int32) attributes. The files
// are opened read-only: only their attributes change.

#include <storage/Node.h>
#include <support/Errors.h>
#include <support/String.h>
#include <support/TypeConstants.h>

#include <taglib/fileref.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include "ProgramSupport.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using tools::kExitFailed;
using tools::kExitOk;
using tools::kExitUsage;

const tools::Program sProgram("ohtag",
	"Usage: ohtag [OPTION]... FILE...\n"
	"Copies each audio file's tags (ID3, Vorbis comments, FLAC, MP4, ...) into its\n"
	"attributes \"Audio:Artist\", \"Audio:Album\", \"Audio:Title\" (strings) and\n"
	"\"Audio:Track\" (int32). Tags that are empty leave their attribute as it is.\n"
	"The audio data is never changed: files are opened read-only.\n"
	"\n"
	"  -n, --dry-run  show what would be set, set nothing\n"
	"  -q, --quiet    print nothing on success\n"
	"      --help     show this text\n"
	"      --version  show the version\n"
	"\n"
	"Exit status: 0 all files done, 1 a file failed, 2 usage error.\n",
	tools::Program::UsageHint::kTryHelpForMore);

struct Tags {
	std::string artist;
	std::string album;
	std::string title;
	unsigned int track = 0;
};

bool ReadTags(const char* path, Tags* tags, std::string* why)
{
	struct stat st;
	if (stat(path, &st) != 0) {
		*why = strerror(errno);
		return false;
	}
	if (!S_ISREG(st.st_mode)) {
		*why = "not a regular file";
		return false;
	}
	TagLib::FileStream stream(path, true);
	if (!stream.isOpen()) {
		*why = "cannot be opened for reading";
		return false;
	}
	TagLib::FileRef file(&stream, false);
	if (file.isNull() || file.tag() == nullptr) {
		*why = "not an audio file with tags that TagLib can read";
		return false;
	}
	TagLib::Tag* tag = file.tag();
	tags->artist = tag->artist().to8Bit(true);
	tags->album = tag->album().to8Bit(true);
	tags->title = tag->title().to8Bit(true);
	tags->track = tag->track();
	return true;
}

status_t WriteString(BNode& node, const char* name, const std::string& value)
{
	BString text(value.c_str());
	return node.WriteAttrString(name, &text);
}

bool WriteTags(const char* path, const Tags& tags, std::string* why)
{
	BNode node(path);
	if (node.InitCheck() != B_OK) {
		*why = strerror_status(node.InitCheck());
		return false;
	}
	struct Field {
		const char* name;
		const std::string& value;
	};
	const Field fields[] = {
		{"Audio:Artist", tags.artist},
		{"Audio:Album", tags.album},
		{"Audio:Title", tags.title},
	};
	for (const Field& field : fields) {
		if (field.value.empty())
			continue;
		status_t status = WriteString(node, field.name, field.value);
		if (status != B_OK) {
			*why = std::string("cannot write ") + field.name + ": " + strerror_status(status);
			return false;
		}
	}
	if (tags.track > 0) {
		int32 track = static_cast<int32>(tags.track);
		ssize_t written = node.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &track, sizeof(track));
		if (written != static_cast<ssize_t>(sizeof(track))) {
			*why = std::string("cannot write Audio:Track: ")
				+ strerror_status(written < 0 ? static_cast<status_t>(written) : B_ERROR);
			return false;
		}
	}
	return true;
}

void PrintTags(const char* path, const Tags& tags)
{
	printf("%s:", path);
	bool any = false;
	auto show = [&](const char* name, const std::string& value) {
		if (value.empty())
			return;
		printf("%s %s=\"%s\"", any ? "," : "", name, value.c_str());
		any = true;
	};
	show("artist", tags.artist);
	show("album", tags.album);
	show("title", tags.title);
	if (tags.track > 0)
		printf("%s track=%u", any ? "," : "", tags.track), any = true;
	printf("%s\n", any ? "" : " no tags");
}

} // namespace

int main(int argc, char** argv)
{
	bool dryRun = false;
	bool quiet = false;
	std::vector<const char*> files;
	std::optional<int> exitCode = sProgram.ReadOptions(
		argc, argv, "nq",
		{
			{"dry-run", no_argument, nullptr, 'n'},
			{"quiet", no_argument, nullptr, 'q'},
		},
		[&](int option) {
			dryRun |= option == 'n';
			quiet |= option == 'q';
		},
		&files);
	if (exitCode)
		return *exitCode;
	if (files.empty())
		return sProgram.UsageError("no file given");

	int result = kExitOk;
	for (const char* path : files) {
		Tags tags;
		std::string why;
		if (!ReadTags(path, &tags, &why) || (!dryRun && !WriteTags(path, tags, &why))) {
			sProgram.Error("%s: %s", path, why.c_str());
			result = kExitFailed;
			continue;
		}
		if (!quiet || dryRun)
			PrintTags(path, tags);
	}
	return result;
}
