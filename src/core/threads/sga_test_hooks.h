// sga_test_hooks.h: test-only entry points of the SGA pool (core/threads/DESIGN-threads-tasks.md "SGA work memory").
#pragma once

// Frees every area and empties the pool, so that a test can build it again; blocks still
// in use leave their thread's resource list first.
void test_sga_destroy();
// Areas made by init_sga_mgr so far.
int test_sga_area_num();
