// vfile.h: spill files: a private, growable byte file of one thread, kept in a chain of
// temporary one-chunk stores (type 5) and read and written through the temporary-data
// pool in 256 KB blocks. No redo, no undo, no copies; it lives until deleted or until the
// creating thread's resource list is run. Design: storage/sort/README.md "Invariants", V1-V2.
#pragma once
#include <stdint.h>

#include "core/base/thd.h"

struct Buffer;
struct OMVar;
struct Row;
struct SRow;
struct Store;

struct VFile {
    ThdRes res;          // on the creating thread's resource list (cleanup: delete_vfile)
    int64_t alloc_size;  // bytes the store chain covers: g_chunk_size x stores
    int64_t pos;         // current offset, 0 <= pos <= size
    int64_t size;        // end of the data: the highest offset ever written
    uint32_t first_sto;  // head of the chain; dropping it drops the chain
    Store* curr_sto;     // the store holding the chunk of pos
    Buffer* buff;        // the latched block, or null
    bool keep_latch;     // reads and writes leave the last block latched
    int buff_mode;       // latch mode held on buff (1 shared, 2 exclusive)
};

// A new empty file of one chunk in any temporary space, linked at the head of the calling
// thread's resource list. Raises ERR_DISK_SPACE when no temporary chunk is free.
VFile* create_vfile(bool keep_latch);
// Unlinks (when linked), releases the latch, drops the chain, frees the record.
void delete_vfile(VFile* f);
// whence 0 from the start, 1 from the position, 2 from the end; clamped to [0, size].
// Any other whence leaves the position. Returns the new position.
int64_t vf_seek(VFile* f, int64_t offset, int whence);
// min(n, size - pos) bytes from the position; returns the count.
int vf_read(VFile* f, void* dest, int n);
// n bytes at the position, growing the chain first (ERR_DISK_SPACE, ERR_STORE_DISK_ALLOC: nothing written, size
// and position unchanged); ERR_BLK_ERROR at level 7 for a block that cannot be latched. Returns n.
int vf_write(VFile* f, const void* src, int n);
// Releases the latched block, if any (a null file: nothing).
void vf_release_buff(VFile* f);
// Reads len bytes at the position into the cell: not NULL, inline up to 8 bytes, else in
// its own buffer (exactly len bytes at first, twice len when too small); false when the
// data ends first.
bool vf_read_cell(VFile* f, int len, OMVar* cell);

// Rows. One-ended: u16 L, L bytes; two-ended: u16 L, L bytes, u16 L (host order). The
// writers return the offset at which the record begins; a length word 0 is "no record".
int64_t vf_write_srow1(VFile* f, const SRow* row);
int64_t vf_write_srow(VFile* f, const SRow* row);
// Readers fill the cell with the record's bytes (inline up to 8 bytes); 1 or 0.
int vf_read_row1(VFile* f, OMVar* cell);
int vf_read_row(VFile* f, OMVar* cell);  // 0 too when the trailing word differs
int vf_pread_row(VFile* f, int64_t offset, OMVar* cell);
int vf_back_read_row(VFile* f, OMVar* cell);  // the two-ended record ending at the position
// Past one record forward (direction > 0) or back; the new position or -1.
int64_t vf_skip_row(VFile* f, int64_t offset, int direction);
int64_t vf_skip_row1(VFile* f, int64_t offset, int direction);

// The stored length of a packed row as the framings count it: 2 + bitmap + entries + data.
int vf_srow_len(const SRow* row);
