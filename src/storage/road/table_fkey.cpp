// table_fkey.cpp: the actions of the foreign keys that reference a table (the parent
// side): reference tests, cascaded deletes and updates, SET NULL and SET DEFAULT, over a
// prepared scan of the child table. Each use runs the shared scan in a workspace of its
// own from the memory context, so nested cascades and other threads can use one entry.
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/registry.h"

namespace {

// Nested parent changes of this thread (a cascade recurses through the row roads).
__thread int fk_depth;

struct DepthScope {
    DepthScope() {
        if (fk_depth >= FK_MAX_DEPTH)
            om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, "foreign key actions", FK_MAX_DEPTH);
        fk_depth++;
    }
    ~DepthScope() { fk_depth--; }
};

template <class T>
T* new_node(MemCtx* mem, NodeTag tag, TypeID type) {
    T* n = static_cast<T*>(mc_alloc0(mem, sizeof(T)));
    n->tag = tag;
    n->type = type;
    return n;
}

TypeID type_of(Table* t, int col) {
    TType* ty = t->fields[col].type;
    return ty ? ty->type_id : TYPE_NONE;
}

// A column of the scanned child row (or its ROWID for col -1).
Eval* child_col(MemCtx* mem, Table* child, int col) {
    if (col < 0) {
        auto* n = new_node<EvalFieldVal>(mem, EVAL_FIELD_VAL, TYPE_ROWID);
        n->col_no = PSEUDO_ROWID;
        n->precision = PREC_NONE;
        return n;
    }
    auto* n = new_node<EvalFieldVal>(mem, EVAL_FIELD_VAL, type_of(child, col));
    n->col_no = col;
    n->precision = child->fields[col].prec;
    n->default_expr = child->fields[col].def_val;
    return n;
}

// The old parent value of key column i, cast to the child column's type when the two
// types differ.
Eval* old_parent_val(MemCtx* mem, Table* parent, FkeyCons* fk, int i) {
    int pc = fk->parent_cols[i], cc = fk->child_cols[i];
    TypeID pt = type_of(parent, pc), ct = type_of(fk->child, cc);
    auto* n = new_node<EvalRowData>(mem, EVAL_OLD_DATA, pt);
    n->col_no = pc;
    if (pt == ct) return n;
    auto* c = new_node<EvalCast>(mem, EVAL_CAST, ct);
    c->operand = n;
    c->from = pt;
    c->to = ct;
    c->precision = fk->child->fields[cc].prec;
    return c;
}

// The child table's lock, held for the rest of the transaction: IS to read its rows, IX
// to change them. ERR_OBJECT_LOCK_TIMEOUT when it is not granted.
void lock_child(FkeyCons* fk, int mode) {
    Table* c = fk->child;
    uint64_t id = lock_res_id(2, uint64_t(uint32_t(c->hdr.db_id)) << 32 | uint32_t(fk->child_id));
    if (glock(id, mode, -1) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT, c->hdr.name ? c->hdr.name : "");
}

// One use of the entry's child scan over the children of the old parent key. The scan
// reads the old key through the thread's old row, which the child changes made between
// two rows (their triggers, nested actions) may move: it is set around every step.
class ChildRows {
public:
    ChildRows(FkeyCons* fk, Record* old_rec, int lock_mode) : fk_(fk), thd_(_curr_thd), old_(old_rec) {
        if (!fk->scan || !fk->child) om_raise(ERR_LVL_ERROR, ERR_CONS_VALID, fk->name ? fk->name : "");
        lock_child(fk, lock_mode);
        ws_ = static_cast<char*>(mc_alloc0(curr_mem(), size_t(fk->ws_len > 0 ? fk->ws_len : 8)));
        OldRow o(thd_, old_);
        fk->scan->init(ws_);
        inited_ = true;
        begun_ = fk->scan->begin(ws_) != 0;
    }
    ~ChildRows() {
        if (inited_) {
            OldRow o(thd_, old_);
            fk_->scan->stop(ws_);
            fk_->scan->clean(ws_);
        }
        if (ws_) mc_free(ws_);
    }
    ChildRows(const ChildRows&) = delete;
    ChildRows& operator=(const ChildRows&) = delete;

    bool next() {
        if (!begun_) return false;
        OldRow o(thd_, old_);
        return fk_->scan->next(ws_) != 0;
    }
    // Drops the scan's latches (keeping its place) before the current child row is
    // changed: the change latches the same block. Output cells may not be read after.
    void pause() {
        OldRow o(thd_, old_);
        fk_->scan->pause(ws_);
    }
    // Output cell i: 0 the ROWID, 1 + c child column c.
    OMVar* cell(int i) { return &fk_->scan->state(ws_)->row[i]; }
    ROWID rowid() {
        ROWID r{~0ull, 0};
        const OMVar* v = cell(0);
        if (var_is_null(v) || var_len(v) < 16) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        memcpy(&r, var_data(v), 16);
        return r;
    }

private:
    struct OldRow {
        Thd* thd;
        Record* saved;
        OldRow(Thd* t, Record* r) : thd(t), saved(t->old_rec) { t->old_rec = r; }
        ~OldRow() { thd->old_rec = saved; }
    };
    FkeyCons* fk_;
    Thd* thd_;
    Record* old_;
    char* ws_ = nullptr;
    bool inited_ = false;
    bool begun_ = false;
};

// A record of one cell per child column, released (cells and record) at scope end.
class CellRecord {
public:
    explicit CellRecord(int n) : rec_(make_record(n, false)) {}
    ~CellRecord() {
        clear();
        mc_free(rec_);
    }
    CellRecord(const CellRecord&) = delete;
    CellRecord& operator=(const CellRecord&) = delete;
    Record* get() const { return rec_; }
    void clear() {
        for (int i = 0; i < rec_->n_cols; i++) var_clear(&rec_->cols[i]);
    }

private:
    Record* rec_;
};

// The old-row record of a child row: deep copies of the key-used columns, which are all
// the child's change reads of an old row, unless the child has triggers: a trigger marks
// the columns it reads only when it is compiled, which may first happen at its firing on
// this very row, so then every column is copied.
void copy_marked(Table* child, ChildRows& rows, Record* old_rec) {
    const bool all = child->triggers != nullptr;
    for (int c = 0; c < child->field_num; c++) {
        var_clear(&old_rec->cols[c]);
        if (all || child->fields[c].key_used) pls_cell_copy(&old_rec->cols[c], rows.cell(1 + c), curr_mem(), false);
    }
}

// A child row changed by an action must still satisfy its own foreign key: a default
// (or a MATCH FULL null) that names no parent row fails the statement rather than leave
// an orphan, since the child's change runs with its checks off.
void check_child_keys(Table* child, Record* new_rec, Record* old_rec) {
    for (List* cell = cons_first(child->constraints); cell; cell = cons_next(cell)) {
        auto* c = static_cast<Constraint*>(lfirst(cell));
        if (c->kind != CONS_FKEY || !c->enabled) continue;
        auto* fk = static_cast<CheckFKey*>(c);
        bool touched = false;
        for (int i = 0; i < fk->key_num && !touched; i++)
            touched = (new_rec->cols[fk->child_cols[i]].buf_word & VAR_COL_CHANGED) != 0;
        if (!touched) continue;
        // The record the check reads: the new key over the old row.
        CellRecord merged(child->field_num);
        for (int k = 0; k < child->field_num; k++) {
            OMVar* src = (new_rec->cols[k].buf_word & VAR_COL_CHANGED) ? &new_rec->cols[k] : &old_rec->cols[k];
            pls_cell_view(src, &merged.get()->cols[k]);
            merged.get()->cols[k].buf_word |= src->buf_word & VAR_COL_CHANGED;
        }
        check_fkey(c, child, merged.get(), old_rec, CONS_OP_INSERT);
    }
}

enum class SetKind { Null, Default, Cascade };

// SET NULL, SET DEFAULT and the cascaded update share one walk: each child row gets new
// key cells (marked as set) and is updated with the child's checks off.
void set_child_keys(Table* parent, FkeyCons* fk, Record* old_rec, Record* new_parent, SetKind kind) {
    DepthScope depth;
    Table* child = fk->child;
    CellRecord nv(child->field_num), ov(child->field_num);
    ChildRows rows(fk, old_rec, LOCK_IX);
    while (rows.next()) {
        ROWID id = rows.rowid();
        nv.clear();
        copy_marked(child, rows, ov.get());
        rows.pause();
        for (int i = 0; i < fk->key_num; i++) {
            int cc = fk->child_cols[i];
            OMVar* v = &nv.get()->cols[cc];
            switch (kind) {
            case SetKind::Null: var_set_null(v); break;
            case SetKind::Default:
                get_default_val(child, nv.get(), cc);
                break;
            case SetKind::Cascade: {
                int pc = fk->parent_cols[i];
                OMVar* src = &new_parent->cols[pc];
                TypeID pt = type_of(parent, pc), ct = type_of(child, cc);
                if (pt == ct || var_is_null(src)) pls_cell_view(src, v);
                else if (!convert_data(src, pt, v, ct, child->fields[cc].prec))
                    om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
                break;
            }
            }
            // A NOT NULL column without a default stays unset: the column checks refuse it.
            if (kind != SetKind::Default || (v->buf_word & VAR_COL_CHANGED)) v->buf_word |= VAR_COL_CHANGED;
        }
        if (kind != SetKind::Cascade) check_child_keys(child, nv.get(), ov.get());
        update_table_row(child, id, ov.get(), nv.get(), false, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------- foreign-key actions
// Reference test: true when some child row has the old parent key.
static bool check_fk_ref(FkeyCons* fk, Record* old_rec) {
    ChildRows rows(fk, old_rec, LOCK_IS);
    return rows.next();
}

// Deletes every child row of the old key through delete_table_row.
static void del_fk_refs(FkeyCons* fk, Record* old_rec) {
    DepthScope depth;
    Table* child = fk->child;
    CellRecord ov(child->field_num);
    ChildRows rows(fk, old_rec, LOCK_IX);
    while (rows.next()) {
        ROWID id = rows.rowid();
        copy_marked(child, rows, ov.get());
        rows.pause();
        delete_table_row(child, id, ov.get(), 0);
        ov.clear();
    }
}

// Sets the key columns of every child row of the old key to null (or to their defaults).
static void set_fk_refs_null(FkeyCons* fk, Record* old_rec) {
    set_child_keys(nullptr, fk, old_rec, nullptr, SetKind::Null);
}

static void set_fk_refs_def_val(FkeyCons* fk, Record* old_rec) {
    set_child_keys(nullptr, fk, old_rec, nullptr, SetKind::Default);
}

// Gives every child row of the old key the parent's new key.
static void update_fk_refs(Table* parent, FkeyCons* fk, Record* old_rec, Record* new_rec) {
    set_child_keys(parent, fk, old_rec, new_rec, SetKind::Cascade);
}

int on_fk_chged(Constraint* cons, Table* parent, Record* new_rec, Record* old_rec, char op) {
    auto* fk = static_cast<FkeyCons*>(cons);
    if (op != CONS_OP_DELETE && op != CONS_OP_UPDATE) return 1;
    // A mirror made before its child was cached gets its child and scan now; without
    // them no child row could be found, so the change is refused. The scan is read first:
    // another thread may be completing the mirror, and it publishes the scan last.
    if ((!fk_scan_of(fk) || !fk->child) && !cons_ops->open_fk_child(parent, fk))
        om_raise(ERR_LVL_ERROR, ERR_CONS_VALID, fk->name ? fk->name : "");
    // The children are looked for as they stand now, not as the statement's snapshot had
    // them at READ COMMITTED: a child committed since the statement began must stop a
    // restricted delete or be reached by a cascade, never be left without its parent.
    TransSnapUse latest(_curr_thd ? _curr_thd->trans : nullptr, nullptr);
    if (op == CONS_OP_DELETE) {
        switch (fk->del_action) {
        case FK_CASCADE: del_fk_refs(fk, old_rec); break;
        case FK_SET_DEFAULT: set_fk_refs_def_val(fk, old_rec); break;
        case FK_NO_ACTION:
        case FK_RESTRICT:
            if (check_fk_ref(fk, old_rec)) om_raise(ERR_LVL_ERROR, ERR_KEY_REFERENCED);
            break;
        case FK_SET_NULL: set_fk_refs_null(fk, old_rec); break;
        default: break;
        }
        return 1;
    }
    if (op != CONS_OP_UPDATE) return 1;
    for (int i = 0; i < fk->key_num; i++) {
        int pc = fk->parent_cols[i];
        const OMVar* n = &new_rec->cols[pc];
        if (!(n->buf_word & VAR_COL_CHANGED) || var_is_null(n)) continue;
        TType* ty = parent->fields[pc].type;
        if (!ty || !ty->cmp) continue;
        const OMVar* o = &old_rec->cols[pc];
        if (!var_is_null(o) && ty->cmp(var_data(n), int(var_len(n)), var_data(o), int(var_len(o))) == 0) continue;
        switch (fk->upd_action) {
        case FK_CASCADE: update_fk_refs(parent, fk, old_rec, new_rec); return 1;
        case FK_SET_DEFAULT: set_fk_refs_def_val(fk, old_rec); return 1;
        case FK_SET_NULL: set_fk_refs_null(fk, old_rec); return 1;
        case FK_NO_ACTION:
        case FK_RESTRICT:
            if (check_fk_ref(fk, old_rec)) om_raise(ERR_LVL_ERROR, ERR_KEY_REFERENCED);
            break;
        default: break;
        }
    }
    return 1;
}

// The filter "every child key column = the old parent value" (AND in key order).
static Eval* make_fkscan_filter(Table* parent, FkeyCons* fk) {
    MemCtx* mem = parent->hdr.mem;
    Eval* all = nullptr;
    for (int i = 0; i < fk->key_num; i++) {
        int cc = fk->child_cols[i];
        TType* ty = fk->child->fields[cc].type;
        Operator* eq = ty ? get_operator("=", ty, ty) : nullptr;
        if (!eq) om_raise(ERR_LVL_ERROR, ERR_COL_NOT_INDEXABLE, fk->child->fields[cc].name);
        auto* o = new_node<EvalOper>(mem, EVAL_OPER, TYPE_BOOL);
        o->oper_id = eq->number;
        o->fn = eq->function;
        o->first = child_col(mem, fk->child, cc);
        o->second = old_parent_val(mem, parent, fk, i);
        if (!all) {
            all = o;
            continue;
        }
        auto* a = new_node<EvalBinary>(mem, EVAL_BOOL_AND, TYPE_BOOL);
        a->left = all;
        a->right = o;
        all = a;
    }
    return all;
}

namespace {

// How many leading key columns of idx are plain columns of the foreign key's child side.
int lead_fk_cols(const Index* idx, const FkeyCons* fk) {
    int matched = 0;
    for (; matched < idx->key_num; matched++) {
        const IdxCol& k = idx->cols[matched];
        bool in_key = false;
        for (int i = 0; i < fk->key_num && k.expr == nullptr; i++) in_key |= fk->child_cols[i] == k.field_no;
        if (!in_key) break;
    }
    return matched;
}

}  // namespace

Scan* make_fkey_scan(Table* parent, FkeyCons* fk) {
    if (!parent || !fk->child) om_raise(ERR_LVL_ERROR, ERR_FK_REF_TABLE_NOT_FOUND, fk->name ? fk->name : "");
    MemCtx* mem = parent->hdr.mem;
    Table* child = fk->child;
    PlanBuild build;  // the workspace counter restarts at 0 and is put back at the end
    int n = child->field_num + 1;
    auto** targets = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(n)));
    targets[0] = child_col(mem, child, -1);
    for (int c = 0; c < child->field_num; c++) targets[1 + c] = child_col(mem, child, c);
    Eval* filter = make_fkscan_filter(parent, fk);
    // An index whose key begins with foreign-key columns finds the children by the old
    // parent values of those columns, the filter checking the rest on each fetched row;
    // the index matching most columns serves (the whole key at best). Without one the
    // whole child table is scanned with the filter.
    Scan* scan = nullptr;
    std::vector<std::pair<int, Index*>> cands;  // (leading foreign-key columns, index)
    foreach (cell, child->indexes) {
        auto* idx = static_cast<Index*>(lfirst(cell));
        if (idx->kind != 0 || !idx->valid || idx->key_num < 1) continue;
        int matched = lead_fk_cols(idx, fk);
        if (matched > 0) cands.emplace_back(matched, idx);
    }
    std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [matched, idx] : cands) {
        Eval** key = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(matched)));
        for (int m = 0; m < matched; m++) {
            int at = -1;
            for (int i = 0; i < fk->key_num; i++)
                if (fk->child_cols[i] == idx->cols[m].field_no) at = i;
            key[m] = old_parent_val(mem, parent, fk, at);
        }
        scan = cons_exec_ops->make_idx_scan(mem, idx, targets, n, key, matched, filter);
        if (scan) break;
        mc_free(key);
    }
    if (!scan) scan = cons_exec_ops->make_seq_scan(mem, child, targets, n, filter);
    fk->ws_len = int32_t(build.done());
    // Published last: a thread that reads the scan sees the mirror's child, key columns
    // and workspace length (fk_scan_of).
    __atomic_store_n(&fk->scan, scan, __ATOMIC_RELEASE);
    return scan;
}

FkeyCons* make_fkey_ref(Table* parent, Table* child, CheckFKey* ck, char upd_action, char del_action) {
    MemCtx* mem = parent->hdr.mem;
    auto* fk = static_cast<FkeyCons*>(mc_alloc0(mem, sizeof(FkeyCons)));
    fk->kind = CONS_FKREF;
    fk->enabled = ck->enabled;
    fk->valid = ck->valid;
    fk->name = ck->name ? mc_strdup(mem, ck->name) : nullptr;
    fk->child_id = child->hdr.obj_id;
    fk->key_num = ck->key_num;
    fk->parent_cols = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(ck->key_num > 0 ? ck->key_num : 1)));
    fk->child_cols = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * size_t(ck->key_num > 0 ? ck->key_num : 1)));
    for (int i = 0; i < ck->key_num; i++) {
        fk->parent_cols[i] = ck->parent_cols[i];
        fk->child_cols[i] = ck->child_cols[i];
    }
    fk->child = child;
    fk->upd_action = upd_action;
    fk->del_action = del_action;
    // The scan is made with the entry, before anyone can use it. One that cannot be made
    // leaves the entry not valid: the parent's deletes and key updates are then refused
    // (ERR_CONS_VALID) rather than let children lose their parent unseen.
    try {
        make_fkey_scan(parent, fk);
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
        fk->valid = 0;
    }
    return fk;
}
