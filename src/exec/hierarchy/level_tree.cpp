// level_tree.cpp: the CONNECT BY operator. begin packs every input row once, hashes the
// child side of the key pairs, builds the levels breadth-first (each row of a level joined
// to its children on the next) and lays the result out depth-first; next only walks it.
// Rows that join the hierarchy are copies, so a row under two parents occurs twice.
#include "exec/hierarchy/level_tree.h"

#include <string.h>

#include <new>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/hierarchy/level_tree_int.h"
#include "exec/join/hash_table.h"
#include "exec/order/row_order.h"
#include "storage/block/row.h"
#include "types/value.h"

struct LevelTree::State {
    ScanState h;     // n_rows stays 0: the rows come from begin
    HierRun run;     // the hierarchy of one begin
    int32_t cursor;  // last returned row; -1 after begin
};

// The build's working data; everything it points to lives in the run's work_mem.
struct LevelTree::Build {
    struct Level {
        XVector<SRow*> rows;  // rows of the level, grouped by parent in parent order
        int32_t head;         // first row not yet laid out by gen_result
    };
    XVector<HashRow*> all;  // every packed input row in input order
    XVector<SRow*> roots;
    HashRow** buckets = nullptr;
    uint64_t n_buckets = 0;
    Level* levels = nullptr;  // levels 0 to LTREE_MAX_LEVEL; 0 and the last stay empty
    XVector<SRow*> sibs;      // children of one parent, before they join their level
    OMVar* scratch = nullptr;
    OMVar* cells = nullptr;  // the hierarchy row being packed
    int64_t n_in = 0;        // input rows packed
};

namespace {

constexpr uint32_t TREE_CHUNK = 256 * 1024;

// The hierarchy row's leading columns lie at fixed offsets of its data: the builder gives
// column 0 eight bytes, columns 1 to 4 four and column 5 eight.
constexpr int LINK_OFF = 0, LEVEL_OFF = 8, CYCLE_OFF = 12, LEAF_OFF = 16, SIBS_OFF = 20, ROWNO_OFF = 24;

uint8_t* row_data(SRow* r) {
    // SRow (and HashRow's tail) name only a row's first bytes; hide that from the
    // compiler's object-size checks, which would otherwise flag writes into the row.
    uint8_t* b = reinterpret_cast<uint8_t*>(r);
    asm("" : "+r"(b));
    int c = (b[0] >> 6) | (b[1] << 2);
    int w = (b[0] & SROW_WIDE) ? 2 : 1;
    return b + 2 + (c + 7) / 8 + c * w;
}
void put_i4(SRow* r, int off, int32_t v) { memcpy(row_data(r) + off, &v, 4); }
int64_t row_no(SRow* r) {
    int64_t v;
    memcpy(&v, row_data(r) + ROWNO_OFF, 8);
    return v;
}
SRow* parent_of(SRow* r) {
    SRow* p;
    memcpy(&p, row_data(r) + LINK_OFF, sizeof p);
    return p;
}

int row_len(SRow* r) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(r);
    int c = (b[0] >> 6) | (b[1] << 2);
    int h = 2 + (c + 7) / 8;
    int d = (b[0] & SROW_WIDE) ? (b[h] << 8 | b[h + 1]) : b[h];
    return h + c * ((b[0] & SROW_WIDE) ? 2 : 1) + d;
}

// A copy of a hierarchy row in ctx (level, marks and link then set on the copy).
SRow* copy_row(MemCtx* ctx, SRow* r) {
    int len = row_len(r);
    SRow* c = static_cast<SRow*>(mc_alloc(ctx, size_t(len)));
    memcpy(c, r, size_t(len));
    return c;
}


}  // namespace

LevelTree::LevelTree(Scan* child_, Eval** row_exprs_, int row_expr_num_, Eval** prior_keys_, Eval** child_keys_,
                     int pair_num_, Eval* connect_by_, Eval* start_with_, Eval* where_filter_, Eval** outputs,
                     int column_count, bool nocycle_, unsigned short step, unsigned char input)
    : LevelTree(child_, row_exprs_, row_expr_num_, prior_keys_, child_keys_, pair_num_, connect_by_, start_with_,
                where_filter_, nullptr, outputs, column_count, nocycle_, step, input) {}

LevelTree::LevelTree(Scan* child_, Eval** row_exprs_, int row_expr_num_, Eval** prior_keys_, Eval** child_keys_,
                     int pair_num_, Eval* connect_by_, Eval* start_with_, Eval* where_filter_, CmpItem* siblings_order_,
                     Eval** outputs, int column_count, bool nocycle_, unsigned short step, unsigned char input)
    : Scan(TAG_LEVEL_TREE, column_count, sizeof(State), input), child(child_), row_exprs(row_exprs_),
      row_expr_num(row_expr_num_), prior_keys(prior_keys_), child_keys(child_keys_), pair_num(pair_num_),
      connect_by(connect_by_), start_with(start_with_), where_filter(where_filter_), siblings_order(siblings_order_),
      nocycle(nocycle_) {
    node_no = step;
    targets = outputs;
}

LevelTree::State* LevelTree::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

HierDef LevelTree::hier_def() const {
    return HierDef{row_exprs, row_expr_num, prior_keys, child_keys, pair_num, connect_by, start_with,
                   siblings_order, nocycle, false};
}

void LevelTree::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    child->init(ws);
}

// --- one hierarchy (level_tree_int.h)

void hier_open(HierRun* r, const HierDef* d) {
    *r = HierRun{};
    r->tree_mem = create_bin_mem(curr_mem(), TREE_CHUNK, false);
    r->work_mem = create_bin_mem(curr_mem(), TREE_CHUNK, false);
    void* at = mc_alloc0(r->work_mem, sizeof(LevelTree::Build));
    LevelTree::Build* b = new (at) LevelTree::Build;
    r->b = b;
    b->scratch = static_cast<OMVar*>(mc_alloc0(r->work_mem, sizeof(OMVar)));
    b->levels = static_cast<LevelTree::Build::Level*>(
        mc_alloc0(r->work_mem, sizeof(LevelTree::Build::Level) * (LTREE_MAX_LEVEL + 1)));
    b->cells = static_cast<OMVar*>(mc_alloc0(r->work_mem, sizeof(OMVar) * size_t(LTREE_HEAD_COLS + d->row_expr_num)));
}

// Packs the current input row (link, LEVEL 0, not a cycle, a leaf, siblings 0, its number,
// the row expressions), hashes its child keys and notes a root.
void hier_add(HierRun* r, const HierDef* d, char* ws) {
    LevelTree::Build* b = r->b;
    Thd* t = _curr_thd;
    int n = LTREE_HEAD_COLS + d->row_expr_num;
    OMVar* cells = b->cells;
    var_set_i8(&cells[LTREE_LINK_COL], 0);
    op_set_i4(&cells[LTREE_LEVEL_COL], 0);
    op_set_i4(&cells[LTREE_CYCLE_COL], 0);
    op_set_i4(&cells[LTREE_LEAF_COL], 1);
    op_set_i4(&cells[LTREE_SIBS_COL], 0);
    var_set_i8(&cells[LTREE_ROWNO_COL], ++b->n_in);
    for (int i = 0; i < d->row_expr_num; i++) {
        OMVar* c = &cells[LTREE_HEAD_COLS + i];
        var_clear(c);
        compute_expr(d->row_exprs[i], c, ws);
    }
    int H, D;
    srow_size_of(cells, n, 0, &H, &D);
    if (H + D > ROW_LIMIT) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
    HashRow* hr = static_cast<HashRow*>(mc_alloc(r->work_mem, size_t(HASH_ROW_HEAD + H + D)));
    hr->next = nullptr;
    build_srow(cells, n, hr->srow(), H, D);
    // The link column is NULL to every reader of values; its 8 bytes stay for the link.
    reinterpret_cast<uint8_t*>(hr->srow())[2] |= 1;
    t->row_slot2 = hr->srow();
    hr->hash = d->pair_num ? hash_key(d->child_keys, d->pair_num, ws, b->scratch) : 0;
    bool root = !d->start_with || op_cond_true(d->start_with, ws);
    CurrMemScope in_work(r->work_mem);
    b->all.append(hr);
    if (root) b->roots.append(hr->srow());
}

namespace {

// Builds level after level from the one before: for each row P of the previous level, the
// rows of P's bucket with the same hash for which CONNECT BY is TRUE become P's children
// (copies linked to P), sorted when ORDER SIBLINGS BY is given. Stops at an empty level.
void search_levels(HierRun* r, const HierDef* d, char* ws, int level) {
    LevelTree::Build* b = r->b;
    Thd* t = _curr_thd;
    for (;; level++) {
        // H2: no row joins level LTREE_MAX_LEVEL, so the walk ends there at the latest and
        // never reads past the level array
        SV_ASSERT(level >= 2 && level <= LTREE_MAX_LEVEL);
        XVector<SRow*>& prev = b->levels[level - 1].rows;
        for (int pi = 0; pi < prev.size(); pi++) {
            op_build_check_kill();
            SRow* p = prev[pi];
            t->row_slot1 = p;
            uint32_t h = d->pair_num ? hash_key(d->prior_keys, d->pair_num, ws, b->scratch) : 0;
            b->sibs.count = 0;
            for (HashRow* k = b->buckets[h % b->n_buckets]; k; k = k->next) {
                if (k->hash != h) continue;
                SRow* kr = k->srow();
                t->row_slot2 = kr;
                // LEVEL is the candidate's level while the condition runs, so LEVEL can end the walk.
                put_i4(kr, LEVEL_OFF, level);
                if (!op_cond_true(d->connect_by, ws)) continue;
                bool cycle = false;
                for (SRow* a = p; a; a = parent_of(a))
                    if (row_no(a) == row_no(kr)) {
                        cycle = true;
                        break;
                    }
                if (cycle) {
                    if (!d->nocycle) om_raise2(ERR_LVL_ERROR, ERR_HIERARCHY_CYCLE);
                    put_i4(p, CYCLE_OFF, 1);
                    continue;
                }
                if (level >= LTREE_MAX_LEVEL) om_raise2(ERR_LVL_ERROR, ERR_HIERARCHY_TOO_DEEP);
                put_i4(p, LEAF_OFF, 0);
                SRow* c = copy_row(r->tree_mem, kr);
                memcpy(row_data(c) + LINK_OFF, &p, sizeof p);
                CurrMemScope in_work(r->work_mem);
                b->sibs.append(c);
            }
            if (d->siblings_order && b->sibs.size() >= 2) {
                int phase = 2;
                SRow_QSort(b->sibs, 0, b->sibs.size() - 1, phase, d->siblings_order);
            }
            CurrMemScope in_work(r->work_mem);
            for (int i = 0; i < b->sibs.size(); i++) b->levels[level].rows.append(b->sibs[i]);
        }
        t->row_slot1 = t->row_slot2 = nullptr;
        if (b->levels[level].rows.size() == 0) return;
    }
}

// Lays the levels out depth-first: each root, then its subtree, siblings in level order.
// The recursion of the definition is kept as an explicit stack of (parent, level).
void lay_out(HierRun* r) {
    LevelTree::Build* b = r->b;
    struct Frame {
        SRow* parent;
        int level;
    };
    Frame* stack = static_cast<Frame*>(mc_alloc(r->work_mem, sizeof(Frame) * (LTREE_MAX_LEVEL + 1)));
    int top = 0;
    stack[0] = {nullptr, 1};
    CurrMemScope in_tree(r->tree_mem);
    while (top >= 0) {
        Frame f = stack[top];
        LevelTree::Build::Level* l = f.level < LTREE_MAX_LEVEL ? &b->levels[f.level] : nullptr;
        if (l && l->head < l->rows.size() && parent_of(l->rows[l->head]) == f.parent) {
            SRow* row = l->rows[l->head++];
            r->results.append(row);
            // H2: one frame a level below the bound, so the stack of LTREE_MAX_LEVEL + 1
            // frames holds the deepest path
            SV_ASSERT(top < LTREE_MAX_LEVEL);
            stack[++top] = {row, f.level + 1};
        } else {
            top--;
        }
    }
}

// The build's values own nothing outside work_mem but the cells' buffers.
void drop_work(HierRun* r, const HierDef* d) {
    if (r->b && r->b->cells)
        for (int i = 0; i < LTREE_HEAD_COLS + d->row_expr_num; i++) var_clear(&r->b->cells[i]);
    if (r->work_mem) destroy_mem_ctx(r->work_mem);
    r->work_mem = nullptr;
    r->b = nullptr;
}

}  // namespace

void hier_build(HierRun* r, const HierDef* d, char* ws) {
    LevelTree::Build* b = r->b;
    int64_t n = b->all.size();
    if (n) {
        b->n_buckets = uint64_t(n < 10 ? 10 : (n > 100000 ? 100000 : n));
        b->buckets = static_cast<HashRow**>(mc_alloc0(r->work_mem, sizeof(HashRow*) * b->n_buckets));
        // Each row at its chain's head: from the last row to the first the chains list the
        // rows in input order; from the first to the last, newest first.
        for (int64_t k = 0; k < n; k++) {
            HashRow* row = b->all[int(d->newest_first ? k : n - 1 - k)];
            HashRow** head = &b->buckets[row->hash % b->n_buckets];
            row->next = *head;
            *head = row;
        }
        if (d->siblings_order && b->roots.size() >= 2) {
            int phase = 2;
            SRow_QSort(b->roots, 0, b->roots.size() - 1, phase, d->siblings_order);
        }
        for (int i = 0; i < b->roots.size(); i++) {
            SRow* c = copy_row(r->tree_mem, b->roots[i]);
            put_i4(c, LEVEL_OFF, 1);
            CurrMemScope in_work(r->work_mem);
            b->levels[1].rows.append(c);
        }
        if (b->roots.size()) search_levels(r, d, ws, 2);
        lay_out(r);
    }
    drop_work(r, d);
}

void hier_number_sibling_groups(HierRun* r) {
    int32_t k = 0, prev = 0;
    for (int i = 0; i < r->results.size(); i++) {
        SRow* row = r->results[i];
        int32_t level;
        memcpy(&level, row_data(row) + LEVEL_OFF, 4);
        if (level != prev) k++;
        put_i4(row, SIBS_OFF, k);
        prev = level;
    }
}

SRow* hier_parent(SRow* row) { return parent_of(row); }

void hier_close(HierRun* r, const HierDef* d) {
    drop_work(r, d);
    // The result pages and every row live in tree_mem: dropping it frees them at once.
    r->results = XVector<SRow*>();
    if (r->tree_mem) destroy_mem_ctx(r->tree_mem);
    r->tree_mem = nullptr;
}

// --- the operator

int LevelTree::begin(char* ws) {
    State* s = st(ws);
    stop(ws);
    s->cursor = -1;
    HierDef d = hier_def();
    try {
        hier_open(&s->run, &d);
        if (child->begin(ws)) {
            while (child->next(ws)) {
                op_build_check_kill();
                hier_add(&s->run, &d, ws);
            }
        }
        child->stop(ws);
        hier_build(&s->run, &d, ws);
    } catch (...) {
        stop(ws);
        throw;
    }
    return 1;
}

int LevelTree::next(char* ws) {
    State* s = st(ws);
    op_check_kill(this, ws);
    Thd* t = _curr_thd;
    XVector<SRow*>& results = s->run.results;
    while (results.size() && s->cursor + 1 < results.size()) {
        SRow* r = results[++s->cursor];
        t->row_slot2 = r;
        t->row_slot1 = parent_of(r);
        if (op_cond_true(where_filter, ws)) return op_row(this, ws);
    }
    return op_end(this, ws);
}

void LevelTree::stop(char* ws) {
    State* s = st(ws);
    HierDef d = hier_def();
    hier_close(&s->run, &d);
    s->cursor = -1;
}

void LevelTree::clean(char* ws) {
    child->clean(ws);
    stop(ws);
    scan_free_row(this, ws);
}

int LevelTree::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num, Eval** dkeys, XList* started, XList* placed) {
    // The ejector's creation call has no place for the sibling order: refused rather than
    // returning the siblings in another order.
    if (siblings_order) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // The hierarchy is built in one place, the first element.
    PE first = pe_first(npe, pes);
    uint16_t step = node_no;
    int p = child->run(ws, query, npe, pes, step, pe_pack(first), DIST_SINGLE, 0, nullptr, started, nullptr);
    dist_calls->rfc_cre_ltree_ej(ws, first, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                 pe_unpack(cons_pe), key_num, dkeys, col_num, targets, nullptr, row_exprs, row_expr_num,
                                 prior_keys, child_keys, pair_num, connect_by, start_with, where_filter, nocycle, p);
    eje_append(placed, first, step);
    return 1;
}

void SRow_QSort(XVector<SRow*>& rows, int low, int high, int& phase, CmpItem* items) {
    rows_qsort(rows, low, high, phase, [items](const SRow* a, const SRow* b) { return row_items_cmp(a, b, items); });
}
