// vocable.h: vocable tables, the word dictionaries of full-text indexes: compiling a word
// list ("./OVOCA/N.TXT") into a vocable file (N.VOC), loading it once into a table that
// every thread then reads without locking. Format: format_vocable.md; design: README.md.
#pragma once
#include <stdint.h>

// The folder of word lists and vocable files under the work directory; the boot creates it.
extern const char* g_voc_dir;

// CAUTION: the file's magic; stored files begin with it.
constexpr char VOC_MAGIC[] = "OmbuDBMS Vocable File 1.0";
constexpr int VOC_WORD_MAX = 1024;    // longer words of a word list are dropped
constexpr int VOC_NAME_MAX = 128;     // bytes of a vocable name (the catalog's VOCABLE column)
constexpr int VOC_HEAD_MAX = 0xFFFFFF;  // an edge keeps its target head in 24 bits

// One word of a loaded table.
struct VocWord {
    const char* text;  // into VocableTable::text, not NUL-terminated
    int32_t length;    // bytes
};

// One trie head: the bytes walked from the root to it form a prefix of at least one word.
struct VocHead {
    int32_t word;        // index of the word equal to the prefix, -1 when none
    int32_t edge_count;  // edges leaving the head, 0..256
    int32_t first_edge;  // position of its first edge in VocableTable::edges
};

// A loaded vocable file. Lives in cata_mem for the life of the server and is never
// changed after it is published, so readers take no lock.
struct VocableTable {
    char* name;          // the name it was loaded under (NUL-terminated)
    int32_t word_count;  // distinct words, in word order
    char* text;          // the words' bytes back to back, then two NUL bytes
    VocWord* words;      // word_count entries
    int32_t head_count;  // at least 1: head 0 is the root (the empty prefix)
    VocHead* heads;      // head_count entries, breadth-first
    int32_t edge_count;
    uint32_t* edges;     // byte in bits 0-7, target head in bits 8-31; per head by ascending byte
};

inline int voc_edge_byte(uint32_t e) { return int(e & 0xFF); }
inline int voc_edge_head(uint32_t e) { return int(e >> 8); }

// Compiles N.TXT of the vocable folder into N.VOC (written to a temporary file, synced and
// renamed, so a reader or a crash never sees half a file); with load, then loads it as
// load_vocable_table does (a failure of that load is recorded, not raised).
// Raises ERR_PATH for a name that could leave the folder, ERR_VOCAB_SOURCE_NOT_FOUND (no
// word list), ERR_VOCAB_SOURCE_EMPTY (no word of at most VOC_WORD_MAX bytes),
// ERR_VOCAB_FILE_CREATE (the file cannot be written).
void compile_vocable_table(const char* name, bool load);

// The table of that name (ASCII case ignored), loaded from N.VOC and cached on first use.
// Null for a null name; on failure null with the error recorded in the thread's error slot
// (ERR_PATH bad name, ERR_VOCAB_FILE_NOT_FOUND no file, ERR_BAD_VOCAB_FILE malformed or
// truncated file), nothing cached. The flag is not read. Safe from any thread; loads of one name wait for each other.
VocableTable* load_vocable_table(const char* name, bool flag = false);

// Takes the table out of the cache and frees it. The caller guarantees that no thread
// still reads it; nothing in the server unloads a table.
void unload_vocable_table(VocableTable* table);

// True when the name is usable as a file name inside the vocable folder: 1 to
// VOC_NAME_MAX bytes, no '/' or '\\', no "..".
bool voc_name_ok(const char* name);
