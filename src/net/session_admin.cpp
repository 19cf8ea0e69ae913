// session_admin.cpp: counting, finding, killing and closing sessions, and pushing user
// and package changes into them. A session a worker holds (its request queued or running,
// or its answering worker waiting for the next one) is never torn down here: it is marked
// (net_fail = NET_FAILED) and closed once that worker lets it go.
#include "net/session_admin.h"

#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "net/net_front_int.h"
#include "net/params.h"
#include "net/session_mgr.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {
constexpr int KILL_HOLD_MS = 100;  // held with the bucket mutex after killing a transaction
constexpr int KILL_PAUSE_MS = 50;
constexpr int CLOSE_PAUSE_MS = 20;

// The modulus must equal the one dbc_bucket uses, or a session would be sought in a bucket it was
// not put in. With g_tcp_thd_num 4, id 10 lives in bucket 2; a setting of 0 or above
// TCP_BUCKET_MAX gives 1, so every id maps to bucket 0.
int buckets() { return g_tcp_thd_num >= 1 && g_tcp_thd_num <= TCP_BUCKET_MAX ? g_tcp_thd_num : 1; }

// Narrower than held_by_worker, which is also true for an idle session whose worker lingers or
// whose receiver is reading the socket.
bool busy(DBC* d) { return d->state > 3; }
bool trans_open(DBC* d) { return d->trans && d->trans->id != 0; }

// Caller holds the bucket mutex. The ring is circular, so the walk ends on meeting the head again
// and an empty ring has to be caught first.
DBC* find_in(DbcRing* ring, uint32_t id) {
    if (!ring->head) return nullptr;
    DBC* d = ring->head;
    do {
        // session_id is stored as an int, so ids from 2^31 up are negative in the record; the cast
        // makes them compare equal again.
        if (uint32_t(d->session_id) == id) return d;
        d = d->ring_next;
    } while (d != ring->head);
    return nullptr;
}

// Unlinks and closes a session (caller holds its bucket mutex).
void unlink_close(DBC* d) {
    // Unlinking comes first so that nobody can find the session while it is torn down. The close
    // operation may unlink again, which does nothing once the ring links are null, so conn_num
    // drops only once.
    unlink_dbc(d);
    d->ops->close(d);
}

// Runs f on every session of bucket b's dbc_list, oldest first, each next link taken
// before f acts (caller holds the bucket mutex).
template <typename F>
void each_session(int b, F&& f) {
    // Count and copy happen under one hold of the mutex, so the vector fits the ring. Working on
    // the copy lets f unlink the session it is given.
    std::vector<DBC*> walk(size_t(ring_count(&dbc_list[b])));
    walk.resize(size_t(ring_snapshot(&dbc_list[b], walk.data(), int(walk.size()))));
    for (DBC* d : walk) f(d);
}

// Repeats whole passes until one meets no matching session that is still held, so sessions that
// log in between passes are caught too. Idle matches are closed during the pass itself.
template <typename Match>
void close_all_matching(Match&& match) {
    for (;;) {
        bool unfinished = false;
        for (int b = 0; b < buckets(); b++) {
            MutexGuard guard(&net_mutex[b]);
            each_session(b, [&](DBC* d) {
                if (!match(d)) return;
                if (held_by_worker(d)) {
                    d->net_fail = NET_FAILED;
                    if (d->trans) kill_root_trans(d->trans);
                    unfinished = true;
                } else {
                    unlink_close(d);
                }
            });
        }
        if (!unfinished) return;
        // The pause runs with no bucket mutex held, which leaves request handlers free to take it
        // and close the sessions marked above.
        sleep_us(CLOSE_PAUSE_MS * 1000);
    }
}

int count_ring(DbcRing* ring, bool (*pred)(DBC*)) {
    int n = 0;
    if (!ring->head) return 0;
    DBC* d = ring->head;
    do {
        if (pred(d)) n++;
        d = d->ring_next;
    } while (d != ring->head);
    return n;
}
}  // namespace

DBC* find_dbc(uint32_t session_id) {
    int b = int(session_id % unsigned(buckets()));
    MutexGuard guard(&net_mutex[b]);
    return find_in(&dbc_list[b], session_id);
}

int dbc_db_id(uint32_t session_id) {
    int b = int(session_id % unsigned(buckets()));
    MutexGuard guard(&net_mutex[b]);
    DBC* d = find_in(&dbc_list[b], session_id);
    return d ? d->db_id : -1;
}

// An idle session with an open transaction counts as active. Buckets are locked one after another,
// so the total is not a snapshot of a single moment.
int get_act_sess_num() {
    auto active = [](DBC* d) { return busy(d) || trans_open(d); };
    int n = 0;
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        n += count_ring(&dbc_list[b], active) + count_ring(&act_dbc_list[b], active);
    }
    return n;
}

int count_logged_sessions() {
    auto connected = [](DBC* d) { return d->state > 1 && d->logged_in; };
    int n = 0;
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        n += count_ring(&dbc_list[b], connected) + count_ring(&act_dbc_list[b], connected) +
             count_ring(&dbc_null_list[b], connected);
    }
    return n;
}

// The same count over one ring (caller holds its bucket's net_mutex).
static int get_dbc_act_num(DbcRing* ring, int db, int user) {
    int n = 0;
    if (!ring->head) return 0;
    DBC* d = ring->head;
    do {
        // Matches the current user, not the login user, and user 0 stands for any.
        if (d->state > 1 && d->db_id == db && (user == 0 || d->curr_user_id == user)) n++;
        d = d->ring_next;
    } while (d != ring->head);
    return n;
}

int get_act_sess_num(int db, int user) {
    int n = 0;
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        n += get_dbc_act_num(&dbc_list[b], db, user) + get_dbc_act_num(&act_dbc_list[b], db, user) +
             get_dbc_act_num(&dbc_null_list[b], db, user);
    }
    return n;
}

void kill_session(uint32_t session_id) {
    int b = int(session_id % unsigned(buckets()));
    for (;;) {
        // Stays true when the session was closed here or is no longer found. A held session clears
        // it, and the next pass looks the id up afresh, because the record may have been reused
        // meanwhile.
        bool done = true;
        {
            MutexGuard guard(&net_mutex[b]);
            DBC* d = find_in(&dbc_list[b], session_id);
            if (d && !held_by_worker(d)) {
                unlink_close(d);
            } else if (d && !busy(d)) {
                // idle, its answering worker still waiting for the next request: closed as
                // an idle session once that worker lets it go (at most its short wait)
                d->net_fail = NET_FAILED;
                done = false;
            } else if (d) {
                d->net_fail = NET_FAILED;
                if (d->trans && trans_pool_ops->runs_autonomous(d->trans)) {
                    guard.unlock();
                    om_raise2(ERR_LVL_ERROR, ERR_SESSION_NOT_KILLABLE);
                }
                if (d->trans) kill_root_trans(d->trans);
                sleep_us(KILL_HOLD_MS * 1000);
                done = false;
            }
        }
        sleep_us(KILL_PAUSE_MS * 1000);
        if (done) return;
    }
}

void kill_session_trans(uint32_t session_id) {
    int b = int(session_id % unsigned(buckets()));
    // The mutex keeps the session linked, and so its transaction attached, while the kill is
    // delivered.
    MutexGuard guard(&net_mutex[b]);
    DBC* d = find_in(&dbc_list[b], session_id);
    if (d && d->trans) kill_root_trans(d->trans);
}

// Nothing is killed here, so the wait lasts as long as the running request does.
void close_dbc(uint32_t session_id) {
    int b = int(session_id % unsigned(buckets()));
    for (;;) {
        {
            MutexGuard guard(&net_mutex[b]);
            DBC* d = find_in(&dbc_list[b], session_id);
            if (!d) return;
            if (!held_by_worker(d)) {
                unlink_close(d);
                return;
            }
            d->net_fail = NET_FAILED;
        }
        sleep_us(CLOSE_PAUSE_MS * 1000);
    }
}

void close_all_dbcs() {
    close_all_matching([](DBC*) { return true; });
}

void close_all_dbcs(int db) {
    close_all_matching([db](DBC* d) { return d->db_id == db; });
}

// A caller running inside a session has to exclude it: that session stays held while this waits,
// so the loop would never finish.
void close_all_dbcs(DBC* except) {
    close_all_matching([except](DBC* d) { return d != except; });
}

// Matches the login user. A null name empties the stored one, a null quota leaves the limits
// alone, and a given quota must have 14 entries.
void alter_user_dbc(int db, int64_t user, const char* name, const int32_t* quota) {
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        each_session(b, [&](DBC* d) {
            if (d->db_id != db || d->login_user_id != user) return;
            snprintf(d->login_user_name, sizeof d->login_user_name, "%s", name ? name : "");
            if (quota)
                for (int i = 0; i < 14; i++) d->quota[i] = quota[i];
        });
    }
}

// Goes by the current user, unlike alter_user_dbc.
void set_dbcs_policy(int db, int user, int64_t policy) {
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        each_session(b, [&](DBC* d) {
            if (d->db_id == db && d->curr_user_id == user) d->policy = policy;
        });
    }
}

void set_dbcs_encry(int db, int user, int encryptor_id) {
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        each_session(b, [&](DBC* d) {
            if (d->db_id == db && d->curr_user_id == user) d->encryptor_id = encryptor_id;
        });
    }
}

void reset_dbcs_schema(int db, int schema) {
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        each_session(b, [&](DBC* d) {
            // A user's default schema carries the user's own id, hence the assignment.
            if (d->db_id == db && d->schema_id == schema) d->schema_id = d->login_user_id;
        });
    }
}

void remove_package_instances(int pkg) {
    // Instances hang in 32 chains by package id: package 70 is in chain 6.
    unsigned chain = unsigned(pkg) % 32;
    for (int b = 0; b < buckets(); b++) {
        MutexGuard guard(&net_mutex[b]);
        each_session(b, [&](DBC* d) {
            // Walking by the address of the link lets the first entry of a chain be unlinked like
            // any other.
            PackInst** at = &d->pack_insts[chain];
            while (*at && (*at)->pack_id != pkg) at = &(*at)->next;
            PackInst* e = *at;
            if (!e) return;
            *at = e->next;
            // The values are cleared before the array holding them is freed.
            for (int i = 0; i < e->n_vars; i++) var_clear(&e->vars[i]);
            if (e->vars) mc_free(e->vars);
            mc_free(e);
        });
    }
}
