// login_fails.h: the table of failed password checks (logins and USE): counts per address
// and user and per account, which slow further checks rather than ban an address for every
// user. Design: catalog/security/DESIGN-security.md ("Failed password checks").
#pragma once
#include <stdint.h>

constexpr int LOGIN_BAN_SECONDS = 180;              // failures further apart start a new run
constexpr uint64_t LOGIN_CONSOLE_ADDR = 0x7F000001;  // 127.0.0.1: the local console
constexpr int LOGIN_ACCOUNT_MAX_DELAY_S = 60;        // the longest wait between an account's checks
constexpr int LOGIN_FAIL_MAX_ENTRIES = 65536;        // entries kept at most (both kinds)

// Whether a password check of user in database db from addr (host order, 0 for none) is
// held off now: the pair (addr, db, user) has reached "conn_fail_cnt" failures in its run,
// or the account (db, user) has and its next check is not due yet (never for the local
// console). A run ends LOGIN_BAN_SECONDS after its last failure. by: the user of the
// session that switches by USE (null for a login), so that a session's guesses hold off
// that session's user only, never the account's own logins from the same address.
// Takes forbid_mutex.
bool test_forbid(uint64_t addr, int db, const char* user, const char* by = nullptr);
// One more failed check of user in db from addr: counted for the pair and the account.
void cache_add_forbid(uint64_t addr, int db, const char* user, const char* by = nullptr);
// A good check: the pair's run is over (the account's is not: others may be guessing it).
void clear_forbid(uint64_t addr, int db, const char* user, const char* by = nullptr);
// Empties the table (boot, and tests).
void init_forbid_tab();

// One pair entry as the forbidden-addresses view shows it.
struct ForbidRow {
    uint64_t addr;        // host order
    int32_t fails;        // failures in the run
    int64_t last_fail_s;  // sys_time of the last failure
    bool forbidden;       // the pair is held off now (test_forbid's pair test, without its reset)
};
// Calls fn for every pair entry, under forbid_mutex (fn must not take it).
void walk_forbid_tab(void (*fn)(void* arg, const ForbidRow& row), void* arg);
