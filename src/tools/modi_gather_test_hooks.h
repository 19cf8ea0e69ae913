// modi_gather_test_hooks.h: test-only entries of the gather side.
#pragma once
#include <stdint.h>

#include <atomic>

struct ModiData;

// When set, committed items go here instead of the partition writers (the hook takes
// the item).
extern void (*test_modi_write_hook)(ModiData* item);
// Ends the change-message thread after its current message; the thread clears it.
extern std::atomic<bool> test_modi_msg_thd_stop;
// Wakes the change-message thread without a message (so that a stop takes effect).
void test_modi_msg_thd_wake();
// Pending items of the table (every partition entry of every transaction).
int64_t test_modi_pending_items();
// Drops every pending entry (between tests).
void test_modi_clear_pending();
