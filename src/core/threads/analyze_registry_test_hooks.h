// analyze_registry_test_hooks.h: test-only entries of the analyze registry: the jobs
// and the schedule at a given time, the queue taken by hand instead of by the thread.
#pragma once
#include <stdint.h>

struct AnalyzeReq;
struct StatisEntry;
struct StoreNote;

// A fresh registry of tab_size buckets and an empty queue (no thread is started).
void test_init_statis_registry(int tab_size);
StatisEntry* test_find_statis(int db, int obj);
void test_check_tables_immediate_at(int64_t now);
void test_check_tables_timer_at(int64_t now);
bool test_alter_analyze_time_at(const char* text, int64_t now);
// The queue's head request (null when empty); test_run_analyze_req runs and frees it as
// the analysis thread would (or, an early analysis that gave way, puts it on the retry
// list, whose requests test_take_analyze_retry takes whenever they are due).
AnalyzeReq* test_take_analyze_req();
void test_run_analyze_req(AnalyzeReq* r);
AnalyzeReq* test_take_analyze_retry();
// Lets note_store_changes queue without the thread (on) or makes it do nothing again (off);
// either way the waiting notes are dropped. test_take_store_notes takes them (at most 64
// into out) as the thread would.
void test_enable_store_notes(bool on);
int test_take_store_notes(StoreNote* out);
