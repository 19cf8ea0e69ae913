// space_views.h: row makers of the virtual system tables SYS_TABLESPACES (120) and
// SYS_DATAFILES (121), called by the system-view scan by table id. Each holds
// space_cata_lock for its whole walk; counts are read without the spaces' mutexes.
#pragma once
#include "core/containers/xvector.h"

struct MemCtx;
struct SRow;

constexpr int SYS_TABLESPACES_ID = 120;
constexpr int SYS_DATAFILES_ID = 121;
constexpr int SPACE_VIEW_COLS = 8;

// One row per tablespace of this node in id order: NODEID, SPACE_ID, SPACE_NAME,
// DATAFILE_NUM, SPACE_TYPE, MEDIA_ERROR, TOTAL_CHUNK_NUM, FREE_CHUNK_NUM; packed in ctx.
// Administrators only (ERR_NO_AUTH for anyone else).
void sys_spaces_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// One row per data file, in space id and file order: NODEID, SPACE_ID, PATH, FILE_NO,
// MAX_SIZE (MB; a maximum below 1 unchanged), STEP_SIZE (MB), CURR_SIZE (MB), RESERVED1
// (NULL). Administrators only.
void sys_dfile_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The view name of a space kind ("GSYS_SPACE", ..., "TEMP_SPACE" for 4 and any other).
const char* space_kind_name(int kind);
