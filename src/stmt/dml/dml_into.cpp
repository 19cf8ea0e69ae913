// dml_into.cpp: the INTO targets of statements run from procedural code: set_dml_into
// checks and installs them before the statement, dml_into stores each row. Values go into
// the control record's memory (or the package-global memory for global variables), and
// every switch of the thread's current memory is undone also when a conversion raises.
#include <string.h>

#include "core/base/error.h"
#include "core/base/thd.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "stmt/dml/dml_exec.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/seams/proc_env.h"
#include "types/value.h"

namespace {

// Cells per target (kinds 0, 1) or per field (kinds 2, 3), and the cells before the fields.
int cells_per_item(int kind) { return kind == INTO_VARS ? 3 : kind == INTO_BULK ? 4 : 2; }
int head_cells(int kind) { return kind == INTO_RECORD ? 1 : kind == INTO_BULK_RECORDS ? 2 : 0; }

int32_t desc_int(const OMVar* c) { return c->val.i4; }

// The variable a reference cell stands for; null when the reference is missing.
OMVar* deref(OMVar* ref) {
    if (var_is_null(ref) || !(ref->len_word & VAR_INDIRECT)) return nullptr;
    return static_cast<OMVar*>(ref->val.ptr);
}

// The variable's cell emptied: its buffer or owned composite released, every field zeroed.
// The package-global mark stays, since it says where the variable's values must live.
void empty_var(OMVar* v) {
    uint32_t global = v->buf_word & VAR_GLOBAL;
    var_clear(v);
    v->buf_word = global;
}

bool is_global(const OMVar* v) { return (v->buf_word & VAR_GLOBAL) != 0; }

// The collection a variable holds, or null.
PlsObj* collection_of(OMVar* var) {
    if (!var || !pls_is_obj(var)) return nullptr;
    return static_cast<PlsObj*>(var->val.ptr);
}

// Stores a value into a cell of the same type, allocating from mem: an object is cloned,
// other data kept inline up to 8 bytes, else in the cell's own buffer (exactly L bytes
// the first time, 2L when it is too small).
void same_type_store(OMVar* dst, OMVar* v, MemCtx* mem) {
    if (var_is_null(v)) {
        empty_var(dst);
        return;
    }
    if ((v->len_word & VAR_OBJECT) && v->val.ptr) {
        empty_var(dst);
        dst->val.ptr = clone_obj(mem, static_cast<PlsObj*>(v->val.ptr), int(var_len(v)));
        dst->len_word = var_len(v) | VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
        dst->buf_word |= VAR_OWNS_OBJ;
        return;
    }
    // a composite the cell held is released before bytes take its place
    if ((dst->len_word & VAR_OBJECT) || (!dst->own_buf && (dst->buf_word & VAR_OWNS_OBJ))) empty_var(dst);
    uint32_t n = var_len(v);
    uint32_t keep = dst->len_word & VAR_RESERVED30;
    if (n <= 8) {
        uint8_t tmp[8] = {0};
        memcpy(tmp, var_data(v), n);
        memcpy(dst->val.b, tmp, 8);
        dst->len_word = keep | VAR_NOTNULL | n;
        return;
    }
    void* buf;
    {
        CurrMemScope in(mem);
        buf = var_reserve(dst, n);
    }
    memcpy(buf, var_data(v), n);
    dst->val.ptr = buf;
    dst->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | n;
}

// A value of another type converted into a cell with the thread's memory switched to mem
// (null: left as it is); 361 naming the declared type when the pair cannot convert.
void convert_into(OMVar* v, const Target& t, OMVar* dst, TypeID type, int32_t prec, MemCtx* mem) {
    if (!can_convert(t.type_id, t.prec, type, prec)) om_raise(ERR_LVL_ERROR, ERR_BAD_TYPE_ID, int(type));
    if (mem) {
        CurrMemScope in(mem);
        convert_data(v, t.type_id, dst, type, prec);
    } else {
        convert_data(v, t.type_id, dst, type, prec);
    }
}

void append_to(PlsObj* coll, int coll_kind, OMVar* value, bool global) {
    switch (coll_kind) {
    case TYPE_NESTTAB: append_tab_with_data(reinterpret_cast<PlsTab*>(coll), value, global); break;
    case TYPE_ITAB: append_itab_with_data(reinterpret_cast<PlsITab*>(coll), value, global); break;
    case TYPE_VARRAY: append_varray_with_data(reinterpret_cast<PlsVarray*>(coll), value, global); break;
    default: break;
    }
}

void into_vars(DMLIntoCtl* ctl, int n, Target* targets, OMVar* values) {
    for (int i = 0; i < n; i++) {
        OMVar* d = ctl->descriptors + 3 * i;
        OMVar* var = deref(&d[0]);
        if (!var) om_raise2(ERR_LVL_ERROR, ERR_INTO_VAR_NOT_FOUND);
        TypeID type = desc_int(&d[1]);
        int32_t prec = desc_int(&d[2]);
        if (var_is_null(&values[i])) empty_var(var);
        else if (targets[i].type_id == type) same_type_store(var, &values[i], ctl->memory);
        else convert_into(&values[i], targets[i], var, type, prec, ctl->memory);
    }
}

void into_bulk(DMLIntoCtl* ctl, int n, Target* targets, OMVar* values) {
    for (int i = 0; i < n; i++) {
        OMVar* d = ctl->descriptors + 4 * i;
        OMVar* var = deref(&d[0]);
        PlsObj* coll = collection_of(var);
        if (!coll) om_raise2(ERR_LVL_ERROR, ERR_INTO_VAR_NOT_FOUND);
        TypeID elem = desc_int(&d[2]);
        OMVar* value = &values[i];
        OMVar tmp{};
        struct TmpGuard {
            OMVar* c;
            ~TmpGuard() { var_clear(c); }
        } guard{&tmp};
        if (targets[i].type_id != elem) {
            convert_into(value, targets[i], &tmp, elem, desc_int(&d[3]), nullptr);
            value = &tmp;
        }
        append_to(coll, desc_int(&d[1]), value, is_global(var));
    }
}

void into_record(DMLIntoCtl* ctl, int n, Target* targets, OMVar* values) {
    Record* rec = make_record(n, false);
    OMVar* var = deref(&ctl->descriptors[0]);
    if (!var) om_raise2(ERR_LVL_ERROR, ERR_INTO_VAR_NOT_FOUND);
    for (int j = 0; j < n; j++) {
        const OMVar* d = ctl->descriptors + 1 + 2 * j;
        TypeID type = desc_int(&d[0]);
        OMVar* f = &rec->cols[j];
        if (targets[j].type_id == type) {
            // borrows the row's data; the variable keeps the deep copy made below
            f->len_word = values[j].len_word;
            f->val = values[j].val;
            f->buf_word &= ~VAR_OWNS_OBJ;
        } else {
            convert_into(&values[j], targets[j], f, type, desc_int(&d[1]), nullptr);
        }
    }
    bool global = is_global(var);
    PlsObj* copy = clone_obj(global ? proc_gmem : ctl->memory, reinterpret_cast<PlsObj*>(rec));
    empty_var(var);
    var->len_word = 8u | VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
    var->val.ptr = copy;
    var->buf_word |= VAR_OWNS_OBJ;
}

void into_bulk_records(DMLIntoCtl* ctl, int n, Target* targets, OMVar* values) {
    OMVar* var = deref(&ctl->descriptors[0]);
    PlsObj* coll = collection_of(var);
    if (!coll) om_raise2(ERR_LVL_ERROR, ERR_INTO_VAR_NOT_FOUND);
    bool global = is_global(var);
    Record* rec;
    {
        CurrMemScope in(ctl->memory);
        rec = append_set_new_rec(coll, desc_int(&ctl->descriptors[1]), n, global);
    }
    if (!rec) return;
    MemCtx* mem = global ? proc_gmem : ctl->memory;
    for (int j = 0; j < n; j++) {
        const OMVar* d = ctl->descriptors + 2 + 2 * j;
        TypeID type = desc_int(&d[0]);
        if (targets[j].type_id == type) same_type_store(&rec->cols[j], &values[j], mem);
        else convert_into(&values[j], targets[j], &rec->cols[j], type, desc_int(&d[1]), mem);
    }
}

}  // namespace

void set_dml_into(DMLIntoCtl* ctl, DMLNode* node, MemCtx* memory, OMVar* descriptors, int count, int kind,
                  int option) {
    if (node->out_count != count) om_raise2(ERR_LVL_ERROR, ERR_DYN_SQL_RESULT_COUNT);
    int per = cells_per_item(kind), head = head_cells(kind);
    if (kind == INTO_VARS) {
        for (int i = 0; i < count; i++) {
            OMVar* d = descriptors + 3 * i;
            TypeID t = desc_int(&d[1]);
            if (t != TYPE_OBJECT && t != TYPE_VARRAY && t != TYPE_NESTTAB) continue;
            OMVar* var = deref(&d[0]);
            if (!var) om_raise2(ERR_LVL_ERROR, ERR_INTO_VAR_NOT_FOUND);
            empty_var(var);
        }
    } else if (kind == INTO_BULK || kind == INTO_BULK_RECORDS) {
        int colls = kind == INTO_BULK ? count : 1;
        for (int i = 0; i < colls; i++) {
            PlsObj* coll = collection_of(deref(descriptors + per * i));
            if (!coll) om_raise2(ERR_LVL_ERROR, ERR_INTO_VAR_NOT_FOUND);
            clr_obj(coll);
        }
    }
    for (int j = 0; j < count; j++) {
        // the declared type: the variable's, the element's or the field's
        int at = kind == INTO_VARS ? 3 * j + 1 : kind == INTO_BULK ? 4 * j + 2 : head + 2 * j;
        if (!can_convert(node->out_cols[j].type_id, -1, desc_int(&descriptors[at]), -1))
            om_raise2(ERR_LVL_ERROR, ERR_DYN_SQL_RESULT_TYPE);
    }
    node->into_count = count;
    ctl->kind = kind;
    ctl->count = count;
    ctl->option = option;
    ctl->descriptors = descriptors;
    ctl->memory = memory;
    _curr_thd->into_ctl = ctl;
}

void dml_into(int n, Target* targets, OMVar* values) {
    DMLIntoCtl* ctl = _curr_thd->into_ctl;
    if (!ctl) return;
    switch (ctl->kind) {
    case INTO_VARS: into_vars(ctl, n, targets, values); break;
    case INTO_BULK: into_bulk(ctl, n, targets, values); break;
    case INTO_RECORD: into_record(ctl, n, targets, values); break;
    case INTO_BULK_RECORDS: into_bulk_records(ctl, n, targets, values); break;
    default: break;
    }
}
