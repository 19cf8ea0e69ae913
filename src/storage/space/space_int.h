// space_int.h: what the tablespace files share and no other folder uses: block-size
// arithmetic, counting a space's chunks, the bitmap-block latch, the redo items of the
// bitmaps and the kind lists. Design: DESIGN-spaces.md "Tablespaces".
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "core/mutex_guard.h"

struct Block;
struct Buffer;
struct DataFile;
struct Tablespace;

// A file that can still grow (a maximum below 1, or a size below it).
bool dfile_can_grow(const DataFile* f);
// Counts the space's total chunks (DESIGN-spaces.md "Tablespaces"), refreshing the block counts
// of the files that count; returns it and stores it in the record.
int32_t count_space_chunks(Tablespace* ts);
// Kinds whose files must keep the size the control file records: a start refuses one
// shorter (its blocks were handed out). Temporary and undo spaces are cut back at start.
inline bool space_size_recorded(int kind) { return kind == 1 || kind == 2 || kind == 5; }
// After a file of the space grew: records the new size in the control file (its list),
// so that a file cut back to an earlier size is noticed at the next start. A failed save
// is traced and leaves the older, smaller size there. The space's mutex may be held.
void note_space_grown(const Tablespace* ts);
// True when some thread holds the space's mutex (a try that fails). For assertions only:
// it cannot tell which thread holds it, so it catches a change made with no mutex at all.
bool space_mutex_held(Tablespace* ts);
// Bitmap kinds: data and temporary spaces keep bitmaps.
inline bool space_has_bitmaps(int kind) { return kind == 2 || kind == 4; }

// The one place the bitmaps reach the buffer pool. Latches bitmap block blk of the space
// (mode 1 shared, 2 exclusive; fresh: exclusive, zero-filled when not cached); raises
// ERR_SBLK_ERROR at level 7 when it cannot be had.
Buffer* bmp_latch(Tablespace* ts, int blk, int mode, bool fresh);
// Records the redo position of the change made under the latch (0: none logged).
void bmp_set_xpos(Buffer* buf, uint64_t xpos);
void bmp_release(Buffer* buf);

// Enters a made space in all_spaces (under space_cata_lock) and in its kind list.
void enter_space(Tablespace* ts, bool take_id);
// Frees a record that was never entered: closes its files, destroys its mutex.
void free_space_record(Tablespace* ts);
// Open flags of a space's files.
int space_file_flags(int kind);
// Names and paths compare as catalog names do (ASCII case folded unless
// "cata_case_sensitive").
bool space_same_name(const char* a, const char* b);
// Creates a new data file at a database path with the given length (ftruncate, no zero
// blocks; raises 336, 41, 42, 47 and leaves no file on failure), opens it, links it last
// in the space and rebuilds the bitmaps. The space's mutex is held (or the space is new).
void add_file_to_space(Tablespace* ts, const char* path, int64_t size, int64_t max, int64_t step);
// Formats the bitmaps (init_data_tablespace); files_zeroed: the space's files were just
// filled with zero blocks, so bitmap blocks past the chunks in use are left as they are.
void format_space_bitmaps(Tablespace* ts, bool files_zeroed);
// The GSYS spaces: their number of master groups, whether this node is the master or
// backup master of group g (and a store server), and the file of group g as a database
// path in curr_mem() ("%s/GSYS%d.SYS" in the catalog folder).
int gsys_group_num();
bool serves_group(int g);
char* gsys_path(int g);
