// table_row_pack.cpp: a heap row built with its table: each column's room comes from the
// field descriptors, so that a later update of a NULL, a short fixed-width CHAR or a
// NUMERIC fits in place; block's packer writes the bytes (format_row.md).
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/row.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// Rows up to this many columns size their rooms on the stack.
constexpr int STACK_COLS = 64;

// The bytes column i takes in a heap row built with its table: deleted columns nothing,
// NULLs (and short values of fixed-width CHAR) their reserved room so that a later
// update fits in place, NUMERIC values exactly their reserved room.
ColRoom reserved_col(Table* table, int i, OMVar* v) {
    if (i >= table->field_num) return {cell_packed_len(v), !cell_present(v)};
    const TField& f = table->fields[i];
    if (f.deleted) return {0, true};
    if (cell_is_obj(v)) return {cell_packed_len(v), !cell_present(v)};
    int P = f.store_len;
    if (!cell_present(v)) {
        if ((f.not_null || f.is_serial) && !table->row_transfer) om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, f.name);
        return {P, true};
    }
    int n = int(var_len(v));
    TypeID t = f.type ? f.type->type_id : TypeID(0);
    if (t == TYPE_CHAR && !f.varying && f.prec > 0 && n < P) return {P, false};
    // A NUMERIC takes its reserved room, or its own length when that is longer: a value
    // is never cut to fit.
    if (t == TYPE_NUM && P > n) return {P, false};
    return {n, false};
}

}  // namespace

Row* make_heap_row(MemCtx* ctx, Table* table, Record* rec, bool compress) {
    OMVar* cells = rec->cols;
    int n = rec->n_cols;
    if (n < 0 || n > SROW_MAX_COLS) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    ColRoom on_stack[STACK_COLS];
    ColRoom* cols = n <= STACK_COLS ? on_stack : static_cast<ColRoom*>(mc_alloc(ctx, size_t(n) * sizeof(ColRoom)));
    // Columns are sized in order, so that the first NOT NULL column found empty is the
    // one named, and a row too long is refused as soon as its columns pass the limit.
    long d = 0;
    for (int i = 0; i < n; i++) {
        cols[i] = reserved_col(table, i, &cells[i]);
        d += cols[i].size;
        if (d > ROW_LIMIT) om_raise(ERR_LVL_ERROR, ERR_REC_LEN);
    }
    return make_heap_row_reserved(ctx, rec, cols, int(d), compress);
}
