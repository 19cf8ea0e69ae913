// vm_coll.cpp: the collection instructions: INIT_* / BUILD_* / NEW_* make composites,
// GET_* read members as borrowed copies (never freeing the container), SET_* store them,
// GET_*_PTR push member pointers, the methods COUNT ... TRIM, and SET_PARAM.
// A store first makes the value private (a copy it owns), so that neither releasing the
// target nor fitting the value can touch data the value only borrows (a constant of the
// routine, the target itself as in t(1) := t(1)). Design: pl/README.md.
#include "pl/vm/vm_coll.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/proc_call.h"
#include "pl/proc_env.h"
#include "pl/vm/interp.h"
#include "pl/vm/opcodes.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/param.h"
#include "types/value.h"

bool vm_is_coll_op(uint32_t op) {
    return (op >= OP_INIT_TAB && op <= OP_SET_OBJ_MEMBER) || (op >= OP_SET_PARAM && op <= OP_TRIM_VARRAY_N);
}

namespace {

// An error of the instruction itself: recorded for the handler dispatch, never thrown.
struct Fail {
    int number;
    int arg;
    bool has_arg;
};
[[noreturn]] void fail(int number) { throw Fail{number, 0, false}; }
[[noreturn]] void fail(int number, int arg) { throw Fail{number, arg, true}; }

inline bool is_null(const OMVar* c) { return (c->len_word & VAR_NOTNULL) == 0; }
// A container cell that holds a composite: not NULL, object or out-of-line bit, a pointer.
inline bool usable(const OMVar* c) {
    return !is_null(c) && (c->len_word & (VAR_OBJECT | VAR_INDIRECT)) && c->val.ptr;
}
// As usable, without looking at the NULL bit (the record and object stores).
inline bool holds_ptr(const OMVar* c) { return (c->len_word & (VAR_OBJECT | VAR_INDIRECT)) && c->val.ptr; }
inline bool gmark(const OMVar* c) { return (c->buf_word & VAR_GLOBAL) != 0; }
inline int32_t i32(const OMVar* c) { return c->val.i4; }

// The composite of a usable container, of the kind the instruction expects. Another kind
// means the compiler and the value disagree: never reinterpret the block.
template <class T>
T* as(const OMVar* c, int32_t kind) {
    if (pls_kind(c->val.ptr) != kind) om_raise(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);
    return static_cast<T*>(c->val.ptr);
}

inline void zero(OMVar* c) { *c = OMVar{}; }
inline void set_int(OMVar* c, int32_t v) {
    *c = OMVar{};
    c->len_word = VAR_NOTNULL | 4;
    c->val.i4 = v;
}
inline void set_truth(OMVar* c, bool v) {
    *c = OMVar{};
    c->len_word = VAR_NOTNULL | 1;
    c->val.b[0] = v ? 1 : 0;
}

// A borrowed copy of member cell m in out: it shares m's data and owns nothing.
inline void borrow(const OMVar* m, OMVar* out) {
    out->len_word = m->len_word;
    out->buf_word = m->buf_word & ~(VAR_OWNS_OBJ | VAR_CAP_MASK | VAR_DELETED);
    out->val = m->val;
    out->own_buf = nullptr;
}

// A member pointer to cell m (L_REF0 makes it a reference).
inline void member_ptr(OMVar* out, OMVar* m, bool global) {
    out->len_word = VAR_NOTNULL | VAR_INDIRECT;
    out->buf_word = global ? VAR_GLOBAL : 0u;
    out->val.ptr = m;
    out->own_buf = nullptr;
}

// Makes v own its data: a borrowed out-of-line value becomes a copy in the current memory.
void make_private(OMVar* v) {
    if (is_null(v) || !(v->len_word & VAR_INDIRECT)) return;
    bool owns_obj = (v->len_word & VAR_OBJECT) && (v->buf_word & VAR_OWNS_OBJ) && !v->own_buf;
    bool owns_buf = v->own_buf && v->val.ptr == v->own_buf;
    if (owns_obj || owns_buf) return;
    if (var_len(v) == 0 && !(v->len_word & VAR_OBJECT)) return;  // a handle: the cell is the value
    OMVar view = *v;
    OMVar copy{};
    pls_cell_copy(&copy, &view, curr_mem(), false);
    copy.buf_word &= ~VAR_DELETED;
    *v = copy;
}

// Fits a private copy of the value to the member type (CHAR cut, NUMERIC rescaled).
void fit(OMVar* v, TypeID type, int32_t prec) {
    if (is_null(v) || pls_is_obj(v)) return;
    if (type != TYPE_CHAR && type != TYPE_NUM) return;
    make_private(v);
    check_udt_member(v, type, prec);
    if (type == TYPE_CHAR) {
        // the check clears dropped bytes (blanks, a cut tail) but keeps the length: an
        // element holds only what is left
        const char* d = static_cast<const char*>(var_data(v));
        uint32_t n = var_len(v);
        while (n > 0 && d[n - 1] == 0) n--;
        if (n <= 8 && (v->len_word & VAR_INDIRECT)) {
            var_set_bytes(v, d, n);  // short enough to live in the cell: keeps the rule of the writers
        } else {
            v->len_word = (v->len_word & ~VAR_LEN_MASK) | n;
        }
    }
}

inline int store_mode(bool global) { return global ? PLS_STORE_GLOBAL : PLS_STORE_TAKE; }

// Target cell T of a record or object store takes value v (released by the caller).
void store_field(OMVar* target, OMVar* v, bool global) {
    if (is_null(v)) {
        var_clear(target);
        return;
    }
    make_private(v);
    pls_cell_store(target, v, store_mode(global));
    if (global) target->buf_word |= VAR_GLOBAL;
}

// The record field or object attribute cell fno of a usable container; ERR_SUBSCRIPT_RANGE past the count.
OMVar* field_cell(const OMVar* c, int32_t kind, int32_t fno) {
    if (kind == PLS_KIND_RECORD) {
        Record* r = as<Record>(c, PLS_KIND_RECORD);
        if (fno < 0 || fno >= r->n_cols) fail(ERR_SUBSCRIPT_RANGE, fno + 1);
        return &r->cols[fno];
    }
    PlsObject* o = as<PlsObject>(c, PLS_KIND_OBJECT);
    if (fno < 0 || fno >= o->n_attrs || !o->attrs[fno]) fail(ERR_SUBSCRIPT_RANGE, fno + 1);
    return o->attrs[fno];
}

// The variable cell an address names; a local slot's own cell (references not followed).
OMVar* var_cell(Thd* t, OMVar* stack, int base, int entry, int32_t addr, bool follow) {
    OMVar* cell;
    if (addr >= 0 && addr <= PL_SLOT_MASK) {
        cell = &stack[base + addr];
        if (follow && (cell->len_word & PL_REF_BIT) && (cell->len_word & VAR_INDIRECT) && cell->val.ptr)
            cell = static_cast<OMVar*>(cell->val.ptr);
    } else {
        cell = pl_var_cell(t, addr, entry);
    }
    // the compiler never addresses a missing global slot or sub-procedure frame
    if (!cell) om_raise(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);
    return cell;
}

// Releases cells [from, to).
inline void release(OMVar* stack, int from, int to) {
    for (int i = from; i < to; i++) var_clear(&stack[i]);
}

// ---------------------------------------------------------------- construction

void init_var(Thd* t, const uint32_t* w, OMVar* stack, int base, int entry) {
    int32_t addr = int32_t(w[1]);
    bool global = addr > PL_SLOT_MASK;
    PlsObj* o;
    switch (w[0]) {
    case OP_INIT_TAB: o = reinterpret_cast<PlsObj*>(make_pls_tab(-1, global, TypeID(w[2]))); break;
    case OP_INIT_ITAB: o = reinterpret_cast<PlsObj*>(make_pls_itab(TypeID(w[3]), global, TypeID(w[2]))); break;
    case OP_INIT_REC: o = reinterpret_cast<PlsObj*>(make_record(int32_t(w[2]), global)); break;
    case OP_INIT_OBJECT: o = reinterpret_cast<PlsObj*>(make_pls_object(int32_t(w[2]), global)); break;
    default: o = reinterpret_cast<PlsObj*>(make_pls_varray(int32_t(w[2]), global, TypeID(w[3]))); break;
    }
    OMVar* cell = var_cell(t, stack, base, entry, addr, false);
    // A declaration inside a loop runs once per pass: the previous pass's composite goes
    // here, or every pass would leave one behind until the request ends.
    if (!(cell->len_word & PL_REF_BIT)) var_clear(cell);
    pls_cell_own(cell, o, global);
}

// BUILD_TAB, BUILD_VARRAY: n values into elements 1 .. n of a new local collection.
template <class C>
void fill_elements(C* c, OMVar* vals, int n) {
    for (int i = 0; i < n; i++) {
        make_private(&vals[i]);
        if constexpr (sizeof(C) == sizeof(PlsTab)) set_tab_member(reinterpret_cast<PlsTab*>(c), i + 1, &vals[i], PLS_STORE_TAKE);
        else set_varray_member(reinterpret_cast<PlsVarray*>(c), i + 1, &vals[i], PLS_STORE_TAKE);
    }
}

void build(const uint32_t* w, OMVar* stack, int& top) {
    int n = 0;
    PlsObj* o = nullptr;
    try {
        switch (w[0]) {
        case OP_BUILD_TAB: {
            n = int32_t(w[1]);
            PlsTab* tab = make_pls_tab(-1, false, TypeID(w[2]));
            o = reinterpret_cast<PlsObj*>(tab);
            tab_append(tab, n, false);
            fill_elements(tab, &stack[top - n], n);
            break;
        }
        case OP_BUILD_VARRAY: {
            n = int32_t(w[2]);
            PlsVarray* v = make_pls_varray(int32_t(w[1]), false, TypeID(w[3]));
            o = reinterpret_cast<PlsObj*>(v);
            varray_append(v, n, false);
            fill_elements(v, &stack[top - n], n);
            break;
        }
        case OP_BUILD_ITAB: {
            n = int32_t(w[1]);
            PlsITab* it = make_pls_itab(TypeID(w[3]), false, TypeID(w[2]));
            o = reinterpret_cast<PlsObj*>(it);
            for (int i = 0; i < n; i++) append_itab_with_data(it, &stack[top - n + i], false);
            break;
        }
        case OP_BUILD_REC: {
            n = int32_t(w[1]);
            Record* r = make_record(n, false);
            o = reinterpret_cast<PlsObj*>(r);
            for (int i = 0; i < n; i++) store_field(&r->cols[i], &stack[top - n + i], false);
            break;
        }
        default: {  // BUILD_OBJCET: n values, then n cells holding the attributes' TypeIDs
            int k = int32_t(w[1]);
            PlsObject* ob = make_pls_object(k, false);
            o = reinterpret_cast<PlsObj*>(ob);
            OMVar* vals = &stack[top - 2 * k];
            for (int i = 0; i < k; i++) {
                *ob->attr_types[i] = i32(&vals[k + i]);
                store_field(ob->attrs[i], &vals[i], false);
            }
            n = 2 * k;
            break;
        }
        }
    } catch (...) {
        free_obj(o);  // the half-made composite; the values stay for the caller to release
        throw;
    }
    int lo = top - n;
    release(stack, lo, top);
    top = lo + 1;
    pls_cell_own(&stack[lo], o, false);
}

// ---------------------------------------------------------------- member reads

// GET_TAB_MEMBER, GET_VARRAY_MEMBER and their pointer forms: [c, i] -> [element].
void tab_member(uint32_t op, OMVar* stack, int& top) {
    OMVar* c = &stack[top - 2];
    OMVar* ix = &stack[top - 1];
    top--;
    OMVar coll = *c;
    int32_t i = i32(ix);
    bool null = is_null(&coll) || is_null(ix);
    var_clear(ix);
    zero(c);  // the container is not released: the result may point into it
    if (null) return;
    if (!usable(&coll)) fail(ERR_FUNC_10119);
    bool global = gmark(&coll);
    if (op == OP_GET_TAB_MEMBER || op == OP_GET_TAB_MEMBER_PTR) {
        PlsTab* tab = as<PlsTab>(&coll, PLS_KIND_TAB);
        if (i < 1 || i > tab->count) fail(ERR_SUBSCRIPT_RANGE, i);
        OMVar* e = nth_tab_member(tab, i);  // ERR_TABLE_ELEM_INVALID for a deleted element
        if (op == OP_GET_TAB_MEMBER) return borrow(e, c);
        if (global) e->buf_word |= VAR_GLOBAL;
        return member_ptr(c, e, global);
    }
    PlsVarray* v = as<PlsVarray>(&coll, PLS_KIND_VARRAY);
    if (i < 1 || i > v->count) fail(ERR_SUBSCRIPT_RANGE, i);
    OMVar* e = &v->cells[i - 1];  // a deleted element reads as NULL and may be written
    if (op == OP_GET_VARRAY_MEMBER) return borrow(e, c);
    if (global) e->buf_word |= VAR_GLOBAL;
    member_ptr(c, e, global);
}

// GET_ITAB_*: [t, k] -> [value].
void itab_member(const uint32_t* w, OMVar* stack, int& top) {
    OMVar* c = &stack[top - 2];
    OMVar key = stack[top - 1];
    stack[top - 1] = OMVar{};
    top--;
    OMVar coll = *c;
    zero(c);
    struct KeyGone {
        OMVar* k;
        ~KeyGone() { var_clear(k); }
    } key_gone{&key};
    if (is_null(&coll) || is_null(&key) || !usable(&coll)) return;
    PlsITab* it = as<PlsITab>(&coll, PLS_KIND_ITAB);
    bool g = gmark(&coll);
    switch (w[0]) {
    case OP_GET_ITAB_MEMBER: return get_itab_member(it, &key, c);
    case OP_GET_ITAB_UDT_MEMBER: return get_itab_udt_member(it, &key, c);
    case OP_GET_ITAB_REC_MEMBER: return get_itab_rec_member(it, g, int32_t(w[1]), &key, c);
    case OP_GET_ITAB_OBJ_MEMBER: return get_itab_obj_member(it, g, int32_t(w[1]), &key, c);
    case OP_GET_ITAB_VARRAY_MEMBER: return get_itab_varr_member(it, g, int32_t(w[1]), TypeID(w[2]), &key, c);
    case OP_GET_ITAB_TAB_MEMBER: return get_itab_tab_member(it, g, TypeID(w[1]), &key, c);
    case OP_GET_ITAB_ITAB_MEMBER: return get_itab_itab_member(it, g, TypeID(w[2]), TypeID(w[1]), &key, c);
    default: {  // GET_ITAB_MEMBER_PTR: a missing key is inserted with a NULL value
        get_itab_member_addr(it, &key, c, g);
        if (g) static_cast<OMVar*>(c->val.ptr)->buf_word |= VAR_GLOBAL;
        return;
    }
    }
}

// GET_REC_MEMBER, GET_OBJ_MEMBER and their pointer forms: [c] -> [field].
void field_member(const uint32_t* w, OMVar* stack, int top) {
    OMVar* c = &stack[top - 1];
    int32_t fno = int32_t(w[1]);
    OMVar coll = *c;
    switch (w[0]) {
    case OP_GET_REC_MEMBER_PTR:
    case OP_GET_OBJ_MEMBER_PTR: {
        if (is_null(&coll)) return;
        if (!usable(&coll)) {
            var_clear(c);
            return;
        }
        OMVar* f = field_cell(&coll, w[0] == OP_GET_REC_MEMBER_PTR ? PLS_KIND_RECORD : PLS_KIND_OBJECT, fno);
        bool global = gmark(&coll);
        if (global) f->buf_word |= VAR_GLOBAL;
        return member_ptr(c, f, global);
    }
    case OP_GET_REC_MEMBER: {
        zero(c);
        if (!usable(&coll)) return;
        Record* r = as<Record>(&coll, PLS_KIND_RECORD);
        if (fno < 0 || fno >= r->n_cols || is_null(&r->cols[fno])) return;
        return borrow(&r->cols[fno], c);
    }
    default: {  // GET_OBJ_MEMBER
        zero(c);
        if (is_null(&coll)) return;
        if (coll.len_word & VAR_OBJECT) {
            if (!usable(&coll)) return;
            PlsObject* o = as<PlsObject>(&coll, PLS_KIND_OBJECT);
            if (fno < 0 || fno >= o->n_attrs || !o->attrs[fno] || is_null(o->attrs[fno])) return;
            return borrow(o->attrs[fno], c);
        }
        // a packed object value (an object read from a table column)
        const uint8_t* bytes;
        if (coll.len_word & VAR_INDIRECT) {
            bytes = static_cast<const uint8_t*>(coll.val.ptr);
            if (!bytes) return;
            get_object_field(bytes, int(var_len(&coll)), fno, c);
        } else {
            // inline bytes: every member is at most 8 bytes, so nothing points into coll
            get_object_field(coll.val.b, int(var_len(&coll)), fno, c);
        }
        return;
    }
    }
}

// GET_UDT_ITAB_MEMBER vt, kt [reference] -> [index-by table], made on first use.
void udt_itab_member(const uint32_t* w, OMVar* stack, int top) {
    OMVar* c = &stack[top - 1];
    if (is_null(c)) return;
    if (!(c->len_word & PL_REF_BIT) || !(c->len_word & VAR_INDIRECT) || !c->val.ptr) {
        var_clear(c);
        return;
    }
    OMVar* target = static_cast<OMVar*>(c->val.ptr);
    if (is_null(target)) {
        bool g = gmark(target);
        PlsITab* it = make_pls_itab(TypeID(w[2]), g, TypeID(w[1]));
        var_clear(target);
        pls_cell_own(target, reinterpret_cast<PlsObj*>(it), g);
    }
    borrow(target, c);
}

// ---------------------------------------------------------------- member stores

// SET_TAB_MEMBER, SET_VARRAY_MEMBER, SET_ITAB_MEMBER: [c, i, value] -> [].
void coll_store(const uint32_t* w, OMVar* stack, int& top) {
    int lo = top - 3;
    OMVar* c = &stack[lo];
    OMVar* ix = &stack[lo + 1];
    OMVar* v = &stack[lo + 2];
    struct Gone {
        OMVar* s;
        int lo;
        ~Gone() { release(s, lo, lo + 3); }
    } gone{stack, lo};
    top = lo;
    if (is_null(c) || is_null(ix)) return;
    if (w[0] == OP_SET_ITAB_MEMBER) {
        if (!usable(c)) return;
        PlsITab* it = as<PlsITab>(c, PLS_KIND_ITAB);
        make_private(v);
        make_private(ix);
        set_itab_member(it, ix, v, store_mode(gmark(c)));
        return;
    }
    if (!usable(c)) fail(ERR_FUNC_10119);
    int32_t i = i32(ix);
    int32_t prec = int32_t(w[1]);
    bool g = gmark(c);
    if (w[0] == OP_SET_TAB_MEMBER) {
        PlsTab* tab = as<PlsTab>(c, PLS_KIND_TAB);
        if (i < 1 || i > tab->count) fail(ERR_SUBSCRIPT_RANGE, i);
        fit(v, tab->elem_type, prec);
        make_private(v);
        set_tab_member(tab, i, v, store_mode(g));
        return;
    }
    PlsVarray* va = as<PlsVarray>(c, PLS_KIND_VARRAY);
    if (i < 1 || i > va->count) fail(ERR_SUBSCRIPT_RANGE, i);
    fit(v, va->elem_type, prec);
    make_private(v);
    set_varray_member(va, i, v, store_mode(g));
}

// SET_REC_MEMBER fno, SET_OBJ_MEMBER fno prec: [c, value] -> [].
void field_store(const uint32_t* w, OMVar* stack, int& top) {
    int lo = top - 2;
    OMVar* c = &stack[lo];
    OMVar* v = &stack[lo + 1];
    struct Gone {
        OMVar* s;
        int lo;
        ~Gone() { release(s, lo, lo + 2); }
    } gone{stack, lo};
    top = lo;
    if (!holds_ptr(c)) return;
    bool rec = w[0] == OP_SET_REC_MEMBER;
    OMVar* target = field_cell(c, rec ? PLS_KIND_RECORD : PLS_KIND_OBJECT, int32_t(w[1]));
    if (!rec && !is_null(v)) {
        PlsObject* o = static_cast<PlsObject*>(c->val.ptr);
        int32_t* ty = o->attr_types[w[1]];
        fit(v, ty ? *ty : TYPE_NONE, int32_t(w[2]));
    }
    store_field(target, v, gmark(c));
    // the changed-column mark that partial row updates read
    if (rec) target->buf_word |= VAR_COL_CHANGED;
}

void set_param(Thd* t, const uint32_t* w, OMVar* stack, int& top) {
    OMVar* v = &stack[--top];
    struct Gone {
        OMVar* v;
        ~Gone() { var_clear(v); }
    } gone{v};
    int32_t pno = int32_t(w[1]);
    if (!t->params || pno < 0 || pno >= t->n_params) return;
    OMParam& p = static_cast<OMParam*>(t->params)[pno];
    OMVar copy{};
    pls_cell_copy(&copy, v, curr_mem(), false);
    copy.buf_word &= ~VAR_DELETED;
    var_clear(&p.value);
    p.value = copy;
    p.type = TypeID(w[2]);
    p.flags |= PARAM_FLAG_OUT;
}

// ---------------------------------------------------------------- methods

enum class Kind { TAB, VARRAY, ITAB };

// COUNT, LIMIT, FIRST, LAST, FIRST_AT, NEXT, PRIOR, EXIST: the result replaces the
// collection cell; INTEGER and BOOLEAN results release it first, key results borrow.
void query(uint32_t op, OMVar* stack, int& top) {
    int nargs = 0;
    switch (op) {
    case OP_TAB_FIRST_AT:
    case OP_TAB_NEXT:
    case OP_TAB_PREV:
    case OP_ITAB_FIRST_AT:
    case OP_ITAB_NEXT:
    case OP_ITAB_PREV:
    case OP_VARRAY_FIRST_AT:
    case OP_VARRAY_NEXT:
    case OP_VARRAY_PREV:
    case OP_TAB_MEMBER_EXIST:
    case OP_ITAB_MEMBER_EXIST:
    case OP_VARRAY_MEMBER_EXIST: nargs = 1; break;
    default: break;
    }
    int lo = top - 1 - nargs;
    OMVar* c = &stack[lo];
    OMVar coll = *c;
    OMVar arg = nargs ? stack[lo + 1] : OMVar{};
    if (nargs) stack[lo + 1] = OMVar{};
    top = lo + 1;
    zero(c);
    bool key_result = op == OP_ITAB_FIRST || op == OP_ITAB_LAST || op == OP_ITAB_FIRST_AT || op == OP_ITAB_NEXT ||
                      op == OP_ITAB_PREV;
    // the collection goes once the instruction ends, unless a key result borrows from it
    struct Gone {
        OMVar* coll;
        OMVar* arg;
        bool keep;
        ~Gone() {
            var_clear(arg);
            if (!keep) var_clear(coll);
        }
    } gone{&coll, &arg, key_result};
    bool null = is_null(&coll);
    bool use = usable(&coll);
    switch (op) {
    case OP_TAB_COUNT:
        if (!use) fail(ERR_FUNC_10119);
        return set_int(c, as<PlsTab>(&coll, PLS_KIND_TAB)->live);
    case OP_VARRAY_COUNT:
        if (null) return;
        if (!use) fail(ERR_FUNC_10119);
        return set_int(c, as<PlsVarray>(&coll, PLS_KIND_VARRAY)->live);
    case OP_ITAB_COUNT:
        if (!use) return;
        return set_int(c, as<PlsITab>(&coll, PLS_KIND_ITAB)->count);
    case OP_TAB_LIMIT:
    case OP_ITAB_LIMIT: return;  // only a varray has a limit
    case OP_VARRAY_LIMIT:
        if (!use) return;
        return set_int(c, as<PlsVarray>(&coll, PLS_KIND_VARRAY)->limit);
    case OP_TAB_MEMBER_EXIST:
        return set_truth(c, use && !is_null(&arg) && tab_member_exist(as<PlsTab>(&coll, PLS_KIND_TAB), i32(&arg)));
    case OP_VARRAY_MEMBER_EXIST:
        return set_truth(c, use && !is_null(&arg) &&
                                varray_member_exist(as<PlsVarray>(&coll, PLS_KIND_VARRAY), i32(&arg)));
    case OP_ITAB_MEMBER_EXIST:
        return set_truth(c, use && !is_null(&arg) && itab_member_exist(as<PlsITab>(&coll, PLS_KIND_ITAB), &arg));
    default: break;
    }
    if (null) return;
    Kind kind = op >= OP_ITAB_COUNT && op <= OP_ITAB_PREV ? Kind::ITAB
                : op >= OP_VARRAY_COUNT                    ? Kind::VARRAY
                                                           : Kind::TAB;
    if (kind == Kind::ITAB) {
        if (!use) return;
        PlsITab* it = as<PlsITab>(&coll, PLS_KIND_ITAB);
        switch (op) {
        case OP_ITAB_FIRST: return itab_first(it, c);
        case OP_ITAB_LAST: return itab_last(it, c);
        case OP_ITAB_FIRST_AT: return itab_first_at(it, &arg, c);
        case OP_ITAB_NEXT:
            if (is_null(&arg)) return;
            return itab_next(it, &arg, c);
        default:
            if (is_null(&arg)) return;
            return itab_prev(it, &arg, c);
        }
    }
    if (!use) fail(ERR_FUNC_10119);
    if (kind == Kind::TAB) {
        PlsTab* tab = as<PlsTab>(&coll, PLS_KIND_TAB);
        switch (op) {
        case OP_TAB_FIRST: return tab_first(tab, c);
        case OP_TAB_LAST: return tab_last(tab, c);
        case OP_TAB_FIRST_AT: return tab_first_at(tab, &arg, c);
        case OP_TAB_NEXT:
            if (is_null(&arg)) return;
            return tab_next(tab, i32(&arg), c);
        default:
            if (is_null(&arg)) return;
            return tab_prev(tab, i32(&arg), c);
        }
    }
    PlsVarray* v = as<PlsVarray>(&coll, PLS_KIND_VARRAY);
    switch (op) {
    case OP_VARRAY_FIRST: return varray_first(v, c);
    case OP_VARRAY_LAST: return varray_last(v, c);
    case OP_VARRAY_FIRST_AT: return varray_first_at(v, &arg, c);
    case OP_VARRAY_NEXT:
        if (is_null(&arg)) return;
        return varray_next(v, i32(&arg), c);
    default:
        if (is_null(&arg)) return;
        return varray_prev(v, i32(&arg), c);
    }
}

// Operand counts of the methods that return nothing (the collection cell included).
int change_cells(uint32_t op) {
    switch (op) {
    case OP_DEL_TAB_MEMBER2:
    case OP_DEL_ITAB_MEMBER2:
    case OP_APPEND_TAB_N_COPY:
    case OP_APPEND_TAB_NR_COPY:
    case OP_APPEND_TAB_NOBJ_COPY:
    case OP_APPEND_VARRAY_N_COPY:
    case OP_APPEND_VARRAY_NR_COPY:
    case OP_APPEND_VARRAY_NOBJ_COPY: return 3;
    case OP_DEL_TAB_MEMBER1:
    case OP_DEL_ITAB_MEMBER1:
    case OP_APPEND_TAB_N:
    case OP_APPEND_TAB_NR:
    case OP_APPEND_TAB_NOBJ:
    case OP_APPEND_VARRAY_N:
    case OP_APPEND_VARRAY_NR:
    case OP_APPEND_VARRAY_NOBJ:
    case OP_TRIM_TAB_N:
    case OP_TRIM_VARRAY_N: return 2;
    default: return 1;
    }
}

// EXTEND of a nested table or varray: n new elements (NULL, records or objects of fn
// cells), or n copies of element i when copy.
template <class C>
void extend(C* c, bool is_tab, uint32_t op, int32_t fn, int32_t n, bool with_n, bool copy, int32_t i, bool g) {
    if (n < 0) fail(ERR_DATA_LEN, n);
    // one element past the limit is the varray's own ERR_ARRAY_EXTEND_LIMIT
    if (!is_tab && with_n && n > reinterpret_cast<PlsVarray*>(c)->limit - c->count) fail(ERR_SUBSCRIPT_RANGE, n);
    if (copy) {
        if (i < 1 || i > c->count) fail(ERR_SUBSCRIPT_RANGE, i);
        // a deleted source has no value to copy (both kinds report it alike)
        OMVar* src = is_tab ? nth_tab_member(reinterpret_cast<PlsTab*>(c), i)
                            : &reinterpret_cast<PlsVarray*>(c)->cells[i - 1];
        if (src->buf_word & VAR_DELETED) fail(ERR_TABLE_ELEM_INVALID, i);
    }
    bool rec = op == OP_APPEND_TAB_R || op == OP_APPEND_TAB_NR || op == OP_APPEND_TAB_NR_COPY ||
               op == OP_APPEND_VARRAY_R || op == OP_APPEND_VARRAY_NR || op == OP_APPEND_VARRAY_NR_COPY;
    bool obj = op == OP_APPEND_TAB_OBJ || op == OP_APPEND_TAB_NOBJ || op == OP_APPEND_TAB_NOBJ_COPY ||
               op == OP_APPEND_VARRAY_OBJ || op == OP_APPEND_VARRAY_NOBJ || op == OP_APPEND_VARRAY_NOBJ_COPY;
    if (is_tab) {
        PlsTab* t = reinterpret_cast<PlsTab*>(c);
        if (copy) {
            if (rec) tab_append_r_copy(t, fn, n, i, g);
            else if (obj) tab_append_obj_copy(t, fn, n, i, g);
            else tab_append_copy(t, n, i, g);
        } else if (rec) {
            tab_append_r(t, fn, n, g);
        } else if (obj) {
            tab_append_obj(t, fn, n, g);
        } else {
            tab_append(t, n, g);
        }
        return;
    }
    PlsVarray* v = reinterpret_cast<PlsVarray*>(c);
    if (copy) {
        if (rec) varray_append_r_copy(v, fn, n, i, g);
        else if (obj) varray_append_obj_copy(v, fn, n, i, g);
        else varray_append_copy(v, n, i, g);
    } else if (rec) {
        varray_append_r(v, fn, n, g);
    } else if (obj) {
        varray_append_obj(v, fn, n, g);
    } else {
        varray_append(v, n, g);
    }
}

// DELETE, EXTEND, TRIM: the collection cell becomes NULL (not released).
void change(const uint32_t* w, OMVar* stack, int& top) {
    uint32_t op = w[0];
    int n_cells = change_cells(op);
    int lo = top - n_cells;
    OMVar coll = stack[lo];
    OMVar* a1 = n_cells > 1 ? &stack[lo + 1] : nullptr;
    OMVar* a2 = n_cells > 2 ? &stack[lo + 2] : nullptr;
    struct Gone {
        OMVar* s;
        int lo, hi;
        ~Gone() { release(s, lo, hi); }
    } gone{stack, lo + 1, top};
    zero(&stack[lo]);
    top = lo + 1;
    if (is_null(&coll)) return;
    bool use = usable(&coll);
    bool g = gmark(&coll);
    switch (op) {
    case OP_DEL_ITAB_MEMBER:
    case OP_DEL_ITAB_MEMBER1:
    case OP_DEL_ITAB_MEMBER2: {
        if (!use || (a1 && is_null(a1)) || (a2 && is_null(a2))) return;
        return del_itab_member(as<PlsITab>(&coll, PLS_KIND_ITAB), a1, a2);
    }
    case OP_DEL_VARRAY_MEMBER:
        if (!use) return;
        return del_varray_member(as<PlsVarray>(&coll, PLS_KIND_VARRAY));
    case OP_TRIM_TAB:
        if (!use) return;
        return tab_trim(as<PlsTab>(&coll, PLS_KIND_TAB), 1);
    default: break;
    }
    if (!use) fail(ERR_FUNC_10119);
    if ((a1 && is_null(a1)) || (op != OP_APPEND_TAB_N_COPY && op != OP_APPEND_TAB_NR_COPY &&
                                op != OP_APPEND_TAB_NOBJ_COPY && op != OP_APPEND_VARRAY_N_COPY &&
                                op != OP_APPEND_VARRAY_NR_COPY && op != OP_APPEND_VARRAY_NOBJ_COPY && a2 &&
                                is_null(a2)))
        return;
    switch (op) {
    case OP_DEL_TAB_MEMBER: {
        PlsTab* t = as<PlsTab>(&coll, PLS_KIND_TAB);
        return del_tab_member(t, 1, t->count);
    }
    case OP_DEL_TAB_MEMBER1: return del_tab_member1(as<PlsTab>(&coll, PLS_KIND_TAB), i32(a1));
    case OP_DEL_TAB_MEMBER2: return del_tab_member(as<PlsTab>(&coll, PLS_KIND_TAB), i32(a1), i32(a2));
    case OP_TRIM_TAB_N: {
        PlsTab* t = as<PlsTab>(&coll, PLS_KIND_TAB);
        int32_t n = i32(a1);
        if (n < 0) fail(ERR_DATA_LEN, n);
        if (n > t->count) fail(ERR_SUBSCRIPT_RANGE, n);
        return tab_trim(t, n);
    }
    case OP_TRIM_VARRAY: return varray_trim(as<PlsVarray>(&coll, PLS_KIND_VARRAY), 1);
    case OP_TRIM_VARRAY_N: {
        PlsVarray* v = as<PlsVarray>(&coll, PLS_KIND_VARRAY);
        int32_t n = i32(a1);
        if (n < 0) fail(ERR_DATA_LEN, n);
        if (n > v->count) fail(ERR_SUBSCRIPT_RANGE, n);
        return varray_trim(v, n);
    }
    default: break;
    }
    // EXTEND forms
    bool is_tab = op >= OP_APPEND_TAB && op <= OP_APPEND_TAB_NOBJ_COPY;
    bool copy = n_cells == 3;
    bool with_n = n_cells >= 2;
    int32_t fn = pl_op_len(op) > 1 ? int32_t(w[1]) : 0;
    int32_t n = with_n ? i32(a1) : 1;
    int32_t i = copy ? i32(a2) : 0;
    if (is_tab) extend(as<PlsTab>(&coll, PLS_KIND_TAB), true, op, fn, n, with_n, copy, i, g);
    else extend(as<PlsVarray>(&coll, PLS_KIND_VARRAY), false, op, fn, n, with_n, copy, i, g);
}

bool is_change(uint32_t op) {
    switch (op) {
    case OP_DEL_TAB_MEMBER ... OP_DEL_TAB_MEMBER2:
    case OP_APPEND_TAB ... OP_APPEND_TAB_NOBJ_COPY:
    case OP_TRIM_TAB ... OP_DEL_ITAB_MEMBER2:
    case OP_DEL_VARRAY_MEMBER:
    case OP_APPEND_VARRAY ... OP_APPEND_VARRAY_NOBJ_COPY:
    case OP_TRIM_VARRAY:
    case OP_TRIM_VARRAY_N: return true;
    default: return false;
    }
}

// Cells an instruction consumes, for the clean-up after an error.
int consumed(const uint32_t* w) {
    switch (w[0]) {
    case OP_BUILD_TAB:
    case OP_BUILD_ITAB:
    case OP_BUILD_REC: return int32_t(w[1]);
    case OP_BUILD_OBJCET: return 2 * int32_t(w[1]);
    case OP_BUILD_VARRAY: return int32_t(w[2]);
    default: return 0;
    }
}

}  // namespace

bool vm_coll_op(Thd* t, const uint32_t* w, OMVar* stack, int& top, int base, int entry) {
    uint32_t op = w[0];
    int top0 = top;
    int level0 = t->err_level;
    bool pushes = false;  // the stack may have grown: check its limit
    bool failed = false;
    try {
        switch (op) {
        case OP_INIT_TAB:
        case OP_INIT_ITAB:
        case OP_INIT_REC:
        case OP_INIT_OBJECT:
        case OP_INIT_VARRAY: init_var(t, w, stack, base, entry); break;
        case OP_BUILD_TAB:
        case OP_BUILD_ITAB:
        case OP_BUILD_REC:
        case OP_BUILD_OBJCET:
        case OP_BUILD_VARRAY:
            build(w, stack, top);
            pushes = true;
            break;
        case OP_NEW_REC:
        case OP_NEW_OBJECT: {
            int32_t n = int32_t(w[1]);
            PlsObj* o = op == OP_NEW_REC ? reinterpret_cast<PlsObj*>(make_record(n, false))
                                         : reinterpret_cast<PlsObj*>(make_pls_object(n, false));
            pls_cell_own(&stack[top++], o, false);
            pushes = true;
            break;
        }
        case OP_GET_VAR_PTR: {
            OMVar* v = var_cell(t, stack, base, entry, int32_t(w[1]), true);
            member_ptr(&stack[top++], v, false);
            pushes = true;
            break;
        }
        case OP_GET_TAB_MEMBER_PTR:
        case OP_GET_VARRAY_MEMBER_PTR:
        case OP_GET_TAB_MEMBER:
        case OP_GET_VARRAY_MEMBER: tab_member(op, stack, top); break;
        case OP_GET_ITAB_MEMBER_PTR:
        case OP_GET_ITAB_MEMBER:
        case OP_GET_ITAB_REC_MEMBER:
        case OP_GET_ITAB_OBJ_MEMBER:
        case OP_GET_ITAB_VARRAY_MEMBER:
        case OP_GET_ITAB_TAB_MEMBER:
        case OP_GET_ITAB_ITAB_MEMBER:
        case OP_GET_ITAB_UDT_MEMBER: itab_member(w, stack, top); break;
        case OP_GET_REC_MEMBER_PTR:
        case OP_GET_OBJ_MEMBER_PTR:
        case OP_GET_REC_MEMBER:
        case OP_GET_OBJ_MEMBER: field_member(w, stack, top); break;
        case OP_GET_UDT_ITAB_MEMBER: udt_itab_member(w, stack, top); break;
        case OP_SET_TAB_MEMBER:
        case OP_SET_VARRAY_MEMBER:
        case OP_SET_ITAB_MEMBER: coll_store(w, stack, top); break;
        case OP_SET_REC_MEMBER:
        case OP_SET_OBJ_MEMBER: field_store(w, stack, top); break;
        case OP_SET_PARAM: set_param(t, w, stack, top); break;
        default:
            if (is_change(op)) {
                change(w, stack, top);
                pushes = true;
            } else {
                query(op, stack, top);
            }
            break;
        }
    } catch (Fail& f) {
        if (f.has_arg) set_error(ERR_LVL_ERROR, f.number, f.arg);
        else set_error(ERR_LVL_ERROR, f.number);
        failed = true;
    } catch (OMEx1&) {
        // raised by a collection operation, already in the thread's slot
        failed = true;
    }
    if (failed) {
        // a constructor fails before it consumes its values: they go now
        if (top == top0 && consumed(w) > 0) {
            release(stack, top0 - consumed(w), top0);
            top = top0 - consumed(w);
        }
        return false;
    }
    // a warning of this instruction (a cut string) goes to the current frame's handlers
    if (t->err_level == ERR_LVL_NOTICE && level0 != ERR_LVL_NOTICE) return false;
    if (pushes && top >= g_func_stack_size - 1) {
        set_error(ERR_LVL_ERROR, ERR_FUNC_STACK_OV);
        return false;
    }
    return true;
}
