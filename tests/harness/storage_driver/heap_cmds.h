// heap_cmds.h: the heap commands of sv_storage_driver (heap_cmds.cpp describes them).
#pragma once
#include <string>

// Runs a heap command; false when op is not one.
bool run_heap_line(const std::string& op, long a, long b, long c, long d);
