// mp_test_hooks.h: test entry points of the multiple-precision layer.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Replaces getrandom as the source of every random word (nullptr restores getrandom).
// Tests only; not thread-safe against concurrent key generation.
using mp_random_fn = ssize_t (*)(void* buf, size_t length, unsigned flags);
void test_mp_set_random_source(mp_random_fn fn);
