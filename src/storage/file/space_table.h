// space_table.h: the node's tablespaces as the files see them: the record, the table of
// spaces by id and the kind lists, and block I/O for the buffer pool. Block I/O takes no
// lock: files are only ever added at the end of a space's list and a full transfer is the
// only success (storage/space/DESIGN-spaces.md "Tablespaces", I7).
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "core/relaxed_cell.h"

struct DataFile;

enum SpaceKind : int {
    SPACE_GSYS = 0,  // global-store table space, id = master-group number
    SPACE_SYSTEM = 1,
    SPACE_DATA = 2,
    SPACE_UNDO = 3,
    SPACE_TEMP = 4,
    SPACE_UNDO_SYS = 5,
};

constexpr int MAX_SPACE_NUM = 1024;     // all_spaces slots; ids up to 1022
constexpr int SPACE_BMP_BLOCKS = 8192;  // bitmap blocks of a 64 MB chunk
constexpr int MAX_DATA_SPACES = 32;
constexpr int MAX_TEMP_SPACES = 32;
constexpr int MAX_UNDO_SPACES = 256;
constexpr int UNDO_SYS_SPACE_ID = 257;     // the undo system space's id
constexpr int FIRST_LOCAL_SPACE_ID = 258;  // a new instance's system space

struct SpaceBmpCount {
    int32_t units;  // chunks the bitmap block covers
    int32_t free;   // of them not in use
};

// One tablespace of this node (cata_mem, zeroed when made).
struct Tablespace {
    int32_t kind;  // SpaceKind
    char* name;    // private copy
    uint16_t id;
    uint16_t kind_idx;      // position in the list of its kind
    int16_t seq_no;         // data and temporary spaces: the overflow store entry serving it
    int16_t file_num;       // data files
    uint8_t media_err;      // set once the space has failed; never read nor written then
    pthread_mutex_t mutex;  // held while files, bitmaps or chunk counts change
    DataFile* files;        // first data file; the rest through their next links
    int32_t total_chunks;
    // data and temporary spaces, 0 for other kinds; changed under mutex, read without it
    // by the views
    RelaxedCell<int32_t> free_chunks;
    SpaceBmpCount bmp[SPACE_BMP_BLOCKS];  // per bitmap block (guarded by: mutex)
};

// Tablespaces by id (null where none); all_space_num = highest id in use + 1.
// guarded by: space_cata_lock
extern Tablespace* all_spaces[MAX_SPACE_NUM];
extern int all_space_num;
// Kind lists in creation order (kind_idx); guarded by their kind lock.
extern Tablespace* data_spaces[MAX_DATA_SPACES];
extern int data_space_num;
extern Tablespace* temp_spaces[MAX_TEMP_SPACES];
extern int temp_space_num;
extern Tablespace* undo_spaces[MAX_UNDO_SPACES];
extern int undo_space_num;
extern Tablespace* sys_space;
extern int sys_space_id;
extern Tablespace* undo_sys_space;
extern int undo_sys_id;                   // 257
extern int data_alloc_no, temp_alloc_no;  // round-robin cursors (kind locks)
extern pthread_mutex_t space_cata_lock, data_cata_lock, temp_cata_lock, undo_cata_lock;

// Blocks per chunk (chunk size / B).
int space_cpb();

// --- block I/O (the buffer pool's read and write path; no lock taken)
// Reads size bytes from space block blk (several blocks must lie in one file). False for
// an unknown or failed space, a block past the files, or a short read (traced "IO_ERR"
// and reported as a space error).
bool read_blk(int space, int blk, void* buf, int size);
// As read_blk without the block checksums: the temporary-data pool's large blocks hold
// spill bytes, not blocks with a header.
bool read_blk_raw(int space, int blk, void* buf, int size);
// Writes len bytes at space block blk; only a full write is success (a short or failed
// write is traced "IO_ERR", reported as a space error, and false).
bool write_blk(int space, int blk, void* data, int len);
// Byte offset of space block blk in its file and that file's descriptor; fd -1 and 0 for
// an unknown or failed space or a block past its files.
int64_t get_blk_fpos(int space, int blk, int& fd);
// As get_blk_fpos with the file's write-back descriptor (DataFile::wb_fd): no O_DSYNC, so
// a write through it is durable only after an fdatasync of the file. For writes whose
// blocks are in the double-write area and whose files are synced before that copy is
// reused and before a checkpoint counts them (the pool's write-back and flushes).
int64_t get_blk_wb_fpos(int space, int blk, int& fd);
// Reports a failed transfer of a space block to the event centre: the whole space fails
// (kind 2) when "ioerr_report_mode" is on, the block is in the first chunk or its file's
// path is broken, else only the block (kind 8); nothing for an unknown or already failed
// space or a block past its files. Takes space_cata_lock briefly (the caller holds no
// space or buffer lock) and queues after releasing it.
void report_space_error(int space, int64_t block);
// A block write that found no room on the disk (err_is_no_room): no space error, the
// block stays dirty and is written again once there is room. Traced "IO_ERR" at most
// every ten seconds, so that a full disk does not fill the trace.
void trace_no_room(int space, int64_t block);

// fdatasync of every file of every space (sync_data_file); false when one failed now or
// any data-file sync failed before (that state is final until restart).
bool flush_all_spaces();
