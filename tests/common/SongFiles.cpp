/*
 * Makes a test song in two separate steps: write_song encodes a mono 16-bit tone with libsndfile,
 * and tag_song sets attributes on a file that already exists, through BNode. Both leave `why`
 * untouched on success.
 */
#include "SongFiles.h"

#include <storage/Node.h>
#include <support/String.h>
#include <support/TypeConstants.h>

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace testing_support {

bool write_song(const std::string& path, double seconds, SongFormat format, std::string* why)
{
	constexpr int kRate = 8000;
	SF_INFO info{};
	info.samplerate = kRate;
	info.channels = 1;
	info.format = format == SongFormat::kWav ? (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
											 : (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
	SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
	// Without a handle, sf_strerror(nullptr) is what tells why the open failed.
	if (file == nullptr) {
		*why = sf_strerror(nullptr);
		return false;
	}
	// One sample per frame, with the fraction cut off: 0.5 s gives 4000 samples.
	std::vector<short> samples(static_cast<size_t>(seconds * kRate));
	for (size_t i = 0; i < samples.size(); i++)
		samples[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 440.0 * i / kRate));
	sf_count_t written =
		sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
	sf_close(file);
	if (written != static_cast<sf_count_t>(samples.size())) {
		*why = "short write";
		return false;
	}
	return true;
}

bool tag_song(const std::string& path, const SongTags& tags, std::string* why)
{
	BNode node(path.c_str());
	if (node.InitCheck() != B_OK) {
		*why = "cannot open " + path;
		return false;
	}
	const std::pair<const char*, const std::string*> strings[] = {{"Audio:Artist", &tags.artist},
		{"Audio:Album", &tags.album}, {"Audio:Title", &tags.title}};
	// Empty texts are written too; the first failure ends the loop and leaves the attributes
	// already written in place.
	for (const auto& [name, value] : strings) {
		BString text(value->c_str());
		if (node.WriteAttrString(name, &text) != B_OK) {
			*why = std::string("cannot write ") + name;
			return false;
		}
	}
	// The copy has exactly the 4 bytes B_INT32_TYPE stands for, and WriteAttr must report all 4
	// written.
	int32 track = tags.track;
	if (node.WriteAttr("Audio:Track", B_INT32_TYPE, 0, &track, sizeof(track))
		!= static_cast<ssize_t>(sizeof(track))) {
		*why = "cannot write Audio:Track";
		return false;
	}
	return true;
}

} // namespace testing_support
