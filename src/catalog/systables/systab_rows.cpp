// systab_rows.cpp: the rows of SYS_SYSTEM_TABLES (104): one per stored system table.
#include "catalog/systables/sys_tables.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "storage/table/table.h"
#include "types/value.h"

using namespace sysview;

// Refills one six-cell record for each named definition and appends the row packed from it in ctx.
// Cells are written by index, so their order must stay that of cols_104, ending with a null
// COMMENTS.
void systab_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRecord r(6);
    for (const SysTabDef& d : sys_tables_defs) {
        if (!d.name) continue;
        set_int(r.col(0), d.id);
        set_text(r.col(1), d.name);
        set_int(r.col(2), 1);
        set_int(r.col(3), d.col_num);
        set_int(r.col(4), int32_t(sys_table_store(d)));
        var_set_null(r.col(5));
        rows.append(make_srow(ctx, r.rec));
    }
}
