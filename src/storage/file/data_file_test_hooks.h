// data_file_test_hooks.h: test-only entry points of the data files.
#pragma once

// Forgets a failed data-file sync (the state is otherwise final for the process).
void test_reset_data_sync();
