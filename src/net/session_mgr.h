// session_mgr.h: the connection pool, the per-receiver session rings and the TCP front
// end: connection records (TcpDBC), admission, receivers, connection I/O and teardown.
// A session is in at most one ring, and every ring change holds its bucket's net_mutex
// (net README I1-I4).
#pragma once
#include <stdint.h>

#include <atomic>

#include "core/session.h"
#include "net/params.h"

struct BinMem;

constexpr int IO_BUF_SIZE = 2048;   // CAUTION: the send rule keeps pieces up to 1,536 bytes
constexpr int IO_BUF_KEEP = 1536;   // longest piece tcp_send copies into an emptied buffer
constexpr int HELD_INPUT_MAX = 16;  // input kept from a request's chunk once the answer begins
constexpr int TCP_BUCKET_MAX = 64;  // ring heads per family; tcp_thd_num uses the first ones
constexpr int MAX_USER_NUM_STD = 1024;
constexpr uint64_t RQ_BUF_KEEP = 64u << 10;  // a gathered-request buffer kept between requests

// A client connection: the session record followed by its socket and I/O buffer.
struct TcpDBC : DBC {
    int sock;      // socket descriptor; 0 when closed
    int send_len;  // bytes of io_buf waiting to be sent
    int read_pos;  // read position in io_buf
    int read_len;  // received bytes in io_buf
    // Bytes that followed the request in its chunk (a '.' sent with the request, keep-alive
    // bytes), moved out of io_buf when the answer starts to fill it, so that test_in and
    // read still see them; dropped when the next chunk is received (net README I7).
    int held_len;
    uint8_t held_in[HELD_INPUT_MAX];
    // A request gathered by the receiver before it is queued (the bytes after its '?',
    // and whatever followed it in the last receive), in the session's heap; read from
    // rq_pos. While rq_gathering the request has not fully arrived and no worker has it.
    uint8_t* rq_buf;
    uint64_t rq_cap, rq_len, rq_pos;
    RequestScan rq_scan;
    bool rq_gathering;
    // The request taken from the last chunk received ends inside it: reading it touches
    // the socket no more (set by rq_begin).
    bool rq_whole;
    // sys_time when the request being gathered began to arrive: it must be whole within
    // "nio_timeout" seconds. Bytes of it counted among all unfinished requests' bytes
    // (bounded by "max_pending_req_mem"), given back once it is whole or dropped.
    int64_t rq_start_s;
    uint64_t rq_counted;
    // Counted among the connections without a login (prelogin_leave gives it back once);
    // spoke: the peer has sent something before its login (its "~ssl~" alone does not
    // count once answered: a half-done key exchange is as silent as no word at all).
    bool prelogin_counted;
    bool prelogin_spoke;
    int64_t prelogin_since_ms;  // mono_ms() when it was counted: a younger one is not yet silent
    // Bytes of the client's next requests that came before this request's answer ended (a
    // client that sends without waiting for answers): kept apart from what the running
    // request and its cancel looks read, in the session's heap, and taken as the session's
    // next input, before anything its socket holds, once it is idle. The first byte is
    // never a keep-alive byte. Written by the request's worker, or by the receiver while
    // the watch for a cancel is on (under the bucket's net_mutex). A request that reads
    // more input of its own (a stream) reads it from ahead_pos on, before the socket.
    uint8_t* ahead_buf;
    uint64_t ahead_pos, ahead_len, ahead_cap;
    // Set by the worker that answered the last request while it waits for the next one
    // itself (linger_for_request): the receiver leaves the session's input to it, and
    // nobody closes the session meanwhile (held_by_worker), so that worker receives
    // without the mutex. Guarded by the bucket's net_mutex.
    bool linger;
    // Set by its receiver while it receives the idle session's input without the bucket
    // mutex (the section that every session of the bucket shares is not held over the
    // system call): held like a lingering session (held_by_worker), so nobody closes the
    // socket or reads io_buf meanwhile. Guarded by the bucket's net_mutex.
    bool rx_reading;
    bool rx_close;  // closed while rx_reading: the receiver makes the close once it is back
    // Raised at the end of every answer (under the bucket's net_mutex): what a worker noted
    // of the session at its answer's end (its wait, the input kept ahead) is its own only
    // while no later request of the session has been answered. A worker delayed past the
    // next request's answer must not take back that request's worker's wait.
    uint32_t answer_seq;
    uint8_t io_buf[IO_BUF_SIZE];
};

// A circular ring of sessions through DBC::ring_next/ring_prev; head is the newest
// member, head->ring_prev the oldest (receivers walk oldest first).
struct DbcRing {
    DBC* head;
};
extern DbcRing dbc_list[TCP_BUCKET_MAX];       // client sessions of each bucket
extern DbcRing act_dbc_list[TCP_BUCKET_MAX];   // sessions a limited receiver serves
extern DbcRing dbc_null_list[TCP_BUCKET_MAX];  // internal sessions
// net_mutex (net/params.h) guards the three rings of its bucket.

extern BinMem* net_mem;                  // the front end's memory: pool, session heaps
extern std::atomic<int64_t> conn_num;    // client sessions linked in a ring
extern DBC* g_dbg_dbc;                   // the session the procedure debugger is attached to
extern std::atomic<int64_t> net_r_n;     // bytes received by the receivers
extern std::atomic<int64_t> net_w_n;     // bytes sent to clients

// ---- pool and records
// Boot: rings, net_mem, the pool of g_max_user_num records, the thread bodies of the
// listener (kind 2) and the receivers (kind 31), the dead-connection sweep timer.
void init_session_mgr();
// A free record filled for sock (peer address in host order, low 32 bits), or null when
// the pool is empty. The caller links it into its bucket's dbc_list and raises conn_num.
TcpDBC* create_tcp_dbc(int sock, uint64_t peer_addr);
// The request of dbc has been read whole: what came with it past keep-alive bytes and
// '.' (which stops a streamed result) is the client's next request, sent before this
// one's answer. It is kept for the session's next read (TcpDBC::ahead_buf), where it runs
// once this answer ends, and nothing the result's cancel looks read touches it. true when
// bytes were kept: the client's later bytes then follow them, so nothing from the socket
// is a cancel of this request. Client sessions only; called by the request's worker.
bool keep_input_ahead(DBC* dbc);
// Full teardown (a session that may own statement state) and light teardown (one that
// never logged in). Both always close the socket and return the record, even when a
// step raises (the error is traced).
void delete_tcp_dbc(DBC* dbc);
void free_tcp_dbc(DBC* dbc);
// Takes the session out of its ring (caller holds its bucket's net_mutex): clears the
// debug session and lowers conn_num. A session in no ring is left alone.
void unlink_dbc(DBC* dbc);
// Puts dbc at the head side of ring (caller holds the bucket's net_mutex).
void ring_add(DbcRing* ring, DBC* dbc);
// The bucket of a session id.
int dbc_bucket(uint32_t session_id);

// The set_state and close operations of the select (std) and the poll front end.
void set_dbc_state(DBC* dbc, int state);

// ---- connection I/O (the operations of a TcpDBC)
// Exactly len bytes: the rest of io_buf, then the socket. A dead connection or a failed
// receive raises ERR_NET_RECV at level 8.
int tcp_read(DBC* dbc, void* buf, int len);
// Buffers or sends len bytes; -1 on a dead connection; a failed write raises ERR_NET_SEND at level 8.
int tcp_send(DBC* dbc, const void* buf, int len);
// Sends what is buffered; raises ERR_NET_SEND at level 8 on a failed write or a dead connection.
int tcp_flush(DBC* dbc);
// Bytes waiting on the socket (0 when the query fails).
int tcp_test_in(DBC* dbc);
// The current session's byte stream is broken: mark it dead, unlink, raise ERR_NET_RECV at level 8.
[[noreturn]] void net_error();

// ---- listener, receivers, sweep
// Opens a listening socket; 0 on success, 1 after a "Fatal: ..." line on standard error.
int create_server_port(int family, const char* host, int port, const char* service, void* addr, int* sock);
void stop_net_listen();
void stop_net_listen1();
void enable_net_listen(bool on);
// Admission of new transactions from client sessions (on at start). While it is off, the
// request of a session without an open transaction is parked (pending_task) until
// add_pending moves the parked ones to the task queue; used while the cluster takes over
// a dead node.
void enable_net_trans(bool on);
// Hands a session's complete request to the task pool, or parks it (see enable_net_trans).
void queue_client_request(DBC* dbc, unsigned seed);
// A queued request's worker makes it its own (DBC::run_thd, no cancel sent), under the
// bucket mutex: true when the request came whole in its chunk (a client connection's
// TcpDBC::rq_whole), so that reading it touches the socket no more and the watch for a
// cancel is turned on in the same section (DBC::cancel_watch), as the waiting worker's
// take does; the handler then needs no section of its own to turn it on.
bool take_request_thread(DBC* dbc, Thd* thd);
// The answer's last byte is about to be sent (the request handler, before the 'K'): what
// the client sends from now on is its next request, no cancel. When the pool has an idle
// worker and nothing queued, every session is served alike (no "max_act_conn_num") and the
// session is a sound logged-in client connection, the session is marked for the answering
// worker to wait for that request itself: its receiver leaves the input alone.
void request_answer_ending(DBC* dbc);
// After the answer (the session idle, no lock held): a worker that marked the session
// waits a short while for the client's next request. True when it came whole: the session
// is busy and the request is the caller's to run (task_continue), read as one the receiver
// queued, and already the calling thread's (DBC::run_thd, no cancel sent); *watching
// (when given) says whether its bytes all came with it, so that the watch for a cancel is
// on already (DBC::cancel_watch). False otherwise: the request was queued or parked as the receiver would
// (something queued in the pool meanwhile, new transactions held off), or the input goes
// back to the receiver, woken to watch it (the wait ran out, a request that comes in
// pieces, the client closing), or the session was closed meanwhile.
bool linger_for_request(DBC* dbc, bool* watching = nullptr);
// The dead-connection sweep: idle sessions past "max_idle_time", unlogged ones past
// "login_timeout" are closed.
void clear_dead_dbc(void* arg);

// The stream cipher of an encrypted connection: turns n bytes in place (the login
// installs it with the key exchange; until then no connection is encrypted and the
// default refuses with ERR_NO_SUPPORT).
extern void (*net_stream_crypt)(void* cipher, uint8_t* bytes, int n);
