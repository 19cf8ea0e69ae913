// glock_test_hooks.h: views of the global-lock master's table and of the lock-message
// queues for tests; each takes the mutex it reads under.
#pragma once
#include <stdint.h>

#include <utility>
#include <vector>

struct GlockEntryView {
    uint64_t gid;
    int16_t granted[5];
    std::vector<std::pair<uint16_t, uint16_t>> owners;  // node, mode bits
    std::vector<std::pair<uint16_t, int>> waiters;      // node, mode
};
// The master's entries, bucket by bucket.
std::vector<GlockEntryView> test_glock_entries();
// Messages queued for the lock-message thread.
int test_glock_queued_msgs();
