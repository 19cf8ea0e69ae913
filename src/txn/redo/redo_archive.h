// redo_archive.h: the redo archive: every filled redo file is copied (mode 1) or moved
// (mode 2) to "/ARCH" as "REDO_M%d_N%03d_%05d.ARH" before its live slot is reused; a
// failed archiving is reported and retried, and the slot stays unused until it succeeds.
#pragma once
#include <stdint.h>

constexpr int ARCH_COPY_BYTES = 1024 * 1024;

// OS path of the archive file of redo file n (mode, this node) in curr_mem(), or the
// fallback "REDO%d.LOG" name; raises ERR_PATH when "/ARCH" does not map.
char* build_arch_path(int mode, int64_t n);
char* build_redo_path(int mode, int64_t n);
// The archive file name alone, "REDO_M1_N001_00042.ARH", into out, which holds
// ARCH_NAME_BYTES (room for the longest mode, node and file numbers).
constexpr int ARCH_NAME_BYTES = 64;
void arch_file_name(char* out, int mode, int node, int64_t n);
// The archiver thread's body (kind 8).
void xlog_arch_daem();
