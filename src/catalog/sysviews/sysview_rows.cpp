// sysview_rows.cpp: row makers of SYS_ERR_DEFS and of the type registry's views. One
// record of cells is reused for every row and packed with make_srow into the caller's
// context; texts are converted into the cells' own buffers and released at the end.
#include "catalog/sysviews/sysview_rows.h"
#include <string.h>
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

using namespace sysview;

namespace {

// The id must belong to a registered type, because the looked-up pointer is dereferenced without a
// null test.
const char* type_name(TypeID id) { return get_sys_type(id)->name; }

}  // namespace

// The record r is reused for every row, so each pass has to set all four cells; a cell left out
// would still hold the previous row's value.
void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(4);
    for (int i = 0; i < ERR_TAB_SIZE; i++) {
        const ErrInfo& e = err_info_tab[i];
        set_int(r.col(0), e.number);
        set_int(r.col(1), e.code);
        // A missing name or message becomes an empty text, so set_text is not handed a null
        // pointer here.
        set_text(r.col(2), e.name ? e.name : "");
        set_text(r.col(3), e.msg ? e.msg : "");
        rows.append(make_srow(ctx, r.rec));
    }
}

void sys_datatypes_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(4);
    for (int id = 0; id < SYS_DTYPE_SLOTS; id++) {
        const TType* t = sys_dtypes[id];
        // Slots are indexed by type id and may have gaps; an empty slot gives no row, so there can
        // be fewer rows than SYS_DTYPE_SLOTS.
        if (!t) continue;
        set_text(r.col(0), t->name);
        // TYPE_UID and TYPE_ID both carry the same type_id.
        set_int(r.col(1), t->type_id);
        set_int(r.col(2), t->type_id);
        // The limit is exclusive: a type whose id equals SYS_TYPE_LIMIT is shown as false.
        set_bool(r.col(3), t->type_id < SYS_TYPE_LIMIT);
        rows.append(make_srow(ctx, r.rec));
    }
}

void sys_operators_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(5);
    for (int i = 0; i < OPER_COUNT; i++) {
        // Nothing is sorted here: the name order of the rows is the order of this array.
        const Operator* o = buildin_ops_by_name[i];
        set_text(r.col(0), o->name);
        set_text(r.col(1), o->result_name);
        set_text(r.col(2), o->left_name);
        set_text(r.col(3), o->right_name);
        set_bool(r.col(4), true);
        rows.append(make_srow(ctx, r.rec));
    }
}

void sys_methods_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(6);
    // One buffer serves all methods and is refilled on each pass, before its text is put into the
    // cell.
    char params[160];
    for (int i = 0; i < METHOD_COUNT; i++) {
        const Method* m = buildin_mthds_by_name[i];
        set_text(r.col(0), m->name);
        set_text(r.col(1), m->ret_name);
        set_int(r.col(2), m->n_params);
        method_params_text(m, params);
        set_text(r.col(3), params);
        set_bool(r.col(4), true);
        set_int(r.col(5), m->option);
        rows.append(make_srow(ctx, r.rec));
    }
}

void sys_datatypes_convert_list_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(4);
    for (int i = 0; i < CONV_COUNT; i++) {
        const ConvEntry& c = bldin_convertors[i];
        set_text(r.col(0), type_name(c.from));
        set_text(r.col(1), type_name(c.to));
        // Any nonzero loss shows as true; its size is not shown.
        set_bool(r.col(2), c.loss != 0);
        // The score is computed from the type pair, not taken from the entry: an implicit cost of
        // 5 gives 20, and a converter without an implicit conversion still gets its row, with 0.
        set_int(r.col(3), get_conver_core(get_sys_type(c.from), get_sys_type(c.to)));
        rows.append(make_srow(ctx, r.rec));
    }
}
