// modi_log_test_hooks.h: waits of the modify logs that tests shorten, and the reset that
// lets one test process open the logs more than once.
#pragma once

// Wait before the second try to open a missing data or meta file (ms; 3000).
extern int modi_open_retry_ms;
// Opens of the next data file a reader tries after an end record (20).
extern int modi_next_file_tries;
// Pause of a writer before it writes a failed item again (ms; 1000).
extern int modi_retry_ms;

// Stops the writers, closes every log, forgets the partitions and empties the DDL cache.
void test_modi_reset();
