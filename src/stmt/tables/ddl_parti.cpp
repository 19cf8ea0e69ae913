// ddl_parti.cpp: partition clauses of CREATE TABLE: key and bound texts, bounds and
// their order, the clause checks, and the SYS_PARTIS / SYS_SUBPARTIS rows and stores of
// a new table. Partition numbers follow bound order, which routing relies on; store
// number lists are 32-bit little-endian on every host (DESIGN-tables.md "Partitions").
#include "stmt/tables/ddl_parti.h"

#include <string.h>

#include <string>
#include <vector>

#include "catalog/seams/anal_objs.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/ddl.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/convert.h"

// Declared ahead because sort_items runs it right after QuickSort. It compares neighbouring
// entries only, so equal bounds are found only in a sorted array.
static void check_dup_bounds(const PartiKeyInfo* a, int n, int err);

namespace {

// Matched in check_auto_parti against the top byte of the clause's interval.
constexpr int INTERVAL_HOUR = 4;

// Copies into the thread's current memory context, so the text outlives the std::string it was
// built in.
char* dup(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

// The statement's column definition of that name (catalog case rule), or null.
ColumnDef* find_column(List* columns, const char* name) {
    foreach (c, columns) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        if (cd->tag == T_ColumnDef && ddl_name_eq(cd->name, name)) return cd;
    }
    return nullptr;
}

// A key column's type; ERR_BAD_PART_KEY when it is no column or has no raw comparator.
PartiKeyType key_type(int db, List* columns, const char* name) {
    ColumnDef* cd = find_column(columns, name);
    // A column definition without a type is refused with the same error as an unknown name.
    if (!cd || !cd->type) om_raise(ERR_LVL_ERROR, ERR_BAD_PART_KEY, name);
    Domain domain{};
    TypeResult r = parse_typenam(db, cd->type, domain);
    // The raw comparator is required because cmp_col orders bounds through it; a type without one
    // could not be sorted or checked for duplicates.
    if (!r.type || !r.type->cmp) om_raise(ERR_LVL_ERROR, ERR_BAD_PART_KEY, name);
    return {r.type, r.precision};
}

// The result keeps the order of the key names, so entry i is the type that value i of each
// definition is checked against and cast to.
std::vector<PartiKeyType> key_types(int db, List* columns, List* names) {
    std::vector<PartiKeyType> v;
    foreach (c, names) v.push_back(key_type(db, columns, static_cast<const char*>(lfirst(c))));
    return v;
}

// A bound value: a literal that analyses to a constant convertible to the key's type.
ExprConst* const_value(Node* n, const PartiKeyType& key) {
    if (!n || n->tag != T_ConstExpr) om_raise2(ERR_LVL_ERROR, ERR_PART_COND_NOT_CONST);
    Expr* e = parse_const(make_query(0, nullptr), n);
    if (!e || e->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, ERR_PART_COND_NOT_CONST);
    // A null literal passes for a key of any type. Only the pair of types is judged here; a
    // literal whose content does not convert is caught later, by the cast in parse_parti_key.
    if (!var_is_null(&static_cast<ExprConst*>(e)->value) && !can_convert(e->type, key.type))
        om_raise2(ERR_LVL_ERROR, ERR_PART_COND_TYPE_MISMATCH);
    return static_cast<ExprConst*>(e);
}

// Each definition's values: as many as keys (ERR_PART_VALUE_COUNT), each a constant of the key's type.
void check_values(const std::vector<PartiKeyType>& keys, List* definitions) {
    foreach (c, definitions) {
        auto* it = static_cast<PartiItem*>(lfirst(c));
        // A definition without values is the MAXVALUES or OTHERVALUES one, so there is nothing to
        // count or convert.
        if (!it->values) continue;
        if (length(it->values) != int(keys.size())) om_raise2(ERR_LVL_ERROR, ERR_PART_VALUE_COUNT);
        int i = 0;
        foreach (v, it->values) const_value(static_cast<Node*>(lfirst(v)), keys[size_t(i++)]);
    }
}

const PartiBoundCol& col(const PartiBound* b, int i) { return b->cols[i]; }
// The flag of the first column speaks for the whole bound: parse_parti_key sets it there for a
// definition without values.
bool is_max(const PartiBound* b) { return b->cols[0].is_max != 0; }
bool null_at(const PartiBound* b, int i) { return var_is_null(&b->cols[i].value); }

// Compares one column by the raw bytes of its values. Callers must rule out null and MAXVALUE
// cells first. The type of a serves both sides, since parse_parti_key casts column i of every
// bound to the same key type.
int cmp_col(const PartiBound* a, const PartiBound* b, int i) {
    const OMVar& x = col(a, i).value;
    const OMVar& y = col(b, i).value;
    TType* t = get_sys_type(TypeID(col(a, i).type_id));
    return t->cmp(var_data(&x), int(var_len(&x)), var_data(&y), int(var_len(&y)));
}

// Compares each name with those before it through ddl_name_eq, because names that differ as bytes
// may still be equal under the catalog's case rule. The error carries the later name of the pair.
void refuse_dup_names(const std::vector<std::string>& names, int dup_err) {
    for (size_t i = 0; i < names.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (ddl_name_eq(names[i].c_str(), names[j].c_str())) om_raise(ERR_LVL_ERROR, dup_err, names[i].c_str());
}

// Names the definitions: unnamed ones "<prefix><k>", k counting unnamed definitions only.
std::vector<std::string> name_items(List* items, const char* prefix, int dup_err) {
    std::vector<std::string> names;
    int k = 0;
    foreach (c, items) {
        auto* it = static_cast<PartiItem*>(lfirst(c));
        // With prefix PART, the definitions (unnamed, A, unnamed) become PART1, A, PART2. A name
        // written in the statement can equal a generated one, which is why the duplicate check
        // runs on the finished list.
        names.push_back(it->name ? std::string(it->name) : std::string(prefix) + std::to_string(++k));
    }
    refuse_dup_names(names, dup_err);
    return names;
}

// Names of a hash clause: the listed ones if there are any, else generated from parti_num, so 3
// gives PART1, PART2, PART3. The position in the result is the partition number, as hash
// partitions have no bounds to sort by.
std::vector<std::string> hash_names(PartiProp* p, const char* prefix, int dup_err) {
    std::vector<std::string> names;
    if (p->names) {
        foreach (c, p->names) names.push_back(static_cast<const char*>(lfirst(c)));
    } else {
        for (int i = 1; i <= p->parti_num; i++) names.push_back(std::string(prefix) + std::to_string(i));
    }
    refuse_dup_names(names, dup_err);
    return names;
}

// The definitions of a RANGE or LIST clause with their bounds, sorted and checked.
std::vector<PartiKeyInfo> sort_items(const std::vector<PartiKeyType>& keys, PartiProp* p, const char* prefix,
                                     int name_err, int dup_err) {
    // Names are given before sorting, so generated numbers follow the statement and not the bound
    // order. Two unnamed definitions with bounds 20 and 10 are named PART1 and PART2, and after
    // the sort PART2 is partition 0.
    std::vector<std::string> names = name_items(p->items, prefix, name_err);
    std::vector<PartiKeyInfo> v;
    int i = 0;
    foreach (c, p->items) {
        auto* it = static_cast<PartiItem*>(lfirst(c));
        PartiKeyInfo k{};
        k.name = dup(names[size_t(i++)]);
        k.text = it->values ? parti_key2str(it->values) : dup(p->parti_type == 2 ? "OTHERVALUES" : "MAXVALUES");
        // Null values give the MAXVALUE bound, which sorts last.
        k.bound = parse_parti_key(keys.data(), int(keys.size()), it->values);
        v.push_back(k);
    }
    if (v.size() > 1) {
        // Starts with the middle element as pivot. QuickSort takes this by reference and changes
        // it from pass to pass, hence a variable.
        int pivot = 2;
        QuickSort(v.data(), 0, int(v.size()) - 1, pivot);
    }
    check_dup_bounds(v.data(), int(v.size()), dup_err);
    return v;
}

// For a table still being created: key types come from the statement's column definitions. Index
// clauses resolve theirs from the open table and call sort_items directly.
std::vector<PartiKeyInfo> sorted_items(int db, List* columns, PartiProp* p, const char* prefix, int name_err,
                                       int dup_err) {
    return sort_items(key_types(db, columns, p->keys), p, prefix, name_err, dup_err);
}

// A policy of zero or more is the zone itself. A negative one deals the stores out in turn by
// their number n: with 3 zones, n = 0, 1, 2, 3 gives zones 1, 2, 3, 1.
int store_zone(int zone_policy, int n) {
    if (zone_policy >= 0) return zone_policy;
    int zones = gstore_clu_ops->zone_num();
    // without storage zones there is nothing to spread over
    return zones > 0 ? n % zones + 1 : 0;
}

// Written byte by byte so that the host's byte order does not matter: 0x01020304 is stored as 04
// 03 02 01.
void put_u32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The store numbers of one partition as GSTO_NOS holds them.
void set_store_list(Record* r, Table* sys, const uint32_t* stores, int n) {
    // Four bytes a store, so a partition with 2 subpartitions has an 8-byte list.
    std::vector<uint8_t> bytes(size_t(n) * 4);
    for (int j = 0; j < n; j++) put_u32le(&bytes[size_t(j) * 4], stores[j]);
    set_field_data(r, sys, "GSTO_NOS", bytes.data(), int(bytes.size()));
}

// Writes the catalog rows of one new table. The stores belong to the partition rows: write makes
// subs of them for each partition, while write_sub records a name and a bound and makes none.
struct PartiWriter {
    int db, table_id, copies, temp_kind, encry, zone_policy, subs;
    void write(int no, const char* name, const char* text) {
        Table* t = sys_tables[SYSTAB_PARTIS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_i4(r, t, "PARTI_NO", no);
        set_field_str(r, t, "PARTI_NAME", name);
        set_field_str(r, t, "PARTI_VAL", text);
        set_field_bool(r, t, "ONLINE", true);
        // For a temporary table the row is still written, but no store is made and GSTO_NOS is
        // left unset.
        if (temp_kind == 0) {
            // Database number in the high half, table number in the low half: database 2 and table
            // 100 give 0x0000000200000064. The casts to uint32_t come first so that a negative
            // number cannot spread its sign bits into the other half.
            uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(table_id);
            // one 32-bit number per subpartition (one without subpartitions)
            std::vector<uint32_t> stores(static_cast<size_t>(subs));
            for (int j = 0; j < subs; j++) {
                // no * subs + j numbers the stores through the whole table, so a negative zone
                // policy spreads subpartitions as well as partitions. With 4 subpartitions,
                // partition 2 and j = 1 give store 9.
                stores[size_t(j)] = create_gstore(key, copies, 0, encry, store_zone(zone_policy, no * subs + j));
                // a rollback (or the repair after a crash) drops the new chain
                undo_reg_new_gstos(stores[size_t(j)], key, true);
            }
            set_store_list(r, t, stores.data(), subs);
        }
        insert_table_row(t, r, 0);
    }
    // The row has no partition number: one set of subpartition rows describes every partition of
    // the table.
    void write_sub(int no, const char* name, const char* text) {
        Table* t = sys_tables[SYSTAB_SUBPARTIS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_i4(r, t, "SUBPARTI_NO", no);
        set_field_str(r, t, "SUBPARTI_NAME", name);
        set_field_str(r, t, "SUBPARTI_VAL", text);
        insert_table_row(t, r, 0);
    }
};

}  // namespace

char* form_parti_key_str(List* names) {
    std::string s;
    foreach (c, names) {
        if (!s.empty()) s += ',';
        s += quote_name(static_cast<const char*>(lfirst(c)));
    }
    return dup(s);
}

// Builds the text from the nodes as the statement gave them, before any cast to the key type. Null
// values give null, and sort_items then puts in the MAXVALUES or OTHERVALUES text itself.
char* parti_key2str(List* values) {
    if (!values) return nullptr;
    std::string s;
    foreach (c, values) {
        // The first cell is told by its address and not by an empty s, so the comma does not
        // depend on what the first value prints as.
        if (c != values) s += ',';
        s += strof(static_cast<Node*>(lfirst(c)));
    }
    return dup(s);
}

// Turns a definition's values into a bound in the current memory context, each cast to its key's
// type. It does not check that there are as many values as keys; check_values does that.
PartiBound* parse_parti_key(const PartiKeyType* keys, int key_num, List* values) {
    int n = key_num > 0 ? key_num : 1;
    // PartiBound already holds one column, so 3 keys need room for 2 more. The one column is kept
    // even with no keys, because the MAXVALUE flag lives in it.
    size_t bytes = sizeof(PartiBound) + sizeof(PartiBoundCol) * size_t(n - 1);
    auto* b = static_cast<PartiBound*>(mc_alloc0(curr_mem(), bytes));
    // col_num stays 0 from the zeroed allocation, so loops over the columns of such a bound do
    // nothing.
    if (!values) {
        b->cols[0].is_max = 1;
        return b;
    }
    b->col_num = key_num;
    int i = 0;
    Thd* thd = _curr_thd;
    for (List* c = values; c && i < key_num; c = lnext(c), i++) {
        ExprConst* e = const_value(static_cast<Node*>(lfirst(c)), keys[i]);
        // Cleared so that a number found after the cast comes from this cast and not from earlier
        // work. cast_expr can return with an error merely noted there, and it is raised as the
        // statement's error.
        thd->err_no = 0;
        Expr* cast = cast_expr(e, keys[i].type, keys[i].precision);
        if (thd->err_no) om_raise2(ERR_LVL_ERROR, thd->err_no);
        // The cast must have been worked out to a constant, since the bound keeps a value and not
        // an expression.
        if (!cast || cast->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, ERR_PART_COND_NOT_CONST);
        b->cols[i].type_id = int32_t(keys[i].type->type_id);
        var_assign(&static_cast<ExprConst*>(cast)->value, &b->cols[i].value);
    }
    return b;
}

// True when bound a sorts before bound b (NULL first, MAXVALUE last).
static bool parti_bound_lower(const PartiBound* a, const PartiBound* b) {
    // Tested before b, so MAXVALUE is not lower than another MAXVALUE either.
    if (is_max(a)) return false;
    if (is_max(b)) return true;
    if (null_at(a, 0)) return true;
    if (null_at(b, 0)) return false;
    for (int i = 0; i < a->col_num; i++) {
        // The first column that differs decides: (1,5) against (1,7) ties on the first column and
        // is lower on the second.
        int r = cmp_col(a, b, i);
        if (r != 0) return r < 0;
        if (i + 1 >= a->col_num) break;
        // The flags of the next column are looked at before the loop reaches it, because cmp_col
        // may only be given real values.
        if (col(a, i + 1).is_max) return false;
        if (col(b, i + 1).is_max) return true;
        if (null_at(a, i + 1)) return true;
        if (null_at(b, i + 1)) return false;
    }
    // Equal bounds are not lower than each other, so the scans in QuickSort stop at an element
    // equal to the pivot.
    return false;
}

// Sorts a[lo..hi], both ends included, in place. The left part is sorted by recursion and the
// right part by going round the loop again. Entries with equal bounds may change their relative
// order.
void QuickSort(PartiKeyInfo* a, int lo, int hi, int& pivot_state) {
    while (lo < hi) {
        // The pivot is kept as a pointer to its bound, so swapping the entries does not disturb
        // it. For lo = 0 and hi = 8, states 1, 2 and 3 choose elements 2, 4 and 6.
        const PartiBound* pivot = a[lo + (pivot_state * (hi - lo)) / 4].bound;
        // Goes 2, 3, 1, 2 and so on. The state is shared with the recursive calls, so the pivot's
        // relative position changes with each pass at whatever depth.
        pivot_state = pivot_state == 2 ? 3 : pivot_state == 3 ? 1 : 2;
        int i = lo, j = hi;
        do {
            while (parti_bound_lower(a[i].bound, pivot) && i < hi) i++;
            while (parti_bound_lower(pivot, a[j].bound) && j > lo) j--;
            // Also taken when i and j meet: the swap then changes nothing, but both indexes move
            // past each other and the loop ends.
            if (i <= j) {
                PartiKeyInfo t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        } while (i < j);
        if (lo < j) QuickSort(a, lo, j, pivot_state);
        lo = i;
    }
}

// Raises err (445 partitions, 446 subpartitions) for equal bounds in sorted entries or
// more than one MAXVALUES / OTHERVALUES definition.
static void check_dup_bounds(const PartiKeyInfo* a, int n, int err) {
    int maxes = 0;
    for (int k = 0; k + 1 < n; k++) {
        const PartiBound *x = a[k].bound, *y = a[k + 1].bound;
        // Sorting puts the MAXVALUE entries at the end, so from the first of them on there is
        // nothing left to compare, only to count.
        if (is_max(x)) {
            maxes++;
            continue;
        }
        if (x->col_num == 0) om_raise2(ERR_LVL_ERROR, err);
        // cmp_col cannot take these cells. A MAXVALUE in y is counted when it becomes x, or after
        // the loop if it is the last entry.
        if (is_max(y) || null_at(x, 0) || null_at(y, 0)) continue;
        bool distinct = false;
        // One differing column is enough: (10,1) and (10,2) are distinct, while (10,1) twice
        // raises err.
        for (int i = 0; i < x->col_num && !distinct; i++) {
            if (cmp_col(x, y, i) != 0) distinct = true;
            else if (i + 1 < x->col_num &&
                     (col(x, i + 1).is_max || col(y, i + 1).is_max || null_at(x, i + 1) || null_at(y, i + 1)))
                distinct = true;
        }
        if (!distinct) om_raise2(ERR_LVL_ERROR, err);
    }
    // The loop stops one short of the end, so the last entry is counted here. Bounds 10, 20,
    // MAXVALUE give one and pass; a second MAXVALUE makes two and raises.
    if (n > 0 && is_max(a[n - 1].bound)) maxes++;
    if (maxes > 1) om_raise2(ERR_LVL_ERROR, err);
}

// Only raises or returns: the analysed constants are dropped, and sort_items analyses the values
// again when the bounds are built.
void check_parti_keys(int db, List* columns, List* key_names, List*& definitions) {
    std::vector<PartiKeyType> keys = key_types(db, columns, key_names);
    check_values(keys, definitions);
}

// The partition keys must be the leading index columns in the same order. For an index on (a, b,
// c), keys (a, b) pass and (b, a) do not.
void check_iot_parti_keys(int, IndexStmt* index, PartiProp* partition) {
    // Besides refusing too many keys, this keeps the walk below from running off the end of the
    // index elements.
    if (length(index->elems) < length(partition->keys)) om_raise2(ERR_LVL_ERROR, ERR_IOT_PART_KEY_NOT_PREFIX);
    List* e = index->elems;
    foreach (k, partition->keys) {
        auto* el = static_cast<IndexElem*>(lfirst(e));
        if (!el->name || !ddl_name_eq(el->name, static_cast<const char*>(lfirst(k))))
            om_raise2(ERR_LVL_ERROR, ERR_IOT_PART_KEY_NOT_PREFIX);
        e = lnext(e);
    }
}

// Accepts an interval clause with exactly one key, of type DATE or DT, without subpartitions and
// with values in every definition. Checks run in that order, so the first broken rule gives the
// error.
void check_auto_parti(int db, List* columns, PartiProp* p, PartiProp* sub) {
    if (length(p->keys) != 1) om_raise2(ERR_LVL_ERROR, ERR_BAD_AUTO_PART_KEY);
    PartiKeyType k = key_type(db, columns, static_cast<const char*>(lfirst(p->keys)));
    TypeID t = k.type->type_id;
    if (t != TYPE_DATE && t != TYPE_DT) om_raise2(ERR_LVL_ERROR, ERR_BAD_AUTO_PART_KEY);
    // The top byte of interval is its unit. Hours are refused for a DATE key only; a DT key may
    // have them.
    if (t == TYPE_DATE && (uint32_t(p->interval) >> 24) == INTERVAL_HOUR)
        om_raise2(ERR_LVL_ERROR, ERR_DATE_HOURLY_EXTEND);
    if (sub) om_raise2(ERR_LVL_ERROR, ERR_AUTO_PART_NO_SUBPART);
    foreach (c, p->items)
        if (!static_cast<PartiItem*>(lfirst(c))->values) om_raise2(ERR_LVL_ERROR, ERR_TAB_PARTI_5262);
}

// Writes partition i of the sorted clause as PARTI_NO i, so the bound order becomes the stored
// numbering. Partition rows come first, then the subpartition rows.
void process_partition(int db, int table_id, PartiProp* p, PartiProp* sub, List* columns, int copies, int temp_kind,
                       int encryptor, int zone_policy) {
    // Stores per partition, 1 without subpartitions so that a plain partition still gets its
    // store.
    int subs = sub ? (sub->parti_type == 3 ? sub->parti_num : length(sub->items)) : 1;
    PartiWriter w{db, table_id, copies, temp_kind, encryptor, zone_policy, subs};
    // Subpartition names are checked before any store is made.
    std::vector<std::string> sub_hash;
    std::vector<PartiKeyInfo> sub_items;
    if (sub && sub->parti_type == 3) sub_hash = hash_names(sub, "SUBPART", ERR_SUBPART_NAME_REPEATED);
    else if (sub)
        sub_items = sorted_items(db, columns, sub, "SUBPART", ERR_SUBPART_NAME_REPEATED, ERR_SUBPART_VALUE_REPEATED);
    if (p->parti_type == 3) {
        // a hash-partitioned table has no subpartitions
        std::vector<std::string> names = hash_names(p, "PART", ERR_PART_NAME_REPEATED);
        // Put back to 1 because the count above was taken from the subpartition clause before the
        // partition type was looked at.
        w.subs = 1;
        for (int i = 0; i < int(names.size()); i++) w.write(i, names[size_t(i)].c_str(), std::to_string(i).c_str());
        return;
    }
    // Sorting finishes before the first write, so a repeated name or bound raises while no store
    // of the table exists.
    std::vector<PartiKeyInfo> items =
        sorted_items(db, columns, p, "PART", ERR_PART_NAME_REPEATED, ERR_PART_VALUE_REPEATED);
    for (int i = 0; i < int(items.size()); i++) w.write(i, items[size_t(i)].name, items[size_t(i)].text);
    for (int i = 0; i < int(sub_hash.size()); i++)
        w.write_sub(i, sub_hash[size_t(i)].c_str(), std::to_string(i).c_str());
    for (int i = 0; i < int(sub_items.size()); i++) w.write_sub(i, sub_items[size_t(i)].name, sub_items[size_t(i)].text);
}

// ---------------------------------------------------------------- index partitions

namespace {

// Key types of a clause over an existing table and their field numbers: ERR_BAD_PART_KEY for a
// missing column or one whose type has no raw comparator.
std::vector<PartiKeyType> table_key_types(Table* t, List* names, std::vector<int32_t>* fields) {
    std::vector<PartiKeyType> v;
    foreach (c, names) {
        const char* n = static_cast<const char*>(lfirst(c));
        int f = get_field_no(t, n);
        // A dropped column still has its field number, so finding the name is not enough and the
        // deleted mark is tested too.
        if (f < 0 || f >= t->field_num || t->fields[f].deleted || !t->fields[f].type || !t->fields[f].type->cmp)
            om_raise(ERR_LVL_ERROR, ERR_BAD_PART_KEY, n);
        v.push_back({t->fields[f].type, t->fields[f].prec});
        // Field numbers are collected only for a caller that keeps them; check_parti_keys passes
        // null.
        if (fields) fields->push_back(f);
    }
    return v;
}

// The thread's current context switched for the values an index keeps.
struct MemScope {
    Thd* thd;
    MemCtx* old;
    // old is read through thd, which works because thd is declared first and so is initialised
    // first.
    explicit MemScope(MemCtx* m) : thd(_curr_thd), old(thd->cur_mem) { thd->cur_mem = m; }
    ~MemScope() { thd->cur_mem = old; }
};

// A bound as the index keeps it: key_num cells in mem, null for MAXVALUES / OTHERVALUES.
OMVar* bound_cells(const PartiBound* b, int key_num, MemCtx* mem) {
    if (is_max(b)) return nullptr;
    // The cells live as long as the index, so the values are set while its context is the current
    // one.
    MemScope ms(mem);
    auto* cells = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar) * size_t(key_num > 0 ? key_num : 1)));
    for (int i = 0; i < b->col_num; i++) {
        const OMVar& v = b->cols[i].value;
        if (var_is_null(&v)) var_set_null(&cells[i]);
        else var_set_bytes(&cells[i], var_data(&v), var_len(&v));
    }
    return cells;
}

int32_t* field_array(const std::vector<int32_t>& f, MemCtx* mem) {
    // Room for at least one number, so an empty key list still gives an array.
    auto* a = static_cast<int32_t*>(mc_alloc0(mem, sizeof(int32_t) * (f.empty() ? 1 : f.size())));
    for (size_t i = 0; i < f.size(); i++) a[i] = f[i];
    return a;
}

// Names and texts of a clause's partitions, in partition order.
struct ClauseParts {
    std::vector<std::string> names, texts;
    std::vector<PartiKeyInfo> sorted;  // range and list only
};

// Hash partitions take their number as text and leave sorted empty, which bound_array later turns
// into a null bounds array. Range and list partitions come back in bound order.
ClauseParts clause_parts(const std::vector<PartiKeyType>& keys, PartiProp* p, const char* prefix, int name_err,
                         int dup_err) {
    ClauseParts c;
    if (p->parti_type == 3) {
        c.names = hash_names(p, prefix, name_err);
        for (size_t i = 0; i < c.names.size(); i++) c.texts.push_back(std::to_string(i));
        return c;
    }
    c.sorted = sort_items(keys, p, prefix, name_err, dup_err);
    for (const PartiKeyInfo& k : c.sorted) {
        c.names.push_back(k.name);
        c.texts.push_back(k.text);
    }
    return c;
}

// Makes an index's stores and rows. Each store number goes both to the index's slots in memory and
// to the catalog row, and key is the table's, not one of the index's own. COPY_NUM and the slots
// must be set before partition is called.
struct IdxPartWriter {
    Index* idx;
    uint64_t key;
    bool temp;
    int zone_policy, encry, subs;
    // spread: a negative zone policy places store n by its number; else zone 0
    uint32_t store(int n, bool spread = true) {
        int zone = zone_policy >= 0 ? zone_policy : spread ? store_zone(zone_policy, n) : 0;
        uint32_t g = create_gstore(key, idx->COPY_NUM, temp ? 1 : 0, encry, zone);
        // a crash before the commit drops it in the repair
        undo_reg_new_gstos(g, key, true);
        return g;
    }
    // The stores of partition i into the slots, and its SYS_IDX_PARTIS row.
    void partition(int i, const char* name, const char* text) {
        std::vector<uint32_t> stores(static_cast<size_t>(subs));
        for (int j = 0; j < subs; j++) {
            // The same number i * subs + j picks the zone and the slot: with 4 subpartitions,
            // partition 1 fills slots 4 to 7.
            stores[size_t(j)] = store(i * subs + j);
            idx->slots[i * subs + j].head = stores[size_t(j)];
        }
        // An index on a temporary table gets its stores but no row, so the slots are the only
        // place that holds their numbers.
        if (temp) return;
        Table* t = sys_tables[SYSTAB_IDX_PARTIS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", idx->db_id);
        set_field_i4(r, t, "INDEX_ID", idx->index_id);
        set_field_i4(r, t, "PARTI_NO", i);
        if (name) set_field_str(r, t, "PARTI_NAME", name);
        if (text) set_field_str(r, t, "PARTI_VAL", text);
        set_store_list(r, t, stores.data(), subs);
        insert_table_row(t, r, 0);
    }
    void subpartition(int i, const char* name, const char* text) {
        Table* t = sys_tables[SYSTAB_IDX_SUBPARTIS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", idx->db_id);
        set_field_i4(r, t, "INDEX_ID", idx->index_id);
        set_field_i4(r, t, "SUBPARTI_NO", i);
        set_field_str(r, t, "SUBPARTI_NAME", name);
        set_field_str(r, t, "SUBPARTI_VAL", text);
        insert_table_row(t, r, 0);
    }
};

// n must be partitions times subpartitions, the range that partition indexes. The slots start
// zeroed.
void alloc_slots(Index* idx, int n) {
    idx->slots = static_cast<IdxPartSlot*>(mc_alloc0(idx->mem, sizeof(IdxPartSlot) * size_t(n)));
}

char** name_array(const std::vector<std::string>& names, MemCtx* mem) {
    auto** a = static_cast<char**>(mc_alloc0(mem, sizeof(char*) * (names.empty() ? 1 : names.size())));
    for (size_t i = 0; i < names.size(); i++) a[i] = mc_strdup(mem, names[i].c_str());
    return a;
}

// Null when there are no sorted definitions, as for hash. Within the array, a null entry is the
// MAXVALUES or OTHERVALUES partition.
OMVar** bound_array(const std::vector<PartiKeyInfo>& sorted, int key_num, MemCtx* mem) {
    if (sorted.empty()) return nullptr;
    auto** a = static_cast<OMVar**>(mc_alloc0(mem, sizeof(OMVar*) * sorted.size()));
    for (size_t i = 0; i < sorted.size(); i++) a[i] = bound_cells(sorted[i].bound, key_num, mem);
    return a;
}

}  // namespace

void check_parti_keys(Table* table, List* key_names, List* definitions) {
    std::vector<PartiKeyType> keys = table_key_types(table, key_names, nullptr);
    check_values(keys, definitions);
}

// Fills in the partition fields of idx and makes its stores in one of three ways: a local index
// follows its table, an index without a clause gets a single store, and any other follows its own
// clause. s may be null for the first two.
void process_idx_partis(IndexStmt* s, Index* idx) {
    Table* t = idx->table;
    bool temp = t->temp_type != 0;
    idx->COPY_NUM = temp ? 1 : t->copy_num;
    IdxPartWriter w{idx, uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id), temp, t->zone_policy,
                    t->encry_id, 1};
    if (idx->IS_LOCAL) {
        idx->PARTI_TYPE = t->parti_type;
        idx->PARTI_NUM = t->parti_num;
        // The key, name and bound arrays are the table's own, shared by pointer and not copied
        // into the index's memory. The index must not free them or outlive them.
        idx->parti_key_num = t->parti_key_num;
        idx->parti_keys = t->parti_keys;
        idx->parti_names = t->parti_names;
        idx->parti_bounds = t->parti_bounds;
        idx->SUBPARTI_TYPE = t->subparti_type;
        idx->SUBPARTI_NUM = t->subparti_num > 0 ? t->subparti_num : 1;
        idx->subparti_key_num = t->subparti_key_num;
        idx->subparti_keys = t->subparti_keys;
        idx->subparti_names = t->subparti_names;
        idx->subparti_bounds = t->subparti_bounds;
        w.subs = idx->SUBPARTI_NUM;
        // A table without partitions counts as one, so its local index still gets a store. 3
        // partitions with 4 subpartitions make 12 slots.
        int parts = t->parti_num > 0 ? t->parti_num : 1;
        alloc_slots(idx, parts * w.subs);
        for (int i = 0; i < parts; i++) w.partition(i, nullptr, nullptr);
        return;
    }
    PartiProp* p = s ? s->partitioning : nullptr;
    if (!p) {
        idx->PARTI_TYPE = 0;
        idx->PARTI_NUM = idx->SUBPARTI_NUM = 1;
        alloc_slots(idx, 1);
        // the one store of an unpartitioned index is not spread
        idx->slots[0].head = w.store(0, false);
        return;
    }
    // Every clause is checked and sorted before the first store is made.
    std::vector<int32_t> pf, sf;
    std::vector<PartiKeyType> pkeys = table_key_types(t, p->keys, &pf);
    ClauseParts parts = clause_parts(pkeys, p, "IDX_PART", ERR_PART_NAME_REPEATED, ERR_PART_VALUE_REPEATED);
    // Subpartitions of a hash clause are left out, as for tables.
    PartiProp* sub = p->parti_type == 3 ? nullptr : s->subpartitioning;
    ClauseParts subs;
    std::vector<PartiKeyType> skeys;
    if (sub) {
        skeys = table_key_types(t, sub->keys, &sf);
        subs = clause_parts(skeys, sub, "IDX_SUBPART", ERR_SUBPART_NAME_REPEATED, ERR_SUBPART_VALUE_REPEATED);
    }
    // From here on everything goes into the index's own memory, because the clause's strings and
    // vectors end with this call.
    MemCtx* mem = idx->mem;
    idx->PARTI_TYPE = p->parti_type;
    // Counted from the names, which covers hash clauses given by a list as well as by a number.
    idx->PARTI_NUM = int32_t(parts.names.size());
    idx->parti_key_num = int32_t(pf.size());
    idx->parti_keys = field_array(pf, mem);
    idx->parti_names = name_array(parts.names, mem);
    idx->parti_bounds = bound_array(parts.sorted, idx->parti_key_num, mem);
    idx->SUBPARTI_TYPE = sub ? sub->parti_type : 0;
    idx->SUBPARTI_NUM = sub ? int32_t(subs.names.size()) : 1;
    if (sub) {
        idx->subparti_key_num = int32_t(sf.size());
        idx->subparti_keys = field_array(sf, mem);
        idx->subparti_names = name_array(subs.names, mem);
        idx->subparti_bounds = bound_array(subs.sorted, idx->subparti_key_num, mem);
    }
    // Must be set before the slots are allocated and filled, since both use it as the number of
    // slots per partition.
    w.subs = idx->SUBPARTI_NUM;
    alloc_slots(idx, idx->PARTI_NUM * w.subs);
    for (int i = 0; i < idx->PARTI_NUM; i++)
        w.partition(i, parts.names[size_t(i)].c_str(), parts.texts[size_t(i)].c_str());
    // partition leaves out its own row for a temporary table, but subpartition has no such test,
    // so it is made here.
    if (!temp)
        for (int i = 0; i < int(subs.names.size()); i++)
            w.subpartition(i, subs.names[size_t(i)].c_str(), subs.texts[size_t(i)].c_str());
}
// Gives callers outside this file the same zone choice, as store_zone is local to it.
int parti_store_zone(int zone_policy, int n) { return store_zone(zone_policy, n); }
