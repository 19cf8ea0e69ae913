// eval_read.cpp: the column and pseudo-column reads of compute_expr: the current packed
// row, records, key rows, row slots, level-tree rows, the updated row, scan and sub-link
// outputs, ROWNUM. Every path writes the result cell; values longer than 8 bytes refer
// into their row (exec/DESIGN-expressions.md "Row and member reads", R1-R3).
#include "exec/expr/eval_read.h"

#include <stdlib.h>

#include "core/base/thd.h"
#include "exec/expr/operator_state.h"
#include "registry_routines.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "exec/expr/eval_read_int.h"

using namespace sv_read;

// ---------------------------------------------------------------- helpers
uint8_t* get_nth_field(SRow* row, int column) {
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    return srow_span(row, column, &d, &len) ? const_cast<uint8_t*>(d) : nullptr;
}

void smemcpy(void* destination, void* source, int len) {
    if (len >= 1 && len <= 8) memcpy(destination, source, static_cast<size_t>(len));
}

void SetROWID(OMVar* result, ROWID rowid) {
    uint8_t* buf = static_cast<uint8_t*>(var_reserve(result, 16));
    memcpy(buf, &rowid.addr, 8);
    memcpy(buf + 8, &rowid.rec_id, 8);
    result->val.ptr = buf;
    result->len_word = (result->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | 16u;
}

namespace sv_read {

void place_char(OMVar* r, const uint8_t* data, uint32_t len, uint32_t stored_cs, uint32_t wanted_cs) {
    if (len && stored_cs != wanted_cs) {
        CharSet* from = get_charset_by_id(static_cast<int>(stored_cs));
        CharSet* to = get_charset_by_id(static_cast<int>(wanted_cs));
        if (from && to && !charset_same_ops(from, to)) {
            strconv(from, to, reinterpret_cast<const char*>(data), static_cast<int>(len), r);
            return;
        }
    }
    place(r, data, len);
}

}  // namespace sv_read

namespace {

inline void set_i4(OMVar* r, int32_t v) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = v;
}

// Column n of a row slot placed without trimming; NULL without a row or for a NULL column.
inline void read_plain(const SRow* row, int n, OMVar* r) {
    const uint8_t* d;
    uint32_t len;
    if (row && srow_col(row, n, &d, &len)) place(r, d, len);
    else var_set_null(r);
}

// Address of the parent level-tree row held in the first 8 bytes of column 0 (null at a
// root). The hierarchy marks that column NULL to every value reader and keeps its bytes,
// so the link is read from the extent whatever the NULL bit.
inline const SRow* ltree_parent(const SRow* row) {
    const uint8_t* d;
    uint32_t len;
    if (!srow_span(row, 0, &d, &len) || len < 8) return nullptr;
    const SRow* p;
    memcpy(&p, d, sizeof p);
    return p;
}

// The large-object value of a CLOB or BLOB column: always by reference (even an empty
// 8-byte in-row value, so that its readers find a descriptor); a CLOB is re-tagged with
// the stored character set in a copy when the wanted set differs.
void place_clob(OMVar* r, const uint8_t* d, uint32_t len, uint32_t stored_cs, uint32_t wanted_cs) {
    const uint8_t* src = d;
    if (stored_cs != wanted_cs) {
        uint8_t* copy = static_cast<uint8_t*>(mc_alloc0(curr_mem(), len < 4 ? 4 : len));
        memcpy(copy, d, len);
        copy[3] = static_cast<uint8_t>(stored_cs);
        src = copy;
    }
    r->val.ptr = const_cast<uint8_t*>(src);
    r->len_word = (r->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | len;
}

}  // namespace

// ---------------------------------------------------------------- 888: the updated row
void compute_upd_col(EvalUpdCol* node, OMVar* r) {
    const SRow* row = _curr_thd->upd_row;
    const uint8_t* d;
    uint32_t len;
    if (!row || !srow_col(row, node->col_no, &d, &len)) {
        var_set_null(r);
        return;
    }
    if (node->type == TYPE_CHAR) len = trim_char(d, len);
    else if (node->type == TYPE_NUM) len = trim_num(d, len);
    place(r, d, len);
}

// ---------------------------------------------------------------- 889: columns and pseudo-columns
static void read_pseudo(int col, OMVar* r) {
    Thd* t = _curr_thd;
    switch (col) {
    case -1: SetROWID(r, ROWID{t->cur_rowid[0], t->cur_rowid[1]}); return;
    case -2: var_set_i8(r, static_cast<int64_t>(t->cur_row_ver)); return;
    case -3: var_set_i8(r, static_cast<int64_t>(t->cur_rowid[0])); return;
    case -4:
        if (t->trans) var_set_i8(r, t->trans->id);
        else var_set_null(r);
        return;
    default:
        // no such pseudo-column: NULL rather than a stale value from an earlier row
        var_set_null(r);
        return;
    }
}

static inline void read_stored_col(const SRow* row, const EvalFieldVal* node, OMVar* r) {
    const uint8_t* d;
    uint32_t len;
    if (!srow_col(row, node->col_no, &d, &len)) {
        var_set_null(r);
        return;
    }
    switch (node->type) {
    case TYPE_CHAR: place_char(r, d, trim_char(d, len), node->stored_charset, node->wanted_charset); return;
    case TYPE_NUM: place(r, d, trim_num(d, len)); return;
    case TYPE_CLOB: place_clob(r, d, len, node->stored_charset, node->wanted_charset); return;
    case TYPE_BLOB: place_clob(r, d, len, 0, 0); return;
    default: place(r, d, len); return;
    }
}

void compute_field_of(const SRow* row, const EvalFieldVal* node, OMVar* r) { read_stored_col(row, node, r); }

void compute_field_val(EvalFieldVal* node, OMVar* r) {
    int col = node->col_no;
    if (col < 0) {
        read_pseudo(col, r);
        return;
    }
    Thd* t = _curr_thd;
    if (const SRow* row = t->cur_srow) {
        read_stored_col(row, node, r);
        return;
    }
    Record* rec = t->cur_rec ? t->cur_rec : t->new_rec;
    if (rec && col < rec->n_cols) ref_copy(r, &rec->cols[col]);
    else var_set_null(r);
}

// ---------------------------------------------------------------- 890: B-tree key rows
void compute_key_col(EvalKeyCol* node, OMVar* r) {
    const uint8_t* row = _curr_thd->cur_key_row;
    int k = node->col_no;
    if (!row || k < 0 || k >= node->key_cols) {
        var_set_null(r);
        return;
    }
    auto i16_at = [row](int off) {
        int16_t v;
        memcpy(&v, row + off, 2);
        return static_cast<int>(v);
    };
    int start = i16_at(10 + 2 * k);
    int end = abs(k + 1 < node->key_cols ? i16_at(10 + 2 * (k + 1)) : i16_at(8));
    uint32_t len = (start > 0 && end > start) ? static_cast<uint32_t>(end - start) : 0;
    const uint8_t* d = row + (start > 0 ? start : 0);
    // a column without bytes is an empty value, never NULL
    if (node->type == TYPE_CHAR) place_char(r, d, trim_char(d, len), node->stored_charset, node->wanted_charset);
    else place(r, d, len);
}

// ---------------------------------------------------------------- 891, 892: NEW and OLD rows
void compute_row_data(EvalRowData* node, OMVar* r) {
    Thd* t = _curr_thd;
    Record* rec = node->tag == EVAL_OLD_DATA ? t->old_rec : t->new_rec;
    if (rec && node->col_no >= 0 && node->col_no < rec->n_cols) ref_copy(r, &rec->cols[node->col_no]);
    else var_set_null(r);
}

// ---------------------------------------------------------------- 893-896: hierarchical rows
void compute_prior_col(EvalColNo* node, OMVar* r) { read_plain(_curr_thd->row_slot1, node->col_no, r); }

void compute_ltree_col(EvalColNo* node, OMVar* r) { read_plain(_curr_thd->row_slot2, node->col_no, r); }

void compute_connect_by_root(EvalColNo* node, OMVar* r) {
    const SRow* row = _curr_thd->row_slot2;
    if (row)
        while (const SRow* p = ltree_parent(row)) row = p;
    read_plain(row, node->col_no, r);
}

void compute_connect_by_path(EvalConnectByPath* node, OMVar* r) {
    const SRow* row = _curr_thd->row_slot2;
    if (!row) {
        var_set_null(r);
        return;
    }
    // args[0] the separator, args[1] a column value; path = sep || col(current), then
    // for each ancestor path = (sep || col(ancestor)) || path
    OMVar args[2] = {};
    OMVar path = {};
    OMVar piece = {};
    args[0] = node->separator;
    args[0].buf_word = 0;
    args[0].own_buf = nullptr;
    read_plain(row, node->col_no, &args[1]);
    str_link(args, &path);
    for (const SRow* a = ltree_parent(row); a; a = ltree_parent(a)) {
        read_plain(a, node->col_no, &args[1]);
        str_link(args, &piece);
        OMVar two[2];
        two[0] = piece;
        two[1] = path;
        OMVar next = {};
        str_link(two, &next);
        var_clear(&path);
        path = next;
    }
    var_clear(&piece);
    var_move(&path, r);
}

// ---------------------------------------------------------------- 897, 898, 920, 921, 923
void compute_scan_data(EvalScanData* node, OMVar* r, char* workspace) {
    if (!workspace || !node->scan) {
        var_set_null(r);
        return;
    }
    const ScanState* s = reinterpret_cast<const ScanState*>(workspace + scan_state_off(node->scan));
    if (s->no_row || !s->row || node->col_no < 0) var_set_null(r);
    else ref_copy(r, &s->row[node->col_no]);
}

void compute_slot_col(EvalSlotCol* node, OMVar* r) {
    Thd* t = _curr_thd;
    const SRow* row = node->row_sel == 1 ? t->row_slot1 : node->row_sel == 2 ? t->row_slot2 : t->cur_srow;
    read_plain(row, node->col_no, r);
}

void compute_rownum(EvalRownum* node, OMVar* r, char* workspace) {
    if (!node->scan || !workspace) {
        var_set_null(r);
        return;
    }
    const ScanState* s = reinterpret_cast<const ScanState*>(workspace + scan_state_off(node->scan));
    set_i4(r, static_cast<int32_t>(static_cast<uint32_t>(s->n_rows)));
}

void compute_rownum_ej(EvalRownumEj* node, OMVar* r) {
    if (!node->ejector) var_set_null(r);
    else set_i4(r, static_cast<int32_t>(ej_row_count(node->ejector)));
}

void compute_sublk_ref(EvalSubLkRef* node, OMVar* r, char* workspace) {
    if (!workspace || !node->sublk) {
        var_set_null(r);
        return;
    }
    const SubLkState* s = reinterpret_cast<const SubLkState*>(workspace + sublk_state_off(node->sublk));
    read_plain(s->row, node->col_no, r);
}
