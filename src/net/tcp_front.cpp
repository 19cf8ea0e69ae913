// tcp_front.cpp: the listener, the receivers and the dead-connection sweep of both front
// ends. Both wait with poll, so no descriptor ever meets select's FD_SETSIZE limit; the
// select front end ("use_std_nio") keeps its own waits, admission and socket options.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"
#include "net/login.h"
#include "net/net_front_int.h"
#include "net/net_init.h"
#include "net/params.h"
#include "net/session_admin.h"
#include "net/session_test_hooks.h"
#include "txn/trans.h"

static std::atomic<bool> enable_listen{true};

void (*test_rx_read_unlocked)(DBC* dbc) = nullptr;

namespace {
// New transactions of client sessions admitted (enable_net_trans).
std::atomic<bool> net_new_trans{true};

// Whether the whole request of logged-in session d runs now: always while new transactions
// are admitted; while they are held off, when it belongs to an open transaction or only
// reads. Anything else waits for the hold to end (pending_task).
bool admitted_now(const DBC* d) {
    if (net_new_trans.load() || !d->logged_in || (d->trans && d->trans->id != 0)) return true;
    return d->sess_type == DBC_TCP && request_only_reads(static_cast<const TcpDBC*>(d));
}
constexpr int SYS_STATE_REPAIR = 5;
constexpr int STD_WAIT_MS = 5;
constexpr int POLL_WAIT_MS = 10;
constexpr int ACTIVE_QUIET_S = 10;  // an open transaction keeps its session active this long

std::atomic<bool> std_stop{false};  // stop flags of the two front ends
std::atomic<bool> poll_stop{false};
std::atomic<bool> tcp_listen_stoped{false};
std::atomic<int> recv_seq{0};
// Front-end threads (listener and receivers) inside their loops: the stop waits for none.
std::atomic<int> front_threads{0};
struct FrontThread {
    FrontThread() { front_threads.fetch_add(1); }
    ~FrontThread() { front_threads.fetch_sub(1); }
};

bool stopping(bool std) { return std ? std_stop : poll_stop; }

// A receiver's wake-up while it sleeps in poll (net/DESIGN-front-end.md "Front end"): an eventfd per
// bucket in its poll set, written only while it leaves the input of some running session
// unwatched (rx_parked), when a session of the bucket goes idle.
std::atomic<int> rx_wake_fd[TCP_BUCKET_MAX];
std::atomic<bool> rx_parked[TCP_BUCKET_MAX];

void set_int_opt(int s, int level, int name, int v) { setsockopt(s, level, name, &v, sizeof v); }

// 'F', the big-endian length and the text, straight to a socket that is then closed.
// What the client already sent (its login) is read away first: closing a socket with
// unread input resets the connection, and the client would lose the refusal text.
void refuse(int s, const char* text) {
    uint8_t buf[64];
    int n = int(strlen(text));
    buf[0] = 'F';
    put_u32be(buf + 1, uint32_t(n));
    memcpy(buf + 5, text, size_t(n));
    ssize_t w = send(s, buf, size_t(n + 5), MSG_NOSIGNAL);
    (void)w;  // the peer may be gone already; it is refused either way
    shutdown(s, SHUT_WR);
    uint8_t sink[1024];
    for (int i = 0; i < 64; i++) {
        ssize_t r = recv(s, sink, sizeof sink, MSG_DONTWAIT);
        if (r <= 0 && !(r < 0 && errno == EINTR)) break;
    }
    close(s);
}

bool admitted(bool std) {
    int64_t n = conn_num.load();
    if (std) return n <= 1022 && n < g_max_conn_num && n < int64_t(g_max_user_num) - 1;
    return n < g_max_user_num;
}

// ---- connections without a login
// Capped per address and in total, below the slots less the administrators' reserve, so
// that connections that never log in cannot keep others out. An address at its cap makes
// room by its own oldest connection that has said nothing yet, or only began the "~ssl~"
// exchange and said nothing since (a client that sends its login at once is never that
// one): an administrator logs in from an address that also crowds the port with idle
// connects. At the total cap the oldest silent connection of any address makes room, so
// connects from many addresses cannot keep a login out.
pthread_mutex_t prelogin_mutex = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<uint32_t, int> prelogin_by_addr;  // guarded by prelogin_mutex
int prelogin_total = 0;                              // guarded by prelogin_mutex

int slot_count(bool std) {
    if (std) {
        int64_t n = 1023;
        if (g_max_conn_num < n) n = g_max_conn_num;
        if (int64_t(g_max_user_num) - 1 < n) n = int64_t(g_max_user_num) - 1;
        return int(n);
    }
    return g_max_user_num;
}

// The administrators' reserve: the setting, at most a quarter of the slots.
int admin_reserve(bool std) {
    int quarter = slot_count(std) / 4;
    return g_admin_reserved_conn < quarter ? g_admin_reserved_conn : quarter;
}

// Connections without a login: the setting, below the slots less the reserve.
int prelogin_cap(bool std) {
    int cap = slot_count(std) - admin_reserve(std);
    if (g_max_prelogin_conn < cap) cap = g_max_prelogin_conn;
    return cap > 1 ? cap : 1;
}

int prelogin_of(uint32_t addr) {
    auto it = prelogin_by_addr.find(addr);
    return it == prelogin_by_addr.end() ? 0 : it->second;
}

void prelogin_enter(TcpDBC* t) {
    MutexGuard guard(&prelogin_mutex);
    prelogin_by_addr[t->client_ip]++;
    prelogin_total++;
    t->prelogin_counted = true;
    t->prelogin_since_ms = mono_ms();
}

// A client sends its login as soon as its connect returns, but on a loaded machine its
// bytes can come some milliseconds after the listener took the connection. One younger
// than this has not yet had the time to be silent: a burst of clients from one address
// (a benchmark opening its sessions) would otherwise close each other's connections
// before their logins arrived, and each refused client would connect again.
constexpr int64_t SILENT_GRACE_MS = 100;

enum class Evict {
    Closed,  // the oldest one silent long enough was closed
    Young,   // none was silent long enough, but some are silent and will be
    None,    // none is silent
};

// The addresses that have a connection silent for the grace, and whether younger silent
// ones exist: one walk over every session, made once a pass over the waiting connections.
struct SilentSurvey {
    bool made = false;
    bool young = false;
    std::unordered_set<uint32_t> old_addrs;  // network order
};

// Closes the oldest connection of addr (of any address when any_addr) without a login
// that has sent nothing (or nothing after its answered "~ssl~") for at least min_age_ms.
// With survey it closes none and only fills survey in. The bucket mutexes are taken one
// at a time.
Evict evict_silent(uint32_t addr, bool any_addr, int64_t min_age_ms, SilentSurvey* survey = nullptr) {
    int buckets = g_tcp_thd_num >= 1 && g_tcp_thd_num <= TCP_BUCKET_MAX ? g_tcp_thd_num : 1;
    const int64_t now = mono_ms();
    bool young = false;
    auto silent = [addr, any_addr](TcpDBC* t) {
        if ((!any_addr && t->client_ip != addr) || t->trust != 0 || t->state != 0 || t->logged_in ||
            t->prelogin_spoke || !t->alive)
            return false;
        int pending = 0;
        return !(ioctl(t->sock, FIONREAD, &pending) == 0 && pending > 0);
    };
    auto old_enough = [min_age_ms, now](TcpDBC* t) { return now - t->prelogin_since_ms >= min_age_ms; };
    std::vector<DBC*> walk;
    int best_b = -1;
    uint32_t best_id = 0;
    DBC* best = nullptr;
    for (int b = 0; b < buckets; b++) {
        MutexGuard guard(&net_mutex[b]);
        for (DbcRing* ring : {&dbc_list[b], &act_dbc_list[b]}) {
            walk.resize(size_t(ring_count(ring)));
            walk.resize(size_t(ring_snapshot(ring, walk.data(), int(walk.size()))));
            for (DBC* d : walk) {
                auto* t = static_cast<TcpDBC*>(d);
                if (!silent(t)) continue;
                if (!old_enough(t)) {
                    young = true;
                    continue;
                }
                if (survey) {
                    survey->old_addrs.insert(t->client_ip);
                    continue;
                }
                uint32_t id = uint32_t(d->session_id);
                if (!best || int32_t(id - best_id) < 0) {
                    best = d;
                    best_id = id;
                    best_b = b;
                }
            }
        }
    }
    if (survey) {
        survey->made = true;
        survey->young = young;
    }
    if (!best) return young ? Evict::Young : Evict::None;
    MutexGuard guard(&net_mutex[best_b]);
    auto* t = static_cast<TcpDBC*>(best);
    // it spoke meanwhile: the next look decides again
    if (uint32_t(t->session_id) != best_id || !t->ring || !silent(t)) return Evict::Young;
    reg_sys_trace("TCP_NET_ERR", "Connection without a login closed for a newer one (dbc_no:%d)", t->dbc_no);
    int s = t->sock;
    t->sock = 0;  // the refusal below closes it
    unlink_dbc(t);
    free_tcp_dbc(t);
    refuse(s, "Connect exceeding");
    return Evict::Closed;
}

enum class Room {
    Admit,     // counted room for one more connection without a login, and a slot
    Crowded,   // its address or all connections without a login are at their cap, or every
               // slot is taken while the silent ones are all under the grace: it may wait
    NoSlot,    // every slot is taken, none by a silent connection
};

// Whether a connection from addr (network order) may be admitted: its address below its
// cap (after making room), all connections without a login below theirs (after making
// room by the oldest silent one of any address: connects from many addresses must not
// keep a client that logs in at once out), and a slot free. Only connections silent for
// min_age_ms make room. With seen (a pass over the waiting connections, looking for the
// grace), a look is made only where the pass's one survey found a connection to close,
// so a flood of waiting addresses costs one walk over the sessions a pass, not one each.
Room make_room(uint32_t addr, bool std, int64_t min_age_ms, SilentSurvey* seen = nullptr) {
    bool addr_full, all_full;
    {
        MutexGuard guard(&prelogin_mutex);
        addr_full = prelogin_of(addr) >= g_max_prelogin_per_ip;
        all_full = prelogin_total >= prelogin_cap(std);
    }
    auto evict = [&](bool any_addr) {
        if (seen) {
            if (!seen->made) evict_silent(addr, true, min_age_ms, seen);
            if (any_addr ? seen->old_addrs.empty() : seen->old_addrs.count(addr) == 0)
                return seen->young ? Evict::Young : Evict::None;
        }
        Evict e = evict_silent(addr, any_addr, min_age_ms);
        // what was closed (or spoke) meanwhile is no longer there for the next look
        if (seen && e != Evict::Closed) {
            if (any_addr) seen->old_addrs.clear();
            else seen->old_addrs.erase(addr);
        }
        return e;
    };
    if (addr_full && evict(false) != Evict::Closed) return Room::Crowded;
    if (all_full && !addr_full && evict(true) != Evict::Closed) return Room::Crowded;
    // Every slot taken: one held by a connection that has sent nothing yet (it may sit in
    // the administrators' reserve, which only an administrator's login may keep) makes
    // room, so silent connects can keep no login out, the administrator's least. While
    // those are all fresh, the connection waits for one to stay silent as at a cap: a
    // steady stream of connects must not refuse the administrator each time.
    if (!admitted(std)) {
        Evict e = evict(true);
        if (e == Evict::Young) return Room::Crowded;
        if (e == Evict::None) return Room::NoSlot;
    }
    MutexGuard guard(&prelogin_mutex);
    if (!admitted(std)) return Room::NoSlot;
    return prelogin_of(addr) < g_max_prelogin_per_ip && prelogin_total < prelogin_cap(std) ? Room::Admit
                                                                                          : Room::Crowded;
}

// Accepted connections that met their address (or all connections without a login) at
// the cap, or every slot taken, while none of those had been silent long enough to make
// room: they wait here,
// in order, socket only (no record, nothing read), until the logins ahead of them are
// done, as they would in the listen backlog. Each waits at most ROOM_WAIT_MS, then is
// admitted or refused as it would have been at once (the oldest silent connection of any
// age making room). At most the address's cap wait per address, and WAIT_MAX in all;
// beyond that a connection is decided at once. The listener's own.
struct WaitingConn {
    int sock;
    uint64_t addr;  // host order
    int64_t since_ms;
};
constexpr int64_t ROOM_WAIT_MS = 500;
constexpr size_t WAIT_MAX = 64;
std::deque<WaitingConn> waiting_conns;

size_t waiting_of(uint64_t addr) {
    size_t n = 0;
    for (const WaitingConn& w : waiting_conns) n += w.addr == addr;
    return n;
}

// The session of an admitted connection, or its refusal.
void admit(int s, uint64_t addr, Room room) {
    TcpDBC* dbc = room == Room::Admit ? create_tcp_dbc(s, addr) : nullptr;
    if (dbc) prelogin_enter(dbc);
    if (!dbc) {
        refuse(s, "Connect exceeding");
        reg_sys_trace("TCP_NET_ERR", "Connect exceeding");
        return;
    }
    int b = dbc->bucket;
    MutexGuard guard(&net_mutex[b]);
    ring_add(&dbc_list[b], dbc);
    conn_num.fetch_add(1);
}

// The waiting connections, oldest first: admitted once there is room, decided for good
// past their wait. An address whose oldest waiting connection must wait on keeps the
// later ones of that address waiting too; other addresses are not held up behind it.
void admit_waiting(bool std) {
    uint64_t crowded[WAIT_MAX];
    size_t n_crowded = 0;
    SilentSurvey seen;
    for (auto it = waiting_conns.begin(); it != waiting_conns.end();) {
        const WaitingConn w = *it;
        bool held = false;
        for (size_t i = 0; i < n_crowded && !held; i++) held = crowded[i] == w.addr;
        if (held) {
            ++it;
            continue;
        }
        Room room = make_room(htonl(uint32_t(w.addr)), std, SILENT_GRACE_MS, &seen);
        if (room == Room::Crowded && mono_ms() - w.since_ms < ROOM_WAIT_MS) {
            crowded[n_crowded++] = w.addr;
            ++it;
            continue;
        }
        if (room == Room::Crowded) room = make_room(htonl(uint32_t(w.addr)), std, 0);
        it = waiting_conns.erase(it);
        admit(w.sock, w.addr, room);
    }
}

void refuse_waiting() {
    for (const WaitingConn& w : waiting_conns) refuse(w.sock, "Connect exceeding");
    waiting_conns.clear();
}

void accept_one(int lsock, bool std) {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int s = accept(lsock, reinterpret_cast<sockaddr*>(&peer), &plen);
    if (s < 0) {
        reg_sys_trace("TCP_NET_ERR", "Alloc socket failure");
        return;
    }
    // Failed logins are counted per address and user (login_fails.h), so no address is
    // turned away here: the login holds off only the user whose password was guessed.
    uint64_t addr = ntohl(peer.sin_addr.s_addr);
    set_int_opt(s, IPPROTO_TCP, TCP_NODELAY, 1);
    if (std) {
        set_int_opt(s, SOL_SOCKET, SO_KEEPALIVE, 1);
        set_int_opt(s, IPPROTO_TCP, TCP_KEEPIDLE, 5);
        set_int_opt(s, IPPROTO_TCP, TCP_KEEPINTVL, 5);
        set_int_opt(s, IPPROTO_TCP, TCP_KEEPCNT, 3);
    }
    int fl = fcntl(s, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK)) fcntl(s, F_SETFL, fl & ~O_NONBLOCK);
    timeval tv{g_net_timeout, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (sys_state == SYS_STATE_REPAIR) {
        refuse(s, "System repairing");
        reg_sys_trace("TCP_NET_ERR", "System is repairing");
        return;
    }
    // Behind connections of its address that wait already: they came first.
    Room room = waiting_of(addr) == 0 ? make_room(htonl(uint32_t(addr)), std, SILENT_GRACE_MS) : Room::Crowded;
    if (room == Room::Crowded) {
        if (waiting_conns.size() < WAIT_MAX && waiting_of(addr) < size_t(g_max_prelogin_per_ip)) {
            waiting_conns.push_back(WaitingConn{s, addr, mono_ms()});
            return;
        }
        room = make_room(htonl(uint32_t(addr)), std, 0);
    }
    admit(s, addr, room);
}

[[noreturn]] void front_end_failed() {
    Thd* thd = _curr_thd;
    printf("Tcp listen error\r");
    fflush(stdout);
    reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd ? thd->err_level : 0,
                  thd ? thd->err_no : 0, thd ? thd->err_text : "");
    sys_exit(EXIT_RESTART);
}

void liveness(uint64_t pass) {
    Thd* thd = _curr_thd;
    if (thd && pass % 8 == 0) thd->loop_count.fetch_add(1);
}

void tcp_listen_daem() {
    FrontThread counted;
    bool std = g_std_net_io;
    int lsock = -1;
    sockaddr_in addr{};
    if (create_server_port(2, "", g_tcp_port, nullptr, &addr, &lsock) != 0) {
        fprintf(stderr, "Fatal: create_server_port faild!\n");
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "create_server_port faild!");
        sys_exit(EXIT_ORDERLY);
    }
    printf(get_xmsg("Listening at port %d \r\n"), g_tcp_port);
    fflush(stdout);
    if (std) {
        if (lsock > 1023) {
            fprintf(stderr, "Fatal:Listening Socket greater than 1023 \n");
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Listening socket greater than 1023");
            sys_exit(EXIT_ORDERLY);
        }
        g_max_user_num -= lsock;
    }
    try {
        for (uint64_t pass = 1; !stopping(std); pass++) {
            liveness(pass);
            if (!enable_listen) {
                sleep_us(1000);
                continue;
            }
            admit_waiting(std);
            pollfd p{lsock, POLLIN, 0};
            int n = poll(&p, 1, !waiting_conns.empty() ? 1 : std ? STD_WAIT_MS : POLL_WAIT_MS);
            if (n < 0 && errno != EINTR && !std) perror("poll error");
            if (n <= 0 || stopping(std)) continue;
            accept_one(lsock, std);
        }
    } catch (const OMEx&) {
        front_end_failed();
    }
    refuse_waiting();
    // Closed here, by the one thread that polls and accepts on it, once it has left its
    // loop: closed by the stop, its number could be reused by another file while this
    // thread still polled or accepted on it.
    close(lsock);
    tcp_listen_stoped = true;
}

// A session that fails the socket check after a failed wait (select front end).
void sweep_sockets(int b, DbcRing* ring) {
    sleep_us(100 * 1000);
    MutexGuard guard(&net_mutex[b]);
    std::vector<DBC*> all(size_t(ring_count(ring)));
    int n = ring_snapshot(ring, all.data(), int(all.size()));
    for (int i = 0; i < n; i++) {
        auto* t = static_cast<TcpDBC*>(all[i]);
        int pending = 0;
        // a session whose answering worker waits for its next request is that worker's:
        // its own poll of the socket sees the failure
        if (t->linger || ioctl(t->sock, FIONREAD, &pending) == 0) continue;
        unlink_dbc(t);
        if (t->state == 2 || t->state == 3) {
            delete_tcp_dbc(t);
            reg_sys_trace("TCP_NET_ERR", "Socket error 1");
        } else {
            // A busy or logging-in session keeps its record: its worker finishes it.
            t->alive = 0;
            if (t->sock > 0) close(t->sock);
            t->sock = 0;
            reg_sys_trace("TCP_NET_ERR", "Socket error 2");
        }
    }
}

void drop_session(TcpDBC* t, bool trace) {
    unlink_dbc(t);
    delete_tcp_dbc(t);
    if (trace) reg_sys_trace("TCP_NET_ERR", "Datagram format error in io channel connecting");
}

// Gathering a request. A worker reads a request only once it has fully arrived, so a
// client that sends part of one and stalls holds its own session and nothing else: the
// buffer grows with the bytes received, and the scan refuses what the reader would.
constexpr uint64_t RQ_BUF_MIN = 4096;
constexpr uint64_t RQ_RECV_MAX = 1u << 20;  // most one receive adds

// Bytes that all sessions hold of requests that have not fully arrived: the memory a
// request takes grows with the bytes that came, and all of them together stay within
// "max_pending_req_mem" (give or take one receive of each receiver, which test and add
// without a common lock).
std::atomic<uint64_t> rq_pending_bytes{0};

void rq_count(TcpDBC* t, uint64_t n) {
    t->rq_counted += n;
    rq_pending_bytes.fetch_add(n);
}

// Whether n more bytes of unfinished requests stay within the bound.
bool rq_room(uint64_t n) { return rq_pending_bytes.load() + n <= uint64_t(g_max_pending_req_mem) << 20; }

// A request that began to arrive and is not whole within "nio_timeout" seconds, or whose
// next bytes would pass the bound of all unfinished requests, ends its connection: its
// memory goes back at once rather than when the idle sweep finds the session.
void rq_give_up(TcpDBC* t, const char* why) {
    reg_sys_trace("TCP_NET_ERR", "Request not received whole (%s), the connection closes (dbc_no:%d)", why,
                  t->dbc_no);
    drop_session(t, false);
}

// The worker that holds a session writes its request fields without the bucket mutex
// (rq_release as its answer starts): they are read only once the state (atomic, stored
// by that worker after them) says nobody holds it.
bool rq_overdue(const DBC* d) {
    if (held_by_worker(d)) return false;
    auto* t = static_cast<const TcpDBC*>(d);
    return t->rq_gathering && sys_time - t->rq_start_s > g_net_timeout;
}

void rq_reserve(TcpDBC* t, uint64_t more) {
    if (t->rq_len + more <= t->rq_cap) return;
    uint64_t cap = t->rq_cap ? t->rq_cap : RQ_BUF_MIN;
    while (cap < t->rq_len + more) cap *= 2;
    t->rq_buf = static_cast<uint8_t*>(mc_realloc(t->heap, t->rq_buf, size_t(cap)));
    t->rq_cap = cap;
}

// Requests a receiver found whole during its pass over ready sessions: queued once it has
// let go of the bucket mutex (rx_queue), since the worker that takes one takes that mutex
// first of all (own_request), and so would every other worker of the bucket's sessions
// while the receiver went on with the next ready session. A session made busy is its
// worker's already (I4): nobody closes it or reads its input between. Null outside a pass.
thread_local std::vector<DBC*>* rx_deferred = nullptr;

void rx_queue(TcpDBC* t, int b) {
    if (rx_deferred) rx_deferred->push_back(t);
    else queue_client_request(t, unsigned(b));
}

// Queues the request once the scan finds it whole. A request the scan refuses is queued
// too: the reader stops at the same field, whose bytes have arrived, and answers it.
void rq_advance(TcpDBC* t, int b) {
    RqScan st = scan_request(&t->rq_scan, t->rq_buf, t->rq_len, t->version == 301);
    if (st == RqScan::More) {
        t->rq_gathering = true;
        return;
    }
    t->rq_gathering = false;
    rq_uncount(t);
    t->state = 4;
    rx_queue(t, b);
}

// Whether p[0, n) holds keep-alive bytes and '.' only: a request followed by nothing else
// is read from its chunk alone, and whatever the client sends from then on is a cancel.
bool only_keep_alive(const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; i++)
        if (!keep_alive_byte(p[i])) return false;
    return true;
}

// The request starts at io_buf[read_pos] (after its '?'): true (the session busy) when the
// chunk holds all of it, else it is copied out to be gathered.
bool rq_begin(TcpDBC* t) {
    const uint8_t* at = t->io_buf + t->read_pos;
    uint64_t n = uint64_t(t->read_len - t->read_pos);
    RequestScan scan;
    RqScan r = scan_request(&scan, at, n, t->version == 301);
    t->rq_whole = r == RqScan::Whole && only_keep_alive(at + scan.pos, n - scan.pos);
    if (r != RqScan::More) {
        t->state = 4;
        return true;
    }
    rq_release(t);
    rq_reserve(t, n);
    if (n) memcpy(t->rq_buf, at, size_t(n));  // a lone '?' has no buffer yet
    t->rq_len = n;
    t->rq_scan = scan;
    t->rq_gathering = true;
    t->rq_start_s = int64_t(sys_time);
    rq_count(t, n);
    t->read_pos = t->read_len = 0;
    return false;
}

// How many bytes the next receive of a gathered request may take (its buffer made room
// for them), or 0 when the bound of all unfinished requests ends the session instead.
uint64_t rq_more_room(TcpDBC* t) {
    int pending = 0;
    if (ioctl(t->sock, FIONREAD, &pending) != 0 || pending < 1) pending = 1;
    uint64_t want = uint64_t(pending) < RQ_RECV_MAX ? uint64_t(pending) : RQ_RECV_MAX;
    if (!rq_room(want)) {
        rq_give_up(t, "max_pending_req_mem");
        return 0;
    }
    rq_reserve(t, want);
    return want;
}

// What a receive of more of a gathered request brought (r and err as recv left them); a
// peer that closed or failed ends the session.
void rq_more_received(TcpDBC* t, int b, ssize_t r, int err) {
    if (r < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return;
    if (r <= 0) {
        drop_session(t, false);
        return;
    }
    if (t->encrypted) net_stream_crypt(t->rx_cipher, t->rq_buf + t->rq_len, int(r));
    net_r_n.fetch_add(r);
    t->rq_len += uint64_t(r);
    rq_count(t, uint64_t(r));
    rq_advance(t, b);
}

ssize_t recv_into(int fd, uint8_t* at, uint64_t n, int* err) {
    ssize_t r;
    do r = recv(fd, at, size_t(n), MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    *err = r < 0 ? errno : 0;
    return r;
}

// More of a gathered request, all under the bucket mutex.
void rq_more(TcpDBC* t, int b) {
    uint64_t want = rq_more_room(t);
    if (!want) return;
    int err = 0;
    ssize_t r = recv_into(t->sock, t->rq_buf + t->rq_len, want, &err);
    rq_more_received(t, b, r, err);
}

// What the input of an idle logged-in session was.
enum class IdleInput {
    Request,    // a request, whole: the session is busy (state 4), read_pos after its '?'
    Gathering,  // the start of a request, gathered as the rest arrives
    Nothing,    // keep-alive bytes, or readable without data (state 3)
    Dropped,    // anything else, or the second empty read: the session is torn down
};

// Readable without data: once is a wake-up to ignore (state 3), twice a dead peer.
IdleInput idle_without_data(TcpDBC* t) {
    if (t->state == 3) {
        drop_session(t, false);
        return IdleInput::Dropped;
    }
    t->state = 3;
    return IdleInput::Nothing;
}

// Clears what an idle session kept of its last request before its next input is taken:
// its leftovers (a '.' that came too late to stop anything) are keep-alive bytes now, and
// only the socket tells whether the peer spoke.
void idle_reset(TcpDBC* t) {
    t->last_time = int64_t(sys_time);
    t->held_len = 0;
    t->read_pos = t->read_len = 0;
    if (t->rq_len) rq_release(t);
}

// The input an idle session kept while its last request ran (the client's next requests,
// sent before that answer): taken before anything its socket holds, which came later. It
// starts a request, as a receive would (read from rq_buf, gathered further when it is not
// whole yet), or it is not this protocol and the session is torn down.
IdleInput idle_take_ahead(TcpDBC* t) {
    const uint8_t* at = t->ahead_buf + t->ahead_pos;
    const uint64_t n = ahead_left(t) - 1;
    t->ahead_pos = t->ahead_len = 0;
    if (at[0] != '?') {
        drop_session(t, true);
        return IdleInput::Dropped;
    }
    rq_reserve(t, n);
    if (n) memcpy(t->rq_buf, at + 1, size_t(n));
    t->rq_len = n;
    t->rq_pos = 0;
    RequestScan scan;
    RqScan r = scan_request(&scan, t->rq_buf, n, t->version == 301);
    t->rq_whole = r == RqScan::Whole && only_keep_alive(t->rq_buf + scan.pos, n - scan.pos);
    if (r != RqScan::More) {
        t->state = 4;
        return IdleInput::Request;
    }
    t->rq_scan = scan;
    t->rq_gathering = true;
    t->rq_start_s = int64_t(sys_time);
    rq_count(t, n);
    return IdleInput::Gathering;
}

// What a receive into io_buf brought an idle logged-in session that is not gathering a
// request (under its bucket's mutex, after idle_reset): r and err as recv left them.
// polled_in: a poll of the socket alone just said it has input and no hang-up, so an
// empty receive is a wake-up without data.
IdleInput idle_received(TcpDBC* t, ssize_t r, int err, bool polled_in) {
    if (r <= 0) t->io_buf[0] = 0;
    if (polled_in && (r == 0 || (r < 0 && (err == EAGAIN || err == EWOULDBLOCK)))) return idle_without_data(t);
    if (r > 0) {
        if (t->encrypted) net_stream_crypt(t->rx_cipher, t->io_buf, int(r));
        net_r_n.fetch_add(r);
        t->read_len = int(r);
        t->read_pos = 1;
        while (t->read_pos <= t->read_len && (t->io_buf[t->read_pos - 1] == '.' || t->io_buf[t->read_pos - 1] == '>'))
            t->read_pos++;
        if (t->read_pos > t->read_len) {  // keep-alive bytes only
            t->read_pos = t->read_len = 0;
            t->state = 2;
            return IdleInput::Nothing;
        }
        if (t->io_buf[t->read_pos - 1] == '?') return rq_begin(t) ? IdleInput::Request : IdleInput::Gathering;
    }
    drop_session(t, true);
    return IdleInput::Dropped;
}

// One receive from fd, the socket of session t whose input this thread may read, into
// its io_buf; *err is recv's errno when it failed.
ssize_t idle_recv(TcpDBC* t, int fd, int* err) { return recv_into(fd, t->io_buf, IO_BUF_SIZE, err); }

// Reads the input of an idle logged-in session that is not gathering a request (under
// its bucket's mutex).
IdleInput idle_input(TcpDBC* t) {
    idle_reset(t);
    if (ahead_left(t)) return idle_take_ahead(t);
    if (t->ops->test_in(t) <= 0) {
        t->io_buf[0] = 0;
        return idle_without_data(t);
    }
    int err = 0;
    ssize_t r = idle_recv(t, t->sock, &err);
    return idle_received(t, r, err, false);
}

// Input of one readable session, under its bucket's mutex.
void handle_readable(TcpDBC* t, int b, bool limited) {
    t->last_time = int64_t(sys_time);
    if (t->trust == 0) {
        if (limited) ring_move(t, &dbc_list[b]);
        login_pre_step(t);
        return;
    }
    if (t->state != 2 && t->state != 3) return;
    if (t->rq_gathering) {
        rq_more(t, b);
        return;
    }
    if (idle_input(t) == IdleInput::Request) rx_queue(t, b);
}

// The receiver's read of a ready logged-in idle session (one it may read: not the
// lingering worker's, nothing kept ahead to take first), with the bucket mutex let go
// over the receive: every session of the bucket shares that mutex, and the workers of
// the others take it at each request's start and end. The session is marked meanwhile
// (rx_reading): held like a lingering one, nobody reads its input or closes its socket,
// and a close made meanwhile is finished here (close_common). guard holds the mutex on
// entry and on return. false when the session is not one to read so.
bool rx_read_unlocked(TcpDBC* t, int b, BucketGuard& guard) {
    if (t->trust == 0 || (t->state != DBC_IDLE && t->state != 3) || !t->alive || t->linger || ahead_left(t))
        return false;
    const bool gathering = t->rq_gathering;
    uint8_t* at;
    uint64_t want;
    if (gathering) {
        t->last_time = int64_t(sys_time);
        want = rq_more_room(t);
        if (!want) return true;
        at = t->rq_buf + t->rq_len;
    } else {
        idle_reset(t);
        at = t->io_buf;
        want = IO_BUF_SIZE;
    }
    const int fd = t->sock;
    t->rx_reading = true;
    guard.unlock();
    if (test_rx_read_unlocked) test_rx_read_unlocked(t);
    int err = 0;
    ssize_t r = recv_into(fd, at, want, &err);
    guard.relock();
    t->rx_reading = false;
    if (t->rx_close) {  // closed while the receive ran: the close is made now
        t->rx_close = false;
        t->ops->close(t);
        return true;
    }
    if (gathering) rq_more_received(t, b, r, err);
    else if (idle_received(t, r, err, true) == IdleInput::Request) rx_queue(t, b);
    return true;
}

// The receiver of one bucket; the poll array grows to hold every session of the bucket.
struct Receiver {
    int b;
    bool std;
    std::vector<pollfd> fds;
    std::vector<DBC*> who;
    std::vector<uint32_t> ids;
    std::vector<DBC*> walk;

    // A cancel whose flag is still unseen wakes its thread again (under the bucket mutex).
    static void rekick(DBC* d) {
        if (d->cancel_sent && d->state == DBC_RUNNING) cancel_running_stmt(d);
    }

    // Running sessions whose input came while it was not a cancel (the client's next
    // request, sent as soon as it had the answer's end, before the worker set the session
    // idle): their input is not watched again until the session is idle or watched for a
    // cancel, else poll would return at once for it until then. Kept from pass to pass.
    std::vector<DBC*> parked, next_parked;
    std::vector<uint32_t> parked_ids, next_parked_ids;
    int wake_fd = -1;
    std::vector<DBC*> deferred;  // requests found whole, queued once the mutex is let go

    bool is_parked(DBC* d) const {
        for (size_t i = 0; i < parked.size(); i++)
            if (parked[i] == d && parked_ids[i] == uint32_t(d->session_id)) return true;
        return false;
    }

    void park(DBC* d) {
        if (is_parked(d)) return;
        parked.push_back(d);
        parked_ids.push_back(uint32_t(d->session_id));
    }

    void watch(DBC* d) {
        auto* t = static_cast<TcpDBC*>(d);
        // The worker that answered waits for the session's next request itself: only the
        // end of the connection is watched while the answer ends, nothing once it is idle.
        if (t->linger) {
            if (t->state != DBC_RUNNING) return;
            fds.push_back(pollfd{t->sock, running_poll_events(t), 0});
            who.push_back(d);
            ids.push_back(uint32_t(d->session_id));
            return;
        }
        // A running request's input is the worker's: only a cancel or a closed peer counts,
        // and the first bytes of the next request, which may come as soon as the answer
        // ends (watched, so that the receiver wakes for them without a wake-up of its own).
        short ev = short(POLLIN);
        if (t->state == DBC_RUNNING) {
            ev = running_poll_events(t);
            if (t->cancel_watch != 1) {
                if (!is_parked(d)) {
                    ev = short(ev | POLLIN);
                } else {
                    next_parked.push_back(d);
                    next_parked_ids.push_back(uint32_t(d->session_id));
                }
            }
        }
        fds.push_back(pollfd{t->sock, ev, 0});
        who.push_back(d);
        ids.push_back(uint32_t(d->session_id));
    }

    void snapshot(DbcRing* ring) {
        walk.resize(size_t(ring_count(ring)));
        walk.resize(size_t(ring_snapshot(ring, walk.data(), int(walk.size()))));
    }

    // Limited receivers: who is active this pass (under the bucket mutex).
    void choose_active() {
        int share = g_max_act_conn_num / (g_tcp_thd_num > 0 ? g_tcp_thd_num : 1);
        int count = 0;
        snapshot(&act_dbc_list[b]);
        for (DBC* d : walk) {
            bool open = d->trans && d->trans->id != 0;
            if (rq_overdue(d)) {
                rq_give_up(static_cast<TcpDBC*>(d), "nio_timeout");
                continue;
            }
            // a busy session's request fields are its worker's (rq_overdue)
            bool stays = d->state == 4 || static_cast<TcpDBC*>(d)->rq_gathering ||
                         (open && sys_time - d->last_time <= ACTIVE_QUIET_S);
            rekick(d);
            if (!stays) {
                ring_move(d, &dbc_list[b]);
                continue;
            }
            if (d->alive) {
                watch(d);
                count++;
            }
        }
        snapshot(&dbc_list[b]);
        for (DBC* d : walk) {
            if (d->trust == 0) {
                ring_move(d, &act_dbc_list[b]);
                if (d->alive) watch(d);
            } else if (d->alive && count <= share) {
                ring_move(d, &act_dbc_list[b]);
                watch(d);
                count++;
            }
        }
    }

    void pass() {
        bool limited = g_max_act_conn_num > 0;
        DbcRing* ring = limited ? &act_dbc_list[b] : &dbc_list[b];
        fds.clear();
        who.clear();
        ids.clear();
        if (wake_fd < 0) {
            wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            rx_wake_fd[b].store(wake_fd);
        }
        // Said before the sessions' states are read below, and a worker sets a session
        // idle before it reads this (both fenced): either the state read here is idle, or
        // the worker sees the flag and wakes the poll.
        rx_parked[b].store(!parked.empty());
        std::atomic_thread_fence(std::memory_order_seq_cst);
        next_parked.clear();
        next_parked_ids.clear();
        {
            BucketGuard guard(&net_mutex[b]);
            if (limited) {
                choose_active();
            } else {
                snapshot(ring);
                for (DBC* d : walk) {
                    if (rq_overdue(d)) {
                        rq_give_up(static_cast<TcpDBC*>(d), "nio_timeout");
                        continue;
                    }
                    rekick(d);
                    if (d->alive) watch(d);
                }
            }
        }
        parked.swap(next_parked);
        parked_ids.swap(next_parked_ids);
        // Nothing to watch (no session, or every one's worker waits for its next request):
        // a short sleep that a worker handing a session back ends at once.
        bool none = fds.empty();
        if (none && wake_fd < 0) {
            sleep_us(1000);
            return;
        }
        if (wake_fd >= 0) {
            fds.push_back(pollfd{wake_fd, POLLIN, 0});
            who.push_back(nullptr);
            ids.push_back(0);
        }
        int n = poll(fds.data(), nfds_t(fds.size()), none ? 1 : std ? STD_WAIT_MS : POLL_WAIT_MS);
        if (n < 0) {
            if (errno == EINTR) return;
            if (!std) perror("poll error");
            else if (!stopping(std)) sweep_sockets(b, ring);
            return;
        }
        if (n == 0) return;
        // Each ready session is handled under the mutex on its own, so that the workers of
        // the bucket's other sessions (starting a request, ending an answer) are not held
        // off for the whole round; a request found whole is queued after the mutex.
        for (size_t i = 0; i < fds.size() && n > 0; i++) {
            if (!fds[i].revents) continue;
            n--;
            if (!who[i]) {  // the wake-up: emptied
                uint64_t count;
                while (read(wake_fd, &count, sizeof count) > 0) {}
                continue;
            }
            ready(i, ring, limited);
            for (DBC* d : deferred) queue_client_request(d, unsigned(b));
            deferred.clear();
        }
    }

    // One ready entry, under the bucket mutex; a request it finds whole goes to deferred.
    void ready(size_t i, DbcRing* ring, bool limited) {
        BucketGuard guard(&net_mutex[b]);
        rx_deferred = &deferred;
        auto* t = static_cast<TcpDBC*>(who[i]);
        // Records are reused: the entry counts only if it is still the same session.
        if (t->ring != ring || uint32_t(t->session_id) != ids[i] || t->sock != fds[i].fd) {
            if (!std) reg_sys_trace("TCP_NET_ERR", "POLLIN dbc %d", int(ids[i]));
        } else if (t->state == DBC_RUNNING && t->trust != 0) {
            running_input(t, fds[i].revents);
            if (t->state == DBC_RUNNING && t->alive && t->cancel_watch != 1 && !t->linger &&
                (fds[i].revents & POLLIN))
                park(t);
        } else if (t->linger) {
            // watched before its worker took the input over (an older poll set): the
            // worker reads it
        } else {
            try {
                if (!rx_read_unlocked(t, b, guard)) handle_readable(t, b, limited);
            } catch (...) {
                rx_deferred = nullptr;
                throw;
            }
        }
        rx_deferred = nullptr;
    }
};

// The receivers of the test hook below, one per bucket and thread: freed when the thread
// that made them ends.
thread_local std::unique_ptr<Receiver> test_receivers[TCP_BUCKET_MAX];

void tcp_recv_daem() {
    FrontThread counted;
    bool std = g_std_net_io;
    Receiver r{recv_seq.fetch_add(1) % TCP_BUCKET_MAX, std, {}, {}, {}, {}, {}, {}, {}, {}, -1, {}};
    try {
        for (uint64_t pass = 1;; pass++) {
            liveness(pass);
            if (stopping(std)) {
                tcp_listen_stoped = true;
                return;
            }
            if (!enable_listen) {
                sleep_us(1000);
                continue;
            }
            r.pass();
        }
    } catch (const OMEx&) {
        front_end_failed();
    }
}

// The listener and the receivers leave within a pass of their poll; the listener closes
// its socket itself.
void stop_front_end(bool std) { (std ? std_stop : poll_stop) = true; }
}  // namespace

// How long a worker waits for the next request of the session it answered. A client's
// next statement usually follows its answer within tens of microseconds; a worker that
// waits with nothing else to do saves the receiver's wake-up and the hand-off to a
// worker. Only while nothing is queued in the pool; work queued later calls the waiting
// worker away (core's task_away_begin), so no other work waits for it. That the other
// workers are all busy does not stop it: this one would otherwise sit idle in the pool,
// and the request would come through the receiver and a hand-off.
long linger_ns = 2000000;

namespace {
void wake_receiver(unsigned b) {
    int fd = rx_wake_fd[b].load();
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // a full counter already wakes the poll
    }
}

// What stops any worker from waiting: the pool and the front end as a whole.
bool pool_lets_linger() {
    return g_max_act_conn_num <= 0 && enable_listen && !stopping(g_std_net_io) && task_queue_len.load() == 0;
}

bool may_linger(const DBC* d) {
    return d->sess_type == DBC_TCP && d->alive && d->trust != 0 && d->net_fail != NET_FAILED && pool_lets_linger();
}

long ns_until(const timespec& end) {
    timespec now;
    mono_time(&now);
    return (end.tv_sec - now.tv_sec) * 1000000000L + (end.tv_nsec - now.tv_nsec);
}

// The session this thread marked for its wait at the answer's end, as it was then (read
// under the mutex while the request still ran, so the wait needs no lock to start).
struct LingerMark {
    DBC* dbc;
    uint32_t id;
    int fd;
    unsigned bucket;  // the record is not read before the mutex: once idle it may be closed
    uint32_t seq;     // TcpDBC::answer_seq of that answer
};
thread_local LingerMark linger_mark{nullptr, 0, -1, 0, 0};
// The session this thread answered whose next request came with the last one (input
// ahead, noted at the answer's end): whether or not the worker may wait, that request is
// started at once, since its socket may stay silent and no receiver would look.
thread_local LingerMark ahead_mark{nullptr, 0, -1, 0, 0};

// Whether the record is still the session and the answer the mark was made at (under the
// bucket's mutex): records are reused, and the session's next request may have been
// answered by another worker meanwhile.
bool mark_holds(const TcpDBC* t, const LingerMark& mark) {
    return t->ring && uint32_t(t->session_id) == mark.id && t->sock == mark.fd && t->answer_seq == mark.seq;
}

// A session whose client went while this worker held it (the receiver left it to the
// worker and watches no dead session): closed here, under its bucket's mutex, as the
// receiver would have. false when it is open still. (One an administrator closes is
// closed by that closer once the worker lets it go.)
bool close_if_gone(TcpDBC* t) {
    if (t->alive || t->state != DBC_IDLE) return false;
    t->linger = false;
    unlink_dbc(t);
    t->ops->close(t);
    return true;
}

// The wait is given up before it began: the receiver watches the session again.
void hand_back(TcpDBC* t, const LingerMark& mark, unsigned b) {
    {
        BucketGuard guard(&net_mutex[unsigned(b) % NET_MUTEX_NUM]);
        if (!mark_holds(t, mark) || !t->linger) return;
        if (close_if_gone(t)) return;
        t->linger = false;
    }
    wake_receiver(b);
}
}  // namespace

void receiver_session_idle(DBC* d) {
    unsigned b = unsigned(d->bucket) % unsigned(TCP_BUCKET_MAX);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the idle state before the look
    if (!rx_parked[b].load(std::memory_order_relaxed)) return;
    // not the receiver's to watch: this thread marked it to wait for its next request (its
    // own note, as the record is the receiver's once idle and the next worker's after that)
    if (linger_mark.dbc == d) return;
    wake_receiver(b);
}

bool take_request_thread(DBC* d, Thd* thd) {
    BucketGuard guard(&net_mutex[unsigned(d->bucket) % NET_MUTEX_NUM]);
    d->run_thd = thd;
    d->cancel_sent = 0;
    const bool whole = d->sess_type == DBC_TCP && static_cast<TcpDBC*>(d)->rq_whole;
    d->cancel_watch = whole ? 1 : 0;
    return whole;
}

void request_answer_ending(DBC* d) {
    bool linger = may_linger(d);
    Thd* me = _curr_thd;
    BucketGuard guard(&net_mutex[unsigned(d->bucket) % NET_MUTEX_NUM]);
    d->cancel_watch = 0;
    // A cancel from now has nothing to stop; the thread's next request owns it afresh.
    if (me && d->run_thd == me) d->run_thd = nullptr;
    if (d->sess_type != DBC_TCP) return;
    auto* t = static_cast<TcpDBC*>(d);
    t->linger = linger;
    t->answer_seq++;
    const LingerMark here{d, uint32_t(d->session_id), t->sock, unsigned(d->bucket), t->answer_seq};
    linger_mark = linger ? here : LingerMark{nullptr, 0, -1, 0, 0};
    ahead_mark = ahead_left(t) ? here : LingerMark{nullptr, 0, -1, 0, 0};
}

namespace {
// A whole request of the idle session this worker answered (made busy, under the bucket
// mutex): true when this worker runs it next; else it is queued, as the receiver would
// (work queued in the pool meanwhile, new transactions held off, the session being closed).
bool run_here_or_queue(TcpDBC* t, unsigned b, bool* watching) {
    if (admitted_now(t) && may_linger(t)) {
        // The request is this thread's from here, as the handler's own_request would make
        // it: a cancel reaches it at once. One that arrived whole is read from the buffer
        // alone, so what the client sends from now on is a cancel, as the handler's
        // watch_for_cancel would say once it is read.
        t->run_thd = _curr_thd;
        t->cancel_sent = 0;
        t->cancel_watch = t->rq_whole ? 1 : 0;
        if (watching) *watching = t->rq_whole;
        return true;
    }
    queue_client_request(t, b);
    return false;
}

// The answered session's next request, which came with the last one: started here unless
// its receiver took it first (input came meanwhile) or the session is no longer idle.
// Request: a whole request, the session busy and this worker's to run when it may wait
// (else queued, as the receiver would). false when there was nothing to take or the
// session went back to its receiver.
bool take_request_ahead(TcpDBC* t, const LingerMark& mark, bool* watching) {
    unsigned b = mark.bucket % unsigned(TCP_BUCKET_MAX);
    BucketGuard guard(&net_mutex[mark.bucket % NET_MUTEX_NUM]);
    if (!mark_holds(t, mark)) return false;
    if (close_if_gone(t)) return false;
    if (t->state != DBC_IDLE || !t->alive || t->rq_gathering || !ahead_left(t)) return false;
    const bool waits = t->linger;
    t->linger = false;
    idle_reset(t);
    IdleInput in = idle_take_ahead(t);
    if (in == IdleInput::Request) {
        if (waits) return run_here_or_queue(t, b, watching);
        queue_client_request(t, b);
    } else if (in == IdleInput::Gathering) {
        // the rest comes through the socket, which its receiver watches again
        guard.unlock();
        wake_receiver(b);
    }
    return false;
}

// A worker's registration as called away by queued work for the length of its wait.
struct AwayWait {
    int fd = -1;
    bool listed;
    AwayWait() : listed(task_away_begin(&fd)) {}
    ~AwayWait() {
        if (listed) task_away_end();
    }
    AwayWait(const AwayWait&) = delete;
    AwayWait& operator=(const AwayWait&) = delete;
};
}  // namespace

bool linger_for_request(DBC* d, bool* watching) {
    if (watching) *watching = false;
    // Only the answering thread marks and unmarks the session, so its own note of the mark
    // says whether it waits (only client connections are marked); what the session became
    // meanwhile is checked under the mutex once the wait ends.
    LingerMark mark = linger_mark;
    linger_mark = LingerMark{nullptr, 0, -1, 0, 0};
    const LingerMark ahead = ahead_mark;
    ahead_mark = LingerMark{nullptr, 0, -1, 0, 0};
    if (ahead.dbc == d && ahead.dbc) {
        if (take_request_ahead(static_cast<TcpDBC*>(d), ahead, watching)) return true;
        // taken as the receiver would take it, or by the receiver: this worker waits no more
        if (mark.dbc == d) {
            BucketGuard guard(&net_mutex[mark.bucket % NET_MUTEX_NUM]);
            auto* t = static_cast<TcpDBC*>(d);
            if (mark_holds(t, mark) && t->linger) {
                t->linger = false;
                guard.unlock();
                wake_receiver(mark.bucket % unsigned(TCP_BUCKET_MAX));
            }
        }
        return false;
    }
    if (mark.dbc != d) return false;
    auto* t = static_cast<TcpDBC*>(d);
    unsigned b = mark.bucket % unsigned(TCP_BUCKET_MAX);
    pthread_mutex_t* m = &net_mutex[mark.bucket % NET_MUTEX_NUM];
    if (!pool_lets_linger()) {
        hand_back(t, mark, b);
        return false;
    }
    // A request queued for want of an idle worker calls this worker away from its wait.
    AwayWait away;
    if (!away.listed) {
        hand_back(t, mark, b);
        return false;
    }
    timespec end;
    mono_time(&end);
    end.tv_nsec += linger_ns;
    end.tv_sec += end.tv_nsec / 1000000000L;
    end.tv_nsec %= 1000000000L;
    // While the session is marked no other thread reads its socket or closes it (the
    // receiver leaves its input alone, whoever closes sessions leaves it to this worker:
    // held_by_worker), so the receives need no lock and the bucket mutex, which every
    // session of the bucket shares, is held only to take the bytes in.
    bool first = true;
    for (;;) {
        int err = 0;
        ssize_t r = -1;
        bool readable = false;
        if (first) {
            // The next request has often come while this worker finished the last one
            // (with several clients, mostly): one receive then, and no poll. Anything but
            // bytes (nothing yet, the end of the stream, an error) is left to the poll.
            first = false;
            r = idle_recv(t, mark.fd, &err);
            readable = r > 0;
        }
        if (!readable) {
            pollfd p[2] = {{mark.fd, short(POLLIN | POLLRDHUP), 0}, {away.fd, POLLIN, 0}};
            long left = ns_until(end);
            int n = 0;
            if (left > 0) {
                timespec ts{left / 1000000000L, left % 1000000000L};
                n = ppoll(p, 2, &ts, nullptr);
                if (n < 0 && errno == EINTR) continue;
            }
            // called away: the session goes back to its receiver (a request that came
            // meanwhile is read below and queued, as the pool has work waiting)
            readable = n > 0 && p[0].revents == POLLIN;
            r = readable ? idle_recv(t, mark.fd, &err) : -1;
        }
        BucketGuard guard(m);
        // the record is this session's still (nothing closes a marked session; checked all
        // the same, as a reused record would be another client's)
        if (!mark_holds(t, mark) || !t->linger) return false;
        if (close_if_gone(t)) return false;
        if (readable && t->state == DBC_IDLE && t->alive && !t->rq_gathering) {
            idle_reset(t);
            IdleInput in = idle_received(t, r, err, true);
            if (in == IdleInput::Dropped) return false;
            if (in == IdleInput::Nothing && t->state == DBC_IDLE && may_linger(t)) continue;  // keep-alive bytes
            if (in == IdleInput::Request) {
                t->linger = false;
                return run_here_or_queue(t, b, watching);
            }
        }
        // The wait ran out, the client closes or sends a request in pieces: its receiver
        // takes the input over.
        t->linger = false;
        guard.unlock();
        wake_receiver(b);
        return false;
    }
}

void rq_uncount(TcpDBC* t) {
    if (!t->rq_counted) return;
    rq_pending_bytes.fetch_sub(t->rq_counted);
    t->rq_counted = 0;
}

void prelogin_leave(TcpDBC* t) {
    if (!t->prelogin_counted) return;
    MutexGuard guard(&prelogin_mutex);
    t->prelogin_counted = false;
    auto it = prelogin_by_addr.find(t->client_ip);
    if (it != prelogin_by_addr.end() && --it->second <= 0) prelogin_by_addr.erase(it);
    prelogin_total--;
}

bool admin_slot_only() {
    bool std = g_std_net_io;
    int64_t free_slots = int64_t(slot_count(std)) - conn_num.load();
    return free_slots < admin_reserve(std);
}

void register_front_end_bodies() {
    thd_register_body(THD_TCP_LISTEN, tcp_listen_daem);
    thd_register_body(THD_TCP_RECV, tcp_recv_daem);
}

int create_server_port(int family, const char* host, int port, const char*, void* addr, int* sock) {
    if (family != 1 && family != 2) {
        fprintf(stderr, "Fatal: Address family error!\n");
        return 1;
    }
    int s = socket(family == 2 ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) {
        fprintf(stderr, "Fatal: Create TCP socket faild! \n");
        return 1;
    }
    if (family != 2) {
        // Only IPv4 is served; the local family is refused like a failed bind.
        fprintf(stderr, "Fatal: Socket bind error!\n");
        close(s);
        return 1;
    }
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        fprintf(stderr, "Fatal: error occur at setsockopt!\n");
        close(s);
        return 1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (!host || !*host) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
            fprintf(stderr, "Fatal: gethostbyname failed!\n");
            close(s);
            return 1;
        }
        a.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 128) != 0) {
        fprintf(stderr, "Fatal: Socket bind error!\n");
        close(s);
        return 1;
    }
    if (addr) memcpy(addr, &a, sizeof a);
    *sock = s;
    return 0;
}

void stop_net_listen() { stop_front_end(true); }
void stop_net_listen1() { stop_front_end(false); }
bool wait_net_stopped(int max_ms) {
    for (int waited = 0; front_threads.load() > 0; waited += 2) {
        if (waited >= max_ms) return false;
        sleep_us(2000);
    }
    return true;
}
void enable_net_listen(bool on) { enable_listen = on; }
void enable_net_trans(bool on) { net_new_trans = on; }

// A login starts no transaction: it is never parked, so a client can log in while the
// cluster takes over a dead node. Nor is a read: it changes no store while the stores
// are settled, and a client reading a surviving node's copies need not wait for that.
void queue_client_request(DBC* t, unsigned seed) {
    if (admitted_now(t)) add_task(TASK_REQUEST, t, TASK_MODE_ANY, seed);
    else pending_task(TASK_REQUEST, t);
}

void clear_dead_dbc(void*) {
    Thd* thd = _curr_thd;
    DBC* saved = thd ? thd->session : nullptr;
    int buckets = g_tcp_thd_num >= 1 && g_tcp_thd_num <= TCP_BUCKET_MAX ? g_tcp_thd_num : 1;
    std::vector<DBC*> walk;
    for (int b = 0; b < buckets; b++) {
        MutexGuard guard(&net_mutex[b]);
        walk.resize(size_t(ring_count(&dbc_list[b])));
        walk.resize(size_t(ring_snapshot(&dbc_list[b], walk.data(), int(walk.size()))));
        for (DBC* d : walk) {
            if (!d->last_time || held_by_worker(d)) continue;
            int64_t idle = sys_time - d->last_time;
            bool idle_too_long = g_max_conn_idle > 0 && (d->state == 2 || d->state == 3) && idle > g_max_conn_idle;
            bool login_too_late = d->trust == 0 && d->state == 0 && idle > g_login_timeout;
            if (!idle_too_long && !login_too_late) continue;
            reg_sys_trace("CLR_DBC", "clear dead connect dbc_no:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                          d->dbc_no, d->db_id, d->login_user_name, int(d->state), d->trust, long(idle));
            d->alive = 0;
            unlink_dbc(d);
            try {
                d->ops->close(d);
            } catch (const OMEx&) {
                // The close operation already keeps the record safe; the sweep goes on.
            }
        }
    }
    if (thd) thd->session = saved;
}

void test_front_end_restart() {
    std_stop = false;
    poll_stop = false;
    tcp_listen_stoped = false;
}

bool test_listen_stopped() { return tcp_listen_stoped; }

void test_recv_pass(int bucket) {
    std::unique_ptr<Receiver>& r = test_receivers[bucket];
    if (!r) r.reset(new Receiver{bucket, g_std_net_io, {}, {}, {}, {}, {}, {}, {}, {}, -1, {}});
    r->std = g_std_net_io;
    r->pass();
}
