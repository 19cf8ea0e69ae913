// btree_test_hooks.h: test-only hooks of the B-tree lets (tests/storage and the
// benchmark). Production code never sets them.
#pragma once
#include <stdint.h>

// Called with every redo item a let operation registers (alone or in a group), in
// order, also when the redo log keeps nothing ("data_persistence" 2).
extern void (*test_btlet_redo_hook)(const uint8_t* item, int len);
