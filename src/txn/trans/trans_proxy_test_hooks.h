// trans_proxy_test_hooks.h: a test's view into the cleanup's requests for the table locks a
// part in doubt lacks (trans_proxy.cpp).
#pragma once
#include <stdint.h>

struct TransCtl;

// Called, when set, on the asking thread for each such request: after the part is marked
// as being asked for and before the request is made.
extern void (*test_root_glock_asking)(TransCtl* part, uint64_t gid);
