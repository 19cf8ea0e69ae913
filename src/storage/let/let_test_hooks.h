// let_test_hooks.h: test-only hooks of the lets (tests/storage and the
// benchmark). Production code never sets them.
#pragma once
#include <stdint.h>

// Called with every redo item a let operation registers (alone or in a group), in
// order, also when the redo log keeps nothing ("data_persistence" 2).
extern void (*test_btlet_redo_hook)(const uint8_t* item, int len);

// Called by a let write that raises its store lock, after its weaker grant is given up
// and before the stronger one is asked, with the store's number: the moment another
// operation (a split) may take the let.
extern void (*test_let_raise_hook)(uint32_t store_no);
