// buffer_test_hooks.h: test-only entry points of the buffer pool (tests/storage and the
// benchmark). Production code never calls them.
#pragma once

struct Buffer;
struct BuffWaiter;

// Builds a pool of `groups` groups with blocks_per_group page blocks each (the settings'
// sizing skipped); test_buff_destroy frees it again (no thread may use it then).
void test_buff_build(int groups, int blocks_per_group);
void test_buff_destroy();
// The cached buffer of a block (no latch, no pin), or null.
Buffer* test_buff_cached(int space, int blk);
// Makes the write-back state with async I/O on or off (io_setup through buff_io_ops);
// test_buff_io_destroy frees it after the write-back threads have stopped.
void test_buff_io_init(bool use_aio);
void test_buff_io_destroy();
// True when write-back runs with asynchronous I/O (io_setup succeeded).
bool test_buff_io_is_aio();
// Resets the stop flags of the maintenance and write-back threads.
void test_buff_thds_reset();
// One eviction pass of the memory maintainer over group grp; the buffers it took.
int test_buff_evict_pass(int grp);
// The memory maintainer's eviction of group grp, passes until one takes nothing, their dirty
// victims written together; the buffers taken.
int test_buff_evict_group(int grp);
// The buffer maintainer's look ahead of group grp's eviction hand (force: whatever the
// group's state, else as the maintainer looks): the dirty buffers eviction would take next
// written and kept cached; how many. The walks of a span made so far.
int test_buff_clean_ahead(int grp, bool force = true);
uint64_t test_buff_clean_walks();
// The temporary-data pool: one maintainer cycle (eviction, write-behind), true when it
// did something; its figures; a cached large block; whether it is on the LRU queue;
// freeing the pool again (nothing may use it then).
bool test_lbuff_maint_cycle();
struct LbuffFigures {
    int blocks, free, min_free, descs, buckets, lru, dirty, block_waiters;
};
LbuffFigures test_lbuff_figures();
Buffer* test_lbuff_cached(int space, int blk);
bool test_lbuff_on_lru(Buffer* b);
void test_lbuff_destroy();
// Lookups served without a group mutex so far (all threads, since the start).
uint64_t test_buff_fast_hits();
// Called (group mutex held) when a wait for the shared latch of a buffer being written or
// latched exclusively has been granted, before the waiter takes its pin back; null: none.
extern void (*test_buff_after_shared_wait)(Buffer* b);
// Called (no mutex held) when a thread queued for a latch or a free block has been woken,
// before it takes the group mutex again; null: none.
extern void (*test_buff_after_wake)(const BuffWaiter* w);
// True: checkpoint flushes claim group by group only (no first pass in file order), as
// before runs were looked for across groups; the checkpoint benchmark's baseline.
extern bool test_buff_flush_by_group;
// True: an eviction pass writes each dirty buffer it took alone (one copy to the
// double-write area each), as before they were written together; the benchmark's baseline.
extern bool test_buff_evict_one_by_one;
// Times wait_wb_finish has waited for an eviction pass's writes in hand (since the start).
uint64_t test_wb_hand_waits();
