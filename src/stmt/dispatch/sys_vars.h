// sys_vars.h: the server's named switches that SET and SHOW reach and that no other folder
// owns yet. Process-wide, written without a lock by the statement that changes them (or
// by a cluster message 20); readers see the new value at their next read.
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"  // msg_timeout, the TIMEOUT of the cluster setup
#include "core/relaxed_cell.h"

extern RelaxedCell<int> cluster_fault_level;  // above 0: every other node failed, this one is read-only
extern bool g_sys_maint_mode;             // maintenance mode of this node
extern int64_t g_trace_print;             // trace categories printed (bit mask, bit 0 always set)
