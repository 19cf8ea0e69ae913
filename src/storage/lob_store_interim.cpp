// lob_store_interim.cpp: the large-object store's operation table until the overflow
// stores exist: opening or reading a stored object refuses with 3/245. The reading
// interface over it is types/lob/lob_store.h. Design: types/lob/README.md.
#include "core/error.h"
#include "types/lob/lob_store.h"

namespace {

[[noreturn]] void no_store() {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // interim: the large-object store (overflow stores) is not built yet
    __builtin_unreachable();
}
void interim_open(LobCtl*, const uint8_t*, bool) { no_store(); }
void interim_read(LobCtl*, uint64_t, void*, uint32_t) { no_store(); }
const LobStoreOps interim_ops = {interim_open, interim_read};

}  // namespace

const LobStoreOps* lob_store_ops = &interim_ops;
