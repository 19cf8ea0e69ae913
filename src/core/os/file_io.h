// file_io.h: the one table of file operations that every open, read, write, size change,
// sync, rename, removal, status and folder read of a file the server keeps goes through
// (data, redo, archive, control, backup, change-log, vocabulary and setup files), the
// positioned and whole-file helpers over it, and the joining of a folder and a name. Tests
// install faults by pointing file_ops at a table of their own (file_io_test_hooks.h); see
// the core README, "The file and clock tables".
#pragma once
#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/relaxed_cell.h"

struct io_context;  // libaio's context: io_context_t is a pointer to it
struct io_event;
struct iocb;
struct iovec;
struct timespec;

// The system calls, one entry each, with the system's contract (-1 and errno, or null and
// errno; io_* return a negative errno). The asynchronous entries are the buffer pool's
// write-back; the *at entries remove a folder's contents without following a link.
struct FileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
    ssize_t (*pwritev)(int fd, const iovec* v, int n, off_t off);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*fallocate)(int fd, int mode, off_t off, off_t len);
    int (*ftruncate)(int fd, off_t len);
    int (*io_setup)(int max_events, io_context** ctx);
    int (*io_submit)(io_context* ctx, long n, iocb** ios);
    int (*io_getevents)(io_context* ctx, long min_n, long n, io_event* events, timespec* timeout);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*access)(const char* path, int mode);
    DIR* (*opendir)(const char* path);
    DIR* (*fdopendir)(int fd);  // the descriptor is the stream's from then on
    dirent* (*readdir)(DIR* d);
    int (*closedir)(DIR* d);
    int (*openat)(int dir_fd, const char* name, int flags, mode_t mode);
    int (*fstatat)(int dir_fd, const char* name, struct stat* st, int flags);
    int (*unlinkat)(int dir_fd, const char* name, int flags);
};
// Read without a lock on every call; tests swap it and put the saved one back, also while
// server threads (the redo filler, the write-back) call through it, so it is published:
// a caller sees either table whole.
extern PublishedCell<const FileOps*> file_ops;
extern const FileOps file_ops_default;  // the system calls themselves

// Writes all n bytes at off: short writes are continued and EINTR retried. False on
// failure with errno set (0 when the file took no more bytes).
[[nodiscard]] bool file_pwrite_all(int fd, const void* buf, size_t n, off_t off);
// Reads at off until n bytes or the end of the file (EINTR retried): the bytes read, or
// -1 with errno when a read failed.
ssize_t file_pread_full(int fd, void* buf, size_t n, off_t off);

// Whether a failed write's errno says the disk (or the user's quota) has no room left: a
// state that passes once room is made, never damage of the file written.
inline bool err_is_no_room(int err) { return err == ENOSPC || err == EDQUOT; }
// Reads the open file from offset 0 to its end into out; false on a read error.
bool file_read_all(int fd, std::vector<uint8_t>* out);
// Writes n bytes at offset 0; false unless every byte was written.
bool file_write_all(int fd, const void* data, size_t n);
// Syncs the folder that holds path, so that a rename in it survives a crash.
bool sync_folder_of(const std::string& path);
// Joins folder and name with one '/', in the current memory context.
char* make_path_name(const char* folder, const char* name);
