// table_cons.cpp: the constraint handlers of the row roads: unique keys, foreign keys
// (child side), check conditions, view conditions and the deferred and delayed checks,
// with the builders of their entries. A handler answers or raises; it never changes a
// row, and it leaves the thread's current rows as it found them.
#include "storage/table/table_cons.h"

#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"
#include "types/composite/composite.h"

namespace {

const char* cons_name(const Constraint* c) { return c->name ? c->name : ""; }

// The set mark of an update's assigned cell.
bool is_assigned(const OMVar* v) { return (v->buf_word & VAR_COL_CHANGED) != 0; }

TType* col_type(Table* t, int col) { return col >= 0 && col < t->field_num ? t->fields[col].type : nullptr; }

// Raw comparison of two non-null cells of one type; -2 when the type has no comparator.
int raw_cmp(TType* ty, const OMVar* a, const OMVar* b) {
    if (!ty || !ty->cmp) return -2;
    return ty->cmp(var_data(a), int(var_len(a)), var_data(b), int(var_len(b)));
}

// A key column counts as changed by an update when the statement assigns it a non-null
// value that its type's comparator finds different from the old one (a column set to
// NULL, or to its old value, is no key change).
bool col_changed(Table* t, int col, Record* new_rec, Record* old_rec) {
    const OMVar* n = &new_rec->cols[col];
    if (!is_assigned(n) || var_is_null(n)) return false;
    TType* ty = col_type(t, col);
    if (!ty || !ty->cmp) return false;
    if (!old_rec) return true;
    const OMVar* o = &old_rec->cols[col];
    if (var_is_null(o)) return true;
    return raw_cmp(ty, n, o) != 0;
}

bool key_changed(Table* t, const int32_t* cols, int n, Record* new_rec, Record* old_rec) {
    for (int i = 0; i < n; i++)
        if (col_changed(t, cols[i], new_rec, old_rec)) return true;
    return false;
}

void check_rec(Table* t, Record* rec) {
    if (!rec || rec->n_cols < t->field_num) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
}

// Puts the thread's current row back however evaluation ends.
struct CurRowScope {
    Thd* thd;
    Record* rec;
    SRow* srow;
    CurRowScope(Record* row) : thd(_curr_thd), rec(thd->cur_rec), srow(thd->cur_srow) {
        thd->cur_rec = row;
        thd->cur_srow = nullptr;
    }
    ~CurRowScope() {
        thd->cur_rec = rec;
        thd->cur_srow = srow;
    }
};

// The truth of a condition over a row: > 0 true, 0 false, < 0 unknown.
int eval_truth(Eval* cond, Record* row) {
    CurRowScope scope(row);
    OMVar r{};
    scan_compute_expr(cond, &r, nullptr);
    int v = var_truth(&r);
    if (var_is_null(&r)) v = -1;
    var_clear(&r);
    return v;
}

// The null rule of a foreign key: true when the key must be looked up. MATCH FULL ('F',
// 'A'): a mix of null and non-null columns raises ERR_FK; a wholly null key references
// nothing and passes, as SQL defines MATCH FULL. Any other match: a null column passes.
template <class IsNull>
bool fkey_needs_lookup(CheckFKey* fk, IsNull is_null) {
    int nulls = 0;
    for (int i = 0; i < fk->key_num; i++)
        if (is_null(fk->child_cols[i])) nulls++;
    if (fk->match_type == 'F' || fk->match_type == 'A') {
        if (nulls && nulls < fk->key_num) om_raise(ERR_LVL_ERROR, ERR_FK);
        return nulls == 0;
    }
    return nulls == 0;
}

// The parent index, loaded on first use; ERR_FK_REF_TABLE_NOT_FOUND when the parent table is gone.
Index* parent_index(Table* t, CheckFKey* fk) {
    if (fk->parent_index) return fk->parent_index;
    bool ok = false;
    try {
        ok = load_check_fkey(t, fk);
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
        ok = false;
    }
    if (!ok || !fk->parent_index) om_raise(ERR_LVL_ERROR, ERR_FK_REF_TABLE_NOT_FOUND, cons_name(fk));
    return fk->parent_index;
}

// A row that references itself: every key column equals its referenced column of the
// same row.
bool refers_to_itself(Table* t, CheckFKey* fk, Record* rec) {
    if (fk->parent_id != t->hdr.obj_id) return false;
    for (int i = 0; i < fk->key_num; i++)
        if (fk->parent_cols[i] < 0) return false;
    for (int i = 0; i < fk->key_num; i++) {
        const OMVar* c = &rec->cols[fk->child_cols[i]];
        const OMVar* p = &rec->cols[fk->parent_cols[i]];
        if (var_is_null(c) || var_is_null(p)) return false;
        if (raw_cmp(col_type(t, fk->child_cols[i]), c, p) != 0) return false;
    }
    return true;
}

int32_t* copy_cols(MemCtx* mem, const int32_t* cols, int n) {
    auto* out = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(n > 0 ? n : 1)));
    if (n > 0) memcpy(out, cols, sizeof(int32_t) * size_t(n));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- handlers

void cons_append(Table* t, Constraint* cons) {
    auto* cell = static_cast<List*>(mc_alloc0(t->hdr.mem, sizeof(List)));
    cell->data.ptr_value = cons;
    List* first = t->constraints;
    if (!first) {
        cell->tail = cell;
        __atomic_store_n(&t->constraints, cell, __ATOMIC_RELEASE);
        return;
    }
    // The first cell's tail is read and moved only by appenders, who are serialised.
    List* last = first->tail;
    if (!last)
        for (last = first; last->next; last = last->next) {}
    first->tail = cell;
    __atomic_store_n(&last->next, cell, __ATOMIC_RELEASE);
}

namespace {

bool has_key_expr(const Index* idx) {
    for (int i = 0; idx && i < idx->key_num; i++)
        if (idx->cols[i].expr) return true;
    return false;
}

bool cells_equal(const OMVar* a, const OMVar* b) {
    if (var_is_null(a) || var_is_null(b)) return var_is_null(a) == var_is_null(b);
    return var_len(a) == var_len(b) && memcmp(var_data(a), var_data(b), var_len(a)) == 0;
}

// An update gives a unique index with key expressions another key: a key expression's
// value over the row as it will stand differs from its value over the old row, or a plain
// key column changes.
bool expr_key_changed(Table* t, Index* idx, Record* whole, Record* new_rec, Record* old_rec) {
    for (int i = 0; i < idx->key_num; i++) {
        const IdxCol& c = idx->cols[i];
        if (!c.expr) {
            if (c.field_no >= 0 && col_changed(t, c.field_no, new_rec, old_rec)) return true;
            continue;
        }
        OMVar a{}, b{};
        struct Free {
            OMVar *a, *b;
            ~Free() {
                var_clear(a);
                var_clear(b);
            }
        } f{&a, &b};
        idx_expr_ops->eval(c.expr, old_rec, &a);
        idx_expr_ops->eval(c.expr, whole, &b);
        if (!cells_equal(&a, &b)) return true;
    }
    return false;
}

// The pre-check of a unique heap index with key expressions: the key is computed over the
// row as it will stand (an update's record holds only the assigned cells).
int check_expr_ukey(CheckUKey* uk, Table* t, Record* new_rec, Record* old_rec, char op) {
    check_rec(t, new_rec);
    Record* whole = op == CONS_OP_UPDATE && old_rec ? merged_record(old_rec, new_rec) : new_rec;
    struct Free {
        Record *w, *n;
        ~Free() {
            if (w != n) mc_free(w);
        }
    } f{whole, new_rec};
    if (whole != new_rec && !expr_key_changed(t, uk->index, whole, new_rec, old_rec)) return 1;
    if (btidx_check_unique(uk->index, whole, uk->keys, uk->keys, uk->key_num) > 0)
        om_raise(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
    return 1;
}

}  // namespace

int check_ukey(Constraint* cons, Table* t, Record* new_rec, Record* old_rec, char op) {
    if (g_chk_uk_mode != 2) return 1;
    auto* uk = static_cast<CheckUKey*>(cons);
    if (uk->tab_kind != TAB_IOT && has_key_expr(uk->index)) {
        if (op != CONS_OP_UPDATE && op != CONS_OP_INSERT) return 1;
        return check_expr_ukey(uk, t, new_rec, old_rec, op);
    }
    if (op == CONS_OP_UPDATE) {
        check_rec(t, new_rec);
        if (!key_changed(t, uk->keys, uk->key_num, new_rec, old_rec)) return 1;
    } else if (op != CONS_OP_INSERT) {
        return 1;
    }
    check_rec(t, new_rec);
    int found = uk->tab_kind == TAB_IOT ? iot_check_unique(uk->index, new_rec, uk->keys, uk->key_num)
                                        : btidx_check_unique(uk->index, new_rec, uk->keys, uk->keys, uk->key_num);
    if (found > 0) om_raise(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
    return 1;
}

int check_fkey(Constraint* cons, Table* t, Record* new_rec, Record* old_rec, char op) {
    if (op != CONS_OP_INSERT && op != CONS_OP_UPDATE) return 1;
    auto* fk = static_cast<CheckFKey*>(cons);
    check_rec(t, new_rec);
    if (!fkey_needs_lookup(fk, [&](int c) { return var_is_null(&new_rec->cols[c]); })) return 1;
    if (refers_to_itself(t, fk, new_rec)) return 1;
    if (op == CONS_OP_UPDATE && !key_changed(t, fk->child_cols, fk->key_num, new_rec, old_rec)) return 1;
    Index* idx = parent_index(t, fk);
    if (fk->parent_kind == TAB_IOT) {
        if (iot_check_fkey(idx, new_rec, fk->child_cols, fk->key_num) <= 0) om_raise(ERR_LVL_ERROR, ERR_FK);
        return 1;
    }
    if (fk->parent_kind != TAB_HEAP) return 0;
    if (btidx_check_fkey(idx, new_rec, fk->child_cols, fk->parent_cols, fk->key_num) <= 0)
        om_raise(ERR_LVL_ERROR, ERR_FK);
    return 1;
}

int check_val(Constraint* cons, Table* t, Record* new_rec, Record*, char op) {
    auto* cv = static_cast<CheckVal*>(cons);
    if (op != CONS_OP_INSERT && op != CONS_OP_UPDATE) return 1;
    check_rec(t, new_rec);
    if (op == CONS_OP_UPDATE) {
        bool any = false;
        for (int i = 0; i < cv->ref_num && !any; i++) {
            int c = cv->refs[i];
            any = c >= 0 && c < new_rec->n_cols && is_assigned(&new_rec->cols[c]);
        }
        if (!any) return 1;
    }
    if (!cv->cond) om_raise(ERR_LVL_ERROR, ERR_CONS_VALID, cons_name(cons));
    // only FALSE refuses the row: a condition that is UNKNOWN (NULL) lets it pass
    if (eval_truth(cv->cond, new_rec) == 0) om_raise(ERR_LVL_ERROR, ERR_CHECK_VIOLATED);
    return 1;
}

void check_constraint(Constraint* cons, Table* t, Record* new_rec, Record* old_rec, char op) {
    int ok = 0;
    switch (cons->kind) {
    case CONS_UNIQUE: ok = check_ukey(cons, t, new_rec, old_rec, op); break;
    case CONS_FKEY: ok = check_fkey(cons, t, new_rec, old_rec, op); break;
    case CONS_FKREF: ok = on_fk_chged(cons, t, new_rec, old_rec, op); break;
    case CONS_CHECK: ok = check_val(cons, t, new_rec, old_rec, op); break;
    default: break;
    }
    if (!ok) om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT);
}

void check_view_cond(Table*, Eval* cond, Record* row) {
    if (!cond || eval_truth(cond, row) <= 0) om_raise(ERR_LVL_ERROR, ERR_VIEW_CHECK_VIOLATED);
}

// ---------------------------------------------------------------- deferred and delayed checks

void queue_delay_chk(Constraint* cons, Table* t, ROWID rowid, bool at_commit) {
    // An INSTEAD OF insert stores nothing and answers a marker address: there is no row
    // to check at commit, so such a commit succeeds.
    if (rowid_is_marker(rowid)) return;
    TransCtl* c = _curr_thd->trans;
    if (!c) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    pthread_mutex_lock(trans_op_mutex(c));
    try {
        auto* it = static_cast<DelayChk*>(mc_alloc0(&c->mem, sizeof(DelayChk)));
        it->cons = cons;
        it->table = t;
        it->rowid = rowid;
        if (at_commit) on_trans_commit(delay_chk_cons, it);
        else on_cmd_ok(delay_chk_cons, it);
    } catch (...) {
        pthread_mutex_unlock(trans_op_mutex(c));
        throw;
    }
    pthread_mutex_unlock(trans_op_mutex(c));
}

void delay_chk_cons(void* item, bool) {
    auto* it = static_cast<DelayChk*>(item);
    if (rowid_is_marker(it->rowid)) return;
    Constraint* cons = it->cons;
    if (cons->kind != CONS_UNIQUE && cons->kind != CONS_FKEY) return;
    Table* t = it->table;
    OMVar img{};
    load_table_ai_row(t, it->rowid, &img);
    if (var_is_null(&img)) return;  // deleted meanwhile: nothing to check
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } guard{&img};
    int head = t->kind == TAB_IOT ? IOT_ROW_HEAD : HEAP_ROW_HEAD;
    int len = int(var_len(&img)) - head;
    if (len <= 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    // The latest image of a row deleted since carries the delete mark: nothing to check.
    if (t->kind == TAB_HEAP && tup_deleted(static_cast<const uint8_t*>(var_data(&img)))) return;
    auto* row = reinterpret_cast<SRow*>(static_cast<uint8_t*>(var_data_w(&img)) + head);
    if (cons->kind == CONS_UNIQUE) {
        auto* uk = static_cast<CheckUKey*>(cons);
        // The row itself is in the index now: a second live row is the clash.
        int found = uk->tab_kind == TAB_IOT ? iot_check_unique(uk->index, row, len, uk->keys, uk->key_num)
                                            : btidx_check_unique(uk->index, row, len, uk->keys, uk->keys, uk->key_num);
        if (found > 1) om_raise(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
        return;
    }
    auto* fk = static_cast<CheckFKey*>(cons);
    auto is_null = [&](int c) {
        const uint8_t* d;
        int l;
        int r = srow_get_col(row, len, c, &d, &l);
        if (r < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        return r == 0;
    };
    if (!fkey_needs_lookup(fk, is_null)) return;
    Index* idx = parent_index(t, fk);
    int found = fk->parent_kind == TAB_IOT
                    ? iot_check_fkey(idx, row, len, fk->child_cols, fk->key_num)
                    : btidx_check_fkey(idx, row, len, fk->child_cols, fk->parent_cols, fk->key_num);
    if (found <= 0) om_raise(ERR_LVL_ERROR, ERR_FK);
}

// ---------------------------------------------------------------- builders

Constraint* make_check_ukey(const char* name, Index* idx) {
    Table* t = idx->table;
    MemCtx* mem = t ? t->hdr.mem : idx->mem;
    auto* uk = static_cast<CheckUKey*>(mc_alloc0(mem, sizeof(CheckUKey)));
    uk->kind = CONS_UNIQUE;
    uk->enabled = 1;
    // the entry's own mark; the row roads add the index's current one at each check
    uk->valid = 1;
    uk->name = name ? mc_strdup(mem, name) : nullptr;
    uk->index = idx;
    uk->tab_kind = t && t->kind == TAB_IOT ? TAB_IOT : TAB_HEAP;
    uk->key_num = idx->key_num;
    uk->keys = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(idx->key_num > 0 ? idx->key_num : 1)));
    for (int i = 0; i < idx->key_num; i++) uk->keys[i] = idx->cols[i].field_no;
    return uk;
}

namespace {

// Collects the column numbers a condition reads, in walk order, repeats kept. Only the
// node kinds a check condition is made of are walked; a kind with operands this walk
// does not know marks nothing, which only costs an update the skip of an unassigned
// condition.
void pick_ref_fields(Eval* e, MemCtx* mem, int32_t*& refs, int& n, int& cap, int depth) {
    if (!e || depth > 1000) return;
    auto add = [&](int32_t col) {
        if (n == cap) {
            int ncap = cap ? cap * 2 : 8;
            auto* nr = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(ncap)));
            if (n) memcpy(nr, refs, sizeof(int32_t) * size_t(n));
            if (refs) mc_free(refs);
            refs = nr;
            cap = ncap;
        }
        refs[n++] = col;
    };
    switch (e->tag) {
    case EVAL_FIELD_VAL: {
        auto* f = static_cast<EvalFieldVal*>(e);
        if (f->col_no >= 0) add(f->col_no);
        break;
    }
    case EVAL_CAST: pick_ref_fields(static_cast<EvalCast*>(e)->operand, mem, refs, n, cap, depth + 1); break;
    case EVAL_OPER: {
        // a chain of operators: the links' first operands in a loop, so a long chain
        // (a + b + ...) is walked whole at one level
        std::vector<EvalOper*> spine;
        Eval* below = e;
        for (; below && below->tag == EVAL_OPER; below = static_cast<EvalOper*>(below)->first)
            spine.push_back(static_cast<EvalOper*>(below));
        pick_ref_fields(below, mem, refs, n, cap, depth + 1);
        for (size_t i = spine.size(); i-- > 0;) {
            pick_ref_fields(spine[i]->second, mem, refs, n, cap, depth + 1);
            pick_ref_fields(spine[i]->third, mem, refs, n, cap, depth + 1);
        }
        break;
    }
    case EVAL_ISNUL:
    case EVAL_NOTNUL:
    case EVAL_BOOL_NOT: pick_ref_fields(static_cast<EvalUnary*>(e)->operand, mem, refs, n, cap, depth + 1); break;
    case EVAL_BOOL_AND:
    case EVAL_BOOL_OR: {
        auto* b = static_cast<EvalBinary*>(e);
        pick_ref_fields(b->left, mem, refs, n, cap, depth + 1);
        pick_ref_fields(b->right, mem, refs, n, cap, depth + 1);
        break;
    }
    default: break;
    }
}

}  // namespace

Constraint* make_check_val(Table* t, const char* text) {
    MemCtx* mem = t->hdr.mem;
    Eval* cond = nullptr;
    try {
        cond = parse_check_val(mem, t, text);
    } catch (const OMEx& e) {
        // A condition that does not compile (or cannot yet) leaves the entry not valid:
        // the table still loads, and every change that would need the check is refused
        // with ERR_CONS_VALID rather than let through unchecked.
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
        cond = nullptr;
    }
    auto* cv = static_cast<CheckVal*>(mc_alloc0(mem, sizeof(CheckVal)));
    cv->kind = CONS_CHECK;
    cv->enabled = 1;
    cv->valid = cond != nullptr;
    cv->cond = cond;
    int cap = 0;
    pick_ref_fields(cond, mem, cv->refs, cv->ref_num, cap, 0);
    for (int i = 0; i < cv->ref_num; i++)
        if (cv->refs[i] < t->field_num) t->fields[cv->refs[i]].key_used = 1;
    return cv;
}

CheckFKey* make_fkey_cons(Table* t, const char* name, const int32_t* child_cols, int key_num, const char* parent_keys,
                          int32_t parent_id, char match_type, bool deferred) {
    MemCtx* mem = t->hdr.mem;
    auto* fk = static_cast<CheckFKey*>(mc_alloc0(mem, sizeof(CheckFKey)));
    fk->kind = CONS_FKEY;
    fk->enabled = 1;
    fk->valid = 1;
    fk->deferred = deferred;
    fk->name = name ? mc_strdup(mem, name) : nullptr;
    fk->parent_id = parent_id;
    fk->parent_kind = TAB_HEAP;
    fk->match_type = match_type;
    fk->key_num = key_num;
    fk->child_cols = copy_cols(mem, child_cols, key_num);
    fk->parent_cols = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(key_num > 0 ? key_num : 1)));
    for (int i = 0; i < key_num; i++) {
        fk->parent_cols[i] = -1;
        if (child_cols[i] >= 0 && child_cols[i] < t->field_num) t->fields[child_cols[i]].key_used = 1;
    }
    fk->parent_keys = parent_keys ? mc_strdup(mem, parent_keys) : nullptr;
    return fk;
}
