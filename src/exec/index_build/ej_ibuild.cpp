// ej_ibuild.cpp: the index build ejectors. The sources sort locally, so the merger only
// merges: it keeps its sources ordered by current row, and after source 0 advanced one
// comparison with the next source settles the common case; otherwise the old front is
// inserted by binary search. Leaf rows leave through one stream per part, and a part is
// closed at 3/5 of a storage chunk.
#include "exec/index_build/ej_ibuild.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/log.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "storage/store/store.h"
#include "storage/table/table_row.h"
#include "types/charset.h"

static void create_local_isrc(uint64_t query_id, int lpu, PE merger, int aim_pipe, int key_count, Eval** keys,
                              TypeID* key_types, int store_count, const uint32_t* stores);

namespace {

constexpr int HEAP_IMAGE_HEAD = HEAP_ROW_HEAD;  // bytes before the packed row of a heap image
constexpr int SENTINEL_LEN = 12;                // {-1, 12, 0}: the first row of a partition's first part

// Key column i of two rows as the index's leaves order it: the column type's comparator
// (a NULL passed as no bytes, which it sorts after every value), reversed for a
// descending column.
int cmp_col(const Index* idx, int i, const uint8_t* a, int al, const uint8_t* b, int bl) {
    int id = idx->key_types[i] & 0x7F;
    TType* t = id > 0 && id < SYS_DTYPE_SLOTS ? sys_dtypes[id] : nullptr;
    if (!t || !t->cmp) {
        char name[16];
        snprintf(name, sizeof name, "%d", id);
        om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, name);
    }
    int c = t->cmp(a, al, b, bl);
    return (idx->key_types[i] & 0x80) ? -c : c;
}

// Bytes of a store's major-copy pick: the first copy of slots 0 to 2 in state 1.
bool major_copy(const GStore& g, uint16_t& node, uint32_t& sto) {
    for (int i = 0; i < 3; i++)
        if (((g.copies >> (2 * i)) & 3) == 1) {
            node = g.NODE_ID[i];
            sto = g.STORE_NO[i];
            return node != 0;
        }
    return false;
}

// The single-node form: sources are made here. The cluster installs the form that asks
// another node over a pipe (cluster/ejectors/scan_ej_calls.h).
void create_isrc_default(uint16_t node, uint64_t q, int lpu, PE merger, int aim_pipe, int key_count, Eval** keys,
                         TypeID* key_types, int store_count, const uint32_t* stores) {
    if (node != 0 && node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    create_local_isrc(q, lpu, merger, aim_pipe, key_count, keys, key_types, store_count, stores);
}

// Prepared files are handed out by the cluster's registry: nothing to redeem without it.
void create_isrc_spill_default(uint16_t, uint64_t, int, PE, int, uint64_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// A master on this node registers here; another master gets the append request of the
// index-part calls (the cluster's, or ERR_NO_SUPPORT from storage's default without a transport).
void append_btlet_default(uint16_t node, int db, int tab, int idx, int part, uint32_t gsto, Btlet* let) {
    if (node == my_node_id) sys_append_btlet(db, tab, idx, part, gsto, let);
    else idxlet_clu_ops->sys_append(LET_BTREE, node, db, tab, idx, part, gsto, let);
}

bool first_gstore_default(uint32_t head, GStore& out) { return reget_gstore(head, out); }
void append_gstore_default(uint32_t head, uint32_t tail, GStore& out) { append_gstore(head, tail, &out); }

}  // namespace

const IbuildOps ibuild_ops_default = {create_isrc_default, append_btlet_default, first_gstore_default,
                                      append_gstore_default, create_isrc_spill_default};
const IbuildOps* ibuild_ops = &ibuild_ops_default;

// ---------------------------------------------------------------- sources
BtISrcEj::BtISrcEj(uint64_t q, int lpu_, PE merger, int aim_pipe_, int key_count, Eval** keys_, TypeID* key_types_,
                   int store_count_, uint32_t* stores_)
    : DataEj(EJ_TAG_BT_ISRC, q, EJ_BT_ISRC_STEP, EJ_BT_BLD_STEP, uint8_t(lpu_), uint16_t(aim_pipe_), DIST_SINGLE, 0, 0,
             nullptr, pe_pack(merger), 0, nullptr, key_count + 1, keys_, nullptr),
      key_types(key_types_),
      store_count(store_count_),
      stores(stores_) {}

BtISrcEj::BtISrcEj(uint64_t q, int lpu_, PE merger, int aim_pipe_, VFile* rows)
    : DataEj(EJ_TAG_BT_ISRC, q, EJ_BT_ISRC_STEP, EJ_BT_BLD_STEP, uint8_t(lpu_), uint16_t(aim_pipe_), DIST_SINGLE, 0, 0,
             nullptr, pe_pack(merger), 0, nullptr, 0, nullptr, nullptr),
      spill(rows) {}

void BtISrcEj::execute(char* ws) {
    if (spill) {
        send_spill();
        end_eject();
        return;
    }
    send_table(ws);
    end_eject();
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", step, lpu, aim_step, eje_mode, 0);
}

void BtISrcEj::send_spill() {
    vf_seek(spill, 0, SEEK_SET);
    OMVar cell{};
    try {
        while (vf_read_row1(spill, &cell) && var_len(&cell) > 0) {
            eject_data(0, var_data(&cell), int(var_len(&cell)));
            var_clear(&cell);
        }
    } catch (OMEx&) {
        var_clear(&cell);
        throw;
    }
    var_clear(&cell);
    delete_vfile(spill);
    spill = nullptr;
}

void BtISrcEj::send_table(char* ws) {
    const int key_count = target_num - 1;
    Sort* sort = create_sort(curr_mem(), SORT_KIND_SROW, false);
    Thd* t = _curr_thd;
    SRow* saved_row = t->cur_srow;
    uint64_t saved_ver = t->cur_row_ver, saved_pos = t->cur_rowid[0];
    struct Restore {
        Thd* t;
        SRow* row;
        uint64_t ver, pos;
        Sort* sort;
        ~Restore() {
            t->cur_srow = row;
            t->cur_row_ver = ver;
            t->cur_rowid[0] = pos;
            delete_sort(sort);
        }
    } restore{t, saved_row, saved_ver, saved_pos, sort};
    if (key_count > 0) {
        auto* items = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * size_t(key_count)));
        for (int i = 0; i < key_count; i++) {
            TType* ty = get_sys_type(key_types ? key_types[i] : TypeID(0));
            items[i].col = i;
            items[i].dir = 1;
            items[i].cmp = ty ? ty->cmp : nullptr;
            items[i].next = i + 1 < key_count ? &items[i + 1] : nullptr;
        }
        sort->keys = items;
    }
    for (int s = 0; s < store_count; s++) {
        Store* st = get_store(stores[s]);
        if (!st) continue;  // the tablet's store is not held here: nothing of it to read
        const uint32_t gsto = st->GSTO_NO ? st->GSTO_NO : stores[s];
        int blk = 0, slot = -1;
        OMVar img{};
        // the visible version of every live row, as the heap scan reads it
        while (next_visible_heap_row(st, blk, slot, &img)) {
            auto* b = static_cast<const uint8_t*>(var_data(&img));
            int len = int(var_len(&img));
            if (len > HEAP_IMAGE_HEAD) {
                uint64_t writer = 0;
                for (int i = 8; i < 14; i++) writer = writer << 8 | b[i];
                // row positions name the global store, as every other reader of the index resolves them
                t->cur_rowid[0] = uint64_t(gsto) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot);
                t->cur_row_ver = writer;
                t->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(b + HEAP_IMAGE_HEAD));
                for (int i = 0; i < target_num; i++) {
                    var_clear(&target_cells[i]);
                    compute_expr(targets[i], &target_cells[i], ws);
                }
                sort_add_srow(sort, target_cells, target_num);
            }
            var_clear(&img);
        }
    }
    do_sort(sort);
    sort_begin(sort);
    while (const void* p = sort_next_row(sort)) {
        auto* row = static_cast<const SRow*>(p);
        eject_data(0, row, vf_srow_len(row));
    }
}

// A table-form source of the merger on this node, registered and started as a task.
static void create_local_isrc(uint64_t q, int lpu, PE merger, int aim_pipe, int key_count, Eval** keys,
                              TypeID* key_types, int store_count, const uint32_t* stores) {
    auto* sto = static_cast<uint32_t*>(ej_alloc(sizeof(uint32_t) * size_t(store_count > 0 ? store_count : 1)));
    if (store_count > 0) memcpy(sto, stores, sizeof(uint32_t) * size_t(store_count));
    auto* e = ej_new<BtISrcEj>(q, lpu, merger, aim_pipe, key_count, keys, key_types, store_count, sto);
    e->charset_id = _curr_thd && _curr_thd->client_charset ? int16_t(_curr_thd->client_charset->position) : 0;
    reg_ejector(e);
    on_fire_ejector(q, EJ_BT_ISRC_STEP, uint8_t(lpu));
}

// ---------------------------------------------------------------- merger
BtBldEj::BtBldEj(uint64_t q, int step_, int lpu_, Index* idx, int part_, int source_count)
    : DataEj(0, q, uint16_t(step_), EJ_BT_BLD_AIM_STEP, uint8_t(lpu_), 0, DIST_SINGLE, 0, 0, nullptr, 0, 0, nullptr,
             0, nullptr, nullptr),
      part(part_),
      index(idx) {
    make_in_pipes(source_count, 1);
    in_num = 0;  // raised by add_source, one per source made
}

int BtBldEj::add_source(uint16_t node) {
    IdxSrc s{};
    s.pipe = ++in_num;
    s.node = node;
    srcs.append(s);
    return s.pipe;
}

bool BtBldEj::depends_on_node(uint16_t node) {
    for (int i = 0; i < srcs.size(); i++)
        if (srcs[i].node == node) return true;
    return false;
}

int BtBldEj::cmp_srcs(const IdxSrc& a, const IdxSrc& b) const {
    if (!a.row || !b.row) return (a.row ? 0 : 1) - (b.row ? 0 : 1);
    for (int i = 0; i < index->key_num; i++) {
        const uint8_t *pa = nullptr, *pb = nullptr;
        int la = 0, lb = 0;
        int na = srow_get_col(a.row, a.len, i, &pa, &la);
        int nb = srow_get_col(b.row, b.len, i, &pb, &lb);
        if (na < 0 || nb < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        int c = cmp_col(index, i, na ? pa : nullptr, na ? la : 0, nb ? pb : nullptr, nb ? lb : 0);
        if (c) return c;
    }
    return 0;
}

void BtBldEj::advance(IdxSrc& s) {
    s.row = get_srow(s.pipe);
    s.len = s.row ? row_len : 0;
}

// Sorts sources[lo .. hi] by current row; the pivot is the entry at lo + k(hi - lo)/4,
// k taking pivot_step (start with 2) and cycling 3, 1, 2 on later partitions.
static void quick_sort_srcs(XVector<IdxSrc>& v, int lo, int hi, int& pivot_step, const BtBldEj* by) {
    while (lo < hi) {
        IdxSrc pivot = v[lo + pivot_step * (hi - lo) / 4];
        pivot_step = pivot_step == 2 ? 3 : pivot_step == 3 ? 1 : 2;
        int i = lo, j = hi;
        while (i <= j) {
            while (by->cmp_srcs(v[i], pivot) < 0) i++;
            while (by->cmp_srcs(v[j], pivot) > 0) j--;
            if (i <= j) {
                IdxSrc x = v[i];
                v[i] = v[j];
                v[j] = x;
                i++, j--;
            }
        }
        // the smaller side recursively, the larger in the loop: the depth stays logarithmic
        if (j - lo < hi - i) {
            quick_sort_srcs(v, lo, j, pivot_step, by);
            lo = i;
        } else {
            quick_sort_srcs(v, i, hi, pivot_step, by);
            hi = j;
        }
    }
}

void BtBldEj::sort_idx_srcs() {
    int n = srcs.size();
    if (n < 2 || !srcs[1].row) return;
    if (srcs[0].row && cmp_srcs(srcs[0], srcs[1]) <= 0) return;
    IdxSrc old = srcs[0];
    // old goes after every entry that is not greater (equal rows keep their earlier order)
    int place;
    if (n == 2) {
        place = 1;
    } else if (n == 3) {
        place = cmp_srcs(old, srcs[2]) < 0 ? 1 : 2;
    } else {
        int lo = 2, hi = n;  // first position whose entry is greater than old
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (cmp_srcs(srcs[mid], old) > 0) hi = mid;
            else lo = mid + 1;
        }
        place = lo - 1;
    }
    for (int i = 0; i < place; i++) srcs[i] = srcs[i + 1];
    srcs[place] = old;
}

BtLRow* BtBldEj::leaf_row(const IdxSrc& s) {
    const int k = index->key_num;
    const uint8_t* pos = nullptr;
    int pos_len = 0;
    if (srow_get_col(s.row, s.len, k, &pos, &pos_len) != 1 || pos_len != 8) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    const void* cols[256];
    int lens[256];
    if (k > 256) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    int total = BTL_HEAD + 2 * k;
    for (int i = 0; i < k; i++) {
        const uint8_t* d = nullptr;
        int n = 0;
        int got = srow_get_col(s.row, s.len, i, &d, &n);
        if (got < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        cols[i] = got ? d : nullptr;
        lens[i] = got ? n : 0;
        total += lens[i];
    }
    if (total > g_index_row_length) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, int(g_index_row_length));
    return make_btlrow(int64_t(get_u64le(pos)), cols, lens, k);
}

void BtBldEj::build_index() {
    try {
        merge();
    } catch (OMEx&) {
        give_up();  // on the building thread, which owns the open part's header
        throw;
    }
}

bool BtBldEj::same_key(const uint8_t* prev, int prev_len, const IdxSrc& s) const {
    for (int i = 0; i < index->key_num; i++) {
        const uint8_t *pa = nullptr, *pb = nullptr;
        int la = 0, lb = 0;
        const int na = srow_get_col(reinterpret_cast<const SRow*>(prev), prev_len, i, &pa, &la);
        const int nb = srow_get_col(s.row, s.len, i, &pb, &lb);
        // a key holding a NULL equals no other
        if (na != 1 || nb != 1) return false;
        if (cmp_col(index, i, pa, la, pb, lb) != 0) return false;
    }
    return true;
}

void BtBldEj::merge() {
    // A unique index must not take two rows of one key: the merged order puts them side by
    // side, so each indexed row is compared with the one before it.
    const bool unique = index->IS_UNIQUE || index->IS_PRIMARY;
    std::vector<uint8_t> prev;
    for (int i = 0; i < srcs.size(); i++) advance(srcs[i]);
    if (srcs.size() > 1) {
        int step2 = 2;
        quick_sort_srcs(srcs, 0, srcs.size() - 1, step2, this);
    }
    while (srcs.size() > 0 && srcs[0].row) {
        // stands for a build that fails part way (tests; a crash test kills here)
        if (SV_FAULT_POINT("exec.index_build.row")) om_raise2(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
        IdxSrc& s = srcs[0];
        const uint8_t* d = nullptr;
        int n = 0;
        int first = srow_get_col(s.row, s.len, 0, &d, &n);
        if (first < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        if (first == 1) {  // a NULL first key column is not indexed
            if (unique) {
                if (!prev.empty() && same_key(prev.data(), int(prev.size()), s))
                    om_raise2(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
                prev.assign(reinterpret_cast<const uint8_t*>(s.row), reinterpret_cast<const uint8_t*>(s.row) + s.len);
            }
            BtLRow* row = leaf_row(s);
            try {
                insert_irow(row);
            } catch (OMEx&) {
                mc_free(row);
                throw;
            }
            mc_free(row);
        }
        advance(s);
        if (srcs.size() > 1) sort_idx_srcs();
    }
    if (stream) flush();
}

void BtBldEj::give_up() {
    if (stream) idxlet_clu_ops->stream_abort(stream);
    stream = nullptr;
    if (let) mc_free(let);
    let = nullptr;
}

void BtBldEj::insert_irow(BtLRow* row) {
    if (stream && sent_bytes >= int64_t(g_chunk_size) * 3 / 5) {
        flush();
        memset(&gsto, 0, sizeof gsto);
    }
    const int rlen = abs(int(int16_t(get_u16le(row->bytes + 8))));
    if (!stream) {
        uint32_t head = index->slots[part].head;
        if (sent_rows > 0) {
            ibuild_ops->append_gstore(head, last_gsto, gsto);
        } else if (!ibuild_ops->first_gstore(head, gsto)) {
            om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        }
        uint16_t node = 0;
        uint32_t sto = 0;
        if (!major_copy(gsto, node, sto)) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
        last_gsto = gsto.GSTO_NO;
        // logged on the holder: a part is registered as built once its stream ends, so
        // a holder crash before its next checkpoint must not lose the blocks under it
        stream = idxlet_clu_ops->stream_open(LET_STREAM_BT, node, sto, index->key_num, true);
        sent_bytes = 0;
        if (sent_rows > 0) {
            let = make_btlet(row, gsto.GSTO_NO, index->key_num);
        } else {
            uint8_t sentinel[SENTINEL_LEN] = {};
            put_u64le(sentinel, ~uint64_t(0));
            put_u16le(sentinel + 8, SENTINEL_LEN);
            let = make_btlet(reinterpret_cast<BtLRow*>(sentinel), gsto.GSTO_NO, index->key_num);
            idxlet_clu_ops->stream_put(stream, sentinel, SENTINEL_LEN);
            sent_bytes += SENTINEL_LEN + 4;
        }
    }
    idxlet_clu_ops->stream_put(stream, row, rlen);
    sent_bytes += rlen + 4;
    sent_rows++;
}

void BtBldEj::flush() {
    if (!stream) return;
    LetStream* st = stream;
    stream = nullptr;  // stream_end frees it, also when it fails
    idxlet_clu_ops->stream_end(st);
    sent_bytes = 0;
    Btlet* done = let;
    let = nullptr;
    struct Free {
        Btlet* b;
        ~Free() {
            if (b) mc_free(b);
        }
    } free_let{done};
    if (index->append_lets) {
        int groups = gstore_clu_ops->group_num();
        int group = groups > 0 ? int((gsto.GSTO_NO - 1) % uint32_t(groups)) : 0;
        int master = gstore_clu_ops->group_master(group);
        if (!gstore_clu_ops->node_alive(master)) master = gstore_clu_ops->group_backup(group);
        ibuild_ops->append_btlet(uint16_t(master), index->db_id, index->table_id, index->index_id, part,
                                 gsto.GSTO_NO, done);
    }
    memset(&gsto, 0, sizeof gsto);
}

void BtBldEj::execute(char*) {
    build_index();
    end_eject();
}

void BtBldEj::clear(char* ws) {
    give_up();
    DataEj::clear(ws);
}

// ---------------------------------------------------------------- the build of one partition
namespace {

// The merger of one partition run here over n sources, source i made by make(i, node,
// query, merger, in-pipe) once its in-pipe from node is added.
template <class SrcNode, class Make>
uint64_t run_bt_build(Index* idx, int part, int n, int lpu, SrcNode src_node, Make make) {
    const uint64_t q = ej_new_query_id();
    auto* m = ej_new<BtBldEj>(q, EJ_BT_BLD_STEP, lpu, idx, part, n);
    reg_ejector(m);
    m->running = 1;  // run here, never as a task
    try {
        const PE me{int16_t(my_node_id), int16_t(lpu)};
        for (int i = 0; i < n; i++) {
            const uint16_t node = src_node(i);
            make(i, node, q, me, m->add_source(node));
        }
        m->build_index();
    } catch (OMEx&) {
        unreg_ejector(m);
        // sources still running stop at their next message: the merger is gone
        m->ended_early = 1;
        m->clear(nullptr);
        ej_destroy(m);
        throw;
    }
    unreg_ejector(m);
    const uint64_t rows = m->sent_rows;
    m->clear(nullptr);
    ej_destroy(m);
    return rows;
}

}  // namespace

uint64_t build_btidx_part_ej(Index* idx, int part, int key_count, Eval** keys, TypeID* key_types,
                             const XVector<BtBuildSrc>& sources, int lpu) {
    return run_bt_build(
        idx, part, sources.size(), lpu,
        [&](int i) { return sources[i].node ? sources[i].node : uint16_t(my_node_id); },
        [&](int i, uint16_t node, uint64_t q, PE me, int pipe) {
            ibuild_ops->create_isrc(node, q, i % 256, me, pipe, key_count, keys, key_types, sources[i].store_count,
                                    sources[i].stores);
        });
}

uint64_t build_btidx_spill_ej(Index* idx, int part, int n, const PE* pes, const uint64_t* handles, int lpu) {
    return run_bt_build(
        idx, part, n, lpu, [&](int i) { return uint16_t(pes[i].node); },
        [&](int i, uint16_t node, uint64_t q, PE me, int pipe) {
            ibuild_ops->create_isrc_spill(node, q, uint8_t(pes[i].unit), me, pipe, handles[i]);
        });
}
