// idxlet_clu.cpp: the default of idxlet_clu_ops: without a cluster transport no let of
// another node can be reached, so every operation refuses with ERR_NO_SUPPORT. Also the row
// streams of the splits and the announcement of a part an index build appended.
#include "storage/let/idxlet_clu.h"

#include "core/base/cluster_facts.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/let/let_kinds.h"

#include "core/err_names.h"
#include "core/base/error.h"

namespace {

// Every function put in the default table ends in refuse, except stream_abort and reg_split, which
// have nothing to undo or register. idxlet_clu_ops starts out pointing at that table. The row
// streams and the append announcement below read the pointer at each call, so they use whichever
// table is installed at that moment. A stream runs open, puts, then end, or abort once a put has
// raised.
void refuse() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// The comma expression raises first; the 0 only satisfies the return type and must not be read as
// "done". One function serves both insert and delete, whose signatures are equal.
int row_op(int, uint32_t, BtLRow*, uint8_t*, int) { return refuse(), 0; }
int bmp_op(int, uint32_t, BmpLRow*, uint8_t*, int) { return refuse(), 0; }
int ft_insert(int, uint32_t, const uint8_t*, int, int64_t) { return refuse(), 0; }
int ft_delete(int, uint32_t, FtLRow*) { return refuse(), 0; }
int rt_op(int, uint32_t, RtLRow*) { return refuse(), 0; }
Btlet* bt_info(int, uint32_t, int) { return refuse(), nullptr; }
Bmplet* bmp_info(int, uint32_t, int) { return refuse(), nullptr; }
Ftlet* ft_info(int, uint32_t) { return refuse(), nullptr; }
Rtlet* rt_info(int, uint32_t) { return refuse(), nullptr; }
void bounds(int, uint32_t, OMVar*, int) { refuse(); }
int check(int, uint32_t, uint8_t*, int) { return refuse(), 0; }
LetStream* stream_open(int, int, uint32_t, int, bool) { return refuse(), nullptr; }
void stream_put(LetStream*, const void*, int) { refuse(); }
void stream_end(LetStream*) { refuse(); }
// Must stay silent: it is called while another error is being handled, and a raise here would
// replace that error.
void stream_abort(LetStream*) {}
void sample_levels(int, int, int, const int*, const uint8_t*, int, bool, const uint32_t*, int,
                   std::vector<std::vector<std::string>>&) {
    refuse();
}

void sample_rows(int, Table*, int, const int*, int, const uint32_t*, int, std::vector<std::vector<std::string>>&) {
    refuse();
}

void sys_split(int, int, const int32_t*, const uint8_t*, int) { refuse(); }
void* holder_split(int, int, uint32_t, GStore&, GStore&, int, uint8_t*) { return refuse(), nullptr; }
// A process without the transport has no backup master: nothing is registered.
uint32_t reg_split(int, int, int, int, int, uint32_t, const void*, const GStore&, const GStore&) { return 0; }
void sys_append(int, int, int, int, int, int, uint32_t, const void*) { refuse(); }
int row_op_noting(int, uint32_t, BtLRow*, uint8_t*, int, int*) { return refuse(), 0; }
int sys_free(int, int, const int32_t*, const uint8_t*) { return refuse(), 0; }
int holder_seal(int, uint32_t, uint32_t, int, bool) { return refuse(), LET_SEAL_LIVE; }
int sys_merge(int, const int32_t*) { return refuse(), 0; }
int holder_merge(int, const GStore&, const GStore&, const GStore&, int) { return refuse(), 0; }
bool holder_keep(int, const uint32_t*, const uint32_t*, int, int) { return refuse(), false; }
bool seal_stands(int, uint32_t, uint32_t) { return refuse(), true; }
int holder_give_into(int, uint32_t, uint32_t, const GStore&, const uint8_t*, int) { return refuse(), LET_SEAL_LIVE; }

}  // namespace

// Filled by position, so the order must follow the fields of IdxletCluOps. Neighbours with equal
// signatures, such as insert and delete, can be swapped without a compile error, and an entry left
// off the end becomes a null pointer. The second rt_op is rtlet_delete, which stands after
// sys_append in the struct.
const IdxletCluOps idxlet_clu_ops_default = {
    row_op,     row_op,       bmp_op,        bmp_op,      ft_insert, ft_delete,    rt_op,     bt_info,
    bmp_info,   ft_info,      rt_info,       bounds,      bounds,    check,        stream_open, stream_put,
    stream_end, stream_abort, sample_levels, sample_rows, sys_split, holder_split, reg_split, sys_append,
    rt_op,      row_op_noting, sys_free,     holder_seal, sys_merge, holder_merge, holder_keep, seal_stands,
    holder_give_into};
const IdxletCluOps* idxlet_clu_ops = &idxlet_clu_ops_default;

namespace {

// put is called as put(st, i) and sends row i, so both row containers share one error path.
template <class Put>
void stream_rows(int kind, int node, uint32_t sto, int key_count, const void* first, int first_len, size_t from,
                 size_t to, const Put& put) {
    // Opened outside the try: if this raises there is no stream to abort.
    LetStream* st = idxlet_clu_ops->stream_open(kind, node, sto, key_count, true);
    try {
        if (first) idxlet_clu_ops->stream_put(st, first, first_len);
        // Half open: from 3 and to 5 send rows 3 and 4. With from equal to to, only first is sent,
        // if given.
        for (size_t i = from; i < to; i++) put(st, i);
    } catch (...) {
        idxlet_clu_ops->stream_abort(st);
        throw;
    }
    // Kept outside the try because stream_end aborts the stream itself on failure; a second abort
    // would use a stream already given up.
    idxlet_clu_ops->stream_end(st);
}

}  // namespace

// Indexes are not checked, so to must not exceed rows.size().
void idxlet_stream_rows(int kind, int node, uint32_t sto, int key_count, const void* first, int first_len,
                        const std::vector<std::vector<uint8_t>>& rows, size_t from, size_t to) {
    stream_rows(kind, node, sto, key_count, first, first_len, from, to,
                [&](LetStream* st, size_t i) { idxlet_clu_ops->stream_put(st, rows[i].data(), int(rows[i].size())); });
}

// Row bounds come from the ends: with ends 10 and 25, row 1 starts at byte 10 and has 15 bytes.
void idxlet_stream_rows(int kind, int node, uint32_t sto, int key_count, const void* first, int first_len,
                        const PackedRows& rows, size_t from, size_t to) {
    stream_rows(kind, node, sto, key_count, first, first_len, from, to,
                [&](LetStream* st, size_t i) { idxlet_clu_ops->stream_put(st, rows.data(i), rows.len(i)); });
}

void idxlet_announce_append(int kind, bool notice, int db, int table, int index, int slot, uint32_t gsto,
                            void* header) {
    if (!notice) return;
    // an R-tree's parts are not appended this way: its entry has no sys_append
    const LetKindOps* k = let_kind(kind);
    // Checked before a master is looked up, so an unsupported kind fails the same way on every
    // node.
    if (!k || !k->sys_append) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    int group = gsto_group(gsto, gstore_clu_ops->group_num());
    int master = gstore_clu_ops->group_master(group);
    // An id of 0 or less counts as no master. If master 3 is dead and backup 5 alive, 5 acts as
    // master; if 5 fails the same test, the next line raises.
    if (master <= 0 || !gstore_clu_ops->node_alive(master)) master = gstore_clu_ops->group_backup(group);
    if (master <= 0 || !gstore_clu_ops->node_alive(master)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    // The request is only for another node; the acting master calls its kind's own sys_append
    // directly.
    if (master != my_node_id) {
        idxlet_clu_ops->sys_append(kind, master, db, table, index, slot, gsto, header);
        return;
    }
    k->sys_append(db, table, index, slot, gsto, header);
}
