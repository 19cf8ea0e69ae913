// cata_read.cpp: the catalog's row readers before the executor installs its
// internal scans: refused with ERR_NO_SUPPORT, never an empty answer that would read as "no row".
#include "catalog/systables/cata_read.h"

#include "core/err_names.h"
#include "core/base/error.h"

namespace {
// The executor installs its table scans at start (init_exec_seams).
void no_index_read(Index*, Key*, Key*, bool, CataRowFn, void*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// The executor installs its table scans at start (init_exec_seams).
void no_seq_read(Table*, bool, CataRowFn, void*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const CataReadOps cata_read_ops_default = {no_index_read, no_seq_read};
const CataReadOps* cata_read_ops = &cata_read_ops_default;
