// idx_scan_keys_interim.cpp: the keyed index-scan start before the index scan class
// installs its own.
#include "exec/idx_scan_keys.h"

#include "core/error.h"

namespace {

// interim: the B-tree index scan's keyed begin is installed by its owner.
int refuse_keyed_begin(Scan*, char*, XVector<Key*>&) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

}  // namespace

const IdxScanKeyOps idx_scan_key_ops_default = {refuse_keyed_begin};
const IdxScanKeyOps* idx_scan_key_ops = &idx_scan_key_ops_default;
