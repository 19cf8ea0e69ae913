// heap_cmds.h: the heap commands of sv_storage_driver (heap_cmds.cpp describes them).
#pragma once
#include <string>

// Runs a heap command; false when op is not one.
bool run_heap_line(const std::string& op, long a, long b, long c, long d);
// Begins a new transaction (isolation level 1) on the driver thread's own control block.
void drv_begin();
// Ends it: a commit that returns once its redo is on disk, or a rollback.
void drv_end(bool commit);
