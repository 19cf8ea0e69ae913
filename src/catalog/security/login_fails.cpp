// login_fails.cpp: the table of failed password checks, kept per (address, database, user)
// and per (database, user). One user's failures never hold off another user, and guessing
// one account from many addresses is slowed; the local console is never slowed by the
// account's count (DESIGN-security.md "Failed password checks").
#include "catalog/security/login_fails.h"

#include <pthread.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/settings.h"

namespace {

struct FailEntry {
    uint64_t addr;        // host order; 0 in an account entry
    int32_t fails;        // failures in the current run
    int64_t last_fail_s;  // sys_time of the run's last failure
    bool account;         // the (database, user) entry rather than a pair's
};

pthread_mutex_t forbid_mutex = PTHREAD_MUTEX_INITIALIZER;
// guarded by forbid_mutex; the key is the kind, the address, the database and the user
std::unordered_map<std::string, FailEntry> forbid_hash_tab;
unsigned forbid_inserts = 0;  // guarded by forbid_mutex: drives the purge of old runs

std::string key_of(bool account, uint64_t addr, int db, const char* user, const char* by = nullptr) {
    std::string k;
    k.reserve(20 + (user ? strlen(user) : 0) + (by ? strlen(by) : 0));
    k.push_back(account ? 'A' : 'P');
    uint64_t a = account ? 0 : addr;
    k.append(reinterpret_cast<const char*>(&a), sizeof a);
    k.append(reinterpret_cast<const char*>(&db), sizeof db);
    if (user) k.append(user);
    if (by && !account) {  // names hold no zero byte: the separator keeps the two apart
        k.push_back('\0');
        k.append(by);
    }
    return k;
}

bool run_over(const FailEntry& e, int64_t now) { return now - e.last_fail_s > LOGIN_BAN_SECONDS; }

// The wait an account's next check owes after its run reached the limit: one second,
// doubling with each further failure, at most LOGIN_ACCOUNT_MAX_DELAY_S.
int64_t account_delay_s(int32_t fails) {
    int over = fails - g_conn_fail_cnt;
    if (over < 0) return 0;
    if (over > 6) return LOGIN_ACCOUNT_MAX_DELAY_S;
    int64_t d = int64_t(1) << over;
    return d < LOGIN_ACCOUNT_MAX_DELAY_S ? d : LOGIN_ACCOUNT_MAX_DELAY_S;
}

bool pair_forbidden(const FailEntry& e, int64_t now) { return !run_over(e, now) && e.fails >= g_conn_fail_cnt; }

// Caller holds forbid_mutex.
void purge_old(int64_t now) {
    for (auto it = forbid_hash_tab.begin(); it != forbid_hash_tab.end();)
        it = run_over(it->second, now) ? forbid_hash_tab.erase(it) : std::next(it);
}

// Caller holds forbid_mutex. A table that is full of live runs takes no new entry: the
// account entry of a name already counted still slows its guessing.
void count_failure(bool account, uint64_t addr, int db, const char* user, const char* by, int64_t now) {
    std::string k = key_of(account, addr, db, user, by);
    auto it = forbid_hash_tab.find(k);
    if (it == forbid_hash_tab.end()) {
        if (forbid_hash_tab.size() >= size_t(LOGIN_FAIL_MAX_ENTRIES)) purge_old(now);
        if (forbid_hash_tab.size() >= size_t(LOGIN_FAIL_MAX_ENTRIES)) return;
        forbid_hash_tab.emplace(std::move(k), FailEntry{account ? 0 : addr, 1, now, account});
        return;
    }
    FailEntry& e = it->second;
    if (run_over(e, now)) e.fails = 0;
    e.fails++;
    e.last_fail_s = now;
}

}  // namespace

bool test_forbid(uint64_t addr, int db, const char* user, const char* by) {
    MutexGuard guard(&forbid_mutex);
    int64_t now = sys_time;
    auto pair = forbid_hash_tab.find(key_of(false, addr, db, user, by));
    if (pair != forbid_hash_tab.end()) {
        if (run_over(pair->second, now)) pair->second.fails = 0;
        else if (pair_forbidden(pair->second, now)) return true;
    }
    if (addr == LOGIN_CONSOLE_ADDR) return false;
    auto acc = forbid_hash_tab.find(key_of(true, 0, db, user));
    if (acc == forbid_hash_tab.end()) return false;
    FailEntry& e = acc->second;
    if (run_over(e, now)) {
        e.fails = 0;
        return false;
    }
    return e.fails >= g_conn_fail_cnt && now - e.last_fail_s < account_delay_s(e.fails);
}

void cache_add_forbid(uint64_t addr, int db, const char* user, const char* by) {
    MutexGuard guard(&forbid_mutex);
    int64_t now = sys_time;
    count_failure(false, addr, db, user, by, now);
    count_failure(true, 0, db, user, nullptr, now);
    if (forbid_inserts++ % 256 == 0) purge_old(now);
}

void clear_forbid(uint64_t addr, int db, const char* user, const char* by) {
    MutexGuard guard(&forbid_mutex);
    forbid_hash_tab.erase(key_of(false, addr, db, user, by));
}

void init_forbid_tab() {
    MutexGuard guard(&forbid_mutex);
    forbid_hash_tab.clear();
    forbid_inserts = 0;
}

void walk_forbid_tab(void (*fn)(void* arg, const ForbidRow& row), void* arg) {
    MutexGuard guard(&forbid_mutex);
    int64_t now = sys_time;
    for (const auto& [key, e] : forbid_hash_tab) {
        if (e.account) continue;
        fn(arg, ForbidRow{e.addr, e.fails, e.last_fail_s, pair_forbidden(e, now)});
    }
}
