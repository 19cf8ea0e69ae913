// checkpoint_test_hooks.h: test-only controls of the checkpoint ring and its threads.
#pragma once
#include <atomic>

// Minutes added to the clock the ring reads (ages the slots without waiting).
extern std::atomic<int> test_chkpt_minute_shift;
// Ends the checkpoint threads' loops (they never end in the server).
extern std::atomic<bool> test_chkpt_stop;
// Called by the forced checkpoint just after it read the put position and the commits
// in flight (null: nothing), to let a commit leave in between.
extern void (*test_chkpt_after_put)();
