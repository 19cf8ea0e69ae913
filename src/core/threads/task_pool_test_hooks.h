// task_pool_test_hooks.h: test-only entries of the task pool. Workers are never stopped
// in the server; tests stop them so that each case starts from an empty pool.
#pragma once

// Stops every task worker (they leave their loop and end), joins every worker thread, empties
// the FIFO and resets the worker seeds and counters; init_task_pool may run again. Nothing
// a worker did, its thread's ending included, overlaps what the caller does next.
void test_task_pool_stop();
// Joins every task worker thread started so far and not yet joined (each must be leaving).
void test_task_thds_join();
// Unlinks every FIFO record back onto the free list; the number unlinked.
int test_task_pool_drain();
// Puts thd in a slot with its idle flag set, as a worker going to sleep would.
struct Thd;
void test_task_sit_idle(int group, int slot, Thd* thd);
