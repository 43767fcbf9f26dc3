/*
 * Drives mount, umount and dd through run_process; the destructor undoes only a mount that
 * succeeded.
 */
#include "SmallDisk.h"

#include "ProcessRun.h"

#include <filesystem>

namespace testing_support {

SmallDisk::SmallDisk(const std::string& at)
	: fAt(at)
{
	fMounted =
		run_process({"mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", at}).exitCode == 0;
}

SmallDisk::~SmallDisk()
{
	// -l detaches the mount even while files on it are open.
	if (fMounted)
		run_process({"umount", "-l", fAt});
}

void SmallDisk::Fill()
{
	// The path arrives as $0, so the shell does not parse it.
	run_process(
		{"/bin/sh", "-c", "dd if=/dev/zero of=\"$0\" bs=4k 2>/dev/null; sync", fAt + "/filler"});
}

void SmallDisk::Free()
{
	std::filesystem::remove(fAt + "/filler");
}

void SmallDisk::MakeReadOnly()
{
	run_process({"mount", "-o", "remount,ro", fAt});
}

} // namespace testing_support
