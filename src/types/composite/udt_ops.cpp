// udt_ops.cpp: comparison ("=", "<>", udt_cmp), text form and wire writer, copying an
// object into a row, and the member checks of user-defined-type values, over both the
// in-memory and the packed representation. Comparisons never raise: what cannot be
// compared answers UDT_CMP_UNKNOWN. Design: types/composite/README.md.
#include <string.h>
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/containers/xstring.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/composite/udt_int.h"
#include "types/composite/udt_value.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"
#include "types/seams/udt_lookup.h"

static int member_value_cmp(const OMVar* x, const OMVar* y, TypeID type);

namespace {

// Member count of a UDT value (attributes, or live elements), its head length and the
// TypeID of member i.
int32_t members_of(PlsObj* v) {
    if (pls_kind(v) == PLS_KIND_OBJECT) return reinterpret_cast<PlsObject*>(v)->n_attrs;
    int32_t n = 0;
    udt_for_each_live(v, [&](OMVar*) { n++; });
    return n;
}
int head_len(int32_t kind) { return kind == PLS_KIND_OBJECT ? object_head_len : varray_head_len; }

// True when every member is NULL: the packed length is the head plus one byte per member.
bool all_null(PlsObj* v, int32_t n) { return udt_compare_len(v) == head_len(pls_kind(v)) + n; }

// The member cells of a UDT value in order (attributes, or live elements).
template <class F>
void for_each_member(PlsObj* v, F&& f) {
    if (pls_kind(v) == PLS_KIND_OBJECT) {
        PlsObject* o = reinterpret_cast<PlsObject*>(v);
        for (int i = 0; i < o->n_attrs; i++) f(i, o->attrs[i], o->attr_types[i] ? *o->attr_types[i] : TYPE_NONE);
    } else {
        TypeID et = udt_elem_type(v);
        int i = 0;
        udt_for_each_live(v, [&](OMVar* c) { f(i++, c, et); });
    }
}

int cmp_cells(const OMVar* x, const OMVar* y, TypeID type) {
    if (var_len(x) != var_len(y)) return 1;
    if (pls_is_obj(x) && pls_is_obj(y))
        return udt_cmp(static_cast<PlsObj*>(x->val.ptr), static_cast<PlsObj*>(y->val.ptr));
    if (pls_is_obj(x) || pls_is_obj(y)) return 1;
    return member_value_cmp(x, y, type);
}

int cmp_records(Record* a, Record* b) {
    if (a->n_cols == 0 || b->n_cols == 0) return UDT_CMP_UNKNOWN;
    if (a->n_cols != b->n_cols) return 1;
    for (int i = 0; i < a->n_cols; i++) {
        const OMVar* x = &a->cols[i];
        const OMVar* y = &b->cols[i];
        uint32_t n = var_len(x);
        if (n != var_len(y)) return 1;
        int r;
        if (pls_is_obj(x) && pls_is_obj(y))
            r = udt_cmp(static_cast<PlsObj*>(x->val.ptr), static_cast<PlsObj*>(y->val.ptr));
        else if (var_is_null(x) != var_is_null(y)) r = 1;
        else {
            int m = n ? memcmp(var_data(x), var_data(y), n) : 0;
            r = m < 0 ? -1 : (m > 0 ? 1 : 0);
        }
        if (r) return r;
    }
    return 0;
}

int cmp_itabs(PlsITab* a, PlsITab* b) {
    if (a->count == 0 || b->count == 0) return UDT_CMP_UNKNOWN;
    if (a->count != b->count) return 1;
    for (int i = 0; i < a->count; i++) {
        const OMVar* x = &a->entries[i][1];
        const OMVar* y = &b->entries[i][1];
        int r;
        if (pls_is_obj(x) && pls_is_obj(y))
            r = udt_cmp(static_cast<PlsObj*>(x->val.ptr), static_cast<PlsObj*>(y->val.ptr));
        else r = member_value_cmp(x, y, a->value_type);
        if (r) return r;
    }
    return 0;
}

// A member read out of packed bytes into a plain cell view (NULL for length 0).
void cell_of(const uint8_t* p, uint32_t n, OMVar* c) {
    memset(c, 0, sizeof(*c));
    if (n == 0) return;
    if (n <= 8) memcpy(c->val.b, p, n);
    else c->val.ptr = const_cast<uint8_t*>(p);
    c->len_word = VAR_NOTNULL | (n > 8 ? VAR_INDIRECT : 0u) | n;
}

// An operand cell: in memory when it holds an object, varray or nested-table value.
PlsObj* in_memory(const OMVar* c) {
    if (!pls_is_obj(c)) return nullptr;
    PlsObj* o = static_cast<PlsObj*>(c->val.ptr);
    return pls_is_udt_kind(pls_kind(o)) ? o : nullptr;
}

// -2 unknown, 0 equal, else different, for the two operand cells of "=" and "<>".
int operands_cmp(OMVar* args) {
    OMVar* a = &args[0];
    OMVar* b = &args[1];
    if (var_is_null(a) || var_is_null(b)) return UDT_CMP_UNKNOWN;
    PlsObj* ma = in_memory(a);
    PlsObj* mb = in_memory(b);
    if (ma && mb) return udt_cmp(ma, mb);
    if (ma) return udt_cmp(ma, static_cast<const uint8_t*>(var_data(b)), int(var_len(b)));
    if (mb) return udt_cmp(mb, static_cast<const uint8_t*>(var_data(a)), int(var_len(a)));
    if (var_len(a) != var_len(b)) return 1;
    return udt_cmp(static_cast<const uint8_t*>(var_data(a)), static_cast<const uint8_t*>(var_data(b)), int(var_len(a)));
}

void text_of(PlsObj* v, XString& out);

// One member's text: nothing for NULL, brackets for a nested value, else its CHAR form.
void member_text(OMVar* c, TypeID type, XString& out) {
    if (var_is_null(c)) return;
    if (PlsObj* o = in_memory(c)) return text_of(o, out);
    // the converter may move data out of its source: hand it a view that owns nothing
    OMVar src = {};
    pls_cell_view(c, &src);
    OMVar txt = {};
    if (type > 0 && type <= MAX_BUILTIN_TYPE && convert_data(&src, type, &txt, TYPE_CHAR, PREC_NONE) &&
        !var_is_null(&txt))
        out.append(static_cast<const char*>(var_data(&txt)), int(var_len(&txt)));
    var_clear(&txt);
}

void text_of(PlsObj* v, XString& out) {
    out.append("[", 1);
    for_each_member(v, [&](int i, OMVar* c, TypeID t) {
        if (i > 0) out.append(",", 1);
        member_text(c, t, out);
    });
    out.append("]", 1);
}

Operator* find_op(BuiltinFn fn) {
    for (int i = 0; i < OPER_COUNT; i++)
        if (buildin_ops[i] && buildin_ops[i]->function == fn) return buildin_ops[i];
    return nullptr;
}

bool is_udt_type(const TType* t) {
    return t && (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTTAB);
}

}  // namespace

// ---------------------------------------------------------------- comparison

// Two member cells of TypeID or user-defined type number type, by its raw comparator.
static int member_value_cmp(const OMVar* x, const OMVar* y, TypeID type) {
    TType* d = nullptr;
    if (type >= 0 && type < SYS_DTYPE_SLOTS) d = sys_dtypes[type];
    else if (type == TYPE_REFCUR) d = SysTypeRefCur;
    else if (type >= TYPE_UDT_FIRST) d = get_udt(type);
    if (!d) return 1;
    if (var_is_null(x) || var_is_null(y)) return UDT_CMP_UNKNOWN;
    if (!d->cmp) return 1;
    return d->cmp(var_data(x), int(var_len(x)), var_data(y), int(var_len(y)));
}

int udt_cmp(PlsObj* a, PlsObj* b) {
    if (!a || !b) return UDT_CMP_UNKNOWN;
    int32_t k = pls_kind(a);
    if (k != pls_kind(b)) return 1;
    switch (k) {
    case PLS_KIND_RECORD: return cmp_records(reinterpret_cast<Record*>(a), reinterpret_cast<Record*>(b));
    case PLS_KIND_ITAB: return cmp_itabs(reinterpret_cast<PlsITab*>(a), reinterpret_cast<PlsITab*>(b));
    case PLS_KIND_OBJECT:
    case PLS_KIND_VARRAY:
    case PLS_KIND_TAB: {
        int32_t na = members_of(a), nb = members_of(b);
        if (na == 0 || nb == 0 || all_null(a, na) || all_null(b, nb)) return UDT_CMP_UNKNOWN;
        if (na != nb || udt_compare_len(a) != udt_compare_len(b)) return 1;
        // members of b in the same order as a's
        OMVar** cells_b = static_cast<OMVar**>(mc_alloc(curr_mem(), sizeof(OMVar*) * size_t(nb)));
        for_each_member(b, [&](int i, OMVar* c, TypeID) { cells_b[i] = c; });
        int r = 0;
        for_each_member(a, [&](int i, OMVar* c, TypeID t) {
            if (r == 0) r = cmp_cells(c, cells_b[i], t);
        });
        mc_free(cells_b);
        return r;
    }
    default: return 1;
    }
}

int udt_cmp(PlsObj* a, const uint8_t* bytes, int len) {
    if (!a || !bytes) return UDT_CMP_UNKNOWN;
    PackedView pk;
    if (!packed_open(bytes, len, &pk)) return UDT_CMP_UNKNOWN;
    int32_t k = pls_kind(a);
    if (!pls_is_udt_kind(k) || udt_kind_of(pk.kind) != k) return 1;
    int32_t n = members_of(a);
    if (n == 0 || pk.n == 0 || all_null(a, n) || len == pk.head + pk.n) return UDT_CMP_UNKNOWN;
    if (n != pk.n || udt_compare_len(a) != len) return 1;
    int r = 0;
    for_each_member(a, [&](int i, OMVar* c, TypeID t) {
        if (r != 0) return;
        uint32_t off, ml;
        if (!packed_member(pk, i, &off, &ml)) {
            r = 1;
            return;
        }
        if (var_is_null(c) || ml == 0) {
            r = UDT_CMP_UNKNOWN;
            return;
        }
        if (PlsObj* o = in_memory(c)) {
            r = udt_cmp(o, pk.data + off, int(ml));
            return;
        }
        OMVar y;
        cell_of(pk.data + off, ml, &y);
        r = member_value_cmp(c, &y, t);
    });
    return r;
}

int udt_cmp(const uint8_t* bytes_a, const uint8_t* bytes_b, int len) {
    PackedView pa, pb;
    if (!bytes_a || !bytes_b || !packed_open(bytes_a, len, &pa) || !packed_open(bytes_b, len, &pb))
        return UDT_CMP_UNKNOWN;
    if (pa.n <= 0 || pb.n <= 0 || len == pa.head + pa.n) return UDT_CMP_UNKNOWN;
    if (pa.kind != pb.kind || pa.n != pb.n) return 1;
    int r = memcmp(bytes_a, bytes_b, size_t(len));
    if (r) return r < 0 ? -1 : 1;
    // Equal bytes: a NULL member (length 0) makes the values not comparable, as it does
    // for the same values in memory; a stored and a computed copy must compare alike.
    for (int i = 0; i < pa.n; i++) {
        uint32_t off, ml;
        if (!packed_member(pa, i, &off, &ml) || ml == 0) return UDT_CMP_UNKNOWN;
    }
    return 0;
}

void udt_e_cmp(OMVar* args, OMVar* result) {
    int r = operands_cmp(args);
    var_set_bool(result, r == UDT_CMP_UNKNOWN ? BOOL_UNKNOWN : (r == 0 ? 1 : 0));
}

void udt_ne_cmp(OMVar* args, OMVar* result) {
    int r = operands_cmp(args);
    var_set_bool(result, r == UDT_CMP_UNKNOWN ? BOOL_UNKNOWN : (r == 0 ? 0 : 1));
}

Operator* get_udt_operator(const char* name, TType* left, TType* right) {
    if (!name || !is_udt_type(left) || !is_udt_type(right)) return nullptr;
    if (left->type_id != right->type_id || left->obj_id != right->obj_id) return nullptr;
    // the table never changes after start, so the two entries are found once
    static Operator* op_udt_e_cmp = find_op(udt_e_cmp);
    static Operator* op_udt_ne_cmp = find_op(udt_ne_cmp);
    if (strcmp(name, "=") == 0) return op_udt_e_cmp;
    if (strcmp(name, "<>") == 0) return op_udt_ne_cmp;
    return nullptr;
}

// ---------------------------------------------------------------- text and wire

bool udt2str(PlsObj* value, XString& text) {
    if (!value || !pls_is_udt_kind(pls_kind(value))) return false;
    text_of(value, text);
    return true;
}

void udt_output(OMVar* cell, DBC* c) {
    PlsObj* v = cell && !var_is_null(cell) ? in_memory(cell) : nullptr;
    if (!v) {
        dbc_send_u32be(c, 0);
        return;
    }
    XString text;
    udt2str(v, text);
    char* utf8 = text.to_text(curr_mem());
    CharSet* to = c->client_charset ? c->client_charset : om_charset_utf8_general_ci;
    int n = 0;
    char* sent = strconv(curr_mem(), om_charset_utf8_general_ci, to, utf8, text.length, &n);
    dbc_send_lv(c, sent, uint32_t(n));
    if (sent != utf8) mc_free(sent);
    mc_free(utf8);
}

// ---------------------------------------------------------------- rows

void object_to_record(PlsObj* object, Record* record) {
    if (!object || !record || pls_kind(object) != PLS_KIND_OBJECT) return;
    PlsObject* o = reinterpret_cast<PlsObject*>(object);
    // Only the row's own cells are filled, and the row keeps its record kind: a record
    // relabelled as an object would be freed as one.
    int n = o->n_attrs < record->n_cols ? o->n_attrs : record->n_cols;
    for (int i = 0; i < n; i++) {
        OMVar* c = &record->cols[i];
        const OMVar* a = o->attrs[i];
        if (!c->own_buf && (c->buf_word & VAR_OWNS_OBJ) && pls_is_obj(c)) free_obj(static_cast<PlsObj*>(c->val.ptr));
        c->buf_word &= ~VAR_OWNS_OBJ;
        if (pls_is_obj(a)) {
            // a cell that owns an object must hold no buffer (release frees the buffer first)
            if (c->own_buf) {
                mc_free(c->own_buf);
                c->own_buf = nullptr;
                c->buf_word &= ~VAR_CAP_MASK;
            }
            c->val.ptr = clone_obj(curr_mem(), static_cast<PlsObj*>(a->val.ptr));
            c->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | var_len(a);
            c->buf_word |= VAR_OWNS_OBJ;
        } else if (var_is_null(a)) {
            var_set_null(c);
            c->len_word &= ~(VAR_OBJECT | VAR_INDIRECT);
        } else {
            var_set_bytes(c, var_data(a), var_len(a));
            c->len_word = (c->len_word & ~VAR_OBJECT) | (a->len_word & VAR_OBJECT);
        }
    }
}

// ---------------------------------------------------------------- checks

void check_udt_member(OMVar* cell, TypeID type, int32_t precision) {
    if (!cell || var_is_null(cell) || pls_is_obj(cell)) return;
    if (type == TYPE_CHAR) {
        char* d = static_cast<char*>(var_data_w(cell));
        int L = int(var_len(cell));
        while (L > 0 && (d[L - 1] == ' ' || d[L - 1] == 0)) d[--L] = 0;
        if (precision <= 0 || L <= precision) return;
        CharSet* cs = om_charset_utf8_general_ci;
        int keep = cs->cset->charpos(cs, d, d + L, precision);
        if (keep >= L) return;
        if (!g_str_trunc_warning) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
        memset(d + keep, 0, size_t(L - keep));
        set_error(ERR_LVL_NOTICE, ERR_STRING_TOO_LONG);
        return;
    }
    if (type == TYPE_NUM) {
        Decimal in = {}, out = {};
        uint32_t n = var_len(cell);
        if (n > sizeof(Decimal)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        memcpy(&in, var_data(cell), n);
        if (numeric_adj_scale(&in, int(n), precision, &out) != DEC_OK) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
        int len = numeric_trim_len(&out);
        var_set_bytes(cell, &out, uint32_t(len));
        if (check_numeric(&out, len, precision) == DEC_RANGE) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    }
}

void check_udt_value(PlsObj* value, TType* type) {
    if (!value || !type) return;
    int32_t k = pls_kind(value);
    auto check = [&](OMVar* c, TType* mt, int32_t prec) {
        if (!c || var_is_null(c) || (c->buf_word & VAR_DELETED)) return;
        if (is_udt_type(mt)) {
            if (PlsObj* o = in_memory(c)) check_udt_value(o, mt);
            return;
        }
        if (mt) check_udt_member(c, mt->type_id, prec);
    };
    if (k == PLS_KIND_OBJECT) {
        PlsObject* o = reinterpret_cast<PlsObject*>(value);
        int n = o->n_attrs < type->n_members ? o->n_attrs : type->n_members;
        for (int i = 0; i < n; i++) check(o->attrs[i], type->members[i].type, type->members[i].prec);
    } else if (k == PLS_KIND_VARRAY) {
        PlsVarray* v = reinterpret_cast<PlsVarray*>(value);
        for (int i = 0; i < v->count; i++) check(&v->cells[i], type->elem_type, type->elem_prec);
    } else if (k == PLS_KIND_TAB) {
        PlsTab* t = reinterpret_cast<PlsTab*>(value);
        for (int p = 1; p <= t->count; p++) check(tab_cell(t, p), type->elem_type, type->elem_prec);
    }
}
