// lob_store_ops.cpp: the large-object store's operation table behind the reading
// interface of types/lob/lob_store.h: a locator is the object's address (u64, little-
// endian), opened and read through the large-object access layer. The decoded control
// record of an opened object lives in the current memory context.
#include <string.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/lob/lob_access.h"
#include "types/lob/lob_store.h"

namespace {

void store_open(LobCtl* ctl, const uint8_t* locator, bool write) {
    auto* rec = static_cast<LobCtlRec*>(mc_alloc0(curr_mem(), sizeof(LobCtlRec)));
    open_lob(*rec, (long long)get_u64le(locator), write);
    ctl->store = rec;
    ctl->total_len = rec->lob_len > 0 ? uint64_t(rec->lob_len) : 0;
}

void store_read(LobCtl* ctl, uint64_t offset, void* out, uint32_t count) {
    auto* rec = static_cast<LobCtlRec*>(ctl->store);
    if (!rec || offset > 0xFFFFFFFFu || count > 0x7FFFFFFFu) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
    int got = read_lob(*rec, unsigned(offset), static_cast<char*>(out), int(count));
    // Fewer bytes than the object's length promised: its pieces are not all reachable.
    if (got != int(count)) om_raise2(ERR_LVL_ERROR, ERR_INVALID_LOB);
}

const LobStoreOps store_ops = {store_open, store_read};

}  // namespace

const LobStoreOps* lob_store_ops = &store_ops;
