// space_views.cpp: rows of SYS_TABLESPACES and SYS_DATAFILES. One record of cells is
// reused for every row and packed with make_srow into the caller's context; the walk
// holds space_cata_lock so the set of spaces cannot change under it.
#include "storage/space/space_views.h"

#include <pthread.h>
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/file/data_file.h"
#include "storage/block/row.h"
#include "storage/space/space_int.h"
#include "types/rows/sysview_row.h"
#include "storage/space/tablespace.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/value.h"

using namespace sysview;

namespace {

// File sizes and steps are held in bytes, and dividing by this rounds down, so 1572864 bytes show
// as 1.
constexpr int64_t MB = 1048576;

}  // namespace

const char* space_kind_name(int kind) {
    switch (kind) {
    case SPACE_GSYS: return "GSYS_SPACE";
    case SPACE_SYSTEM: return "LSYS_SPACE";
    case SPACE_DATA: return "DATA_SPACE";
    case SPACE_UNDO: return "UNDO_SPACE";
    case SPACE_UNDO_SYS: return "USYS_SPACE";
    // A kind added later needs its own case above, or its spaces are listed as temporary.
    default: return "TEMP_SPACE";
    }
}

void sys_spaces_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    // Because the cells are reused, each pass must set all eight columns, or a row would show the
    // previous space's value.
    RowRecord r(SPACE_VIEW_COLS);
    MutexGuard g(&space_cata_lock);
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        const Tablespace* ts = all_spaces[i];
        // Ids can have gaps, since enter_space raises all_space_num to the highest id plus one, so
        // empty slots are skipped.
        if (!ts) continue;
        set_int(r.col(0), my_node_id);
        set_int(r.col(1), ts->id);
        set_text(r.col(2), ts->name ? ts->name : "");
        set_int(r.col(3), ts->file_num);
        set_text(r.col(4), space_kind_name(ts->kind));
        set_bool(r.col(5), ts->media_err != 0);
        set_bigint(r.col(6), ts->total_chunks);
        // Only data and temporary spaces keep bitmaps to count free chunks from; for other kinds 0
        // does not mean full.
        set_bigint(r.col(7), ts->kind == SPACE_DATA || ts->kind == SPACE_TEMP ? ts->free_chunks : 0);
        rows.append(make_srow(ctx, r.rec));
    }
}

void sys_dfile_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    require_admin();
    RowRecord r(SPACE_VIEW_COLS);
    MutexGuard g(&space_cata_lock);
    for (int i = 0; i < all_space_num && i < MAX_SPACE_NUM; i++) {
        const Tablespace* ts = all_spaces[i];
        if (!ts) continue;
        // Numbering restarts at 1 in each space and follows list order; new files are linked last,
        // so existing numbers do not shift.
        int no = 1;
        for (const DataFile* f = ts->files; f; f = f->next, no++) {
            set_int(r.col(0), my_node_id);
            set_int(r.col(1), ts->id);
            set_text(r.col(2), f->path ? f->path : "");
            set_int(r.col(3), no);
            // A maximum below 1 means no limit and must bypass the shift; 104857600 gives 100,
            // while a positive maximum under 1 MB shows as 0.
            set_bigint(r.col(4), f->max_size < 1 ? f->max_size : f->max_size >> 20);
            set_int(r.col(5), f->step / MB);
            set_bigint(r.col(6), f->size / MB);
            var_set_null(r.col(7));
            rows.append(make_srow(ctx, r.rec));
        }
    }
}
