// fuzz_wire.cpp: libFuzzer target for the outside bytes the server reads before and after
// a login: the login text (split_login), the parameter block (net_read_params, both
// protocol versions), the answer decoder, and the pre-login step on the real connection
// path (a pooled session over a socketpair, the receiver's pass, the trust rules, the key
// exchange and the encrypted login). Built only with clang (tests/fuzz/CMakeLists.txt).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "catalog/security/auth_cache.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "core/xlist.h"
#include "net/client.h"
#include "net/login.h"
#include "net/params.h"
#include "net/session_mgr.h"
#include "net/session_test_hooks.h"
#include "net/trust.h"
#include "net/wire_format.h"
#include "../harness/builtin_auths.h"
#include "../harness/byte_session.h"
#include "../harness/quiet_trans.h"
#include "../types/registry_setup.h"
#include "server/request.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"

namespace {

constexpr int POOL_RECORDS = 8;

// A zeroed block with its lists made, as the pool hands one out (a login's triggers take
// the transaction's own lock, which walks the owned locks).
TransCtl* take_block() {
    auto* t = static_cast<TransCtl*>(calloc(1, sizeof(TransCtl)));
    xlist_init(&t->owned_locks);
    xlist_init(&t->proxy_stubs);
    xlist_init(&t->modi_stubs);
    return t;
}
void return_block(TransCtl* t) { free(t); }
void kill_block(TransCtl* t) { t->killed = 1; }
bool not_autonomous(TransCtl*) { return false; }
const TransPoolOps block_pool = {take_block, return_block, kill_block, not_autonomous};

int no_workers(int) { return 0; }

// No catalog: the login finds SYSTEM alone, and the built-in SYSDBA and GUEST in the auth
// cache with the settings' passwords, as a new database makes them.
bool system_only(const char* name, DBInfo& info) {
    if (strcasecmp(name, "SYSTEM") != 0) return false;
    info = DBInfo{};
    info.db_id = 1;
    info.online = 1;
    return true;
}
int no_schema(int, const char*) { return 0; }
bool system_by_id(int id, DBInfo& info) { return id == 1 && system_only("SYSTEM", info); }
char* no_schema_name(int, int) { return nullptr; }
const NetCatalogOps system_catalog = {system_only, no_schema, system_by_id, no_schema_name};

// The statements themselves are not this target's: with no catalog every one is refused,
// as an unknown statement kind is, so the parse, the answer and the error paths still run.
void refuse_statement(Node*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_cursors(DBC*) {}
const StmtOps refusing_stmts = {refuse_statement, no_cursors, no_cursors};

bool init_once() {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 32 * 1024, true);
    init_charsets();
    // the type registry, as the boot builds it: a request the parser takes for a call
    // looks its routine up there
    ensure_type_registry();
    // The connection path: one receiver bucket, a small pool, and trust rules with a black
    // rule, a user range and the everyone rule of a database.
    g_tcp_thd_num = 1;
    g_std_net_io = true;
    trans_pool_ops = &block_pool;
    // Requests: the request handler runs on this thread with the real parser; the
    // statements are refused (below); nothing is logged.
    trans_ops = &quiet_trans;
    g_reg_command = false;
    enable_trans = 1;
    task_thd_maker = no_workers;
    init_task_pool();
    teardown_kill_wait_ms = teardown_kill_wait2_ms = 0;
    test_reset_session_mgr(POOL_RECORDS);
    init_forbid_tab();
    net_catalog_ops = &system_catalog;
    stmt_ops = &refusing_stmts;
    init_lock_mgr(64);
    init_auth_mgr(64, 64, 64, 4);
    cache_login_user(1, "SYSDBA", 1, g_sysdba_init_pass, -1);
    cache_login_user(1, "GUEST", 4, g_guest_init_pass, -1);
    test_trust_reset(nullptr);
    alter_conn_policy(0x0A000001, 0x0A0000FF, "everyone", "everydb", POLICY_ADD, POLICY_WHITE, false);
    alter_conn_policy(0x0A000007, 0x0A000007, "SYSDBA", "SYSTEM", POLICY_ADD, POLICY_BLACK, false);
    alter_conn_policy(0x7F000001, 0x7F000001, "GUEST", "everydb", POLICY_ADD, POLICY_WHITE, false);
    return true;
}

bool linked(TcpDBC* t, int id) { return t->session_id == id && t->ring != nullptr; }

// The pre-login step as a connection meets it. ctl bit 0: the harness asks "~ssl~" first
// and sends the rest as the encrypted login text (its first 32 bytes the key); bit 1: after
// "~ssl~" the rest goes raw; bits 2-3 choose the client address; bit 4: the harness logs
// in first (bit 5: in version 100) and the rest is what the client sends next. Every
// record must be back in the pool afterwards and no connection counted.
void prelogin(uint8_t ctl, const uint8_t* data, size_t size) {
    static const uint32_t addrs[] = {0x7F000001, 0x0A000005, 0x0A000007, 0xC0A80101};
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
    TcpDBC* t = create_tcp_dbc(fds[0], addrs[ctl & 0x10 ? 0 : (ctl >> 2) & 3]);
    if (!t) abort();
    int id = t->session_id;
    {
        MutexGuard g(&net_mutex[t->bucket]);
        ring_add(&dbc_list[t->bucket], t);
        conn_num.fetch_add(1);
    }
    auto pass = [&](const void* bytes, size_t n) {
        if (!linked(t, id) || n == 0) return;
        if (write(fds[1], bytes, n) != ssize_t(n)) return;
        test_recv_pass(t->bucket);
    };
    std::string first(reinterpret_cast<const char*>(data), size);
    if ((ctl & 3) && !(ctl & 0x10)) {
        pass("~ssl~", 5);
        uint8_t pub[64];
        size_t got = 0;
        while (linked(t, id) && got < sizeof pub) {
            ssize_t r = recv(fds[1], pub + got, sizeof pub - got, MSG_DONTWAIT);
            if (r <= 0) break;
            got += size_t(r);
        }
        if ((ctl & 1) && got == sizeof pub && size >= 32) {
            std::string msg = SvClient::encrypted_login(first.substr(32), data, pub);
            if (!msg.empty()) first = msg;
        }
    }
    if (ctl & 0x10) {
        // A logged-in session (plain login of the administrator from 127.0.0.1) whose
        // client sends the bytes and then stops writing: the receiver gathers and queues a
        // request and the handler reads it (text and parameter block) through tcp_read.
        static const char login[] = "LOGIN USER=SYSDBA PASSWORD=KOLMEN VERSION=301";
        pass(login, sizeof login - (ctl & 0x20 ? 13 : 1));  // without " VERSION=301"
        if (!linked(t, id) || t->state != 2) abort();
        // no catalog: the database's logon triggers (SQL in a transaction of their own)
        // are not this target's
        t->logon_pending = 0;
        char answer[16];
        while (recv(fds[1], answer, sizeof answer, MSG_DONTWAIT) > 0) {}
        if (!first.empty() && write(fds[1], first.data(), first.size()) != ssize_t(first.size())) abort();
        shutdown(fds[1], SHUT_WR);
        test_recv_pass(t->bucket);
        // a request longer than one receive is gathered over further passes
        for (int i = 0; i < 256 && linked(t, id) && t->state == 2 && t->rq_gathering; i++) test_recv_pass(t->bucket);
        if (linked(t, id) && t->state == 4) {
            test_task_pool_drain();
            MemCtx* saved = _curr_thd->cur_mem;
            MemCtx* run = create_bin_mem(g_mem, 64 * 1024, false);
            _curr_thd->cur_mem = run;
            request_handler(t);
            _curr_thd->cur_mem = saved;
            destroy_mem_ctx(run);
        }
        first.clear();
    }
    pass(first.data(), first.size());
    if (linked(t, id)) {
        MutexGuard g(&net_mutex[t->bucket]);
        unlink_dbc(t);
        delete_tcp_dbc(t);
    }
    close(fds[1]);
    if (test_free_records() != POOL_RECORDS || conn_num.load() != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = init_once();
    (void)ready;
    if (size == 0) return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    if (mode % 4 == 3) {
        if (size == 0) return 0;
        prelogin(data[0], data + 1, size - 1);
    } else if (mode % 4 == 0) {
        char text[LOGIN_BUF_BYTES + 1];
        size_t n = size < LOGIN_BUF_BYTES - 1 ? size : LOGIN_BUF_BYTES - 1;
        memcpy(text, data, n);
        text[n] = 0;
        SessionParam p;
        split_login(text, int(n), &p);
        release_login_param(&p);
    } else if (mode % 4 == 1) {
        ByteSession s(data, size, mode & 4 ? 301 : 100);
        int count = 0, rows = 0;
        // Each run's records live in a context of their own, destroyed afterwards.
        MemCtx* saved = _curr_thd->cur_mem;
        MemCtx* run = create_bin_mem(g_mem, 64 * 1024, false);
        _curr_thd->cur_mem = run;
        try {
            net_read_params(&s.dbc, &count, &rows);
        } catch (const OMEx&) {
            clear_error_slot();
        }
        _curr_thd->cur_mem = saved;
        destroy_mem_ctx(run);
    } else {
        size_t off = 0, ncols = 0;
        while (off < size) {
            WireMsg m;
            size_t used = 0;
            if (wire_decode_msg(data + off, size - off, ncols, &m, &used) != WireStatus::Ok) break;
            if (m.code == 'A') ncols = m.columns.size();
            off += used;
        }
    }
    return 0;
}
