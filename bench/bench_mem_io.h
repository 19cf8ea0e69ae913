// bench_mem_io.h: buffer-pool I/O for benchmarks whose blocks never reach a disk: a read
// comes from a function of the benchmark, a write-back reports failure, and the redo log
// and the spaces have nothing to wait for; and a monotonic clock.
#pragma once
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "storage/buffer/buffer.h"

// A read that finds a block of zeros.
inline bool bench_zero_read(int, int, void* buf, int size) {
    memset(buf, 0, size_t(size));
    return true;
}

// The pool's I/O table with read_blk as the only source of blocks.
inline BuffIoOps bench_mem_io_ops(bool (*read_blk)(int space, int blk, void* buf, int size)) {
    return BuffIoOps{
        read_blk,
        [](int, int, void*, int) { return false; },
        [](int, int, int& fd) -> int64_t {
            fd = -1;
            return 0;
        },
        ::pwrite,
        buff_io_ops_default.io_setup,
        buff_io_ops_default.io_submit,
        buff_io_ops_default.io_getevents,
        [](uint64_t) {},
        [](int, int64_t) {},
        [] { return true; },
        ::fdatasync,
        nullptr,
        nullptr,
        nullptr,
        nullptr,  // spill blocks in clear
        nullptr,
        nullptr,  // write-back finds its file through get_blk_fpos
    };
}

// Seconds on the monotonic clock.
inline double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
