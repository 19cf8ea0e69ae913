// dsync_idx.cpp: the index parts' replica-sync messages on a copy. The four kinds differ
// only in the decoder that reads their payload and in whether their parts have reading
// duplicates (B-tree parts only), so one applier serves them all.
#include "cluster/sync/dsync_idx.h"

#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_msg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/bitmap/bmplet.h"
#include "storage/fulltext/ftlet.h"
#include "storage/rtree/rtlet.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"

namespace {

typedef void (*IdxDecoder)(int code, uint32_t sto_no, const uint8_t* payload, int len);

struct IdxKind {
    int first, last;     // its codes
    IdxDecoder decode;   // reads the payload and runs the replay on the local store
    bool has_dups;       // local store 0 names this node's reading duplicate
};

const IdxKind kinds[] = {
    {SYNC_BTLET_INIT, SYNC_BTLET_DELETE, on_sync_btlet_msg, true},
    {SYNC_BMPLET_INIT, SYNC_BMPLET_CLR_BIT, on_sync_bmplet_msg, false},
    {SYNC_FTLET_INIT, SYNC_FTLET_DELETE_ITEM, on_sync_ftlet_msg, false},
    {SYNC_RT_INIT, SYNC_RT_SPLIT, on_sync_rtlet_msg, false},
    {SYNC_RT_DELETE, SYNC_RT_DELETE, on_sync_rtlet_msg, false},
};

const IdxKind* kind_of(int code) {
    for (const IdxKind& k : kinds)
        if (code >= k.first && code <= k.last) return &k;
    return nullptr;
}

[[noreturn]] void switching() {
    om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    __builtin_unreachable();
}

}  // namespace

void _sync_idx_part(MsgSync* m) {
    int code = sync_code(m);
    const IdxKind* k = kind_of(code);
    if (!k) sync_bad_msg();
    uint32_t sto;
    if (code == SYNC_BTLET_FORMAT) {
        // the conversion rewrites a part wholesale: only the copy it names, never a
        // duplicate found through the global store
        sto = sync_sto(m);
        Store* s = sto && !store_is_tmp_no(sto) ? get_store(sto) : nullptr;
        if (!s || s->GSTO_NO != sync_gsto(m)) switching();
    } else {
        // a part without duplicates must be named; a named store of another global store
        // (its number reused since the message left) is never touched
        if (!k->has_dups && sync_sto(m) == 0) switching();
        Store* s = sync_row_copy(m);
        if (!s) return;  // a duplicate this node does not hold
        sto = s->STORE_NO;
    }
    int at = int32_t(get_u32le(sync_hdr(m) + SYNC_OFF_CURSOR));
    int rest = int(msg_len(m)) - SYNC_HDR_SIZE - at;
    if (at < 0 || rest < 0) sync_bad_msg();
    SyncReader r(m);
    const uint8_t* payload = r.take(rest);
    k->decode(code, sto, payload, rest);
}

void install_dsync_idx() {
    for (const IdxKind& k : kinds)
        for (int c = k.first; c <= k.last; c++) dsync_set_applier(c, _sync_idx_part);
}
