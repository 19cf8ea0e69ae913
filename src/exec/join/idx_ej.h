// idx_ej.h: what the index join and index link ejectors share: the
// batch of arriving rows (copied into SGA work memory, one search key each, chained in
// buckets by the producer's hash divided by the step's degree), the hash of expression
// values as producers compute it, and the row slots put back after a run.
#pragma once
#include <stdint.h>

#include "core/threads/sga.h"
#include "core/containers/xvector.h"
#include "storage/block/hash_row.h"

struct DataEj;
struct Eval;
struct Key;
struct OMVar;
struct SRow;
struct Thd;

constexpr int IDX_EJ_BATCH = 10000;  // arriving rows per probe of the index

struct EjBatch {
    SGACtl sga;           // the batch's rows
    bool sga_ready;       // sga set up (the first read)
    uint32_t deg;         // the step's degree: hashes are divided by it
    HashRow* list;        // the batch's rows, newest first (until bucketed)
    HashRow** buckets;    // null until built
    uint32_t n_buckets;
    uint32_t n_rows;
};

// Frees the batch's rows and buckets; the batch is empty (a second call frees nothing).
void ej_batch_free(EjBatch* b);
// Frees the previous batch, then reads up to `max` rows (0: every row) of in-pipe `pipe`
// with their hashes: each row is copied into work memory (ERR_SGA_ALLOC when refused: no spill),
// made row slot `slot` while its search key (`key_exprs`) is evaluated into `keys`, and
// pushed on the batch's list. A pipe the ejector does not have reads as empty. Returns the
// rows read.
uint32_t ej_batch_read(DataEj* e, EjBatch* b, int pipe, uint32_t max, int slot, Eval** key_exprs, int key_num,
                       char* ws, XVector<Key*>& keys);
// Chains the batch's rows into n_buckets zeroed buckets, each at the head of bucket
// (hash / degree) mod n_buckets.
void ej_batch_build(EjBatch* b, uint32_t n_buckets);
// The chain a row of hash h is looked up in.
inline HashRow* ej_batch_chain(const EjBatch* b, uint32_t h) {
    return b->n_buckets ? b->buckets[(h / b->deg) % b->n_buckets] : nullptr;
}

// The hash producers send with a row: tag_hash chained over each value's bytes (a NULL
// adds no bytes), in order.
uint32_t ej_cells_hash(const OMVar* cells, int n);
// The same over expressions evaluated with the row slots as they are.
uint32_t ej_exprs_hash(Eval** exprs, int n, char* ws);

// Puts the thread's row slots back as they were when it was made.
struct EjSlotGuard {
    Thd* t;
    SRow* s1;
    SRow* s2;
    EjSlotGuard();
    ~EjSlotGuard();
};
