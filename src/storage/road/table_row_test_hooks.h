// table_row_test_hooks.h: fault points of the table-row roads for tests: an answer to
// take instead of a store operation's own. (File tables write through core's file table,
// core/os/file_io.h, where tests install their faults.)
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Store operations the roads make on a major copy.
enum RowStoreOp : int { ROW_OP_INSERT = 1, ROW_OP_IMPORT, ROW_OP_UPDATE, ROW_OP_COPY_DELETE, ROW_OP_DELETE };
// When set and non-zero for op, that code is the store's answer (the store is not
// called); null or 0: the store answers.
extern int (*row_store_fault)(int op, uint32_t gsto);
