// file_io_test_hooks.h: a fault laid over the file table: the nth call of some kinds on a
// file whose path holds a given text fails with a chosen errno; every other call goes to
// the table that was installed before. Production code never calls these.
#pragma once

// Kinds of call a fault may fail (bits).
enum FileOpKind : unsigned {
    FILE_OP_OPEN = 1,    // open
    FILE_OP_READ = 2,    // pread
    FILE_OP_WRITE = 4,   // pwrite, pwritev, fallocate, io_submit: what puts bytes or room in a file
    FILE_OP_RESIZE = 8,  // ftruncate
    FILE_OP_SYNC = 16,   // fsync, fdatasync
    FILE_OP_NAME = 32,   // rename, unlink, unlinkat, mkdir, rmdir: what changes a folder's names
    FILE_OP_LOOK = 64,   // stat, lstat, fstat, fstatat, access, opendir, fdopendir
};

struct FileFault {
    const char* path_part = "";  // files whose OS path contains this text ("": every file)
    unsigned ops = 0;            // FILE_OP_* bits
    int nth = 1;                 // the first matching call that fails (1: the first one)
    int times = 1;               // calls that fail from there on; 0: every later one
    int err = 5;                 // errno of a failed call (EIO)
};

// Lays f over the table now installed (a fault armed before is replaced, not stacked).
// Safe while other threads do I/O: the fault is published whole.
void test_file_fault_arm(const FileFault& f);
// Puts back the table that was installed under the fault.
void test_file_fault_clear();
// Calls failed since the fault was armed.
int test_file_fault_hits();
