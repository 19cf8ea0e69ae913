// eval_read_member.cpp: member reads of compute_expr (row, record/object, cursor-row,
// nested-table, index-by and varray members), cursor columns and the dispatcher of every
// read kind. A result that refers into a temporary the read owned is copied before the
// temporary is released, so it never dangles (exec/DESIGN-expressions.md "Row and member reads", R5).
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/expr/cursor_read.h"
#include "exec/expr/eval_read.h"
#include "exec/expr/eval_read_int.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/composite/collection.h"
#include "types/composite/udt_value.h"

using namespace sv_read;

namespace {

// A temporary on the stack, zeroed before use (the cell operations' rule).
struct Temp {
    OMVar v{};
    Temp() = default;
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

inline bool is_object(const OMVar* v) { return (v->len_word & VAR_OBJECT) != 0; }

// An integer index or position held in a cell of 1, 2, 4 or 8 bytes; out-of-range 64-bit
// values become INT32_MIN so that the collection raises its range error.
int cell_int(const OMVar* v) {
    int64_t x = 0;
    if (!get_int_host(var_data(v), int(var_len(v)), &x)) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    return (x < INT32_MIN || x > INT32_MAX) ? INT32_MIN : static_cast<int>(x);
}

// Column i of a packed row of len bytes that comes from a value or a loaded row: true with
// its bytes; false for a NULL column or one beyond the row; ERR_DATA_FORMAT when the row's own counts
// and offsets do not fit its length.
bool checked_col(const SRow* row, int len, int i, const uint8_t** d, uint32_t* n) {
    int count = srow_col_count(row, len);
    if (count == ROW_CORRUPT) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (i < 0 || i >= count) return false;
    int col_len = 0;
    int rc = srow_get_col(row, len, i, d, &col_len);
    if (rc == ROW_CORRUPT) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    *n = static_cast<uint32_t>(col_len);
    return rc == 1;
}

// The operand was evaluated into tmp and the result may refer into it. When tmp owns its
// object the result takes a copy of its own first, then tmp is released; otherwise tmp's
// data belongs to someone who outlives the evaluation (or to the current context).
void settle(Temp& tmp, OMVar* r) {
    if (!(tmp.v.buf_word & VAR_OWNS_OBJ)) return;
    if (!var_is_null(r)) {
        if (is_object(r)) {
            PlsObj* copy = clone_obj(curr_mem(), static_cast<PlsObj*>(r->val.ptr), static_cast<int>(var_len(r)));
            r->val.ptr = copy;
            r->buf_word |= VAR_OWNS_OBJ;
        } else if (r->len_word & VAR_INDIRECT) {
            var_set_bytes(r, var_data(r), var_len(r));
        }
    }
    var_clear(&tmp.v);
}

}  // namespace

// ---------------------------------------------------------------- 913: member of a row value
// The operand's value is a packed row; member n is read as column n, within the value's
// own length (the bytes may come from anywhere, so they are checked).
static void compute_row_member(EvalMember* node, OMVar* r, char* workspace) {
    Temp tmp;
    compute_expr(node->operand, &tmp.v, workspace);
    if (var_is_null(&tmp.v) || is_object(&tmp.v)) {
        var_set_null(r);
        return;
    }
    const uint8_t* d;
    uint32_t len;
    if (checked_col(static_cast<const SRow*>(var_data(&tmp.v)), static_cast<int>(var_len(&tmp.v)), node->member_no, &d,
                    &len))
        place(r, d, len);
    else var_set_null(r);
}

// ---------------------------------------------------------------- 914: record or object member
static void compute_rec_member(EvalMember* node, OMVar* r, char* workspace) {
    Temp tmp;
    compute_expr(node->operand, &tmp.v, workspace);
    int n = node->member_no;
    if (var_is_null(&tmp.v)) {
        var_set_null(r);
        return;
    }
    if (node->operand->type == TYPE_OBJECT) {
        if (is_object(&tmp.v)) {
            const PlsObject* o = static_cast<const PlsObject*>(tmp.v.val.ptr);
            const OMVar* m = (o && n >= 0 && n < o->n_attrs) ? o->attrs[n] : nullptr;
            if (m && !var_is_null(m)) ref_copy(r, m);
            else var_set_null(r);
        } else {
            get_object_field(static_cast<const uint8_t*>(var_data(&tmp.v)), static_cast<int>(var_len(&tmp.v)), n, r);
        }
    } else if (is_object(&tmp.v)) {
        const Record* rec = static_cast<const Record*>(tmp.v.val.ptr);
        const OMVar* m = (rec && n >= 0 && n < rec->n_cols) ? &rec->cols[n] : nullptr;
        if (m && !var_is_null(m)) ref_copy(r, m);
        else var_set_null(r);
    } else {
        var_set_null(r);
    }
    settle(tmp, r);
}

// ---------------------------------------------------------------- 915: cursor-row member
static void compute_cur_member(EvalMember* node, OMVar* r, char* workspace) {
    Temp tmp;
    compute_expr(node->operand, &tmp.v, workspace);
    // the value names the cursor (the statement layer finds it); the row it stands on
    // outlives this read
    const OMVar* col = var_is_null(&tmp.v) ? nullptr : cursor_target(&tmp.v, node->member_no);
    if (col && !var_is_null(col)) ref_copy(r, col);
    else var_set_null(r);
}

// ---------------------------------------------------------------- 916-919: collection elements
static void compute_tab_member(EvalElem* node, OMVar* r, char* workspace) {
    Temp coll, idx;
    compute_expr(node->coll, &coll.v, workspace);
    compute_expr(node->index, &idx.v, workspace);
    if (var_is_null(&coll.v) || var_is_null(&idx.v)) {
        var_set_null(r);
    } else if (is_object(&coll.v)) {
        get_pls_tab_member(static_cast<PlsTab*>(coll.v.val.ptr), cell_int(&idx.v), r);
    } else {
        get_ttable_field(static_cast<const uint8_t*>(var_data(&coll.v)), static_cast<int>(var_len(&coll.v)),
                         cell_int(&idx.v), r);
    }
    var_clear(&idx.v);
    settle(coll, r);
}

static void compute_itab_member(EvalElem* node, OMVar* r, char* workspace) {
    Temp coll, key;
    compute_expr(node->coll, &coll.v, workspace);
    compute_expr(node->index, &key.v, workspace);
    if (!var_is_null(&coll.v) && !var_is_null(&key.v) && is_object(&coll.v))
        get_pls_itab_member(static_cast<PlsITab*>(coll.v.val.ptr), &key.v, r);
    else var_set_null(r);
    var_clear(&key.v);
    settle(coll, r);
}

static void compute_varray_member(EvalElem* node, OMVar* r, char* workspace) {
    Temp coll, idx;
    compute_expr(node->coll, &coll.v, workspace);
    compute_expr(node->index, &idx.v, workspace);
    bool present = !var_is_null(&coll.v) && !var_is_null(&idx.v) && (coll.v.len_word & VAR_INDIRECT) && coll.v.val.ptr;
    if (!present) var_set_null(r);
    else if (is_object(&coll.v)) get_pls_varray_member(static_cast<PlsVarray*>(coll.v.val.ptr), cell_int(&idx.v), r);
    else
        get_varray_field(static_cast<const uint8_t*>(coll.v.val.ptr), static_cast<int>(var_len(&coll.v)),
                         cell_int(&idx.v), r);
    var_clear(&idx.v);
    settle(coll, r);
}

// ---------------------------------------------------------------- 899: cursor columns
// The row of the cursor's table is loaded again as the current transaction sees it; CHAR
// keeps its trailing blanks here (only 0x00 bytes go), unlike the other column reads.
void compute_cursor_col(CursorData* node, OMVar* r) {
    Table* table = nullptr;
    Eval* rowid_expr = nullptr;
    if (!node->cursor || !cursor_table(node->cursor, node->tab_index, &table, &rowid_expr) || !rowid_expr) {
        var_set_null(r);
        return;
    }
    Temp rid;
    compute_expr(rowid_expr, &rid.v, nullptr);
    if (var_is_null(&rid.v) || var_len(&rid.v) < 16) {
        var_set_null(r);
        return;
    }
    ROWID id;
    memcpy(&id.addr, var_data(&rid.v), 8);
    memcpy(&id.rec_id, static_cast<const uint8_t*>(var_data(&rid.v)) + 8, 8);
    // the loaded row stays in the current context: a value placed by reference refers to it
    OMVar* row = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar)));
    load_table_vi_row(table, id, row);
    int head = table->kind == TAB_IOT ? IOT_ROW_HEAD : HEAP_ROW_HEAD;
    if (var_is_null(row) || static_cast<int>(var_len(row)) < head + 2) {
        var_set_null(r);
        return;
    }
    const uint8_t* d;
    uint32_t n;
    if (!checked_col(reinterpret_cast<const SRow*>(static_cast<const uint8_t*>(var_data(row)) + head),
                     static_cast<int>(var_len(row)) - head, node->col_no, &d, &n)) {
        var_clear(row);
        var_set_null(r);
        return;
    }
    if (node->type == TYPE_CHAR)
        while (n && d[n - 1] == 0) --n;
    place(r, d, n);
}

// ---------------------------------------------------------------- the dispatcher
void compute_read_expr(Eval* node, OMVar* r, char* ws) {
    switch (node->tag) {
    case EVAL_UPD_COL: compute_upd_col(static_cast<EvalUpdCol*>(node), r); return;
    case EVAL_FIELD_VAL: compute_field_val(static_cast<EvalFieldVal*>(node), r); return;
    case EVAL_KEY_COL: compute_key_col(static_cast<EvalKeyCol*>(node), r); return;
    case EVAL_NEW_DATA:
    case EVAL_OLD_DATA: compute_row_data(static_cast<EvalRowData*>(node), r); return;
    case EVAL_PRIOR_COL: compute_prior_col(static_cast<EvalColNo*>(node), r); return;
    case EVAL_LTREE_COL: compute_ltree_col(static_cast<EvalColNo*>(node), r); return;
    case EVAL_CONNECT_BY_ROOT: compute_connect_by_root(static_cast<EvalColNo*>(node), r); return;
    case EVAL_CONNECT_BY_PATH: compute_connect_by_path(static_cast<EvalConnectByPath*>(node), r); return;
    case EVAL_SCAN_DATA: compute_scan_data(static_cast<EvalScanData*>(node), r, ws); return;
    case EVAL_SLOT_COL: compute_slot_col(static_cast<EvalSlotCol*>(node), r); return;
    case EVAL_CURSOR_DATA: compute_cursor_col(static_cast<CursorData*>(node), r); return;
    case EVAL_ROW_MEMBER: compute_row_member(static_cast<EvalMember*>(node), r, ws); return;
    case EVAL_REC_MEMBER: compute_rec_member(static_cast<EvalMember*>(node), r, ws); return;
    case EVAL_CUR_MEMBER: compute_cur_member(static_cast<EvalMember*>(node), r, ws); return;
    case EVAL_TAB_MEMBER: compute_tab_member(static_cast<EvalElem*>(node), r, ws); return;
    case EVAL_ITAB_MEMBER: compute_itab_member(static_cast<EvalElem*>(node), r, ws); return;
    case EVAL_VARRAY_MEMBER:
    case EVAL_CVARRAY_MEMBER: compute_varray_member(static_cast<EvalElem*>(node), r, ws); return;
    case EVAL_ROWNUM: compute_rownum(static_cast<EvalRownum*>(node), r, ws); return;
    case EVAL_ROWNUM_EJ: compute_rownum_ej(static_cast<EvalRownumEj*>(node), r); return;
    case EVAL_SUBLK_REF: compute_sublk_ref(static_cast<EvalSubLkRef*>(node), r, ws); return;
    default: return;
    }
}
