// event_centre_test_hooks.h: test-only entry points of the event centre.
#pragma once

// Events waiting in the queue.
int test_event_queue_len();
// Makes a running system_maint_daem return after its current round (and lets a later
// one run again when cleared).
void test_stop_sys_maint(bool stop);
