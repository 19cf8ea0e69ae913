// analyze_typenam.cpp: parse_typenam (built-in names with their default precisions,
// domains, package types, records and nested tables declared in place, REF CURSOR,
// %ROWTYPE, %TYPE) and make_table_row_type. Descriptors made here live in the current
// memory context, like the statement that names them.
#include <stdio.h>
#include <string.h>

#include "catalog/seams/anal_objs.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/anal_util.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "types/value.h"

namespace {
// The precision word of a built-in type written without one.
int32_t default_precision(TypeID id, bool varying, int32_t written) {
    // The caller passes a negative written word, so the default case hands that back and the type
    // stays without a precision. NUM written bare, for instance, comes out as prec_word(12, 0).
    switch (id) {
    case TYPE_NUM: return prec_word(12, 0);
    case TYPE_TIME:
    case TYPE_TIMEZ: return 3;
    case TYPE_DT:
    case TYPE_DTZ: return 6;
    case TYPE_Y:
    case TYPE_MON:
    case TYPE_D:
    case TYPE_H:
    case TYPE_MI: return prec_word(9, 0);
    case TYPE_Y2M: return prec_word(8, 0);
    case TYPE_D2H:
    case TYPE_H2M: return prec_word(7, 0);
    case TYPE_D2M: return prec_word(6, 0);
    case TYPE_D2S: return prec_word(6, 6);
    case TYPE_H2S:
    case TYPE_M2S: return prec_word(7, 6);
    case TYPE_S: return prec_word(9, 6);
    // A bare CHAR gets length 1, while the varying form gets -1, the value used here for no
    // precision at all.
    case TYPE_CHAR: return varying ? -1 : 1;
    default: return written;
    }
}

// The descriptor comes zeroed, so the member count, member array and element type start at zero or
// null and callers fill in just what their kind needs. The name is copied because
// make_table_row_type passes a buffer on its own stack.
TType* new_type(int32_t tag, TypeID id, const char* name) {
    auto* t = static_cast<TType*>(mc_alloc0(curr_mem(), sizeof(TType)));
    t->tag = tag;
    t->type_id = id;
    t->len = -1;
    t->name = mc_strdup(curr_mem(), name);
    return t;
}

// Writes the answer back into the Typenam, so a second parse_typenam on the same node returns it
// at once. The kind is overwritten with the resolved type's id as well: a node of kind 1009 reads
// TYPE_RECORD2 afterwards and no longer tells how it was written.
TypeResult remember(Typenam* tn, TType* type, int32_t precision) {
    tn->ttype = type;
    tn->type_mod = precision;
    if (type) tn->kind = type->type_id;
    return {type, precision};
}

// A table of that name, else the table form of the view; null when neither exists.
Table* table_or_view(int db, const char* name) {
    Table* t = anal_open_table(db, name, LOCK_IS, -1);
    if (t) return t;
    // A miss here is not final, so any error it left pending is dropped before the name is tried
    // as a view.
    clear_pending_error();
    if (View* v = anal_objs_ops->open_view(db, name, LOCK_IS, -1)) return anal_objs_ops->view2table(v);
    clear_pending_error();
    return nullptr;
}

// A domain's base type and precision word; null when the name is no domain.
TType* domain_type(int db, const char* name, Domain& domain, int32_t* precision) {
    // The Domain is the caller's and stays filled after the return. The precision is written only
    // once the name proves to be a domain, which is why callers preset it to -1.
    anal_objs_ops->get_domain(db, name, &domain);
    if (!domain.id || !domain.type_name) return nullptr;
    *precision = domain.precision;
    return get_type(domain.type_name);
}

TypeResult builtin_or_declared(int db, Typenam* tn, Domain& domain) {
    // The first match wins, in the order built-in name, domain, package member type. A built-in
    // type keeps a written precision of 0 or more and gets its default for a negative one.
    if (TType* t = tn->name ? get_type(tn->name) : nullptr)
        return remember(tn, t, tn->type_mod < 0 ? default_precision(t->type_id, tn->varying, tn->type_mod) : tn->type_mod);
    int32_t precision = -1;
    // A domain brings its own precision, which replaces whatever the Typenam carried.
    if (TType* t = tn->name ? domain_type(db, tn->name, domain, &precision) : nullptr) return remember(tn, t, precision);
    if (TType* t = tn->name ? anal_objs_ops->get_pack_member_type(nullptr, tn->name) : nullptr)
        return remember(tn, t, tn->type_mod);
    return {nullptr, -1};
}

TypeResult record_type(int db, Typenam* tn, Domain& domain) {
    int n = length(tn->fields);
    TType* t = new_type(TTYPE_TAG_RECORD, TYPE_RECORD2, "RECORD");
    t->n_members = n;
    // At least one element is allocated, so an empty field list still gets an array.
    t->members = static_cast<TypeMember*>(mc_alloc0(curr_mem(), sizeof(TypeMember) * size_t(n > 0 ? n : 1)));
    int i = 0;
    bool resolving = true;
    foreach (cell, tn->fields) {
        auto* v = static_cast<VarDef*>(lfirst(cell));
        TypeMember& m = t->members[i++];
        m.name = v->name ? mc_strdup(curr_mem(), v->name) : nullptr;
        m.flag1 = v->not_null;
        m.flag2 = v->constant;
        m.prec = -1;
        // The default is cloned, so the descriptor does not share expression nodes with the parse
        // tree.
        m.def_expr = v->default_expr ? clone_node(curr_mem(), v->default_expr) : nullptr;
        // members after the first that cannot be resolved keep no type
        if (resolving && v->type) {
            TypeResult r = parse_typenam(db, v->type, domain);
            if (!r.type) resolving = false;
            m.type = r.type;
            m.prec = r.precision;
        }
    }
    // The record is returned even when a field could not be resolved; the sign of that is a member
    // whose type is null.
    return remember(tn, t, -1);
}

TypeResult nested_table_type(int db, Typenam* tn, Domain& domain) {
    if (!tn->element) return {nullptr, -1};
    TypeResult e = parse_typenam(db, tn->element, domain);
    // Unlike a record, a nested table with an unresolved element yields no type at all. Nothing is
    // remembered either, so a later call tries again.
    if (!e.type) return {nullptr, -1};
    TType* t = new_type(TTYPE_TAG_TABLE, TYPE_NESTTAB, "TABLE");
    t->elem_type = e.type;
    t->elem_type_id = e.type->type_id;
    t->elem_prec = e.precision;
    return remember(tn, t, -1);
}

TypeResult row_type(int db, Typenam* tn) {
    Table* table = tn->name ? table_or_view(db, tn->name) : nullptr;
    if (!table) return {nullptr, -1};
    return remember(tn, make_table_row_type(table), -1);
}

TypeResult column_type(int db, Typenam* tn) {
    const char* text = tn->name ? tn->name : "";
    // The last dot separates the column, so "S.T.C" gives the object "S.T" and the column "C". A
    // name without a dot cannot name a column and raises an error.
    const char* dot = strrchr(text, '.');
    if (!dot) om_raise(ERR_LVL_ERROR, ERR_TYPE_FIELD_NOT_FOUND, text);
    char* object = static_cast<char*>(mc_alloc(curr_mem(), size_t(dot - text) + 1));
    memcpy(object, text, size_t(dot - text));
    object[dot - text] = 0;
    Table* table = table_or_view(db, object);
    if (!table) return {nullptr, -1};
    int32_t f = get_field_no(table, dot + 1);
    if (f < 0 || f >= table->field_num || table->fields[f].deleted) return {nullptr, -1};
    // The column's type is handed out by pointer, so the Typenam shares the descriptor the table
    // uses.
    return remember(tn, table->fields[f].type, table->fields[f].prec);
}
}  // namespace

TypeResult parse_typenam(int db, Typenam* tn, Domain& domain) {
    domain = Domain{};
    if (!tn) return {nullptr, -1};
    // This test has to precede the switch, because remember has already changed kind on a resolved
    // node.
    if (tn->ttype) return {tn->ttype, tn->type_mod};
    switch (tn->kind) {
    case 0: return builtin_or_declared(db, tn, domain);
    case TYPE_RECORD2: return record_type(db, tn, domain);
    case TYPE_NESTTAB: return nested_table_type(db, tn, domain);
    case TYPE_REFCUR: return remember(tn, new_type(TTYPE_TAG_CURSOR, TYPE_REFCUR, "REFCUR"), -1);
    case 1009: return row_type(db, tn);
    case 1010: return column_type(db, tn);
    default: {
        // a domain name only
        if (!tn->name) return {nullptr, tn->type_mod};
        int32_t precision = -1;
        if (TType* t = domain_type(db, tn->name, domain, &precision)) return remember(tn, t, precision);
        return {nullptr, -1};
    }
    }
}

TType* make_table_row_type(Table* table) {
    char name[40];
    // Table 1234 gives "T1234%ROWTYPE". The longest number has 11 characters with its sign, which
    // makes 20 in all plus the ending NUL, so 40 bytes are enough.
    snprintf(name, sizeof name, "T%d%%ROWTYPE", table->hdr.obj_id);
    TType* t = new_type(TTYPE_TAG_RECORD, TYPE_RECORD2, name);
    int live = 0;
    for (int i = 0; i < table->field_num; i++)
        if (!table->fields[i].deleted) live++;
    t->members = static_cast<TypeMember*>(mc_alloc0(curr_mem(), sizeof(TypeMember) * size_t(live > 0 ? live : 1)));
    // a dropped column keeps its number in the table but holds no value: no member
    for (int i = 0; i < table->field_num; i++) {
        const TField& f = table->fields[i];
        if (f.deleted) continue;
        // n_members starts at zero from new_type and grows with each live column. Both loops skip
        // the same deleted columns, so it ends equal to live and stays inside the array.
        TypeMember& m = t->members[t->n_members++];
        m.name = mc_strdup(curr_mem(), f.name);
        m.type = f.type;
        m.prec = f.prec;
        m.flag1 = f.not_null;
    }
    return t;
}
