/*
 * Builds a tagged song by running command-line tools: write_tagged_song has sox synthesize a WAV
 * beside the target, and encode_and_tag turns that into the wanted format. set_fields first
 * reduces the tags to those that are set, and each format then spells them as options of its own
 * tool. A step runs only if the one before it succeeded, and the first failure leaves that tool's
 * standard error in `why`.
 */
#include "TaggedSongs.h"

#include "ProcessRun.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace testing_support {

namespace {

// Only exit status 0 counts as success, so a tool that could not be executed (127) or was killed
// at run_process's default limit (-1) fails as well.
bool Run(const std::vector<std::string>& argv, std::string* why)
{
	ProcessResult result = run_process(argv);
	if (result.exitCode == 0)
		return true;
	*why = argv[0] + " failed: " + result.err;
	return false;
}

// The tags that are set, as (field, value) in the tools' common names.
std::vector<std::pair<std::string, std::string>> set_fields(const SongTags& tags)
{
	std::vector<std::pair<std::string, std::string>> fields;
	if (!tags.artist.empty())
		fields.emplace_back("ARTIST", tags.artist);
	if (!tags.album.empty())
		fields.emplace_back("ALBUM", tags.album);
	if (!tags.title.empty())
		fields.emplace_back("TITLE", tags.title);
	if (tags.track > 0)
		fields.emplace_back("TRACKNUMBER", std::to_string(tags.track));
	return fields;
}

using OptionNames = std::pair<const char*, const char*>[4];

// `fields` as the command-line options a tool names them by, in `names`'s
// order artist, album, title, track.
std::vector<std::string> field_options(const std::vector<std::pair<std::string, std::string>>&
										   fields,
	const OptionNames& names)
{
	// Option and value become separate arguments: with the MP3 names, ARTIST "X" and TRACKNUMBER
	// "3" give --artist X --track 3. A field that `names` lacks is dropped.
	std::vector<std::string> options;
	for (const auto& [field, value] : fields) {
		for (const auto& [name, option] : names) {
			if (field == name)
				options.insert(options.end(), {option, value});
		}
	}
	return options;
}

bool encode_and_tag(const std::string& wav, const std::string& path, TaggedFormat format,
	const SongTags& tags, std::string* why)
{
	const auto fields = set_fields(tags);
	switch (format) {
		case TaggedFormat::kFlac: {
			if (!Run({"flac", "--silent", "--force", "-o", path, wav}, why))
				return false;
			std::vector<std::string> metaflac = {"metaflac"};
			for (const auto& [field, value] : fields)
				metaflac.push_back("--set-tag=" + field + "=" + value);
			metaflac.push_back(path);
			// With no field set there is nothing to tag, so the encoded file alone is the success.
			return fields.empty() || Run(metaflac, why);
		}
		case TaggedFormat::kOggVorbis: {
			if (!Run({"oggenc", "--quiet", "-o", path, wav}, why))
				return false;
			std::vector<std::string> comment = {"vorbiscomment", "--write"};
			for (const auto& [field, value] : fields)
				comment.insert(comment.end(), {"--tag", field + "=" + value});
			comment.push_back(path);
			return fields.empty() || Run(comment, why);
		}
		case TaggedFormat::kOpus: {
			const OptionNames names = {{"ARTIST", "--artist"}, {"ALBUM", "--album"},
				{"TITLE", "--title"}, {"TRACKNUMBER", "--tracknumber"}};
			// opusenc tags while it encodes, so one run does both and needs no check for empty
			// fields.
			std::vector<std::string> opusenc = {"opusenc", "--quiet"};
			for (std::string& option : field_options(fields, names))
				opusenc.push_back(std::move(option));
			opusenc.insert(opusenc.end(), {wav, path});
			return Run(opusenc, why);
		}
		case TaggedFormat::kMp3: {
			if (!Run({"lame", "--quiet", wav, path}, why))
				return false;
			const OptionNames names = {{"ARTIST", "--artist"}, {"ALBUM", "--album"},
				{"TITLE", "--song"}, {"TRACKNUMBER", "--track"}};
			std::vector<std::string> id3v2 = {"id3v2"};
			for (std::string& option : field_options(fields, names))
				id3v2.push_back(std::move(option));
			id3v2.push_back(path);
			return fields.empty() || Run(id3v2, why);
		}
	}
	*why = "unknown format";
	return false;
}

} // namespace

const char* tagged_format_extension(TaggedFormat format)
{
	switch (format) {
		case TaggedFormat::kFlac:
			return "flac";
		case TaggedFormat::kOggVorbis:
			return "ogg";
		case TaggedFormat::kOpus:
			return "opus";
		case TaggedFormat::kMp3:
			return "mp3";
	}
	// Reached only by a value outside the enumerators.
	return "";
}

bool write_tagged_song(const std::string& path, TaggedFormat format, double seconds,
	const SongTags& tags, std::string* why)
{
	// Derived from the target, so calls for different paths do not share a source: a.flac uses
	// a.flac.source.wav.
	const std::string wav = path + ".source.wav";
	bool made = Run({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", wav, "synth",
						std::to_string(seconds), "sine", "440"},
					why)
		&& encode_and_tag(wav, path, format, tags, why);
	// With an error code, remove does not throw when sox never made the WAV, and `made` keeps its
	// value.
	std::error_code ignored;
	std::filesystem::remove(wav, ignored);
	return made;
}

} // namespace testing_support
