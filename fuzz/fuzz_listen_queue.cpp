// overhear-listens' queue file after a crash or damage: Open keeps the whole
// records up to the first that is torn or damaged and cuts the file there.
// Never crash; what was kept reads back the same, and nothing is dropped
// the second time.

#include "ListenQueue.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::string sPath = [] {
		char directory[] = "/tmp/fuzz-listen-queue-XXXXXX";
		if (mkdtemp(directory) == nullptr)
			abort();
		static std::string sDirectory = directory;
		atexit([] {
			unlink((sDirectory + "/queue").c_str());
			rmdir(sDirectory.c_str());
		});
		return sDirectory + "/queue";
	}();
	FILE* file = fopen(sPath.c_str(), "wb");
	if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
		abort();

	std::string why;
	uint64_t dropped = 0;
	listens::ListenQueue queue(sPath);
	if (queue.Open(0, &dropped, &why) != B_OK)
		return 0;
	listens::ListenQueue again(sPath);
	if (again.Open(0, &dropped, &why) != B_OK || dropped != 0 || again.Waiting() != queue.Waiting())
		abort();
	std::vector<listens::QueuedListen> first = queue.Oldest(queue.Waiting());
	std::vector<listens::QueuedListen> second = again.Oldest(again.Waiting());
	for (size_t i = 0; i < first.size(); i++)
		if (first[i].sequence != second[i].sequence || !(first[i].listen == second[i].listen))
			abort();
	return 0;
}
