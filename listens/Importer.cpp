/*
 * Feeds listens from a list of files into the journal in batches, or just counts them in a dry
 * run. The reader hands each listen to a callback that fills a shared batch, which is flushed when
 * full and again at the end of each file. A journal failure is kept as a message that stops
 * further batches and files, while an unreadable file only changes the exit status.
 */
#include "Importer.h"

#include <cstdio>
#include <filesystem>
#include <functional>

namespace listens {

Importer::Importer(const cli::Program& program, Journal* journal, const ImportOptions& options)
	: fProgram(program),
	  fJournal(journal),
	  fOptions(options)
{
	fRecord.source = ListenSource::kImport;
	fRecord.sameSecondArtistTitle = true;
	fRecord.sentTo = options.from;
	fBatch.reserve(kBatch);
}

int Importer::Run()
{
	bool whole = true;
	for (const std::string& path : fOptions.files) {
		if (!ImportFile(path))
			whole = false;
		if (!fFailure.empty())
			break;
	}
	printf("%llu new, %llu already there, %llu unreadable%s\n",
		static_cast<unsigned long long>(fAdded), static_cast<unsigned long long>(fPresent),
		static_cast<unsigned long long>(fUnreadable),
		fOptions.dryRun ? " (a dry run: nothing was written)" : "");
	int result = whole && fUnreadable == 0 ? cli::kExitOk : cli::kExitFailed;
	return fProgram.FinishOutput(result);
}

bool Importer::ImportFile(const std::string& path)
{
	// The journal keeps where a listen came from whatever the directory.
	std::error_code error;
	std::filesystem::path absolute = std::filesystem::absolute(path, error);
	fRecord.sourceFile = path == "-" ? "standard input"
		: error                      ? path
									 : absolute.lexically_normal().string();
	import::ImportSink sink;
	sink.listen = [&](Listen&& listen) {
		// The reader goes on after a journal failure, so the rest of its listens are dropped here.
		if (!fFailure.empty())
			return;
		fBatch.push_back(std::move(listen));
		if (fBatch.size() == kBatch)
			Flush();
	};
	sink.unreadable = [&](uint64_t line, const std::string& reason) {
		fUnreadable++;
		fprintf(stderr, "%s:%llu: %s\n", path.c_str(), static_cast<unsigned long long>(line),
			reason.c_str());
	};
	sink.note = [&](const std::string& note) {
		fProgram.Error("%s: %s", path.c_str(), note.c_str());
	};
	std::string why;
	status_t read = import::read_listens_file(path, fOptions.format, sink, &why);
	// Also done when reading stopped partway, so the listens read until then are kept. A batch
	// must not reach into the next file, because fRecord names one source file for all of it.
	if (fFailure.empty())
		Flush();
	if (!fFailure.empty()) {
		fProgram.Error("%s", fFailure.c_str());
		return false;
	}
	if (read != B_OK)
		fProgram.Error("%s", why.c_str());
	return read == B_OK;
}

// A file of 25000 listens is flushed as 10000, 10000 and 5000. On failure the batch stays filled
// and fFailure is set.
bool Importer::Flush()
{
	if (fBatch.empty())
		return true;
	std::string why;
	if (fOptions.dryRun) {
		// Without a journal, all of these stay false and no listen counts as present yet.
		std::vector<bool> present(fBatch.size(), false);
		if (fJournal != nullptr && fJournal->FindPresent(fBatch, &present, &why) != B_OK) {
			fFailure = why;
			return false;
		}
		CountDry(present);
	} else {
		RecordCounts counts;
		if (fJournal->Record(fBatch, fRecord, &counts, &why) != B_OK) {
			fFailure = why;
			return false;
		}
		fAdded += counts.added;
		fPresent += counts.present;
	}
	fBatch.clear();
	return true;
}

void Importer::CountDry(const std::vector<bool>& present)
{
	std::hash<std::string> hash;
	for (size_t i = 0; i < fBatch.size(); i++) {
		const Listen& listen = fBatch[i];
		bool there = present[i];
		// The separator keeps "ab", "c" apart from "a", "bc". insert reports false for a key seen
		// before, so of two equal new listens the first counts as added and the second as present.
		// Listens marked byFileName skip this and go by the journal's answer alone.
		if (!there && !listen.byFileName) {
			std::string key = std::to_string(listen.date) + '\x1f' + listen.artist + '\x1f' + listen.title;
			there = !fDryAdded.insert(hash(key)).second;
		}
		if (there)
			fPresent++;
		else
			fAdded++;
	}
}

} // namespace listens
