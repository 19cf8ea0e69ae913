// store_int.h: what the files of local stores share: logging record images, writing a
// record covered by a logged item, the control-block error. Other folders use store.h.
#pragma once
#include <stdint.h>

#include "storage/store/store.h"

// Logs one item with the images of n records (code 11 or 13-15 by n) and returns its position.
uint64_t store_log_images(int code, Store* const* recs, int n);
// Writes a record covered by an item logged at pos; false when its control block cannot
// be latched (the caller raises ERR_SBLK_ERROR at level 7 once it holds no mutex).
bool store_write_rec(Store* s, uint64_t pos);
[[noreturn]] void store_raise_ctl_blk(uint32_t sto);

// Calls fn(Store*) on every record of every batch in number order (anchors included),
// without a lock (records never move); stops when fn returns false.
template <class Fn>
void store_each_rec(Fn fn) {
    int nb = store_batch_num.load();
    for (int b = 0; b < nb; b++) {
        Store* batch = store_batch_tab[b].load(std::memory_order_acquire);
        if (!batch) continue;
        for (uint32_t i = 0; i < STORE_BATCH_RECS; i++)
            if (!fn(&batch[i])) return;
    }
}
