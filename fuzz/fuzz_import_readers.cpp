// The files `overhear-listens import` reads, as any program or person may
// have written them. The first byte picks the format (or detection), the
// rest is the file. Never crash or hang; every unreadable record has a
// reason and a line the file has; every listen read holds UTF-8 only and
// comes back the same through the tool's own jsonl and csv.

#include "Export.h"
#include "ImportText.h"
#include "Readers.h"

#include <PrintableText.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using listens::Listen;
using listens::import::Format;

std::string temp_path()
{
	static const std::string sPath = [] {
		char directory[] = "/tmp/fuzz-import-readers-XXXXXX";
		if (mkdtemp(directory) == nullptr)
			abort();
		static std::string sDirectory = directory;
		atexit([] {
			unlink((sDirectory + "/listens").c_str());
			rmdir(sDirectory.c_str());
		});
		return sDirectory + "/listens";
	}();
	return sPath;
}

void write_file(const std::string& path, const char* data, size_t size)
{
	FILE* file = fopen(path.c_str(), "wb");
	if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
		abort();
}

bool read_all(const std::string& path, std::optional<Format> format, std::vector<Listen>* listens,
	uint64_t lastLine)
{
	listens::import::ImportSink sink;
	sink.listen = [&](Listen&& listen) { listens->push_back(std::move(listen)); };
	uint64_t previous = 0;
	sink.unreadable = [&](uint64_t line, const std::string& reason) {
		if (reason.empty() || line == 0 || line > lastLine || line < previous)
			abort();
		previous = line;
	};
	std::string why;
	return listens::import::read_listens_file(path, format, sink, &why) == B_OK || !why.empty();
}

// The listens as `export` writes them in `format`.
std::string exported_text(const std::vector<Listen>& listens, listens::ExportFormat format)
{
	std::string text;
	listens::ExportWriter writer(format, [&](const std::string& piece) { text += piece; });
	for (const Listen& listen : listens)
		writer.Write(listen);
	writer.Finish();
	return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	static const Format kFormats[] = {Format::kListenBrainz, Format::kLastfm,
		Format::kScrobblerLog, Format::kJsonLines, Format::kCsv};
	std::optional<Format> format;
	if (data[0] % 6 < 5)
		format = kFormats[data[0] % 6];
	const char* text = reinterpret_cast<const char*>(data + 1);
	size_t length = size - 1;
	uint64_t lines = 1 + static_cast<uint64_t>(std::count(text, text + length, '\n'));

	std::string path = temp_path();
	write_file(path, text, length);
	std::vector<Listen> read;
	if (!read_all(path, format, &read, lines))
		abort();
	// A listen by a file name that is empty cannot be told from one of empty
	// attributes in the csv; the log never has one.
	read.erase(std::remove_if(read.begin(), read.end(),
				   [](const Listen& listen) { return listen.byFileName && listen.fileName.empty(); }),
		read.end());
	for (const Listen& listen : read)
		for (const std::string* field :
			{&listen.title, &listen.artist, &listen.album, &listen.track, &listen.fileName})
			if (!listens::import::is_utf8(*field))
				abort();

	for (auto [exported, own] : {std::pair{listens::ExportFormat::kJsonLines, Format::kJsonLines},
			 std::pair{listens::ExportFormat::kCsv, Format::kCsv}}) {
		std::string again = exported_text(read, exported);
		write_file(path, again.data(), again.size());
		std::vector<Listen> back;
		uint64_t againLines = 1 + static_cast<uint64_t>(std::count(again.begin(), again.end(), '\n'));
		// The csv writes control and bidi characters as U+FFFD.
		std::vector<Listen> expected = read;
		if (exported == listens::ExportFormat::kCsv)
			for (Listen& listen : expected)
				for (std::string* field :
					{&listen.title, &listen.artist, &listen.album, &listen.track, &listen.fileName})
					*field = cli::printable_text(*field, cli::LineBreaks::kKeep);
		if (!read_all(path, own, &back, againLines) || back != expected)
			abort();
	}
	return 0;
}
