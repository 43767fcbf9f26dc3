// The files of the queue that came before the journal, as a crash, a full
// disk or a hand left them: the bytes before the first NUL are the queue,
// those after it the state. Never crash, and the same files always read the
// same.

#include "OldQueue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void write_file(const std::string& path, const uint8_t* data, size_t size)
{
	FILE* file = fopen(path.c_str(), "wb");
	if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
		abort();
}

bool same_listens(const listens::OldQueueContents& a, const listens::OldQueueContents& b)
{
	if (a.listens.size() != b.listens.size() || a.hasMark != b.hasMark || a.markDate != b.markDate
		|| a.markTexts != b.markTexts || a.markBefore != b.markBefore)
		return false;
	for (size_t i = 0; i < a.listens.size(); i++)
		if (!(a.listens[i].listen == b.listens[i].listen))
			return false;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::string sDirectory = [] {
		char directory[] = "/tmp/fuzz-old-queue-XXXXXX";
		if (mkdtemp(directory) == nullptr)
			abort();
		static std::string sMade = directory;
		atexit([] {
			for (const char* name : {"/queue", "/state.json"})
				unlink((sMade + name).c_str());
			rmdir(sMade.c_str());
		});
		return sMade;
	}();
	const uint8_t* end = static_cast<const uint8_t*>(memchr(data, 0, size));
	size_t queueSize = end != nullptr ? end - data : size;
	write_file(sDirectory + "/queue", data, queueSize);
	unlink((sDirectory + "/state.json").c_str());
	if (end != nullptr)
		write_file(sDirectory + "/state.json", end + 1, size - queueSize - 1);

	bool found = false;
	listens::OldQueueContents first, second;
	std::vector<std::string> notes;
	std::string why;
	status_t status = listens::read_old_queue(sDirectory, &found, &first, &notes, &why);
	if (listens::read_old_queue(sDirectory, &found, &second, &notes, &why) != status)
		abort();
	if (status == B_OK && !same_listens(first, second))
		abort();
	return 0;
}
