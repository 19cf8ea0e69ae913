// setup_test_hooks.h: test-only entry points of the settings file (also used by the
// settings file code itself, which has no other copy of them). The host probes' are
// core/os/host_info_test_hooks.h.
#pragma once
#include <stddef.h>

#include <string>

// Applies the statements of a settings-file text to the globals, as load_setups does;
// raises ERR_SYSVAR_ILLEGAL on the first bad value (nothing after it is applied).
void test_apply_setup_text(const char* text, size_t n);
// The canonical file text that save_setups writes.
std::string test_setup_file_text();
// Closes the settings file that load_setups opened (dropping the instance lock), so that a
// test may remove its folder; later saves do nothing until the next load_setups.
void test_setup_file_close();
