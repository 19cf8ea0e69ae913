// session_test_hooks.h: test-only entry points of the session manager and the TCP
// front end. Nothing in the server calls them.
#pragma once
#include <stdint.h>

struct DBC;
struct DbcRing;

// Empties the rings and makes a fresh pool of pool_n records; session ids start at 1.
void test_reset_session_mgr(int pool_n);
void test_set_session_seed(uint32_t seed);
// Records on the pool's free list.
int test_free_records();
// Marks a session logged in without the login: trust 1, state 2, the ids.
void test_login_dbc(DBC* dbc, int user_id, int db_id);
int test_ring_count(DbcRing* ring);
// One pass of the receiver of bucket b as its thread makes it (the front end of
// "use_std_nio", limited when "max_act_conn_num" is above 0).
void test_recv_pass(int bucket);
// Clears the stop flags of both front ends, so that a test can start a listener again.
void test_front_end_restart();
// True once a listener or receiver has seen its stop flag and ended.
bool test_listen_stopped();
// How long a worker waits for the next request of the session it answered (2 ms in the
// server): tests on a loaded machine lengthen it.
extern long linger_ns;
// Teardown waits for a killed transaction (2 s and 3 s in the server).
extern int teardown_kill_wait_ms;
extern int teardown_kill_wait2_ms;
// Called by a receiver that found a running session's client gone, before it marks the
// session (tests end the request here, as its worker may at that very moment).
extern void (*test_client_gone_seen)(DBC* dbc);
// Called by a receiver between letting go of the bucket mutex and receiving an idle
// session's input (tests close the session here, as another thread may at that moment).
extern void (*test_rx_read_unlocked)(DBC* dbc);
