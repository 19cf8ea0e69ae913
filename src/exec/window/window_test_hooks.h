// window_test_hooks.h: test-only settings of the window computation.
#pragma once
#include <stdint.h>

// When above 0, the work memory of one window computation in bytes, in place of
// window_mem_share's: a test makes small inputs and partitions spill with it.
extern int64_t window_share_for_test;
