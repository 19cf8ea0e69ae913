// heap_test_hooks.h: the seams through which tests make the heap's undo writes fail and
// shorten a copy's wait for its readers.
#pragma once
#include <stdint.h>

struct UndoLog;

// What the heap calls to write an undo item (write_undo_item unless a test points it
// elsewhere, and back).
extern uint64_t (*heap_undo_write)(UndoLog* log, const void* item, int len);

// How long a copy waits for its own readers before it gives up a purge of its major copy
// (on_sync_purge_heap); 10,000 ms unless a test sets it.
extern int heap_copy_purge_wait_ms;
