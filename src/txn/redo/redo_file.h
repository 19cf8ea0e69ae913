// redo_file.h: the two redo files "REDO1.LOG" and "REDO2.LOG" in "/REDO": naming, making
// and opening. Every redo and archive file access goes through core's file table
// (core/os/file_io.h; tests point it at a table that fails, cuts or drops unsynced writes). A
// write counts as done only when every byte was written (file_pwrite_all); a failed sync
// is a failure (txn README).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Reads up to n bytes at off; the rest of buf is zero-filled. False when the read failed.
bool xfile_read_zero(int fd, void* buf, size_t n, off_t off);
// Open flags of the redo and archive files ("redo_write_through" adds O_DSYNC);
// O_NOATIME is dropped when the kernel refuses it. create makes a new file only
// (O_EXCL): an existing one fails with EEXIST and is left as it was.
int xfile_open(const char* path, bool create);
// Gives [from, to) of a redo file disk blocks that read as zeros, in one reservation where
// the file system has it, else by writing the zeros; false (errno set) when the room is not
// there. A redo file holds all its blocks from the moment it is made: a full disk then
// fails what needs new room (a data file, an undo space), never the log, which would stop
// every commit until a restart.
bool xfile_allocate(int fd, off_t from, off_t to);
// OS path of a redo file (slot 0 or 1) in curr_mem(); raises ERR_PATH when "/REDO" does not map.
char* redo_file_path(int slot);
