// auth_cache_test_hooks.h: what tests of the auth cache read that no caller needs: the
// table sizes and the session counter of a user id.
#pragma once
#include <stdint.h>

// Buckets of the user, role-list and privilege tables, and the partition (lock) count.
void test_auth_sizes(uint32_t* users, uint32_t* roles, uint32_t* acls, int* partitions);
// Open sessions counted for (db, user id) on this node.
int test_auth_open_sessions(int db, int id);
