// sync_send_defaults.cpp: the replica-sync delivery before the cluster transport installs
// its own: a store with no other copy has nobody to tell.
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"

namespace {

// The cluster installs the transport's delivery at start; without it (unit tests of
// storage) a change of a store that has copies elsewhere is refused rather than left unsent
SyncOut* no_transport_begin(Store* s, int, int mode) {
    if (_curr_thd) thd_clear_sync_targets(_curr_thd);
    bool copies = s->MIRROR_NID1 || s->MIRROR_NID2 || ((mode & (SYNC_TRANS | SYNC_ALL_COPIES)) && s->DUP_MASK);
    if (copies) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
void no_transport_put(SyncOut*, const void*, int) {}
void no_transport_end(SyncOut*) {}

}  // namespace

const SyncSendOps sync_send_ops_default = {no_transport_begin, no_transport_put, no_transport_put, no_transport_end};
const SyncSendOps* sync_send_ops = &sync_send_ops_default;
