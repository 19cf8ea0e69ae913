// vtab_rows.cpp: the table of row makers by virtual-table id. It is filled at start and
// only read afterwards, so scans read it without a lock.
#include "storage/table/vtab_rows.h"

namespace {
VtabRowsMaker makers[VTAB_ID_MAX - VTAB_ID_MIN + 1];
bool in_range(int id) { return id >= VTAB_ID_MIN && id <= VTAB_ID_MAX; }
}  // namespace

VtabRowsMaker reg_vtab_rows_maker(int id, VtabRowsMaker maker) {
    if (!in_range(id)) return nullptr;
    VtabRowsMaker old = makers[id - VTAB_ID_MIN];
    makers[id - VTAB_ID_MIN] = maker;
    return old;
}

VtabRowsMaker vtab_rows_maker(int id) { return in_range(id) ? makers[id - VTAB_ID_MIN] : nullptr; }

void make_vtab_rows(MemCtx* ctx, int id, XVector<SRow*>& rows) {
    if (VtabRowsMaker m = vtab_rows_maker(id)) m(ctx, rows);
}
