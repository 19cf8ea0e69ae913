// log.h: the server's three text logs in "./OMLOG" of the working folder: ERROR.LOG (every
// error and warning raised), EVENT.LOG (start, stop, media, backup, cluster events) and
// TRACE.LOG (diagnostics by category). Columns are split by 0x1F 0x09 and rows end with
// 0x1E 0x0D 0x0A; all text is UTF-8; one mutex serialises every line (core/base/DESIGN-errors-logs.md "Logs").
#pragma once
#include <stdint.h>

// Opens the three logs (making "./OMLOG" when missing). A log that cannot be opened stays
// closed and its lines are dropped without error.
void init_err_mgr();
// Closes the three logs; the next init_err_mgr opens them again (in the then current
// folder). For a process that writes a line now and then into another's logs.
void close_err_mgr();

// One error-log line for a raised error or warning (called by the raise functions only).
// Error 11 and the numbers of g_ex_errno_tab are never written; "error_level" selects
// by level. The line carries the thread's session and its statement text, redacted.
void reg_err_log(int level, int number, int64_t ext_code, const char* text);
// The same line for a thread that may hold any lock (a failed assertion): the row's
// external code, no session columns, no err_mutex, no allocation, one write(2); no
// rotation. Dropped when the error log is closed.
void reg_err_log_direct(int level, int number, const char* text, int len);

// One event-log line: kind (for example "SYS_START"), source and object (null: blank),
// then the formatted message (127 bytes at most; nothing when fmt is null).
void reg_sys_event(const char* kind, const char* source, const char* object, const char* fmt, ...);

// One trace-log line: the thread's database, the category, the formatted message (255
// bytes at most).
void reg_sys_trace(const char* category, const char* fmt, ...);

// Prints tag, a blank, the formatted text (159 bytes at most) and "\r\n" on standard
// output; no lock, no file.
void debug_printf(const char* tag, const char* fmt, ...);

// Error numbers 1 to 1279 kept out of the error log: bit (n & 7) of byte n >> 3.
// Written only by the statement that changes the exclusion set; read without lock.
constexpr int EX_ERRNO_MAX = 1280;
extern uint8_t g_ex_errno_tab[EX_ERRNO_MAX / 8];
