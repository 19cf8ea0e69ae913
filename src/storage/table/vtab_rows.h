// vtab_rows.h: the row makers of the virtual system tables, by table id. Each folder that
// owns a view registers its maker at start; the system-view scan asks for a table's rows
// through make_vtab_rows. Makers share one form (rows packed into ctx, appended to rows).
// Design: storage/table/DESIGN-tables.md ("System-view rows").
#pragma once
#include "core/containers/xvector.h"

struct MemCtx;
struct SRow;

typedef void (*VtabRowsMaker)(MemCtx* ctx, XVector<SRow*>& rows);

// Virtual-table ids are 101 to 178; the cluster-wide form of a view shares its maker.
constexpr int VTAB_ID_MIN = 101;
constexpr int VTAB_ID_MAX = 178;

// Registers (or, with null, removes) the maker of table id; an id outside the range is
// ignored. Returns the maker it replaces. Called at start, before any scan.
VtabRowsMaker reg_vtab_rows_maker(int id, VtabRowsMaker maker);
// The maker registered for id, null when none.
VtabRowsMaker vtab_rows_maker(int id);
// Appends the rows of virtual table id to rows (packed in ctx); an id without a maker
// leaves the vector as it was.
void make_vtab_rows(MemCtx* ctx, int id, XVector<SRow*>& rows);
