// deadlock_test_hooks.h: views of the deadlock master's tables for tests and
// benchmarks; each takes chk_tab_lock for its walk.
#pragma once
#include <stdint.h>

#include <vector>

struct GdlWaiterView {
    uint16_t node;
    int thd_no;
    uint16_t res_node;
    uint64_t res_id;
    int64_t report_time;
};
// The waiters in queue order.
std::vector<GdlWaiterView> test_gdl_waiters();
// Owners listed on resource (node, id); -1 when there is no record.
int test_gdl_owner_count(uint16_t node, uint64_t id);
int test_gdl_resource_count();
// Checker threads running now.
int test_dlchk_live();
