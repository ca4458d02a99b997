// The system calls this layer makes on files, by host path or descriptor,
// with the host's signatures and errno. Each goes to the host, or to the
// files in memory when memory_files serves the path (memory_files.h).
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <ctime>
#include <string>
#include <vector>

namespace dos::host {

int open(const char* path, int flags, unsigned perms = 0);
int close(int fd);
ssize_t read(int fd, void* buf, size_t n);
ssize_t pread(int fd, void* buf, size_t n, off_t offset);
ssize_t write(int fd, const void* buf, size_t n);
ssize_t writev(int fd, const iovec* pieces, int count);
off_t lseek(int fd, off_t offset, int whence);
int fstat(int fd, struct stat* st);
int fsync(int fd);
int syncfs(int fd);
void start_writeback(int fd);
ssize_t copy_file_range(int from, loff_t* from_offset, int to, size_t n);

int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int access(const char* path, int how);
int rename(const char* from, const char* to);
int link(const char* existing, const char* name);
int unlink(const char* path);
int truncate(const char* path, off_t size);
int mkdir(const char* path, unsigned perms);
int chmod(const char* path, unsigned perms);
int set_mtime(const char* path, const timespec& t);
int statvfs(const char* path, struct statvfs* vfs);
int chdir(const char* path);
// The current directory, or "" with errno set.
std::string getcwd();
// The names in a directory ("." and ".." left out); false when it cannot be read.
bool list_directory(const char* path, std::vector<std::string>* names);

}  // namespace dos::host
