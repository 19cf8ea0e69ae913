// hash_table.h: what the hash operators share: the stored hash row, the key hash, the
// bucket array and its size rule, where build rows are allocated, the partition files of
// a spill and the decoding of a stored row into value cells. Design: exec/DESIGN-operators.md
// "Operators".
#pragma once
#include <stdint.h>

#include <string.h>

#include "core/threads/sga.h"
#include "core/containers/hash.h"
#include "storage/block/hash_row.h"  // HashRow: one stored build row
#include "types/value.h"
#include "types/rows/value_hash_set.h"

struct Eval;
struct SRow;
struct VFile;


constexpr int HASH_MEM_ROWS = 2000;  // build rows taken from the memory context
constexpr uint8_t HASH_MARK = 0x01;
constexpr uint8_t HASH_MARK2 = 0x04;

// One partition of a spill: build rows and probe rows, each counted.
struct HashParti {
    int32_t n_build;
    int32_t n_probe;
    VFile* build;
    VFile* probe;
};

// The table part of a hash operator's state (in its workspace block; zeroed by init).
struct HashTab {
    SGACtl mem;         // rows after the first 2000, and loaded partitions
    HashRow* list;      // build list, newest first
    int64_t n_held;     // rows held in memory
    HashRow** buckets;  // null until built
    int64_t n_buckets;
    HashParti* parti;   // null until a spill
    int32_t n_parti;    // partitions opened at the spill
    int32_t cur_parti;  // partition being processed
    OMVar* scratch;     // one cell for key values, reused across keys and rows
    OMVar* read_cell;   // the read buffer of partition records
    // Ejectors: the step's degree, divided out of every hash before a bucket or partition
    // is chosen (all rows that reach one ejector share the hash modulo it; a loaded
    // partition divides by the partition count too). 0: the hash is used as it is.
    uint32_t hash_div;
};

// Bucket count of a table built from memory for r rows: r + 10 up to 9,999 rows, else
// min("max_hash_size", r / 2 + 10).
int64_t hash_bucket_count(int64_t r);
// Bucket count of a hash ejector's table of r rows: r + 10, capped by "max_hash_size"
// above 9,999 rows.
int64_t ej_hash_bucket_count(int64_t r);
// Partition of a key hash: the hash taken unsigned, modulo the partition count.
inline int hash_parti_of(uint32_t h, int n) { return static_cast<int>(h % static_cast<uint32_t>(n)); }
// What chooses the partition of hash h in table t (h, or h over the divisor).
inline uint32_t hash_parti_key(const HashTab* t, uint32_t h) { return t->hash_div ? h / t->hash_div : h; }
// What chooses the bucket of hash h in table t (a loaded partition of an ejector also
// divides by the partition count, which the partition already fixed).
inline uint64_t hash_bucket_key(const HashTab* t, uint32_t h) {
    if (!t->hash_div) return h;
    uint32_t k = h / t->hash_div;
    return t->parti ? k / static_cast<uint32_t>(t->n_parti) : k;
}
// The key hash of the current row: the keys in order, each non-NULL value hashed by its
// type's equality (NUMERIC 1.0 and 1.00, -0 and 0, texts equal under the collation hash
// alike), so a hash plan finds every pair the comparison calls equal. NULL adds nothing.
uint32_t hash_key(Eval** keys, int n_keys, char* ws, OMVar* scratch);
// The same hash over values already in cells, each hashed by the type of typed[i] (so
// the two sides of a key equality hash alike).
uint32_t hash_cells(const OMVar* cells, int n, Eval** typed);
// value_hash of one not-NULL key value of the type; a value whose type's equality is byte
// equality (and no composite) is hashed on its bytes directly, with the same result. The
// common 4-byte key is hashed in line (once or twice a row in every hash operator).
uint32_t hash_key_value_slow(int32_t type, const OMVar* value);
inline uint32_t hash_key_value(int32_t type, const OMVar* value) {
    if ((value->len_word & (VAR_LEN_MASK | VAR_OBJECT)) == 4 && value_eq_is_bytes(type)) {
        uint32_t w;
        memcpy(&w, var_data(value), 4);
        return static_cast<uint32_t>(tag_hash_word(0, w));
    }
    return hash_key_value_slow(type, value);
}

// Prepares the table part (init of the operator): its work memory and cells.
void hash_tab_init(HashTab* t);
// The table part of a hash ejector: prepared with the step's degree as the divisor
// (at least 1); hash_tab_free releases everything hash_tab_stop does and the cells, so
// a part never prepared, or freed already, frees nothing.
void hash_tab_init_ej(HashTab* t, int pe_num);
void hash_tab_free(HashTab* t);
// Packs cells[0..n) into a new stored row, from the memory context for the first 2000
// held rows and from work memory after; null when work memory refuses (the caller spills).
HashRow* hash_row_new(HashTab* t, OMVar* cells, int n);
// Links the new row at the head of the build list and counts it.
inline void hash_list_push(HashTab* t, HashRow* r) {
    r->next = t->list;
    t->list = r;
    t->n_held++;
}
// A row of hash h stored in SGA work memory whatever the rows held (for operators that
// free their rows batch by batch); null when work memory is refused.
HashRow* hash_row_sga(HashTab* t, uint32_t h, OMVar* cells, int n);
// Sizes and links the buckets over the build list (chains in build order); n_buckets 0
// takes hash_bucket_count of the rows held.
void build_hash_table(HashTab* t, int64_t n_buckets = 0);
// First row of the chain of hash h (null when none).
inline HashRow* hash_chain(HashTab* t, uint32_t h) {
    return t->n_buckets ? t->buckets[hash_bucket_key(t, h) % static_cast<uint64_t>(t->n_buckets)] : nullptr;
}

// Adds a build row with its hash: held in memory while work memory lasts; on the first
// refusal partition mode starts (pairs of files), and from then on rows go to the build
// file of their partition.
void hash_build_add(HashTab* t, uint32_t h, OMVar* cells, int n);

// The same for a packed row of len bytes as it arrived (copied; the first 2000 held rows
// from the memory context, later ones from work memory).
void hash_build_add_row(HashTab* t, uint32_t h, const SRow* row, int len);

// Partition mode: opens the partitions (pairs when `pairs`), writes the build list into
// the build files, frees the work memory.
void start_parti_mode(HashTab* t, bool pairs);
// Writes one row (cells packed in a scratch allocation) with its hash into the build or
// probe file of its partition.
void hash_parti_write(HashTab* t, uint32_t h, OMVar* cells, int n, bool probe);
// The same for a packed row as it arrived.
void hash_parti_write_row(HashTab* t, uint32_t h, const SRow* row, bool probe);
// Drops the current table and loads partition p's build rows into work memory with
// max(10, n / 2) buckets; rewinds its probe file. (3, 64) when the rows do not fit.
void parti_begin(HashTab* t, int p);
// Reads the next probe record of the current partition into the read buffer: the row, or
// null at the end; its hash in *h.
SRow* parti_next_probe(HashTab* t, uint32_t* h);
// Releases the latched buffers of every partition file.
void hash_parti_pause(HashTab* t);
// Frees the buckets, the work memory, every spill file and the partition table; the
// table part is empty afterwards (a second call frees nothing).
void hash_tab_stop(HashTab* t);

// Decodes a stored packed row into the cells (NULL columns NULL; up to 8 bytes copied
// inline, longer values referenced in place). A compressed row is an internal error.
void srow2vars(const SRow* row, OMVar* cells);
