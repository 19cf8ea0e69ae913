// setup.h: the settings file "sarvik.ini" (read at start, rewritten canonically after
// every change, locked for the life of the process as the single-instance guard), SET of
// settings and value checks (core/settings/DESIGN-settings.md "Settings file"). The
// catalogue itself (g_var, every g_ global) is core/settings.h, the host probes the load
// runs core/os/host_info.h; SHOW of settings and the settings view are
// catalog/sysviews/setup_view.h.
#pragma once
#include <stdint.h>

#include <string>

#include "core/os/host_info.h"  // the host probes the load runs (get_cpu_info, ability_test)
#include "core/settings.h"

constexpr const char* SETUP_FILE_NAME = "sarvik.ini";
constexpr int SETUP_NAME_MAX = 127;    // bytes of a name read from the file
constexpr int SETUP_VALUE_MAX = 1023;  // bytes of a value read from the file
constexpr int SETUP_TEXT_MAX = 128;    // longest text value accepted
constexpr int RANGE_TEXT_SIZE = 1024;  // room for a range text

// Reads the settings file at start: creates it with the initial values when missing,
// locks it (another holder: "Another instance is running.", exit 3), applies each
// statement (a bad value: event "SYS_START_ERR" and exit 3), derives the dependent
// globals and rewrites the file. install_dir null: "../SETUP/" of the working folder.
void load_setups(const char* install_dir);
// Rewrites the whole file from the table (under setup_mutex): a new file beside it
// ("sarvik.ini.new") is written, synced, locked and renamed over it, then the folder is
// synced. False with errno when that failed: the old file stays whole (and stays the
// guard) unless only the folder's sync failed. True, doing nothing, when no file is open.
[[nodiscard]] bool save_setups();
// SET of one setting: false when no setting has that name; raises ERR_SYSVAR_CANNOT_MODIFY (never
// changeable), ERR_SYSVAR_1020 (file only), ERR_SYSVAR_ILLEGAL (bad value), ERR_DISK_SPACE (level 3, the disk
// is full) or ERR_IO_FAILED (level 3, another failure of the file's rewrite) and then
// changes nothing.
bool modify_setup(const char* name, const char* value);
// The entry's value as the settings file writes it (decimal, true/false, %.16g or the
// text itself). Secrets come out in clear: whoever shows the text masks them.
std::string setup_value_text(const GlobalVar& entry);
// The entry's note (a section's title) in the console's language: Chinese with "is_zh"
// on, else English.
const char* setup_descri(const GlobalVar& entry);
// The entry's value (GV_INT, GV_BOOL, GV_STR): atomic loads, as SET may change the cell
// meanwhile.
int setup_int_value(const GlobalVar& entry);
bool setup_bool_value(const GlobalVar& entry);

// The check of "def_charset": true when the name is a known character set. The sets live
// above core; the boot installs their lookup before the settings file is read (the test
// main does the same). Null: only the initial value is known to be valid.
extern bool (*setup_charset_known)(const char* name);
// The check of "def_timefmt": true when the format model prints the current time. The
// format engine lives above core; the boot installs it as it does the character sets.
// Null: only the initial value is known to be valid.
extern bool (*setup_timefmt_valid)(const char* format);
// The zone grammar of "def_timezone" and its offset in seconds east of UTC (which sets
// g_sys_timez), installed by the boot like the format check. Null: only the initial value
// is known to be valid, and the offset stays the initial one's.
extern bool (*setup_timez_valid)(const char* text);
extern int (*setup_timez_secs)(const char* text);

// Value checks and range texts (the texts of error 1288).
bool check_ival(const GlobalVarRange* range, int value);
// 1 for "true"/"on", 0 for "false"/"off" (any case), -1 otherwise.
int check_bval(const char* text);
bool check_sval(const GlobalVar* entry, const char* text);
// Integer text: an optional "-" and digits only ("-" alone is 0); false when it is not
// such a text or lies outside 32 bits.
bool setup_parse_int(const char* text, int* value);
char* ival_to_string(const GlobalVarRange* range, char* buf);  // buf: RANGE_TEXT_SIZE
char* sval_to_string(const GlobalVar* entry, char* buf);       // buf: RANGE_TEXT_SIZE
// The entry of a name (aliases; case-insensitive; section titles never match).
const GlobalVar* find_setup(const char* name, bool from_file);

// Start-up adjustments (the host probes are core/os/host_info.h).
void ajust_task_sched_grp(int groups);
void ajust_size_per_chunk(int64_t bytes);
