// ohtag: copies the tags of audio files (ID3, Vorbis comments, FLAC, MP4 and
// the other formats TagLib reads) into the "Audio:Artist", "Audio:Album",
// "Audio:Title" (strings) and "Audio:Track" (int32) attributes, which then
// win over the tags the storage kit would answer those names from. The files
// are opened read-only: only their attributes change.

#include <storage/Node.h>
#include <private/storage/AudioTags.h>
#include <support/Errors.h>

#include "ProgramSupport.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;

const cli::Program sProgram("ohtag",
	"Usage: ohtag [OPTION]... FILE...\n"
	"Copies each audio file's tags (ID3, Vorbis comments, FLAC, MP4, ...) into its\n"
	"attributes \"Audio:Artist\", \"Audio:Album\", \"Audio:Title\" (strings) and\n"
	"\"Audio:Track\" (int32). Tags that are empty leave their attribute as it is.\n"
	"Optional: a file without these attributes answers them from its tags anyway;\n"
	"stored values win over the tags, also after the tags change.\n"
	"The audio data is never changed: files are opened read-only.\n"
	"\n"
	"  -n, --dry-run  show what would be set, set nothing\n"
	"  -q, --quiet    print nothing on success\n"
	"      --help     show this text\n"
	"      --version  show the version\n"
	"\n"
	"Exit status: 0 all files done, 1 a file failed, 2 usage error.\n",
	cli::Program::UsageHint::kTryHelpForMore);

using BPrivate::AudioTags;

// Stores exactly the values the storage kit answers from the tags, so a
// stored copy reads the same as the tags themselves.
status_t write_tags(const char* path, const AudioTags& tags, std::string* why)
{
	BNode node(path);
	if (node.InitCheck() != B_OK) {
		*why = strerror_status(node.InitCheck());
		return node.InitCheck();
	}
	for (const std::string& name : BPrivate::tag_attr_names(tags)) {
		type_code type;
		std::string bytes;
		BPrivate::tag_attr_value(tags, name.c_str(), &type, &bytes);
		ssize_t written = node.WriteAttr(name.c_str(), type, 0, bytes.data(), bytes.size());
		if (written != static_cast<ssize_t>(bytes.size())) {
			const status_t status = written < 0 ? static_cast<status_t>(written) : B_ERROR;
			*why = "cannot write " + name + ": " + strerror_status(status);
			return status;
		}
	}
	return B_OK;
}

void print_tags(const char* path, const AudioTags& tags)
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
		AudioTags tags;
		std::string why;
		if (BPrivate::read_audio_tags(path, &tags, &why) != B_OK
			|| (!dryRun && write_tags(path, tags, &why) != B_OK)) {
			sProgram.Error("%s: %s", path, why.c_str());
			result = kExitFailed;
			continue;
		}
		if (!quiet || dryRun)
			print_tags(path, tags);
	}
	return result;
}
