// sysview_rows.h: row makers of system views whose rows come from static server data
// (the error table so far). Each appends one packed row per entry to the vector, in
// the given memory context; the system-view scan calls them by table id.
#pragma once
#include "core/xvector.h"

struct MemCtx;
struct SRow;

// SYS_ERR_DEFS: ERR_NO, ERR_CODE (integers), ERR_NAME, ERR_STR (texts converted from
// UTF-8 to the session's character set), one row per row of the error table in order.
void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
