// sysview_rows.h: row makers of system views whose rows come from static server data
// (the error table, the type registry). Each appends one packed row per entry to the vector, in
// the given memory context; the system-view scan calls them by table id.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct MemCtx;
struct SRow;

// Every maker appends to rows, packing each row in ctx; texts are converted from UTF-8 to
// the session's character set. The registry makers need the registry started
// (init_dtype_tab, init_converts_map, init_buildin_ops).

// SYS_ERR_DEFS: ERR_NO, ERR_CODE (integers), ERR_NAME, ERR_STR (texts converted from
// UTF-8 to the session's character set), one row per row of the error table in order.
void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_DATATYPES: NAME, TYPE_UID, TYPE_ID, IS_SYS; one row per built-in type in id order.
void sys_datatypes_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_OPERATORS: NAME, RET_TYPE, L_OPERAND_TYP, R_OPERAND_TYP, IS_SYS; name order
// (equal names by number).
void sys_operators_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_METHODS: NAME, RET_TYPE, PARAM_NUM, PARAMS (the parameter types, as the client
// listing builds them within 128 bytes), IS_SYS, OPTION; name order, as the operators.
void sys_methods_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_DT_CONVERT_LIST: TYPE_NAME, TARGET_NAME, LOSS_PRECISION, SCORE (25 - the implicit
// cost, 0 without an implicit conversion); one row per converter entry in table order.
void sys_datatypes_convert_list_maker(MemCtx* ctx, XVector<SRow*>& rows);
