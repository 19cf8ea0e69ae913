// tablespace.h: the node's tablespaces: the record, the table of spaces by id and the
// kind lists, block I/O for the buffer pool, chunks and space bitmaps (handed out
// round-robin, taken back with the bit tested), growth, and creating, opening and changing
// spaces. A space's mutex is taken before any bitmap latch (DESIGN-spaces.md "Tablespaces").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "core/relaxed_cell.h"

struct DataFile;
struct List;
struct TFile;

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

// CAUTION: bitmap block layout is stored on disk; format_space_bmp.md changes with it.
constexpr int BMP_OFF_UNITS = 12;  // u32 chunks the block covers
constexpr int BMP_OFF_FREE = 16;   // u32 of them free
constexpr int BMP_OFF_BITS = 24;   // bits: 1 = in use (after the block CRC at 20)
// Chunks one bitmap block covers: 8 x (B - 24) (65,344 with 8 KB blocks).
int bmp_units_per_blk();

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

// --- chunks and bitmaps (data and temporary spaces)
// Hands out a free chunk: bit 0 of type picks temporary (1) or data (0) spaces; space >= 1
// asks for that space, else any space of the kind round-robin, and receives the space id.
// The chunk number, 0 when none could be had (callers raise 3/47). Raises 7/328 when a
// bitmap block cannot be latched.
int alloc_chunk(int type, int& space);
// Takes a chunk back (its blocks dropped from the pool unwritten). A chunk that is not in
// use is traced "BmpErr" and left alone.
void free_chunk(int space, int chunk);
// The chunk's bit (shared latch on its bitmap block).
bool is_used_unit(Tablespace* ts, int chunk);
// Grows a data or temporary space (the space's mutex held); false when it cannot.
bool append_data_space(Tablespace* ts);
// Grows a system-kind space by one step of its first growable file; false when none.
bool append_sys_space(Tablespace* ts);
// Sets the single file of an undo space to mb megabytes; true when it now has that size.
bool trunc_undo_space(Tablespace* ts, int mb);
// fdatasync of every file of every space (sync_data_file); false when one failed now or
// any data-file sync failed before (that state is final until restart).
bool flush_all_spaces();
// Drops every block of every space from the buffer pool unwritten.
void yield_all_buffs();
// Counts the total chunks; data and temporary spaces also read their bitmap counters.
void build_space_ctl(Tablespace* ts);
// Formats the bitmaps of a new (or restarted temporary) space.
void init_data_tablespace(Tablespace* ts);
// Brings the bitmaps up to the space's new size (call with the space's mutex held).
void rebuild_space_bitmaps(Tablespace* ts);
// Checks and corrects the bitmap counters of every data and temporary space.
void check_all_spaces();

// --- redo items 0 to 4 (sizes in bytes) and their appliers (1 applied or nothing to do,
// 0 failure; 7/328 when a bitmap block cannot be latched)
constexpr int XINIT_BMP_BLK_SIZE = 28;
constexpr int XALLOC_CHUNK_SIZE = 32;
constexpr int XFREE_CHUNK_SIZE = 36;
constexpr int XAPPEND_CHUNK_SIZE = 32;
constexpr int XAPPEND_SPACE_SIZE = 32;
int redo_init_bmp_blk(const void* item);
int redo_alloc_chunk(const void* item);
int redo_free_chunk(const void* item);
int redo_append_chunk(const void* item);
int redo_append_space(const void* item);

// --- creating, opening and changing spaces
// The space of that name (ASCII case folded unless "cata_case_sensitive"), or null.
Tablespace* find_tablespace(const char* name);
// Creates a space of the kind from a List of TFile*; raises 286, 337, 919, 49, 1149,
// 1150, 1162, 42 and the file errors (336, 41, 47, 335), leaving no file or record behind.
Tablespace* create_tablespace(const char* name, List* files, int kind);
// Adds a file at the end of a space; raises 50, 337, 336, 41, 42, 47.
bool add_space_file(const char* name, TFile* want);
// Changes size, maximum and step of a space's last file; raises 50, 342, 341.
bool chg_space_file_attr(const char* name, TFile* want);
// (init_space_mgr and open_all_tablespace: storage_init.h)
// Writes every dirty block and closes every space, so that open_all_tablespace can run again.
void close_all_space();
// The id of the space, per the control file, with a file of exactly this path; -1 none.
int get_tablespace_id(const char* path);
