// index_catalog.cpp: SYS_INDEXES rows of a table's indexes and index lookups.
#include "catalog/tables/index_catalog.h"

#include <string.h>

#include "catalog/systables/cscan.h"
#include "catalog/tables/index_text.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/table/table_row.h"

namespace {

OMVar int_key(int v) {
    OMVar k{};
    var_set_fixed(&k, 4);
    k.val.i4 = v;
    return k;
}

// Calls fill(record, scan) for every row of the index (DB_ID, INDEX_ID), written back.
template <class Fill>
void update_index_rows(int db, int index_id, Fill fill) {
    Table* sys = sys_tables[SYSTAB_INDEXES];
    OMVar id = int_key(index_id);
    // The last argument opens the scan for writing, which s.update needs; the plain lookups below
    // pass false.
    CScan s(db, sys, nullptr, nullptr, true);
    s.add_key("INDEX_ID", &id);
    if (s.begin())
        while (s.next()) {
            // A fresh record for each row, holding only the columns that fill sets.
            Record* r = new_sys_record(sys);
            fill(sys, r, s);
            s.update(r);
        }
}

// Calls fn(index) for the organising index and every listed index until it answers true.
template <class Fn>
Index* first_index(Table* t, Fn fn) {
    // The organising index of an index-organised table is kept apart from t->indexes, so a walk of
    // the list alone would miss it. It is also tried first and wins when several indexes fit.
    if (t->iot_index && fn(t->iot_index)) return t->iot_index;
    for (List* c = t->indexes; c; c = lnext(c)) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (idx && fn(idx)) return idx;
    }
    return nullptr;
}

// Compares the whole key text, built anew from the descriptor, under the catalog's name rule. The
// text belongs to this function and is freed here.
bool keys_equal(Index* idx, const char* keys) {
    char* text = index_key2str(idx);
    bool eq = cata_name_cmp(text, keys) == 0;
    mc_free(text);
    return eq;
}

}  // namespace

// Writes the row of a new index. Most columns come from the caller's IndexRowInfo; the creation
// time, IS_SYS and VALID are decided here.
void reg_index_info(int db, int table_id, int index_id, const IndexRowInfo& in) {
    Table* sys = sys_tables[SYSTAB_INDEXES];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_i4(r, sys, "INDEX_ID", index_id);
    set_field_str(r, sys, "INDEX_NAME", in.name);
    set_field_i4(r, sys, "INDEX_TYPE", in.kind);
    set_field_oid(r, sys, "GSTO_NO", in.gsto_no);
    set_field_i4(r, sys, "FIELD_NUM", in.key_num);
    set_field_str(r, sys, "KEYS", in.keys);
    set_field_i4(r, sys, "COPY_NUM", in.copy_num);
    set_field_str(r, sys, "FILTER", in.filter);
    set_field_str(r, sys, "VOCABLE", in.vocable);
    set_field_str(r, sys, "LEXER", in.lexer);
    set_field_i4(r, sys, "WORD_LEN", in.word_len);
    set_field_bool(r, sys, "ENABLE_TRANS", in.enable_trans);
    set_field_bool(r, sys, "IS_PRIMARY", in.is_primary);
    set_field_bool(r, sys, "IS_UNIQUE", in.is_unique);
    set_field_bool(r, sys, "NOLOGGING", in.nologging);
    set_field_bool(r, sys, "IS_LOCAL", in.is_local);
    set_field_i4(r, sys, "PARTI_TYPE", in.parti_type);
    set_field_i4(r, sys, "PARTI_NUM", in.parti_num);
    set_field_str(r, sys, "PARTI_KEY", in.parti_key);
    set_field_i4(r, sys, "SUBPARTI_TYPE", in.subparti_type);
    set_field_i4(r, sys, "SUBPARTI_NUM", in.subparti_num);
    set_field_str(r, sys, "SUBPARTI_KEY", in.subparti_key);
    set_field_i8(r, sys, "CREATE_TIME", get_sys_time());
    // Without a thread context the index is not marked as a system one.
    set_field_bool(r, sys, "IS_SYS", _curr_thd && _curr_thd->user_id == SYS_USER_INTERNAL);
    set_field_bool(r, sys, "VALID", true);
    insert_table_row(sys, r, 0);
}

// Call it after the descriptor's key columns have changed: the stored KEYS are rewritten from idx.
// set_index_not_uk matches on the stored text, so a stale one would make it miss the index.
void rebuild_index_keys(Index* idx) {
    char* keys = index_key2str(idx);
    update_index_rows(idx->db_id, idx->index_id,
                      [&](Table* sys, Record* r, CScan&) { set_field_str(r, sys, "KEYS", keys); });
    // Freed only after the scan, because the callback uses the text for each row.
    mc_free(keys);
}

// Changes the catalog row only; an Index already loaded is not touched.
void set_index_valid(int db, int index_id, bool valid) {
    update_index_rows(db, index_id, [&](Table* sys, Record* r, CScan&) { set_field_bool(r, sys, "VALID", valid); });
}

// Both flags are written together, so the caller must pass the wanted value of each, including the
// one that stays the same.
void cata_set_index_type(int db, int index_id, bool primary, bool unique) {
    update_index_rows(db, index_id, [&](Table* sys, Record* r, CScan&) {
        set_field_bool(r, sys, "IS_PRIMARY", primary);
        set_field_bool(r, sys, "IS_UNIQUE", unique);
    });
}

// Clears both flags in the rows, not in the loaded descriptors. There is no stop at the first
// match: each index of the table with this key text loses them.
void set_index_not_uk(Table* table, const char* keys) {
    Table* sys = sys_tables[SYSTAB_INDEXES];
    OMVar id = int_key(table->hdr.obj_id);
    CScan s(table->hdr.db_id, sys, "TABLE_ID", &id, true);
    if (s.begin())
        while (s.next()) {
            char* k = get_field_str(&s, "KEYS");
            if (!k || cata_name_cmp(k, keys) != 0) continue;
            Record* r = new_sys_record(sys);
            set_field_bool(r, sys, "IS_PRIMARY", false);
            set_field_bool(r, sys, "IS_UNIQUE", false);
            s.update(r);
        }
}

// The id of the table's index of that name, or 0 when there is none.
int get_index_id(int db, int table_id, const char* name) {
    OMVar id = int_key(table_id);
    CScan s(db, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &id, false);
    if (s.begin())
        while (s.next()) {
            char* n = get_field_str(&s, "INDEX_NAME");
            if (n && cata_name_cmp(n, name) == 0) return get_field_i4(&s, "INDEX_ID");
        }
    return 0;
}

// Finds an index whose leading columns are cols, in that order. For cols {1, 2} an index on
// columns 1, 2, 3 fits, while one on 2, 1 does not. Uniqueness is not considered.
Index* find_index(Table* table, const int* cols, int n) {
    return first_index(table, [&](Index* idx) {
        if (idx->key_num < n || !idx->cols) return false;
        for (int i = 0; i < n; i++)
            if (key_tree(idx, i) || idx->cols[i].expr || idx->cols[i].field_no != cols[i]) return false;
        return true;
    });
}

// Unlike find_index, the whole key must match; a longer index with the same leading columns does
// not count.
Index* find_index_by_keys(Table* table, const char* keys) {
    return first_index(table, [&](Index* idx) { return keys_equal(idx, keys); });
}

// The flags are tested first, so key text is built only for primary and unique indexes. Null when
// none fits; load_constraints then adds no entry for that key.
Index* find_puk_index(Table* table, const char* keys) {
    return first_index(table, [&](Index* idx) { return (idx->IS_PRIMARY || idx->IS_UNIQUE) && keys_equal(idx, keys); });
}
