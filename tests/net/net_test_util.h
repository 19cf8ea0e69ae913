// net_test_util.h: the fixture of the session tests: a fresh pool and rings, a server
// clock the test sets, a recording transaction pool, and sessions over socketpairs.
#pragma once
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <string>
#include <vector>

#include "harness/builtin_auths.h"
#include "core/base/error.h"
#include "core/err_names.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "net/login.h"
#include "net/params.h"
#include "net/session_mgr.h"
#include "net/session_test_hooks.h"
#include "core/containers/hash.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "types/seams/catalog_lookups.h"

// The transaction pool as the session manager uses it, recorded.
struct RecPool {
    int taken = 0;
    int returned = 0;
    std::vector<TransCtl*> killed;
    bool autonomous = false;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
};
inline RecPool pool;

inline TransCtl* rec_take() {
    pool.taken++;
    return static_cast<TransCtl*>(calloc(1, sizeof(TransCtl)));
}
inline void rec_return(TransCtl* t) {
    pool.returned++;
    free(t);
}
inline void rec_kill(TransCtl* t) {
    MutexGuard g(&pool.m);
    pool.killed.push_back(t);
    t->killed = 1;
}
inline bool rec_autonomous(TransCtl*) { return pool.autonomous; }
inline const TransPoolOps rec_pool_ops = {rec_take, rec_return, rec_kill, rec_autonomous};

// The catalog as the login sees it, without a system database: SYSTEM (1) and OTHERDB (7)
// online, OFFDB (5) offline, BADDB unreadable; schema S1 (33) in every database.
inline bool fake_find_database(const char* name, DBInfo& info) {
    struct Db {
        const char* name;
        int id;
        bool online;
    } dbs[] = {{"SYSTEM", 1, true}, {"OTHERDB", 7, true}, {"OFFDB", 5, false}};
    if (strcasecmp(name, "BADDB") == 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_DB_ERR, name);
    for (const Db& d : dbs)
        if (strcasecmp(name, d.name) == 0) {
            info = DBInfo{};
            info.db_id = d.id;
            info.online = d.online;
            return true;
        }
    return false;
}
inline int fake_find_schema(int, const char* name) { return strcasecmp(name, "S1") == 0 ? 33 : 0; }
inline bool fake_database_by_id(int id, DBInfo& info) {
    if (id != 1 && id != 7) return false;
    info = DBInfo{};
    info.db_id = id;
    info.name = const_cast<char*>(id == 1 ? "SYSTEM" : "OTHERDB");
    info.online = 1;
    return true;
}
// Schema 33 is S1; schema 44 cannot be read.
inline char* fake_schema_name(int, int schema) {
    if (schema == 44) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return schema == 33 ? mc_strdup(curr_mem(), "S1") : nullptr;
}
inline const NetCatalogOps fake_login_catalog = {fake_find_database, fake_find_schema, fake_database_by_id,
                                                 fake_schema_name};

// A session over a socketpair: dbc holds one end, peer is the client's.
struct Conn {
    TcpDBC* dbc = nullptr;
    int peer = -1;
};

struct NetTest : ::testing::Test {
    int saved_thd = g_tcp_thd_num, saved_act = g_max_act_conn_num, saved_idle = g_max_conn_idle,
        saved_login = g_login_timeout;
    bool saved_std = g_std_net_io;
    const TransPoolOps* saved_pool = trans_pool_ops;
    const NetCatalogOps* saved_net_cat = net_catalog_ops;

    void SetUp() override {
        g_tcp_thd_num = 1;
        g_max_act_conn_num = 0;
        g_std_net_io = true;
        sys_time = 100000;
        pool.taken = pool.returned = 0;
        pool.killed.clear();
        pool.autonomous = false;
        trans_pool_ops = &rec_pool_ops;
        net_catalog_ops = &fake_login_catalog;
        teardown_kill_wait_ms = teardown_kill_wait2_ms = 0;
        test_reset_session_mgr(16);
        // The user check holds the name's login lock and reads the auth cache: the
        // built-in SYSDBA and GUEST of SYSTEM are cached with the settings' passwords and
        // no session limit, and SYSDBA administers SYSTEM, as a new database grants it.
        init_lock_mgr(64);
        init_auth_mgr(64, 64, 64, 4);
        add_user(1, "SYSDBA", 1, g_sysdba_init_pass, -1);
        add_user(1, "GUEST", 4, g_guest_init_pass, -1);
        cache_builtin_admin(1);
    }
    // A cached user of database db with the given session quota (-1: no limit).
    static void add_user(int db, const char* name, int id, const char* password, int session_quota) {
        cache_login_user(db, name, id, password, session_quota);
    }
    void TearDown() override {
        trans_pool_ops = saved_pool;
        net_catalog_ops = saved_net_cat;
        g_tcp_thd_num = saved_thd;
        g_max_act_conn_num = saved_act;
        g_std_net_io = saved_std;
        g_max_conn_idle = saved_idle;
        g_login_timeout = saved_login;
    }

    // A new connection linked into its bucket as the listener admits it.
    Conn open_conn(bool logged_in = false) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Conn c;
        c.dbc = create_tcp_dbc(fds[0], 0x7F000001);
        EXPECT_NE(c.dbc, nullptr);
        c.peer = fds[1];
        if (logged_in) test_login_dbc(c.dbc, 5, 1);
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        ring_add(&dbc_list[c.dbc->bucket], c.dbc);
        conn_num.fetch_add(1);
        return c;
    }
    // Ends a connection the test still holds.
    void close_conn(Conn& c) {
        {
            MutexGuard g(&net_mutex[c.dbc->bucket]);
            unlink_dbc(c.dbc);
            if (c.dbc->sock) delete_tcp_dbc(c.dbc);
        }
        if (c.peer >= 0) close(c.peer);
        c.peer = -1;
    }
    static void wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2000);
    }
    // Everything the peer can read now.
    static std::string drain(int fd) {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) break;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
};
