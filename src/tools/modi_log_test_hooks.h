// modi_log_test_hooks.h: waits and limits of the modify logs that tests shorten, and the
// reset that lets one test process open the logs more than once.
#pragma once
#include <stdint.h>

// Wait before the second try to open a missing data or meta file (ms; 3000).
extern int modi_open_retry_ms;
// Opens of the next data file a reader tries after an end record (20).
extern int modi_next_file_tries;
// Pause of a writer before it writes a failed item again (ms; 1000).
extern int modi_retry_ms;
// 100 ms steps a reader waits for a record's data to be in the file (600: 60 s).
extern int modi_data_wait_tries;
// Committed bytes a partition's queue may hold before new changes for it wait (64 MiB),
// and how long they wait for the writer before they are refused (ms; 10000).
extern int64_t modi_queue_max_bytes;
extern int modi_queue_wait_ms;

// Logs constructed and not yet destroyed in this process.
int test_modi_logs_alive();
// DDL cache entries allocated and not yet freed (in the cache or waiting for readers).
int test_ddl_cache_entries();

// Stops the writers, frees every log, forgets the partitions and empties the DDL cache.
void test_modi_reset();
