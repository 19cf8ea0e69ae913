// net_front_int.h: what the session manager's files share inside net: ring walks and
// moves, and the registration of the front end's thread bodies.
#pragma once
#include <pthread.h>

#include "net/session_mgr.h"

// Moves d (linked or not) to the head side of ring; conn_num is not touched.
void ring_move(DBC* d, DbcRing* to);
// Up to cap members of ring, oldest first, into out; the count.
int ring_snapshot(DbcRing* ring, DBC** out, int cap);
int ring_count(DbcRing* ring);
// Registers the bodies of the listener (kind 2) and the receivers (kind 31).
void register_front_end_bodies();
// The gathered request is read out (or dropped): its buffer is emptied, and given back to
// the session's heap when it grew past what an ordinary request needs.
void rq_release(TcpDBC* t);
// The bytes of t's unfinished request leave the count of all unfinished requests: it is
// whole, dropped or its record goes back to the pool. Idempotent.
void rq_uncount(TcpDBC* t);
// A session counted among the connections without a login leaves that count: at its
// login, or when its record goes back to the pool. Idempotent.
void prelogin_leave(TcpDBC* t);
// Whether the free connection slots are down to the administrators' reserve: a login of
// any other user is then refused.
bool admin_slot_only();
// The receiver and a session whose request runs (stmt_cancel.cpp): the poll events to
// watch (its input while a '.' would be a cancel, else only the end of the connection),
// and what came (caller holds the bucket mutex): a cancel, or the client gone.
short running_poll_events(DBC* d);
void running_input(TcpDBC* t, short revents);
// Whether an SQL text is one read that starts no writing transaction (read_request.cpp):
// a lone SELECT (also in parentheses) or SHOW whose words outside quotes and comments
// include neither INTO nor UPDATE. Lexical only, so anything it is unsure of is no read.
bool sql_text_only_reads(const char* text, size_t n);
// The same of the whole request queued for t (its text after the '?').
bool request_only_reads(const TcpDBC* t);
// Keep-alive bytes and the cancel: what a client sends between requests, or while one runs.
inline bool keep_alive_byte(uint8_t b) { return b == '.' || b == '>'; }
// Appends n bytes to t's input ahead (TcpDBC::ahead_buf), in its heap.
void keep_ahead(TcpDBC* t, const uint8_t* p, uint64_t n);
// Bytes kept ahead that nobody has read yet.
inline uint64_t ahead_left(const TcpDBC* t) { return t->ahead_len - t->ahead_pos; }
// A worker holds the session: its request is queued or runs (state above 3), or the
// worker that answered waits for the next one and reads the socket without the bucket
// mutex (TcpDBC::linger); or its receiver reads its socket without the mutex
// (TcpDBC::rx_reading). Whoever closes sessions leaves such a one to its holder: it is
// marked (net_fail = NET_FAILED) and closed once the holder lets it go. Caller holds the bucket's
// net_mutex.
bool held_by_worker(const DBC* d);
// A session's request is over (set_dbc_state to idle): when its receiver sleeps in poll
// without watching that session's input (it saw input while the request still ran, the
// client's next request come early), the receiver is woken to watch it again.
void receiver_session_idle(DBC* d);
// Holds a bucket's net_mutex for its scope, as MutexGuard does, but tries it a short
// while before sleeping on it. The sections a request takes it for are a few stores long
// (the receiver's a receive), while a thread that sleeps on a taken mutex costs a switch
// and its holder a wake-up at the unlock: with 32 and more clients in one bucket those
// were most of the request's mutex cost. Recursive like the mutex (a try by its holder
// succeeds at once).
class BucketGuard {
public:
    explicit BucketGuard(pthread_mutex_t* m) : m_(m) { lock(); }
    ~BucketGuard() { unlock(); }
    // Takes the mutex again after unlock (a section split around a system call).
    void relock() {
        if (held_) return;
        lock();
    }
    BucketGuard(const BucketGuard&) = delete;
    BucketGuard& operator=(const BucketGuard&) = delete;
    void unlock() {
        if (!held_) return;
        held_ = false;
        pthread_mutex_unlock(m_);
    }

private:
    void lock() {
        held_ = true;
        for (int i = 0; i < SPIN_TRIES; i++) {
            if (pthread_mutex_trylock(m_) == 0) return;
            __builtin_ia32_pause();
        }
        pthread_mutex_lock(m_);
    }
    static constexpr int SPIN_TRIES = 64;  // a few microseconds
    pthread_mutex_t* m_;
    bool held_ = true;
};
