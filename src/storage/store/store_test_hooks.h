// store_test_hooks.h: test-only entry points of local stores. Production code never
// calls them.
#pragma once

// Fixes the minute of the delayed-drop ring (0-119) that drops read; -1: the server clock.
void test_store_set_minute(int minute);
