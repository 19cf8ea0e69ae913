// redo_test_hooks.h: test-only settings of the redo log (tests/txn). Production code
// never sets them.
#pragma once

#include <atomic>
#include <stdint.h>

#include "txn/redo/redo_apply.h"

// Redo file size in bytes (a multiple of 32 KB) instead of "def_redo_file_size"; 0: the setting.
extern uint64_t test_redo_file_bytes;
// MB of redo buffers instead of "xlog_buff_mem"; 0: the setting.
extern int test_redo_buff_mb;
// The writer's sleep between cycles when nobody wakes it, and a flush waiter's between its
// looks, in ms instead of 10 and 20; 0: those. A long one turns a lost wake-up into a hang.
extern std::atomic<int> test_redo_idle_ms;
// True: a strict commit always wakes the writer and sleeps until it has synced, as it did
// before committers that find the writer idle wrote the log themselves (the benchmark's
// old way).
extern std::atomic<bool> test_redo_commits_wait_for_writer;
// Waits until no archiving runs.
void test_arch_wait_idle();
// Forgets the failed state of the log (final for a running server).
void test_xlog_clear_failed();
// With "data_persistence" 2 and no writer running: counts the redo put so far as
// written, as a writer cycle would, so that a later flush in the process has nothing to
// wait for.
void test_xlog_settle_unlogged();
// Called with every item reg_redo_item takes, before it is framed, also when the log
// keeps nothing ("data_persistence" 2): what a crash would replay.
extern void (*test_redo_item_hook)(const uint8_t* item, int len);
// Puts fn (null: none) in the place of a code's applier, whichever held it, and returns
// the one before, so that a test can stand in for an owner's applier and put it back.
RedoApplier redo_replace_applier(uint16_t code, RedoApplier fn);
