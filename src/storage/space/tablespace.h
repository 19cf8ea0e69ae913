// tablespace.h: the node's tablespaces above their files (the record, the tables of
// spaces and block I/O are file/space_table.h's): chunks and space bitmaps (handed out
// round-robin, taken back with the bit tested), growth, and creating, opening and changing
// spaces. A space's mutex is taken before any bitmap latch (DESIGN-spaces.md "Tablespaces").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "storage/file/space_table.h"

struct List;
struct TFile;

// CAUTION: bitmap block layout is stored on disk; format_space_bmp.md changes with it.
constexpr int BMP_OFF_UNITS = 12;  // u32 chunks the block covers
constexpr int BMP_OFF_FREE = 16;   // u32 of them free
constexpr int BMP_OFF_BITS = 24;   // bits: 1 = in use (after the block CRC at 20)
// Chunks one bitmap block covers: 8 x (B - 24) (65,344 with 8 KB blocks).
int bmp_units_per_blk();

// --- chunks and bitmaps (data and temporary spaces)
// Hands out a free chunk: bit 0 of type picks temporary (1) or data (0) spaces; space >= 1
// asks for that space, else any space of the kind round-robin, and receives the space id.
// The chunk number, 0 when none could be had (callers raise ERR_DISK_SPACE). Raises ERR_SBLK_ERROR at level 7 when a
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
// 0 failure; ERR_SBLK_ERROR at level 7 when a bitmap block cannot be latched)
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
// Starts the space manager (boot phase 2; it needs only the settings).
void init_space_mgr();
// Opens every space the control file lists (boot phase 4).
void open_all_tablespace();
// Writes every dirty block and closes every space, so that open_all_tablespace can run again.
void close_all_space();
// The id of the space, per the control file, with a file of exactly this path; -1 none.
int get_tablespace_id(const char* path);
