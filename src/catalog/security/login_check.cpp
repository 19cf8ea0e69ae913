// login_check.cpp: the login check of a user name and password against the auth cache
// (loading the user on a miss under its login lock), the password rule, and the quota
// hooks. The clear password is only ever digested here, and neither it nor its digest
// reaches a trace line. Design: catalog/security/DESIGN-security.md ("Privilege check and login").
#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_cache_int.h"
#include "catalog/security/security.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/hash.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr uint64_t LOGIN_LOCK_CLASS = uint64_t(0x90) << 56;
constexpr int LOGIN_LOCK_WAIT_MS = 200;

// The login lock needs a transaction to own it; a thread that serves none (a receiver
// checking a new connection) lends it its private block for the check.
class LoginTrans {
public:
    LoginTrans() {
        thd_ = _curr_thd;
        if (!thd_ || thd_->trans) return;
        if (!thd_->own_trans) {
            thd_->own_trans = alloc_trans_ctl();
            thd_->own_trans->iso_level = 1;
        }
        bind_trans(thd_->own_trans);
        bound_ = true;
    }
    ~LoginTrans() {
        if (bound_) bind_trans(nullptr);
    }
    LoginTrans(const LoginTrans&) = delete;
    LoginTrans& operator=(const LoginTrans&) = delete;

private:
    Thd* thd_ = nullptr;
    bool bound_ = false;
};

// The login lock in one mode, released on every way out. A lock the transaction held
// before (a user made in the same transaction) stays held.
class LoginLock {
public:
    LoginLock(uint64_t id, int mode) : id_(id), mode_(mode) {
        int r = LOCK_NOT_GRANTED;
        try {
            r = glock(id, mode, LOGIN_LOCK_WAIT_MS);
        } catch (const OMEx&) {
            clear_error_slot();  // killed or chosen as a deadlock victim: the login fails
        }
        granted_ = r != LOCK_NOT_GRANTED;
        taken_ = r == LOCK_GRANTED || r == LOCK_WAITED;
        if (!granted_) reg_sys_trace("LockErr", "Sys check login locked res_id:%ld timeout", long(id));
    }
    ~LoginLock() {
        if (taken_) gunlock(id_, mode_);
    }
    LoginLock(const LoginLock&) = delete;
    LoginLock& operator=(const LoginLock&) = delete;
    bool granted() const { return granted_; }

private:
    uint64_t id_;
    int mode_;
    bool granted_ = false;
    bool taken_ = false;
};

}  // namespace

uint64_t login_lock_id(int db, const char* name) {
    uint32_t low = uint32_t(auth_name_slot(name ? name : ""));  // the signed remainder as an unsigned word
    return LOGIN_LOCK_CLASS | (uint64_t(uint32_t(db)) & 0xFFFFFF) << 32 | low;
}

bool sys_check_login(int db, const char* name, const char* password, uint32_t client_address, int* result,
                     signed char* priority_out, QuotaCtl* quota_out) {
    *result = 0;
    if (!password || !name) return false;
    uint8_t digest[AUTH_DIGEST_LEN];
    str_md5(password, int(strlen(password)), digest);
    struct Wipe {
        uint8_t* p;
        ~Wipe() { explicit_bzero(p, AUTH_DIGEST_LEN); }
    } wipe{digest};

    LoginTrans trans;
    uint64_t id = login_lock_id(db, name);
    int outcome;
    bool load = false;
    {
        LoginLock shared(id, LOCK_S);
        if (!shared.granted()) return false;
        outcome = cache_check_login(db, name, digest, client_address, priority_out, quota_out);
        if (outcome == -1 && !cache_login_refused(db, name, digest, &outcome)) {
            // A name no user may log in with is remembered after one read of its rows
            // (the shared lock keeps the user statements of the name out meanwhile), so
            // an unknown or barred name costs what a wrong password costs and a flood of
            // them neither reads the catalog again nor queues on the exclusive lock.
            try {
                const int probe = probe_login_name(db, name);
                if (probe <= 0) cache_add_refused(db, name, probe);
                outcome = probe <= 0 ? probe : -1;
                load = probe > 0;
            } catch (const OMEx& e) {
                reg_sys_trace("Login", "sys check login error err_level:%d, err_no:%d", e.level, e.number);
                clear_error_slot();
                outcome = -1;
            }
        }
    }
    if (load) {
        // One login loads the user while the others of that name wait, then find it cached.
        LoginLock excl(id, LOCK_X);
        if (!excl.granted()) return false;
        outcome = cache_check_login(db, name, digest, client_address, priority_out, quota_out);
        if (outcome == -1) {
            try {
                outcome = load_user_info(db, name, digest, priority_out, quota_out);
            } catch (const OMEx& e) {
                reg_sys_trace("Login", "sys check login error err_level:%d, err_no:%d", e.level, e.number);
                clear_error_slot();
                outcome = -1;
            }
        }
    }
    *result = outcome;
    return outcome > 0;
}

bool check_pass_complexity(const char* password) {
    if (!password || !*password) return false;
    bool letter = false, digit = false, other = false, differs = false;
    size_t len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); *p; p++, len++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) letter = true;
        else if (c >= '0' && c <= '9') digit = true;
        else other = true;
        if (c != static_cast<unsigned char>(password[0])) differs = true;
    }
    int classes = int(letter) + int(digit) + int(other);
    return len >= size_t(g_min_pass_len > 0 ? g_min_pass_len : 0) && differs && classes >= g_pass_mode;
}

void release_session_quota(DBC* dbc) {
    if (!dbc || dbc->quota_db == 0) return;
    int db = dbc->quota_db;
    dbc->quota_db = 0;  // never twice, whatever dec_session_num does
    dec_session_num(db, dbc->login_user_id);
}
