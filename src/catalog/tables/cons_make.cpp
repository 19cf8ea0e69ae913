// cons_make.cpp: the constraint records of a loaded table (keys and foreign keys of its
// SYS_CONSTRAINTS rows) and the two sides of a foreign key between cached tables: the
// child's parent index and the parent's mirror entry with its child scan. A mirror is
// made once per (parent, key name) and waits for its child again when the child is closed.
#include <string.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/table/table_cons.h"

namespace {

// "(" child keys ")(" parent keys ")" into its two lists; false when it is not that form.
bool split_define(const char* define, std::string& child, std::string& parent) {
    if (!define || define[0] != '(') return false;
    const char* mid = strstr(define, ")(");
    if (!mid) return false;
    size_t n = strlen(define);
    if (n < 2 || define[n - 1] != ')' || mid + 2 > define + n - 1) return false;
    child.assign(define + 1, size_t(mid - define - 1));
    parent.assign(mid + 2, size_t(define + n - 1 - (mid + 2)));
    return true;
}

// Column numbers of a key list; -1 for a name the table does not have. The count.
int list_cols(Table* t, const char* list, std::vector<int32_t>& out) {
    out.clear();
    std::string name(strlen(list) + 1, '\0');
    int pos = 0;
    while (next_key_name(list, &pos, name.data())) {
        int f = get_field_no(t, name.c_str());
        out.push_back(f >= 0 && !t->fields[f].deleted ? f : -1);
    }
    return int(out.size());
}

CheckFKey* find_fkey(Table* child, const char* name) {
    foreach (cell, child->constraints) {
        auto* c = static_cast<Constraint*>(lfirst(cell));
        if (c->kind == CONS_FKEY && c->name && name && cata_name_cmp(c->name, name) == 0)
            return static_cast<CheckFKey*>(c);
    }
    return nullptr;
}

FkeyCons* find_mirror(Table* parent, int child_id, const char* name) {
    foreach (cell, parent->constraints) {
        auto* c = static_cast<Constraint*>(lfirst(cell));
        if (c->kind != CONS_FKREF) continue;
        auto* m = static_cast<FkeyCons*>(c);
        if (m->child_id == child_id && m->name && name && cata_name_cmp(m->name, name) == 0) return m;
    }
    return nullptr;
}

// Resolves a child's key against a parent: the parent's primary or unique index over
// exactly the parent key columns, the key arrays put in that index's column order (the
// probe builds its key in index order). False when the parent has no such index.
bool resolve_parent(Table* parent, CheckFKey* fk) {
    std::vector<int32_t> pcols;
    if (!fk->parent_keys || list_cols(parent, fk->parent_keys, pcols) != fk->key_num) return false;
    for (int32_t c : pcols)
        if (c < 0) return false;
    // an index-organised parent keeps its primary index apart from the others
    std::vector<Index*> candidates;
    if (parent->iot_index) candidates.push_back(parent->iot_index);
    foreach (cell, parent->indexes) candidates.push_back(static_cast<Index*>(lfirst(cell)));
    for (Index* idx : candidates) {
        if (!(idx->IS_PRIMARY || idx->IS_UNIQUE) || idx->key_num != fk->key_num) continue;
        std::vector<int> at(size_t(fk->key_num), -1);
        bool ok = true;
        for (int k = 0; k < idx->key_num && ok; k++) {
            for (int i = 0; i < fk->key_num; i++)
                if (pcols[size_t(i)] == idx->cols[k].field_no && !idx->cols[k].expr) at[size_t(k)] = i;
            ok = at[size_t(k)] >= 0;
        }
        if (!ok) continue;
        std::vector<int32_t> child(fk->child_cols, fk->child_cols + fk->key_num);
        for (int k = 0; k < fk->key_num; k++) {
            fk->child_cols[k] = child[size_t(at[size_t(k)])];
            fk->parent_cols[k] = pcols[size_t(at[size_t(k)])];
        }
        fk->parent_kind = parent->kind == TAB_IOT ? TAB_IOT : TAB_HEAP;
        fk->parent_index = idx;
        return true;
    }
    return false;
}

// Fills a mirror made before its child was cached from the child's resolved key and
// builds its scan; a scan that cannot be made leaves the mirror not valid.
void complete_mirror(Table* parent, Table* child, CheckFKey* fk, FkeyCons* m) {
    for (int i = 0; i < m->key_num && i < fk->key_num; i++) {
        m->parent_cols[i] = fk->parent_cols[i];
        m->child_cols[i] = fk->child_cols[i];
    }
    m->child = child;
    try {
        make_fkey_scan(parent, m);
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
        m->valid = 0;
    }
}

// The parent's mirror of one child key (once), when both ends are resolved; a mirror
// waiting for this child is completed (under the parent's catalog mutex, as open_child).
// A new mirror is made whole (with its scan) and then published (cons_append): other
// threads walk the cached parent's list meanwhile, and two children loading at once
// must not both append, nor allocate from the parent's memory together.
void add_mirror(Table* parent, Table* child, CheckFKey* fk, char upd, char del) {
    if (!fk->parent_index) return;
    pthread_mutex_t* mx = cata_op_mutex(parent->hdr.obj_id);
    pthread_mutex_lock(mx);
    try {
        FkeyCons* m = find_mirror(parent, child->hdr.obj_id, fk->name);
        if (!m) cons_append(parent, make_fkey_ref(parent, child, fk, upd, del));
        else if (!m->child && m->key_num == fk->key_num) complete_mirror(parent, child, fk, m);
    } catch (...) {
        pthread_mutex_unlock(mx);
        throw;
    }
    pthread_mutex_unlock(mx);
}

// The parent of a child's key, opened (and so cached, with its mirrors) when needed.
bool find_parent_index(Table* child, CheckFKey* fk) {
    if (fk->parent_index) return true;
    Table* parent = child;
    if (fk->parent_id != child->hdr.obj_id) {
        auto* o = cache_get_obj(child->hdr.db_id, fk->parent_id);
        parent = o && o->obj_type == OBJ_TYPE_TABLE ? reinterpret_cast<Table*>(o) : nullptr;
        if (!parent) parent = open_table(child->hdr.db_id, fk->parent_id, LOCK_NONE);
    }
    return parent && (fk->parent_index || resolve_parent(parent, fk));
}

// The child of a mirror made before the child was cached: opened now (without holding
// any mutex: opening loads and may free tables), its key resolved against this parent
// and the mirror completed under the parent's catalog mutex, so one thread does it.
bool open_child(Table* parent, FkeyCons* m) {
    Table* child = open_table(parent->hdr.db_id, m->child_id, LOCK_NONE);
    CheckFKey* fk = child ? find_fkey(child, m->name) : nullptr;
    if (!fk || fk->key_num != m->key_num) return false;
    pthread_mutex_t* mx = cata_op_mutex(parent->hdr.obj_id);
    pthread_mutex_lock(mx);
    bool ok = false;
    try {
        if (!m->child && (fk->parent_index || resolve_parent(parent, fk))) complete_mirror(parent, child, fk, m);
        ok = m->child && m->scan && m->valid;
    } catch (...) {
        pthread_mutex_unlock(mx);
        throw;
    }
    pthread_mutex_unlock(mx);
    return ok;
}

}  // namespace

Constraint* make_table_constraint(Table* t, const ConsRow& row, Index* idx) {
    if (row.type == 'P' || row.type == 'U') {
        if (!idx) return nullptr;
        Constraint* c = make_check_ukey(row.name, idx);
        c->enabled = row.enable;
        // the row's own mark: whether the index is valid is read at each check
        c->valid = row.valid;
        return c;
    }
    if (row.type != 'F') return nullptr;
    std::string child, parent;
    std::vector<int32_t> cols;
    if (!split_define(row.define, child, parent)) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    list_cols(t, child.c_str(), cols);
    for (int32_t c : cols)
        if (c < 0) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, child.c_str());
    CheckFKey* fk = make_fkey_cons(t, row.name, cols.data(), int(cols.size()), parent.c_str(), row.ref_table_id,
                                   row.match_type, row.deferred);
    fk->enabled = row.enable;
    fk->valid = row.valid;
    // A parent in the cache learns of this child now; a self-reference is resolved by
    // the pass over the referencing rows, once every index of the table is listed.
    if (row.ref_table_id != t->hdr.obj_id) {
        auto* p = reinterpret_cast<Table*>(cache_get_obj(t->hdr.db_id, row.ref_table_id));
        if (p && p->hdr.obj_type == OBJ_TYPE_TABLE && resolve_parent(p, fk))
            add_mirror(p, t, fk, row.update_action, row.delete_action);
    }
    return fk;
}

void load_fk_mirrors(Table* t) {
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(t->hdr.db_id, sys_tables[SYSTAB_CONSTRAINTS], "REF_TABLE_ID", &k, false);
    if (!s.begin()) return;
    while (s.next()) {
        if (get_field_char(&s, "CONS_TYPE") != 'F') continue;
        int child_id = get_field_i4(&s, "TABLE_ID");
        char* name = get_field_str(&s, "CONS_NAME");
        char up = get_field_char(&s, "UPDATE_ACTION"), del = get_field_char(&s, "DELETE_ACTION");
        auto is_action = [](char c) { return c == 'n' || c == 'r' || c == 'c' || c == 'u' || c == 'd'; };
        up = is_action(up) ? up : 'n';
        del = is_action(del) ? del : 'n';
        Table* child = child_id == t->hdr.obj_id ? t
                                                 : reinterpret_cast<Table*>(cache_get_obj(t->hdr.db_id, child_id));
        if (child && child->hdr.obj_type != OBJ_TYPE_TABLE) child = nullptr;
        CheckFKey* fk = child ? find_fkey(child, name) : nullptr;
        if (fk && (fk->parent_index || resolve_parent(t, fk))) {
            add_mirror(t, child, fk, up, del);
        } else if (!find_mirror(t, child_id, name)) {
            // The child is not cached: its scan is made when the parent first changes.
            auto* m = static_cast<FkeyCons*>(mc_alloc0(t->hdr.mem, sizeof(FkeyCons)));
            m->kind = CONS_FKREF;
            m->enabled = get_field_bool(&s, "ENABLE");
            m->valid = get_field_bool(&s, "VALID");
            m->name = name ? mc_strdup(t->hdr.mem, name) : nullptr;
            m->child_id = child_id;
            std::string cl, pl;
            std::vector<int32_t> pcols;
            const char* define = get_field_str(&s, "DEFINE");
            if (!split_define(define, cl, pl)) m->valid = 0;
            m->key_num = list_cols(t, pl.c_str(), pcols);
            size_t bytes = sizeof(int32_t) * size_t(m->key_num > 0 ? m->key_num : 1);
            m->parent_cols = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, bytes));
            m->child_cols = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, bytes));
            for (int i = 0; i < m->key_num; i++) m->parent_cols[i] = pcols[size_t(i)];
            m->upd_action = up;
            m->del_action = del;
            t->constraints = mc_lappend(t->hdr.mem, t->constraints, m);
        }
    }
}

void drop_fk_mirrors(Table* t) {
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    // Parents drop their mirrors of this child; children forget this parent's index.
    foreach (cell, t->constraints) {
        auto* c = static_cast<Constraint*>(lfirst(cell));
        if (c->kind == CONS_FKEY) {
            auto* fk = static_cast<CheckFKey*>(c);
            if (fk->parent_id == id) continue;
            auto* p = reinterpret_cast<Table*>(cache_get_obj(db, fk->parent_id));
            if (!p || p->hdr.obj_type != OBJ_TYPE_TABLE) continue;
            // The mirror stays and waits for the child again: the parent's next delete or
            // key update reopens it (its old scan, made in the parent's memory, is left).
            for (List* pc = cons_first(p->constraints); pc; pc = cons_next(pc)) {
                auto* e = static_cast<Constraint*>(lfirst(pc));
                if (e->kind != CONS_FKREF || static_cast<FkeyCons*>(e)->child != t) continue;
                auto* m = static_cast<FkeyCons*>(e);
                m->scan = nullptr;
                m->ws_len = 0;
                m->child = nullptr;
            }
        } else if (c->kind == CONS_FKREF) {
            auto* m = static_cast<FkeyCons*>(c);
            if (!m->child || m->child == t) continue;
            foreach (cc, m->child->constraints) {
                auto* e = static_cast<Constraint*>(lfirst(cc));
                if (e->kind == CONS_FKEY && static_cast<CheckFKey*>(e)->parent_id == id)
                    static_cast<CheckFKey*>(e)->parent_index = nullptr;
            }
        }
    }
}

namespace {
// The catalog's dispatcher of triggers comes with its catalog; until then the storage
// default serves. The writer's label is the session's word, as the storage default reads.
bool no_triggers(Table* t, int trig_type, int event, int timing, Record* n, Record* o, bool f, UpdateDescri* u) {
    return cons_ops_default.try_run_trigger(t, trig_type, event, timing, n, o, f, u);
}
int64_t session_label() { return cons_ops_default.session_label(); }
}  // namespace

const ConsOps cons_ops_catalog = {find_parent_index, open_child, no_triggers, session_label};
