// level_tree.cpp: the CONNECT BY operator. begin packs every input row once, hashes the
// child side of the key pairs, builds the levels breadth-first (each row of a level joined
// to its children on the next) and lays the result out depth-first; next only walks it.
// Rows that join the hierarchy are copies, so a row under two parents occurs twice.
#include "exec/level_tree.h"

#include <string.h>

#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "exec/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/hash_table.h"
#include "exec/row_order.h"
#include "storage/row.h"
#include "types/value.h"

struct LevelTree::State {
    ScanState h;             // n_rows stays 0: the rows come from begin
    XVector<SRow*> results;  // hierarchy rows in output order (pages in tree_mem)
    int32_t cursor;          // last returned row; -1 after begin
    MemCtx* tree_mem;        // the rows that joined the hierarchy and the result pages
    MemCtx* work_mem;        // begin's packed input, buckets and level lists
};

// begin's working data; everything it points to lives in work_mem.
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
};

namespace {

constexpr uint32_t TREE_CHUNK = 256 * 1024;

// The hierarchy row's leading columns lie at fixed offsets of its data: the builder gives
// column 0 eight bytes, columns 1 to 4 four and column 5 eight.
constexpr int LINK_OFF = 0, LEVEL_OFF = 8, CYCLE_OFF = 12, LEAF_OFF = 16, ROWNO_OFF = 24;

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

void LevelTree::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    child->init(ws);
}

// Packs every input row (link, LEVEL 0, not a cycle, a leaf, siblings 0, its number,
// the row expressions), hashes its child keys and notes the roots.
void LevelTree::read_input(char* ws, Build* b) {
    State* s = st(ws);
    Thd* t = _curr_thd;
    int n = LTREE_HEAD_COLS + row_expr_num;
    OMVar* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(n)));
    try {
        if (child->begin(ws)) {
            int64_t no = 0;
            while (child->next(ws)) {
                op_build_check_kill();
                var_set_i8(&cells[LTREE_LINK_COL], 0);
                op_set_i4(&cells[LTREE_LEVEL_COL], 0);
                op_set_i4(&cells[LTREE_CYCLE_COL], 0);
                op_set_i4(&cells[LTREE_LEAF_COL], 1);
                op_set_i4(&cells[LTREE_SIBS_COL], 0);
                var_set_i8(&cells[LTREE_ROWNO_COL], ++no);
                for (int i = 0; i < row_expr_num; i++) {
                    OMVar* c = &cells[LTREE_HEAD_COLS + i];
                    var_clear(c);
                    compute_expr(row_exprs[i], c, ws);
                }
                int H, D;
                srow_size_of(cells, n, 0, &H, &D);
                if (H + D > ROW_LIMIT) om_raise2(ERR_LVL_ERROR, ERR_REC_LEN);
                HashRow* hr = static_cast<HashRow*>(mc_alloc(s->work_mem, size_t(HASH_ROW_HEAD + H + D)));
                hr->next = nullptr;
                build_srow(cells, n, hr->srow(), H, D);
                // The link column is NULL to every reader of values; its 8 bytes stay for the link.
                reinterpret_cast<uint8_t*>(hr->srow())[2] |= 1;
                t->row_slot2 = hr->srow();
                hr->hash = pair_num ? hash_key(child_keys, pair_num, ws, b->scratch) : 0;
                bool root = !start_with || op_cond_true(start_with, ws);
                CurrMemScope in_work(s->work_mem);
                b->all.append(hr);
                if (root) b->roots.append(hr->srow());
            }
        }
        child->stop(ws);
    } catch (...) {
        for (int i = 0; i < n; i++) var_clear(&cells[i]);
        mc_free(cells);
        throw;
    }
    for (int i = 0; i < n; i++) var_clear(&cells[i]);
    mc_free(cells);
}

// Builds level after level from the one before: for each row P of the previous level, the
// rows of P's bucket with the same hash for which CONNECT BY is TRUE become P's children
// (copies linked to P), sorted when ORDER SIBLINGS BY is given. Stops at an empty level.
void LevelTree::search_sibling(char* ws, Build* b, int level) {
    State* s = st(ws);
    Thd* t = _curr_thd;
    for (;; level++) {
        XVector<SRow*>& prev = b->levels[level - 1].rows;
        for (int pi = 0; pi < prev.size(); pi++) {
            op_build_check_kill();
            SRow* p = prev[pi];
            t->row_slot1 = p;
            uint32_t h = pair_num ? hash_key(prior_keys, pair_num, ws, b->scratch) : 0;
            b->sibs.count = 0;
            for (HashRow* k = b->buckets[h % b->n_buckets]; k; k = k->next) {
                if (k->hash != h) continue;
                SRow* kr = k->srow();
                t->row_slot2 = kr;
                // LEVEL is the candidate's level while the condition runs, so LEVEL can end the walk.
                put_i4(kr, LEVEL_OFF, level);
                if (!op_cond_true(connect_by, ws)) continue;
                bool cycle = false;
                for (SRow* a = p; a; a = parent_of(a))
                    if (row_no(a) == row_no(kr)) {
                        cycle = true;
                        break;
                    }
                if (cycle) {
                    if (!nocycle) om_raise2(ERR_LVL_ERROR, E_1152);
                    put_i4(p, CYCLE_OFF, 1);
                    continue;
                }
                if (level >= LTREE_MAX_LEVEL) om_raise2(ERR_LVL_ERROR, E_1153);
                put_i4(p, LEAF_OFF, 0);
                SRow* c = copy_row(s->tree_mem, kr);
                memcpy(row_data(c) + LINK_OFF, &p, sizeof p);
                CurrMemScope in_work(s->work_mem);
                b->sibs.append(c);
            }
            if (siblings_order && b->sibs.size() >= 2) {
                int phase = 2;
                SRow_QSort(b->sibs, 0, b->sibs.size() - 1, phase, siblings_order);
            }
            CurrMemScope in_work(s->work_mem);
            for (int i = 0; i < b->sibs.size(); i++) b->levels[level].rows.append(b->sibs[i]);
        }
        t->row_slot1 = t->row_slot2 = nullptr;
        if (b->levels[level].rows.size() == 0) return;
    }
}

// Lays the levels out depth-first: each root, then its subtree, siblings in level order.
// The recursion of the definition is kept as an explicit stack of (parent, level).
void LevelTree::gen_result(char* ws, Build* b) {
    State* s = st(ws);
    struct Frame {
        SRow* parent;
        int level;
    };
    Frame* stack = static_cast<Frame*>(mc_alloc(s->work_mem, sizeof(Frame) * (LTREE_MAX_LEVEL + 1)));
    int top = 0;
    stack[0] = {nullptr, 1};
    CurrMemScope in_tree(s->tree_mem);
    while (top >= 0) {
        Frame f = stack[top];
        Build::Level* l = f.level < LTREE_MAX_LEVEL ? &b->levels[f.level] : nullptr;
        if (l && l->head < l->rows.size() && parent_of(l->rows[l->head]) == f.parent) {
            SRow* r = l->rows[l->head++];
            s->results.append(r);
            stack[++top] = {r, f.level + 1};
        } else {
            top--;
        }
    }
}

int LevelTree::begin(char* ws) {
    State* s = st(ws);
    stop(ws);
    s->cursor = -1;
    s->tree_mem = create_bin_mem(curr_mem(), TREE_CHUNK, false);
    s->work_mem = create_bin_mem(curr_mem(), TREE_CHUNK, false);
    try {
        Build b;
        b.scratch = static_cast<OMVar*>(mc_alloc0(s->work_mem, sizeof(OMVar)));
        b.levels = static_cast<Build::Level*>(mc_alloc0(s->work_mem, sizeof(Build::Level) * (LTREE_MAX_LEVEL + 1)));
        read_input(ws, &b);
        int64_t n = b.all.size();
        if (n) {
            b.n_buckets = uint64_t(n < 10 ? 10 : (n > 100000 ? 100000 : n));
            b.buckets = static_cast<HashRow**>(mc_alloc0(s->work_mem, sizeof(HashRow*) * b.n_buckets));
            // From the last row to the first, each at its chain's head: chains in input order.
            for (int64_t i = n - 1; i >= 0; i--) {
                HashRow* r = b.all[int(i)];
                HashRow** head = &b.buckets[r->hash % b.n_buckets];
                r->next = *head;
                *head = r;
            }
            if (siblings_order && b.roots.size() >= 2) {
                int phase = 2;
                SRow_QSort(b.roots, 0, b.roots.size() - 1, phase, siblings_order);
            }
            for (int i = 0; i < b.roots.size(); i++) {
                SRow* c = copy_row(s->tree_mem, b.roots[i]);
                put_i4(c, LEVEL_OFF, 1);
                CurrMemScope in_work(s->work_mem);
                b.levels[1].rows.append(c);
            }
            if (b.roots.size()) search_sibling(ws, &b, 2);
            gen_result(ws, &b);
        }
    } catch (...) {
        stop(ws);
        throw;
    }
    destroy_mem_ctx(s->work_mem);
    s->work_mem = nullptr;
    return 1;
}

int LevelTree::next(char* ws) {
    State* s = st(ws);
    op_check_kill(this, ws);
    Thd* t = _curr_thd;
    while (s->results.size() && s->cursor + 1 < s->results.size()) {
        SRow* r = s->results[++s->cursor];
        t->row_slot2 = r;
        t->row_slot1 = parent_of(r);
        if (op_cond_true(where_filter, ws)) return op_row(this, ws);
    }
    return op_end(this, ws);
}

void LevelTree::stop(char* ws) {
    State* s = st(ws);
    // The result pages and every row live in tree_mem: dropping it frees them at once.
    s->results = XVector<SRow*>();
    s->cursor = -1;
    if (s->work_mem) destroy_mem_ctx(s->work_mem);
    if (s->tree_mem) destroy_mem_ctx(s->tree_mem);
    s->work_mem = s->tree_mem = nullptr;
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
