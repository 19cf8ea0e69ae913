// idx_pick_seam.h: how the bitmap and full-text index builds have the indexed data of
// tablets held by another node picked and sorted there: the build opens one stream per
// node for that node's run of tablets and reads the sorted packed rows (u16 length + row
// each, a u16 0 at the end). The cluster installs the table at start; until then the
// default refuses every opening with ERR_NO_SUPPORT. Design: exec/index_build/DESIGN-index-builds.md "Index builds".
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"
#include "types/value.h"

struct Eval;
struct Index;
struct PickPipe;

struct IdxPickOps {
    // k key expressions and the row-position expression (exprs has k + 1), the k key
    // types: rows of the k key values and the position, by key.
    PickPipe* (*pick_idx_data)(uint16_t node, int k, Eval** exprs, TypeID* key_types, XVector<Tablet>& tablets,
                               int first, int m, Eval* filter);
    // k is 1 (the text column and the position): one row per distinct word of each text
    // (u16 count, u16 length, the bytes) with the position, by word then position.
    PickPipe* (*pick_ftidx_data)(uint16_t node, int k, Eval** exprs, bool lob, const char* voc, int split_len,
                                 XVector<Tablet>& tablets, int first, int m, Eval* filter);
    // Reads exactly n bytes of the stream (raises the holder's error, ERR_NODE_FAILED on its death).
    void (*read)(PickPipe* p, void* out, int n);
    void (*finish)(PickPipe* p);  // after the end marker
    void (*abort)(PickPipe* p);   // before it
    // The rows of partitions [base, base + m) of a global partitioned index over the
    // tablets [first, first + m) of node, prepared there: k key expressions, the position
    // reader and l readers of the extra (partition-key) columns extra_fields (exprs: k + 1
    // + l). The stream answers m u64 handles of the prepared files, then ends (finish).
    PickPipe* (*prepare_idx_data)(uint16_t node, int k, int l, const int32_t* extra_fields, Eval** exprs, Index* idx,
                                  int base, int m, XVector<Tablet>& tablets, int first, int count);
    // A failed batch gives back n handles that node answered: node deletes the files no
    // source took. Raises when node cannot be asked (ERR_NODE_FAILED).
    void (*release_prepared)(uint16_t node, const uint64_t* handles, int n);
};
extern const IdxPickOps* idx_pick_ops;
extern const IdxPickOps idx_pick_ops_default;
