// sysview_rows.cpp: the SYS_ERR_DEFS row maker. One record of cells is reused for every
// row and packed with make_srow into the caller's context; texts are converted into the
// cells' own buffers (current context) and released at the end.
#include "catalog/sysview_rows.h"
#include <string.h>
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "storage/row.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// A text cell in the session's character set (UTF-8 when the thread has none).
void set_text(OMVar* cell, const char* utf8)
{
    CharSet* to = _curr_thd ? _curr_thd->client_charset : nullptr;
    int len = int(strlen(utf8));
    if (!to || charset_same_ops(to, om_charset_utf8_general_ci)) var_set_bytes(cell, utf8, uint32_t(len));
    else strconv(om_charset_utf8_general_ci, to, utf8, len, cell);
}

void set_int(OMVar* cell, int64_t v)
{
    var_set_fixed(cell, 4);
    cell->val.i4 = int32_t(v);
}

}  // namespace

void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows)
{
    constexpr int NCOLS = 4;
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + NCOLS * sizeof(OMVar)));
    rec->kind = RECORD_KIND;
    rec->n_cols = NCOLS;
    for (int i = 0; i < ERR_TAB_SIZE; i++) {
        const ErrInfo& e = err_info_tab[i];
        set_int(&rec->cols[0], e.number);
        set_int(&rec->cols[1], e.code);
        set_text(&rec->cols[2], e.name ? e.name : "");
        set_text(&rec->cols[3], e.msg ? e.msg : "");
        rows.append(make_srow(ctx, rec));
    }
    for (int i = 0; i < NCOLS; i++) var_clear(&rec->cols[i]);
    mc_free(rec);
}
