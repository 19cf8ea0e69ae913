// sysfn.h: helpers of the system functions on server files and messages that tests and
// other writers share. Every path from SQL is confined to the mount folders before the
// operating system sees it. Design: types/sysfn/README.md.
#pragma once
#include <string>

// Text safe for one log line: control bytes, 0x7F and '\\' become \xNN / \\ escapes, so a
// user's text cannot forge line or field separators.
std::string escape_log_text(const char* p, size_t n);
// The canonical OS path of an OS path from SQL when it lies inside a mount folder (the
// last component may not exist yet), else null; in the current memory context.
char* confine_os_path(const char* path);
