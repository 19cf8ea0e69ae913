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
// Called once by a full checkpoint that finds a commit in flight older than its call and
// waits for it (null: nothing), to let that commit leave only then.
extern void (*test_chkpt_older_flight_wait)();
