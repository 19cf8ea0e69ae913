// index_build.cpp: index builds from the table's rows: the kind dispatch (build_index)
// and the B-tree's row-by-row build through the index-source scan on this node. The
// table is held in X by the caller, so the rows read are the rows the index must hold.
#include "exec/index_build/index_build.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "catalog/systables/cscan.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/byte_order.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/index_build/idx_pick_seam.h"
#include "exec/index_build/ej_ibuild.h"
#include "exec/index_build/index_build_int.h"
#include "exec/scan/tab_walk.h"
#include "exec/scan/table_scans.h"
#include "nodes/eval_nodes.h"
#include "exec/expr/make_eval.h"
#include "types/composite/composite.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bitmap/bmplet.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/vocable.h"
#include "storage/gstore/gstore.h"
#include "storage/block/row.h"
#include "storage/rtree/rtidx.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_rownum.h"

namespace {

constexpr int INDEX_BTREE = 0;
// The scan's workspace is followed by this much slack, as every scan's is.
constexpr int WS_SLACK = 32;

int sub_count(const Table* t) { return t->subparti_num > 0 ? t->subparti_num : 1; }

// Tables this small on a one-node cluster are read row by row: the sort-merge costs more
// than it saves.
constexpr int64_t ROW_BY_ROW_MAX = 0xFFFFF;
// A B-tree index that is not global-partitioned is sorted and built bottom-up on a
// one-node cluster too once its table has this many rows: row-by-row insertion of
// unordered keys spent its time finding pages and splitting them, and logged every entry.
constexpr int64_t BULK_BTREE_MIN_ROWS = 8192;

// True when the B-tree index is filled row by row rather than by the sort-merge build.
// The descriptor's figure may date from the table's opening: a table filled since then
// is counted from its stores (this node's, kept counts) before it is taken for small.
bool btree_row_by_row(const Index* idx, Table* t) {
    if (t->temp_type > 0) return true;
    if (max_node_num > 1 || table_record_num(t) > ROW_BY_ROW_MAX) return false;
    if (idx->PARTI_TYPE != 0 && !idx->IS_LOCAL) return true;
    return table_record_num(t) < BULK_BTREE_MIN_ROWS && get_table_row_num(t, true, false) < BULK_BTREE_MIN_ROWS;
}

// The slots of the index: partition x sub-partition count (a local index's are its
// table's).
int index_slots(const Index* idx, const Table* t) {
    if (!idx->PARTI_TYPE) return 1;
    const int subs = idx->IS_LOCAL ? sub_count(t) : (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
    return (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * subs;
}

// The key expressions (or readers of the key columns) of the index, then the position
// reader: k + 1 of them, with the key columns' types (k + 1, the position's last).
struct KeyProjection {
    Eval** exprs;
    TypeID* types;
    KeyProjection(Index* idx, Table* t) {
        MemCtx* m = curr_mem();
        const int k = idx->key_num;
        exprs = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * size_t(k + 2)));
        types = static_cast<TypeID*>(mc_alloc0(m, sizeof(TypeID) * size_t(k + 1)));
        for (int i = 0; i < k; i++) {
            const IdxCol& c = idx->cols[i];
            exprs[i] = c.expr ? c.expr : make_field_val(m, t, c.field_no, 0, 0);
            types[i] = TypeID(idx->key_types[i] & 0x7F);
        }
        exprs[k] = make_field_val(m, t, PSEUDO_ROWPOS, 0, 0);
        types[k] = TYPE_I8;
    }
};


// Inserts the key of every row of the walk that starts at table partition first (-1:
// the whole table); with only_slot >= 0 only the rows of that (partition,
// sub-partition) slot, after which the walk stops.
// With bulk set the rows' words are gathered there instead (full-text bulk builds).
void insert_rows(Index* idx, Table* t, int first, int only_slot, FtBulkBuild* bulk = nullptr) {
    std::unique_ptr<ISrcScan> scan;
    int64_t ws_len;
    // a key expression is evaluated again over the record by the insert: it needs the row
    bool exprs = false;
    for (int i = 0; i < idx->key_num; i++) exprs = exprs || idx->cols[i].expr;
    {
        PlanBuild pb;
        scan = std::make_unique<ISrcScan>(t, idx, first, exprs);
        ws_len = pb.done();
    }
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len + WS_SLACK)));
    Record* rec = new_sys_record(t);
    // Output cells: ROWPOS, partition keys, sub-partition keys, keys (each by field).
    const int n_pk = idx->parti_key_num, n_sk = idx->subparti_key_num;
    scan->init(ws);
    struct Clean {
        ISrcScan* s;
        char* ws;
        ~Clean() { s->clean(ws); }
    } clean{scan.get(), ws};
    if (!scan->begin(ws)) return;
    const int subs = sub_count(t);
    while (scan->next(ws)) {
        if (only_slot >= 0) {
            ISrcScan::State* st = scan->st(ws);
            if (st->parti_no * subs + st->subparti_no != only_slot) {
                // the walk is partition-major: past the slot nothing more of it follows
                if (st->parti_no * subs + st->subparti_no > only_slot) break;
                continue;
            }
        }
        OMVar* row = scan->state(ws)->row;
        int c = 1;
        for (int i = 0; i < n_pk; i++) rec->cols[idx->parti_keys[i]] = row[c++];
        for (int i = 0; i < n_sk; i++) rec->cols[idx->subparti_keys[i]] = row[c++];
        for (int i = 0; i < idx->key_num; i++, c++)
            if (idx->cols[i].field_no >= 0) rec->cols[idx->cols[i].field_no] = row[c];
        if (exprs)
            for (int f = 0; f < t->field_num; f++)
                if (!t->fields[f].deleted) rec->cols[f] = row[c++];
        // stands for a store that fails under the build (tests; a crash test kills here)
        if (SV_FAULT_POINT("exec.index_build.row")) om_raise2(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
        if (bulk) bulk->add(rec, (long long)row[0].val.i8);
        else if (idx->kind == INDEX_FULLTEXT) insert_ftidx(idx, rec, (long long)row[0].val.i8);
        else if (idx->kind == INDEX_BITMAP) insert_bmpidx(idx, rec, (long long)row[0].val.i8);
        else if (idx->kind == INDEX_RTREE) insert_rtidx(idx, rec, (long long)row[0].val.i8);
        else insert_btidx(idx, rec, (long long)row[0].val.i8, true);
    }
    scan->stop(ws);
}


struct TabletList {
    XVector<Tablet> v;
    ~TabletList() { v.clear(); }
};

}  // namespace

// The tablets of the table's (partition, sub-partition) slot (-1: of every slot, slot by
// slot), in chain order, each at its major copy; true when one of them lies on another
// node.
static bool table_tablets(Table* t, int slot, XVector<Tablet>& out) {
    const int slots = (t->parti_num > 0 ? t->parti_num : 1) * tab_subparti_count(t);
    bool remote = false;
    for (int i = slot < 0 ? 0 : slot; i < (slot < 0 ? slots : slot + 1); i++)
        for (uint32_t g = tab_head_store(t, i); g; g = get_next_gstore(g, nullptr)) {
            Tablet tb{};
            uint32_t split = 0;
            get_major_info(g, tb.node_id, tb.sto_no, split);
            remote = remote || tb.node_id != uint16_t(my_node_id);
            out.append(tb);
        }
    return remote;
}

namespace {

// The index-source scan's outputs (ROWPOS, then the partition, sub-partition and key
// columns) in the order a pick sends them: the values first, the position last.
struct PickExprs {
    std::unique_ptr<ISrcScan> src;
    std::vector<Eval*> exprs;
    PickExprs(Index* idx, Table* t) {
        {
            PlanBuild pb;
            src = std::make_unique<ISrcScan>(t, idx, -1);
        }
        exprs.assign(src->targets + 1, src->targets + src->col_num);
        exprs.push_back(src->targets[0]);
    }
    int values() const { return int(exprs.size()) - 1; }
};

// The next row of a picked stream into row, unpacked into cells (n of them, the last the
// position); false at its end.
bool read_picked(PickPipe* p, std::vector<uint8_t>& row, OMVar* cells, int n) {
    uint8_t l[2];
    idx_pick_ops->read(p, l, 2);
    const int len = l[0] | l[1] << 8;
    if (len == 0) return false;
    row.resize(size_t(len));
    idx_pick_ops->read(p, row.data(), len);
    // a row that does not hold its values and an 8-byte position is not the holder's: the
    // stream is broken
    if (srow_cells(reinterpret_cast<const SRow*>(row.data()), len, cells, n) != 0 || var_is_null(&cells[n - 1]) ||
        var_len(&cells[n - 1]) != 8)
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return true;
}

// Sorts the list by node (stably) and reads the rows of each node's run, the stream
// opened by open(node, first, count): row(cells) with the values and the position of
// each row unpacked into cells (n of them).
void each_picked_row(XVector<Tablet>& tl, int n, const std::function<PickPipe*(uint16_t, int, int)>& open,
                     const std::function<void(OMVar*)>& take) {
    std::vector<Tablet> sorted;
    for (int i = 0; i < tl.size(); i++) sorted.push_back(tl[i]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Tablet& a, const Tablet& b) { return a.node_id < b.node_id; });
    for (int i = 0; i < tl.size(); i++) tl[i] = sorted[size_t(i)];
    std::vector<OMVar> cells(static_cast<size_t>(n));
    std::vector<uint8_t> row;
    for (int first = 0; first < tl.size();) {
        int end = first + 1;
        while (end < tl.size() && tl[end].node_id == tl[first].node_id) end++;
        PickPipe* p = open(tl[first].node_id, first, end - first);
        try {
            while (read_picked(p, row, cells.data(), n)) take(cells.data());
        } catch (OMEx&) {
            idx_pick_ops->abort(p);
            throw;
        }
        idx_pick_ops->finish(p);
        first = end;
    }
}

long long pos_of(const OMVar& v) {
    long long pos = 0;
    memcpy(&pos, var_data(&v), sizeof pos);
    return pos;
}

}  // namespace

void pick_index_rows(Index* idx, Table* t, XVector<Tablet>& tl, const std::function<void(Record*, long long)>& fn) {
    PickExprs e(idx, t);
    const int k = e.values();
    std::vector<TypeID> types;
    for (int i = 0; i < k; i++) types.push_back(e.exprs[size_t(i)]->type);
    Record* rec = new_sys_record(t);
    const int n_pk = idx->parti_key_num, n_sk = idx->subparti_key_num;
    auto open = [&](uint16_t node, int first, int m) {
        return idx_pick_ops->pick_idx_data(node, k, e.exprs.data(), types.data(), tl, first, m, nullptr);
    };
    each_picked_row(tl, k + 1, open, [&](OMVar* cells) {
        int c = 0;
        for (int i = 0; i < n_pk; i++) rec->cols[idx->parti_keys[i]] = cells[c++];
        for (int i = 0; i < n_sk; i++) rec->cols[idx->subparti_keys[i]] = cells[c++];
        for (int i = 0; i < idx->key_num; i++, c++)
            if (idx->cols[i].field_no >= 0) rec->cols[idx->cols[i].field_no] = cells[c];
        fn(rec, pos_of(cells[k]));
    });
}

void pick_text_words(Index* idx, Table* t, XVector<Tablet>& tl,
                     const std::function<void(const uint8_t*, int, int, long long)>& fn) {
    PickExprs e(idx, t);
    // the text column (the index's only key) and the position
    Eval* exprs[2] = {e.exprs[size_t(idx->parti_key_num + idx->subparti_key_num)], e.exprs.back()};
    const int f = idx->ft_field_no;
    const bool lob = f >= 0 && f < t->field_num && t->fields[f].is_lob;
    const char* voc = idx->vocable ? static_cast<VocableTable*>(idx->vocable)->name : nullptr;
    auto open = [&](uint16_t node, int first, int m) {
        return idx_pick_ops->pick_ftidx_data(node, 1, exprs, lob, voc, idx->word_len, tl, first, m, nullptr);
    };
    each_picked_row(tl, 2, open, [&](OMVar* cells) {
        // the word item: u16 occurrences, u16 length, the bytes
        const auto* w = static_cast<const uint8_t*>(var_data(&cells[0]));
        const int have = int(var_len(&cells[0]));
        const int len = have >= 4 ? (w[2] | w[3] << 8) : -1;
        if (var_is_null(&cells[0]) || len < 0 || 4 + len != have) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        fn(w + 4, len, w[0] | w[1] << 8, pos_of(cells[1]));
    });
}

namespace {

// A full-text index over a large table, or on a cluster (where the rows' nodes split
// their own texts), is built in bulk, one partition slot at a time; a partitioned index
// that is not local in one pass over the table, each row's entries going to its own
// index partition; otherwise row by row.
void build_fullt_index(Index* idx, Table* t) {
    bool bulk = t->temp_type == 0 && (max_node_num > 1 || table_record_num(t) > g_ftidx_bulk_rows);
    if (!bulk) {
        insert_rows(idx, t, -1, -1);
        return;
    }
    const bool global = idx->PARTI_TYPE != 0 && !idx->IS_LOCAL;
    FtBulkBuild b(idx, global);
    // a table with tablets on other nodes has each node pick and split its share
    TabletList all;
    const bool remote = table_tablets(t, -1, all.v);
    if (global) {
        // the picked words carry no partition: the rows' index partition keys and text
        // come instead, and are split here
        if (remote) pick_index_rows(idx, t, all.v, [&b](Record* rec, long long pos) { b.add(rec, pos); });
        else insert_rows(idx, t, -1, -1, &b);
        b.write_all();
        return;
    }
    auto gather = [&](int first, int only_slot) {
        if (!remote) {
            insert_rows(idx, t, first, only_slot, &b);
            return;
        }
        TabletList tl;
        table_tablets(t, only_slot, tl.v);
        pick_text_words(idx, t, tl.v,
                        [&b](const uint8_t* w, int len, int count, long long pos) { b.add_word(w, len, count, pos); });
    };
    if (idx->PARTI_TYPE == 0) {
        gather(-1, -1);
        b.write(0);
        return;
    }
    int slots = (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * sub_count(t);
    for (int k = 0; k < slots; k++) {
        gather(k / sub_count(t), k);
        b.write(k);
    }
}

// One node's picked stream in the merge of a bitmap build, with its current row (none
// once it ended).
struct SortPipe {
    PickPipe* pipe = nullptr;
    std::vector<uint8_t> row;
    bool has = false;
    bool done = false;  // finished or aborted
};

// Rows of two streams in the let order: the key columns, then the position (column k),
// each by its type's comparator; an ended stream after every row.
int cmp_pipes(const Index* idx, const SortPipe& a, const SortPipe& b) {
    if (!a.has || !b.has) return (a.has ? 0 : 1) - (b.has ? 0 : 1);
    for (int i = 0; i <= idx->key_num; i++) {
        const uint8_t *pa = nullptr, *pb = nullptr;
        int la = 0, lb = 0;
        const int na = srow_get_col(reinterpret_cast<const SRow*>(a.row.data()), int(a.row.size()), i, &pa, &la);
        const int nb = srow_get_col(reinterpret_cast<const SRow*>(b.row.data()), int(b.row.size()), i, &pb, &lb);
        const int id = i < idx->key_num ? (idx->key_types[i] & 0x7F) : int(TYPE_I8);
        TType* ty = id > 0 && id < SYS_DTYPE_SLOTS ? sys_dtypes[id] : nullptr;
        if (na < 0 || nb < 0 || !ty || !ty->cmp) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        // a NULL passes as no bytes, which the comparators sort after every value
        const int c = ty->cmp(na ? pa : nullptr, na ? la : 0, nb ? pb : nullptr, nb ? lb : 0);
        if (c) return c;
    }
    return 0;
}

// The bulk build of one index slot (slot -1: every slot of a global partitioned index,
// each row to its own) from the tablets listed: one picked stream per node, each sorted
// there by the keys and then the position (the position is sent twice: once as a sort
// column, once as the row's position; a global index's partition and sub-partition key
// columns follow it as sort columns, which never reorder rows of distinct positions),
// merged here in that order and folded into the slots' lets.
void build_bmpidx_parti(Index* idx, Table* t, int slot, XVector<Tablet>& tl) {
    if (tl.size() == 0) return;
    sort_tablet_tab(tl);
    const int k = idx->key_num;
    const bool routed = slot < 0;
    const int npk = routed ? idx->parti_key_num : 0, nsk = routed ? idx->subparti_key_num : 0;
    const int sorted = k + 1 + npk + nsk;  // sort columns; then the position
    KeyProjection proj(idx, t);
    MemCtx* m = curr_mem();
    Eval** exprs = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * size_t(sorted + 1)));
    auto* types = static_cast<TypeID*>(mc_alloc0(m, sizeof(TypeID) * size_t(sorted)));
    for (int i = 0; i <= k; i++) exprs[i] = proj.exprs[i], types[i] = proj.types[i];
    std::vector<int> route_fields;
    for (int i = 0; i < npk + nsk; i++)
        route_fields.push_back(i < npk ? idx->parti_keys[i] : idx->subparti_keys[i - npk]);
    for (size_t i = 0; i < route_fields.size(); i++) {
        const int f = route_fields[i];
        if (f < 0 || f >= t->field_num || !t->fields[f].type) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
        exprs[k + 1 + int(i)] = make_field_val(m, t, f, 0, 0);
        types[k + 1 + int(i)] = TypeID(t->fields[f].type->type_id);
    }
    exprs[sorted] = proj.exprs[k];
    Record* rec = routed ? new_sys_record(t) : nullptr;
    std::vector<SortPipe> pipes;
    struct EndPipes {
        std::vector<SortPipe>& v;
        ~EndPipes() {
            for (SortPipe& p : v)
                if (!p.done) idx_pick_ops->abort(p.pipe);
        }
    } end_pipes{pipes};
    for (int first = 0; first < tl.size();) {
        int end = first + 1;
        while (end < tl.size() && tl[end].node_id == tl[first].node_id) end++;
        SortPipe sp;
        pipes.push_back(sp);
        pipes.back().pipe =
            idx_pick_ops->pick_idx_data(tl[first].node_id, sorted, exprs, types, tl, first, end - first, nullptr);
        first = end;
    }
    const int n = sorted + 1;
    std::vector<OMVar> cells(static_cast<size_t>(n));
    auto advance = [&](SortPipe& p) {
        p.has = read_picked(p.pipe, p.row, cells.data(), n);
        if (!p.has) {
            p.done = true;
            idx_pick_ops->finish(p.pipe);
        }
    };
    for (SortPipe& p : pipes) advance(p);
    auto before = [idx](const SortPipe& a, const SortPipe& b) { return cmp_pipes(idx, a, b) < 0; };
    std::stable_sort(pipes.begin(), pipes.end(), before);
    // one writer per slot the build fills (made when its first row comes)
    std::vector<std::unique_ptr<BldBmpCtl>> ctls(size_t(routed ? index_slots(idx, t) : 1));
    std::vector<const void*> cols(size_t(k > 0 ? k : 1));
    std::vector<int> lens(size_t(k > 0 ? k : 1));
    while (!pipes.empty() && pipes[0].has) {
        SortPipe& p = pipes[0];
        const SRow* r = reinterpret_cast<const SRow*>(p.row.data());
        const int rlen = int(p.row.size());
        const uint8_t* d = nullptr;
        int dl = 0;
        bool indexed = true;
        for (int i = 0; i < k; i++) {
            const int got = srow_get_col(r, rlen, i, &d, &dl);
            if (got < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            cols[size_t(i)] = got ? d : nullptr;
            lens[size_t(i)] = got ? dl : 0;
            // a row whose first plain key column is NULL has no entry, as on insert
            if (i == 0 && !got && !idx->cols[0].expr) indexed = false;
        }
        if (srow_get_col(r, rlen, sorted, &d, &dl) != 1 || dl != 8) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        if (indexed) {
            int to = 0;
            if (routed) {
                // the row's partition from its partition key values, as an insert finds it
                if (srow_cells(r, rlen, cells.data(), n) != 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
                for (size_t i = 0; i < route_fields.size(); i++) rec->cols[route_fields[i]] = cells[size_t(k + 1) + i];
                to = idx_rec_slot(idx, rec);
                if (to < 0 || to >= int(ctls.size())) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
            }
            if (!ctls[size_t(to)]) ctls[size_t(to)] = std::make_unique<BldBmpCtl>(idx, routed ? to : slot);
            int total = BMPL_HEAD + 2 * k;
            for (int i = 0; i < k; i++) total += lens[size_t(i)];
            if (total > BMP_MAX_IROW) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, BMP_MAX_IROW);
            BmpLRow* row = make_bmplrow(int64_t(get_u64le(d)), cols.data(), lens.data(), k);
            struct Free {
                BmpLRow* r;
                ~Free() { mc_free(r); }
            } free_row{row};
            ctls[size_t(to)]->insert_irow(row);
        }
        advance(p);
        // the stream just read goes after every row not above its own: equal rows keep it first
        if (pipes.size() > 1) {
            SortPipe moved = std::move(pipes[0]);
            auto at = std::upper_bound(pipes.begin() + 1, pipes.end(), moved,
                                       [&](const SortPipe& a, const SortPipe& b) { return before(a, b); });
            const auto pos = at - pipes.begin();
            pipes.erase(pipes.begin());
            pipes.insert(pipes.begin() + (pos - 1), std::move(moved));
        }
    }
    for (size_t i = 0; i < ctls.size(); i++) {
        if (!ctls[i]) continue;  // a slot that got no row keeps its head let as it was
        ctls[i]->flush();
        const int s = routed ? int(i) : slot;
        // nobody announced the new lets: this node's let array reads the chain again
        if (!idx->rebuild && !open_bmpidx_parti(idx, s, idx->slots[s].head)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    }
}

// A bitmap index over a large table, or on a cluster, is built in bulk slot by slot; a
// temporary table, or a table of at most 0xFFFFF rows on a one-node cluster, row by row.
void build_bitmap_index(Index* idx, Table* t) {
    const bool bulk = t->temp_type == 0 && (max_node_num > 1 || table_record_num(t) > ROW_BY_ROW_MAX);
    TabletList all;
    const bool remote = table_tablets(t, -1, all.v);
    if (!bulk) {
        // tablets on other nodes (a one-node cluster holds none) are picked there
        if (remote) pick_index_rows(idx, t, all.v, [idx](Record* rec, long long pos) { insert_bmpidx(idx, rec, pos); });
        else insert_rows(idx, t, -1, -1);
        return;
    }
    if (idx->PARTI_TYPE == 0 || !idx->IS_LOCAL) {
        build_bmpidx_parti(idx, t, idx->PARTI_TYPE == 0 ? 0 : -1, all.v);
        return;
    }
    for (int slot = 0; slot < index_slots(idx, t); slot++) {
        TabletList tl;
        table_tablets(t, slot, tl.v);
        build_bmpidx_parti(idx, t, slot, tl.v);
    }
}

}  // namespace

void build_index(Index* idx, Table* t, bool online, int parallel, int scans) {
    if (idx->kind == INDEX_FULLTEXT) {
        build_fullt_index(idx, t);
        return;
    }
    if (idx->kind == INDEX_BITMAP) {
        build_bitmap_index(idx, t);
        return;
    }
    if (idx->kind == INDEX_RTREE) {
        // every row's extent entered one by one: the index answers searches from the start
        insert_rows(idx, t, -1, -1);
        return;
    }
    if (idx->kind != INDEX_BTREE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    build_btree_index(idx, t, online, parallel, scans);
}

void build_btree_index(Index* idx, Table* t, bool, int parallel, int scans) {
    if (parallel < 1) parallel = g_max_parallel;
    if (scans < 1) scans = g_eje_seqscan_num;
    if (btree_row_by_row(idx, t)) {
        insert_rows(idx, t, -1, -1);
        return;
    }
    if (idx->PARTI_TYPE == 0) {
        build_btidx_lparti(uint16_t(my_node_id), 0, idx, 0, scans);
        return;
    }
    int pes = PE_NUM > 256 ? 256 : PE_NUM;
    if (parallel > pes) parallel = pes;
    if (!idx->IS_LOCAL) {
        build_gparti_btidx(idx, parallel < 1 ? 1 : parallel, scans);
        return;
    }
    if (parallel > 1) {
        build_lparti_btidx(idx, parallel, scans);
        return;
    }
    const int slots = index_slots(idx, t);
    for (int p = 0; p < slots; p++) build_btidx_lparti(uint16_t(my_node_id), 0, idx, p, scans);
}

void build_btidx_lparti(uint16_t, uint8_t unit, Index* idx, int part, int scans) {
    Table* t = idx->table;
    if (scans < 1) scans = g_eje_seqscan_num;
    const bool one_slot = idx->IS_LOCAL && idx->PARTI_TYPE != 0;
    // a temporary table's rows are this session's: nobody else can read them; a small
    // table on a one-node cluster costs less row by row (a partition rebuild comes here
    // directly)
    if (btree_row_by_row(idx, t)) {
        if (one_slot) insert_rows(idx, t, part / sub_count(t), part);
        else insert_rows(idx, t, -1, -1);
        return;
    }
    TabletList tl;
    table_tablets(t, one_slot ? part : -1, tl.v);
    if (tl.v.size() == 0) return;
    sort_tablet_tab(tl.v);
    const int k = idx->key_num;
    KeyProjection proj(idx, t);
    // each node's run of t tablets is read by min(scans, t) sources, the last taking the rest
    std::vector<uint32_t> stores(size_t(tl.v.size()));
    for (int i = 0; i < tl.v.size(); i++) stores[size_t(i)] = tl.v[i].sto_no;
    XVector<BtBuildSrc> srcs;
    struct FreeSrcs {
        XVector<BtBuildSrc>& v;
        ~FreeSrcs() { v.clear(); }
    } free_srcs{srcs};
    for (int first = 0; first < tl.v.size();) {
        int end = first + 1;
        while (end < tl.v.size() && tl.v[end].node_id == tl.v[first].node_id) end++;
        const int n = end - first, per = n / (scans < n ? scans : n), kk = scans < n ? scans : n;
        for (int j = 0; j < kk; j++) {
            const int from = first + j * per, count = j == kk - 1 ? end - from : per;
            srcs.append(BtBuildSrc{tl.v[first].node_id, count, &stores[size_t(from)]});
        }
        first = end;
    }
    const uint64_t rows = build_btidx_part_ej(idx, part, k, proj.exprs, proj.types, srcs, unit);
    // without the registration flag nobody told this node's directory of the new parts:
    // it is read again from the chain
    if (!idx->append_lets && !open_btidx_parti(idx, part, idx->slots[part].head))
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    if (rows > 0) {
        printf("%s.%s(part:%d) built,index rows: %lld\r\n", t->hdr.name, idx->name, part, (long long)rows);
        fflush(stdout);
        reg_sys_trace("BUILD_LIDX", "%s.%s(part:%d) built,index rows: %ld", t->hdr.name, idx->name, part, (long)rows);
    }
}

namespace {

// A failed batch's prepared files handed back to their holders: the handles read (stream
// i's at i * m onwards), and those of the streams from `failed` + 1 on, read now; the
// failed stream is aborted. Nothing here raises: a holder that cannot be asked has died,
// and its files with it. The error slot of the batch's failure is kept.
void give_back_prepared(std::vector<PickPipe*>& streams, size_t failed, const std::vector<PE>& src_pes,
                        std::vector<uint64_t>& handles, int m) {
    ErrSlot slot{};
    Thd* t = _curr_thd;
    if (t) slot.save(t);
    std::vector<std::pair<uint16_t, uint64_t>> held;
    for (size_t i = 0; i < handles.size(); i++) held.emplace_back(uint16_t(src_pes[i / size_t(m)].node), handles[i]);
    for (size_t i = failed; i < streams.size(); i++) {
        PickPipe* p = streams[i];
        if (!p) continue;
        streams[i] = nullptr;
        if (i == failed) {
            idx_pick_ops->abort(p);
            continue;
        }
        try {
            for (int x = 0; x < m; x++) {
                uint8_t h[8];
                idx_pick_ops->read(p, h, 8);
                held.emplace_back(uint16_t(src_pes[i].node), get_u64le(h));
            }
            idx_pick_ops->finish(p);
        } catch (OMEx&) {
            idx_pick_ops->abort(p);
        }
    }
    std::vector<uint64_t> of_node;
    std::vector<bool> done(held.size(), false);
    for (size_t i = 0; i < held.size(); i++) {
        if (done[i]) continue;
        of_node.clear();
        for (size_t j = i; j < held.size(); j++)
            if (!done[j] && held[j].first == held[i].first) {
                of_node.push_back(held[j].second);
                done[j] = true;
            }
        try {
            idx_pick_ops->release_prepared(held[i].first, of_node.data(), int(of_node.size()));
        } catch (OMEx& e) {
            reg_sys_trace("BldGIdx", "prepared files on node %d not given back: error %d", held[i].first, e.number);
        }
    }
    if (t) slot.restore(t);
}

}  // namespace

void build_gparti_btidx(Index* idx, int parallel, int scans) {
    Table* t = idx->table;
    if (scans < 1) scans = g_eje_seqscan_num;
    TabletList tl;
    table_tablets(t, -1, tl.v);
    if (tl.v.size() == 0) return;
    sort_tablet_tab(tl.v);
    const int k = idx->key_num, total = index_slots(idx, t);
    // the keys and the position, then readers of the partition-key columns the keys do
    // not already give: the holder routes each row by them
    KeyProjection proj(idx, t);
    std::vector<Eval*> exprs(proj.exprs, proj.exprs + k + 1);
    std::vector<int32_t> extra;
    auto add_extra = [&](int32_t f) {
        for (int i = 0; i < k; i++)
            if (!idx->cols[i].expr && idx->cols[i].field_no == f) return;
        if (std::find(extra.begin(), extra.end(), f) != extra.end()) return;
        extra.push_back(f);
        exprs.push_back(make_field_val(curr_mem(), t, f, 0, 0));
    };
    for (int i = 0; i < idx->parti_key_num; i++) add_extra(idx->parti_keys[i]);
    if (idx->SUBPARTI_TYPE)
        for (int i = 0; i < idx->subparti_key_num; i++) add_extra(idx->subparti_keys[i]);
    int npe = 0;
    PE* pe_tab = dump_pe_tab(&npe);
    if (!pe_tab || npe == 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);  // no worker node is alive
    std::vector<PE> pes(pe_tab, pe_tab + npe);
    mc_free(pe_tab);
    int n = parallel < npe ? parallel : npe;
    // a batch's partitions each take a slot of the build's control, which has no more
    if (n > BLD_IDX_MAX_SLOTS) n = BLD_IDX_MAX_SLOTS;
    if (n < 1) n = 1;
    Builders remote(idx, pes.data(), n < total ? n : total);
    for (int base = 0; base < total;) {
        const int m = n < total - base ? n : total - base;
        // each node's run of t tablets is prepared by min(scans, t) streams, the last
        // taking the rest; stream j of a node is processing element (node, j)
        std::vector<PE> src_pes;
        std::vector<uint64_t> handles;
        // every stream prepares at once; their answers are read in opening order
        std::vector<PickPipe*> streams;
        struct AbortOpen {
            std::vector<PickPipe*>& v;
            ~AbortOpen() {
                for (PickPipe* p : v)
                    if (p) idx_pick_ops->abort(p);
            }
        } abort_open{streams};
        for (int first = 0; first < tl.v.size();) {
            int end = first + 1;
            while (end < tl.v.size() && tl.v[end].node_id == tl.v[first].node_id) end++;
            const int cnt = end - first, kk = scans < cnt ? scans : cnt, per = cnt / kk;
            for (int j = 0; j < kk; j++) {
                const int from = first + j * per, count = j == kk - 1 ? end - from : per;
                const uint16_t node = tl.v[first].node_id ? tl.v[first].node_id : uint16_t(my_node_id);
                streams.push_back(idx_pick_ops->prepare_idx_data(node, k, int(extra.size()), extra.data(), exprs.data(),
                                                                 idx, base, m, tl.v, from, count));
                src_pes.push_back(PE{int16_t(node), int16_t(j)});
            }
            first = end;
        }
        // Each handle read names a file its holder keeps until a source takes it: a
        // batch that fails gives back every one it read, and reads first what the
        // streams after a failed one still answer (the failed stream's holder gave up
        // its own files when its call failed).
        size_t reading = 0;
        try {
            for (; reading < streams.size(); reading++) {
                PickPipe*& p = streams[reading];
                for (int x = 0; x < m; x++) {
                    uint8_t h[8];
                    idx_pick_ops->read(p, h, 8);
                    handles.push_back(get_u64le(h));
                }
                PickPipe* done = p;
                p = nullptr;
                idx_pick_ops->finish(done);
            }
            build_gparti_batch(idx, base, m, pes.data(), int(src_pes.size()), src_pes.data(), handles.data());
        } catch (OMEx&) {
            give_back_prepared(streams, reading, src_pes, handles, m);
            throw;
        }
        reg_sys_trace("BldGIdx", "build global parti index suffix:%d", base + m);
        base += m;
    }
    remote.finish(total);
}

void build_btidx_gparti(uint16_t, uint8_t unit, Index* idx, int part, int n, const PE* pes, const uint64_t* handles) {
    if (n < 1) return;
    Table* t = idx->table;
    const uint64_t rows = build_btidx_spill_ej(idx, part, n, pes, handles, unit);
    if (!idx->append_lets && !open_btidx_parti(idx, part, idx->slots[part].head))
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    if (rows > 0) {
        printf("%s.%s(part:%d) built,index rows: %lld\r\n", t->hdr.name, idx->name, part, (long long)rows);
        fflush(stdout);
        reg_sys_trace("BUILD_GIDX", "%s.%s(part:%d) built,index rows: %ld", t->hdr.name, idx->name, part, (long)rows);
    }
}
