// cata_epoch.cpp: the catalog change epoch, one process-wide atomic counter.
// Design: catalog/README.md.
#include "catalog/cache/cata_epoch.h"

#include <atomic>

namespace {
std::atomic<uint64_t> epoch{1};
}

uint64_t cata_change_epoch() { return epoch.load(std::memory_order_acquire); }

void cata_note_change() { epoch.fetch_add(1, std::memory_order_acq_rel); }
