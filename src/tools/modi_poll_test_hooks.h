// modi_poll_test_hooks.h: the poll's step between stored positions, which tests shorten.
#pragma once
#include <stdint.h>

// Bytes read between two positions a saving poll stores while it runs (100 MiB).
extern int64_t modi_poll_save_bytes;
