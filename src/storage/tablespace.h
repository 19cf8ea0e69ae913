// tablespace.h: the tablespace record and the node's table of tablespaces by id. Only
// the record and the table live here so far; the space operations (chunks, bitmaps,
// creating and opening spaces) come with their own work. Design: README.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

struct DataFile;

enum SpaceKind : int {
    SPACE_GSYS = 0,           // global-store table space, id = master-group number
    SPACE_SYSTEM = 1,
    SPACE_DATA = 2,
    SPACE_UNDO = 3,
    SPACE_TEMP = 4,
    SPACE_UNDO_SYS = 5,
};

constexpr int MAX_SPACE_NUM = 1024;       // all_spaces slots; ids up to 1022
constexpr int SPACE_BMP_BLOCKS = 8192;    // bitmap blocks of a 64 MB chunk

struct SpaceBmpCount {
    int32_t units;            // chunks the bitmap block covers
    int32_t free;             // of them not in use
};

// One tablespace of this node (cata_mem, zeroed when made).
struct Tablespace {
    int32_t kind;             // SpaceKind
    char* name;               // private copy
    uint16_t id;
    uint16_t kind_idx;        // position in the list of its kind
    int16_t file_num;         // data files
    uint8_t media_err;        // set once the space has failed; never read nor written then
    pthread_mutex_t mutex;    // held while files, bitmaps or chunk counts change
    DataFile* files;          // first data file; the rest through their next links
    int32_t total_chunks;
    int32_t free_chunks;      // data and temporary spaces; 0 for other kinds
    SpaceBmpCount bmp[SPACE_BMP_BLOCKS];   // per bitmap block
};

// Tablespaces by id (null where none); all_space_num = highest id in use + 1.
// guarded by: space_cata_lock (made with the space manager)
extern Tablespace* all_spaces[MAX_SPACE_NUM];
extern int all_space_num;
