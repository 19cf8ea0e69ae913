// btlet_live.cpp: the live bytes of a let's major copy, kept in memory as its inserts and
// deletes change them, so that the look a delete asks for (is the let empty, or light
// enough to merge?) reads a number instead of walking the let (DESIGN-btlet.md "Live
// bytes"). A count made when none is kept walks no further than the look needs (the
// merge mark): past it, what it keeps is a floor, which the changes move as they move a
// whole count, and which answers a look while it stays at the mark or above. The count
// only advises: a give-back seals the let only when a walk under X
// finds no live entry, and a merge reads both lets whole before it moves anything, so a
// count that is off can start a look that comes to nothing, never a loss.
#include <stdint.h>

#include "core/mutex_guard.h"
#include "storage/btree/btlet_int.h"
#include "txn/lock/lock.h"

namespace {

// One count per table position (store number mod KEPT): a multiple of the 128 stripes of
// op_mutex1, so that every store that may use a position shares its stripe mutex, which
// guards it. Two lets meeting at one position take turns; the other is counted again.
constexpr uint32_t KEPT = 8192;
static_assert(KEPT % 128 == 0, "a position must fall under one stripe mutex");

struct Kept {
    uint32_t sto = 0;  // 0: none
    uint32_t gsto = 0;
    uint16_t space = 0;
    int32_t chunk = 0;
    uint64_t lsn = 0;  // the store's change number the count is of
    int64_t bytes = 0;
    bool whole = true;  // false: bytes is a floor, the walk stopped before the let's end
};
Kept kept[KEPT];  // guarded by: op_mutex1(sto)

bool same_copy(const Kept& k, const Store* s) {
    return k.sto == s->STORE_NO && k.gsto == s->GSTO_NO && k.space == s->SPACE_ID && k.chunk == s->CHUNK_NO;
}

// Under the stripe mutex: moves the count from change number before to after, or drops it
// when it was not the count of before (a change it was not told of came between).
void move(const Store* s, uint64_t before, uint64_t after, int delta) {
    Kept& k = kept[s->STORE_NO % KEPT];
    if (!same_copy(k, s)) return;
    if (k.lsn != before || (k.whole && k.bytes + delta < 0)) {
        k.sto = 0;
        return;
    }
    k.lsn = after;
    // A floor may meet deletes of entries its walk never reached: 0 is still a floor.
    k.bytes = k.bytes + delta < 0 ? 0 : k.bytes + delta;
}

}  // namespace

void bt::live_changed(const Store* s, uint64_t lsn, int delta) { move(s, lsn - 1, lsn, delta); }

void bt::live_changed_since(const Store* s, uint64_t before, int delta) {
    if (is_tmp(s)) return;
    MutexGuard g(op_mutex1(s->STORE_NO));
    move(s, before, s->LSN, delta);
}

bool bt::live_known(const Store* s, size_t& bytes, size_t mark) {
    if (is_tmp(s)) return false;
    MutexGuard g(op_mutex1(s->STORE_NO));
    const Kept& k = kept[s->STORE_NO % KEPT];
    if (!same_copy(k, s) || k.lsn != s->LSN) return false;
    if (!k.whole && size_t(k.bytes) < mark) return false;
    bytes = size_t(k.bytes);
    return true;
}

size_t bt::live_count(Store* s, int n, size_t cap) {
    // S keeps every insert and delete (IX) and split (X) out while the walk counts; the
    // cap bounds how long they wait.
    StoreLock lk(s, LOCK_S);
    const size_t bytes = btlet_live_bytes(s, n, cap);
    if (is_tmp(s) || store_state(s) != STORE_MAJOR) return bytes;
    MutexGuard g(op_mutex1(s->STORE_NO));
    Kept& k = kept[s->STORE_NO % KEPT];
    k.sto = s->STORE_NO;
    k.gsto = s->GSTO_NO;
    k.space = s->SPACE_ID;
    k.chunk = s->CHUNK_NO;
    k.lsn = s->LSN;
    k.bytes = int64_t(bytes);
    k.whole = bytes <= cap;  // the walk stops only once it is past the cap
    return bytes;
}

void bt::live_forget(uint32_t sto) {
    MutexGuard g(op_mutex1(sto));
    Kept& k = kept[sto % KEPT];
    if (k.sto == sto) k.sto = 0;
}
