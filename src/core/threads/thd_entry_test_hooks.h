// thd_entry_test_hooks.h: test-only entry points of the thread entry. Test programs
// send the fatal-signal trace to a scratch file instead of their working folder.
#pragma once
#include <string>

// Sets the file the fatal-signal handler appends its trace to (by default
// "exception_stack.trc" in the working folder) and returns the one it replaces. Call
// while no thread can fault.
std::string test_set_exception_trace_path(const char* path);
