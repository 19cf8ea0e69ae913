// dblwr.h: the double-write area, the guard against torn block writes. A process killed
// while it writes a block larger than the kernel's page can leave the block half new and
// half old in its file; so every in-place write of a block of a lasting space is first
// made durable in the area ("/DATA/DBLWRITE.DAT"), and the start puts back, before any
// block of a space is read, each block that fails its check from its newest intact copy
// there (storage/space/DESIGN-spaces.md "Double-write area", format_dblwr.md).
#pragma once
#include <stdint.h>

// Blocks one record of the area holds at most; longer writes are cut into such pieces.
constexpr int DW_MAX_RUN = 256;

// --- the start
// Reads the area of the last life (nothing when the file is missing or not readable as
// one) and keeps its intact images until dw_start. Before the first space opens.
void dw_load();
// Puts back every block of the space (opened, its files in place) that fails its check
// and has an intact image in the loaded area; the number put back (each traced and
// reported as an event). A block that cannot be read or written back is left as it is.
int dw_repair_space(int space);
// Once the spaces are open: makes what was put back durable, forgets the loaded images,
// makes the file when missing (and on a new instance), starts a new generation of
// records and guards every later write. False (traced) when the file cannot be made or
// written: the writes then go unguarded, as before the area existed.
bool dw_start();
// After the last write (the spaces closing): no write is guarded any more.
void dw_stop();
bool dw_active();

// --- the writes
enum DwStage : int {
    DW_FAILED = -1,  // the area could not be written: the caller fails its write
    DW_UNGUARDED = 0,  // nothing to guard (area not started, temporary space): write it
    DW_STAGED = 1,     // the images are durable in the area: write, then call dw_written
    DW_STAGED_HI = 2,  // the same, in the ring's second half
};
// The images are in the area (either half): the caller writes, then calls dw_written.
inline bool dw_staged(DwStage st) { return st >= DW_STAGED; }
// Before blocks [blk, blk + n) of space go in place (n <= DW_MAX_RUN), from data (n
// blocks exactly as they reach the file: enciphered, check word and CRC set) to the
// file open as fd. Records fill one half of the ring while the other half's pass (its
// in-place writes ended, its files synced by the stager that turned to the new half) is
// made durable; staging waits only when the new half fills before that, so no copy is
// overwritten before its block is durable.
DwStage dw_stage(int space, int blk, int fd, const void* data, int n);
// One run of a batch for dw_stage_many: blocks [blk, blk + n) of space, bound for fd.
struct DwPiece {
    int space;
    int blk;
    int fd;
    const void* data;
    int n;
};
// Pieces a batch holds at most (each needs its header and images in the ring, and the
// whole batch leaves in one vector write).
constexpr int DW_MAX_PIECES = 64;
// dw_stage for several runs at once (count <= DW_MAX_PIECES, each n <= DW_MAX_RUN, the
// pieces together at most DW_MAX_RUN blocks): each piece becomes a record of its own, and
// the records of lasting spaces leave in one write, so one synchronous flush of the area
// guards them all. out[i] is piece i's result (DW_STAGED pieces each call dw_written
// once their in-place write ended); a failed area write fails every guarded piece.
// With `left` given, a call that turned the ring leaves the sync of the half it left to the
// caller: *left is that half (else -1), and dw_sync_left(*left) is owed once the caller has
// queued the in-place writes of its pieces (their copies are durable already), so that they
// do not wait for the other half's writes and sync. Without it the call syncs that half itself.
void dw_stage_many(const DwPiece* pieces, int count, DwStage* out, int* left = nullptr);
// The sync dw_stage_many left to its caller (nothing for -1), handed to the area's syncer
// thread (made in line when it does not run): once the in-place writes of that half have
// ended, its files are synced and only then may its slots be reused.
void dw_sync_left(int left);
// The in-place write of a staged record ended (whether it succeeded or not); st is what
// staging answered for it (nothing happens for one not staged).
void dw_written(DwStage st);

// Test hooks: the area's file path, its record count and its writes since dw_start.
const char* dw_file_name();
uint64_t test_dw_records();
uint64_t test_dw_writes();
