// memctx_test_hooks.h: test-only views of the memory contexts' private state (block
// words, bin contents) and the BinMem checker. Production code never calls these.
// Design: src/core/base/DESIGN-memory-contexts.md, "Memory contexts".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/base/memctx.h"

// Size | flags word of the block whose caller address is p (an mc_ block of a BinMem).
uint32_t test_mc_block_word(const void* p);
// Header address of the block whose caller address is p.
const void* test_mc_block_of(const void* p);
// Lists up to max blocks of a bin in order (header addresses and sizes); returns the count.
int test_mc_bin_blocks(const BinMem* m, int bin, const void** blocks, uint32_t* sizes, int max);
// Verifies the context's invariants (README I10); null when they hold, else what broke.
// The caller makes sure no other thread uses the context meanwhile.
const char* test_bin_mem_check(const BinMem* m);
