// sysview_row.cpp: the record and cell setters of system-view rows. A text is converted
// from UTF-8 into the cell's own buffer when the session's set differs; the record's
// destructor releases every cell's buffer with the record.
#include "types/rows/sysview_row.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/seams/catalog_lookups.h"
#include "types/value.h"

namespace sysview {

void set_text(OMVar* cell, const char* utf8) {
    CharSet* to = _curr_thd ? _curr_thd->client_charset : nullptr;
    int len = int(strlen(utf8));
    if (!to || charset_same_ops(to, om_charset_utf8_general_ci)) var_set_bytes(cell, utf8, uint32_t(len));
    else strconv(om_charset_utf8_general_ci, to, utf8, len, cell);
}

void set_int(OMVar* cell, int64_t v) {
    var_set_fixed(cell, 4);
    cell->val.i4 = int32_t(v);
}

void set_bigint(OMVar* cell, int64_t v) {
    var_set_fixed(cell, 8);
    cell->val.i8 = v;
}

void set_bool(OMVar* cell, bool b) { var_set_bool(cell, b ? 1 : 0); }

// The database's administrators only.
void require_admin() {
    Thd* t = _curr_thd;
    if (!t || !is_db_admin(t->db_id, t->user_id)) om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
}

RowRecord::RowRecord(int ncols) {
    rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + size_t(ncols) * sizeof(OMVar)));
    rec->kind = PLS_KIND_RECORD;
    rec->n_cols = int16_t(ncols);
}

RowRecord::~RowRecord() {
    for (int i = 0; i < rec->n_cols; i++) var_clear(&rec->cols[i]);
    mc_free(rec);
}

OMVar* RowRecord::col(int i) { return &rec->cols[i]; }

}  // namespace sysview
