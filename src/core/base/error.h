// error.h: raising errors by number, the thread's error slot, queued parse errors and
// the error reply. The thrown object carries only (level, number); the text stays in
// the thread's error slot (README I4).
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "core/err_names.h"  // the error numbers by name (ERR_ABORT, ERR_NODE_FAILED, ...)
#include "core/settings.h"   // g_send_warning: warnings reach the client only while it is on

struct DBC;
struct ParseErr;

// Levels: 1 NOTICE, 2 USEREX, 3 ERROR, 4 ABORT, 5 DLOCK, 6 (unnamed), 7 SYSEX, 8 NETER, 9 MEMER.
enum ErrLevel : int {
    ERR_LVL_RETHROW = 0,
    ERR_LVL_NOTICE = 1,
    ERR_LVL_USEREX = 2,
    ERR_LVL_ERROR = 3,
    ERR_LVL_ABORT = 4,
    ERR_LVL_DLOCK = 5,
    ERR_LVL_SYSEX = 7,
    ERR_LVL_NETER = 8,
    ERR_LVL_MEMER = 9,
};

// Exception classes: levels up to 3 throw OMEx1, above 3 OMEx2; no virtual operations.
struct OMEx {
    int32_t level;
    int32_t number;
};
struct OMEx1 : OMEx {};
struct OMEx2 : OMEx {};

// One row of the error table (err_info_tab[i].number == i).
struct ErrInfo {
    int64_t number;
    const char* name;  // "" when the row has no name
    int64_t code;      // external code shown to clients
    const char* msg;   // UTF-8 message format ("" when none)
};
constexpr int ERR_TAB_SIZE = 1310;
extern const ErrInfo err_info_tab[ERR_TAB_SIZE];

// Levels are passed by their ErrLevel name and numbers by the row's constant from
// core/err_names.h (ERR_DATA_LEN, ERR_NODE_FAILED), never as bare integers; only the number of
// a level-2 raise is the user's own.
// Raise by number with printf-style arguments for the row's format (level 2: the
// first argument is the text). Level 1 records and returns; level 0 rethrows the slot.
void om_raise(int level, int number, ...);
// Raise without arguments: every conversion is removed from the row's format.
void om_raise2(int level, int number);
// Throw again the error held in the slot.
[[noreturn]] void om_raise0();
// Throw the exception object only; nothing is recorded.
[[noreturn]] void throw_ex(int level, int number);
// Record an error in the slot without logging and without throwing.
void set_error(int level, int number, ...);
// Queue a positioned error at the thread's current parse position; returns the queue.
ParseErr* add_parse_error(int number, ...);
// Clears the error slot, the queued parse errors and the parse position (per request).
void clear_error_slot();
// Clears the slot's error alone (a lookup's recorded failure that a later one answered).
void clear_error_record();
// Moves the slot's error into the queue of positioned errors (at the current parse
// position) and clears the slot, so that an error that sums it up goes out first and this
// one follows it with its line.
void queue_slot_error();
// Sends the slot's error or warning with the queued errors to the client.
void send_err_info(DBC* session);

// Lookups: by name (ASCII case-insensitive, lowest number), by external code (lowest number).
const ErrInfo* get_sys_err_info(const char* name);
const ErrInfo* get_sys_err_info_by_code(int64_t code);
