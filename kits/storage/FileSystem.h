#pragma once

// The storage kit's view of the host file system: the few calls the kit
// classes need, answering status codes. Implemented in linux/FileSystem.cpp.
// Safe from any thread.

#include <storage/StorageDefs.h>

#include <string>

struct stat;

namespace BPrivate {

struct node_stat {
	dev_t device = 0;
	ino_t inode = 0;
	bool isDirectory = false;
	bool isFile = false;
	bool isLink = false;
	off_t size = 0;
};

status_t fs_current_directory(std::string* path);
// The passwd entry's home directory of the current user.
status_t fs_passwd_home(std::string* path);
// `path` with every link resolved; it must exist.
status_t fs_resolve(const std::string& path, std::string* resolved);
// fs_resolve and then fs_stat of what it names, in one walk of the path.
status_t fs_resolve_stat(const std::string& path, std::string* resolved, node_stat* stat);
status_t fs_stat(const std::string& path, bool followLink, node_stat* stat);
// The host's own record of `path` itself (a link is not followed), for the
// file panel's filters, which are handed it as it is.
status_t fs_host_lstat(const std::string& path, struct stat* info);
status_t fs_remove(const std::string& path);
status_t fs_rename(const std::string& from, const std::string& to, bool clobber);

// Descriptors. Opening follows a link at the leaf.
status_t fs_open_node(const std::string& path, int* fd);
status_t fs_open_file(const std::string& path, uint32 openMode, int* fd);
status_t fs_duplicate(int fd, int* copy);
void fs_close(int fd);
status_t fs_stat(int fd, node_stat* stat);
ssize_t fs_read(int fd, void* buffer, size_t size);
ssize_t fs_read_at(int fd, off_t position, void* buffer, size_t size);
ssize_t fs_write(int fd, const void* buffer, size_t size);
ssize_t fs_write_at(int fd, off_t position, const void* buffer, size_t size);
off_t fs_seek(int fd, off_t position, uint32 seekMode);
status_t fs_set_size(int fd, off_t size);

} // namespace BPrivate
