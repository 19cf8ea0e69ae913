// heap_test_hooks.h: the seam through which tests make the heap's undo writes fail.
#pragma once
#include <stdint.h>

struct UndoLog;

// What the heap calls to write an undo item (write_undo_item unless a test points it
// elsewhere, and back).
extern uint64_t (*heap_undo_write)(UndoLog* log, const void* item, int len);
