// session.h: the session record (DBC): one client connection or internal session,
// with its I/O as six operations. Wire writers and the error reply reach the client
// only through these operations, so tests can capture the bytes with a fake table.
#pragma once
#include <stdint.h>

#include <atomic>

#include "core/byte_order.h"
#include "core/relaxed_cell.h"

struct DBC;
struct CharSet;
struct TransCtl;
struct MemCtx;
struct List;
struct SessVar;
struct SeqLastVal;
struct PackInst;
struct Thd;

// The six I/O operations, in this order.
struct DBCOps {
    int (*read)(DBC* dbc, void* buf, int n);          // blocks until n bytes are read
    int (*send)(DBC* dbc, const void* bytes, int n);  // appends bytes to the reply
    void (*set_state)(DBC* dbc, int state);           // state byte and last-activity time
    int (*test_in)(DBC* dbc);                         // positive when input is waiting
    int (*flush)(DBC* dbc);
    void (*close)(DBC* dbc);
};

enum DBCState : uint8_t { DBC_IDLE = 2, DBC_RUNNING = 4 };
// Values of DBC::sess_type.
enum DBCSessType : int { DBC_TCP = 1, DBC_INTERNAL = 3 };
// DBC::net_fail of a session whose connection failed or that is marked to close once idle
// (0 otherwise).
constexpr uint8_t NET_FAILED = 10;

// The record's own fields come first, in their fixed order; the others follow.
struct DBC {
    // The session manager's fields (pool and ring links, identity, state, teardown) are
    // guarded by the bucket's net_mutex unless a field says otherwise.
    DBC* pool_next;  // free list of the connection pool (guarded by: tcp_pool_spin)
    DBC* pool_prev;
    DBC* ring_next;  // link in one receiver ring; both null while in no ring
    DBC* ring_prev;
    const DBCOps* ops;          // the six I/O operations
    uint8_t result_as_char;     // RESULT = "CHAR": typed values are sent as text
    uint8_t return_schema;      // RETURN_SCHEMA login flag
    uint8_t return_rowid;       // RETURN_ROWID login flag
    uint8_t return_cursor_id;   // RETURN_CURSOR_ID; 1 when made
    uint8_t lob_ret;            // session parameter LOB_RET
    uint8_t empty_str_as_null;  // EMPTY_STR_AS_NULL login flag
    uint8_t logged_in;
    uint8_t logon_pending;      // the login's AFTER LOGON triggers run before its first request
    int compat_mode;          // 0 NONE, 1 ORACLE, 2 MYSQL, 3 POSTGRESQL
    CharSet* client_charset;  // client and database character sets
    CharSet* db_charset;
    int db_id;           // database id
    int login_user_id;   // the logged-in (session) user; login_user_name is its name
    int curr_user_id;    // current user
    int schema_id;       // current schema
    uint32_t row_count;  // rows affected by the last statement ('U' answer)
    int sess_type;       // DBCSessType: 1 client connection, 3 internal session
    int session_id;      // session id
    int64_t login_time;  // server-clock second of the login (or of the record's making)
    RelaxedCell<int64_t> last_time;  // server-clock second of the last activity (monitors read it unlocked)
    MemCtx* heap;        // the session's memory context
    int32_t quota[14];   // seven limits (-1 = none), then seven usage counters
    int bucket;          // index of its receiver's net_mutex
    int dbc_no;          // pool slot 1..N; survives reuse of the slot
    int language;        // LANGUAGE (always 0)
    int opti_mode;       // optimizer mode and level
    int opti_level;
    uint8_t trust;              // trust level of the login; 0 = not logged in
    // DBCState. The request's worker sets a busy session idle without the bucket's mutex
    // (net README "Session states"): that store releases the session to its receiver, and
    // a reader that acts on an idle session loads it with acquire order.
    std::atomic<uint8_t> state;
    RelaxedCell<uint8_t> net_fail;  // NET_FAILED after a network error, or marked to close once idle
    RelaxedCell<uint8_t> alive;     // cleared on a network error
    int version;                // protocol version of the login (100 when none)
    char* keyword_filter;       // KEYWORD_FILTER as "," + value + ",", or null (the lexer
                                // reads it; guarded by: the bucket's net_mutex for other threads)
    char login_user_name[129];  // logged-in user (UTF-8)
    char user_name[129];        // name of the current user (curr_user_id), UTF-8
    char app_name[128];         // APP_NAME (at most 127 bytes kept)
    char charset_name[32];      // client character-set name
    char timezone_name[32];     // session time zone
    uint64_t teardown_word;     // cleared when the record returns to the pool
    int encryptor_id;           // encryptor of the user
    int64_t policy;             // label-security label of the session user
    int filter_policy;          // FILTER_POLICY
    List* proc_cursors;         // open procedure cursors
    SessVar* vars;              // session variables (types/session_vars.h), newest first
    List* contexts;             // SessionContext entries (types/session_vars.h), in session memory
    SeqLastVal* seq_vals;       // the last NEXTVAL per sequence (CURRVAL; types/session_vars.h), in heap
    PackInst* pack_insts[32];   // package-instance chains, by package id mod 32
    TransCtl* trans;            // the session's transaction control block
    int iso_level;              // 0 read only .. 3 serializable; 1 when made
    int lock_timeout;           // LOCK_TIMEOUT
    uint8_t auto_commit;
    uint8_t strict_commit;
    uint8_t encrypted;       // 1 after the key exchange
    uint8_t disable_binlog;  // DISABLE_BINLOG
    int identity_mode;       // 0, 1 NULL_AS_AUTO_INCREMENT, 2 ZERO_AS_AUTO_INCREMENT
    uint8_t rsa_d[32];       // the connection's RSA key: private exponent and modulus,
    uint8_t rsa_n[32];       // eight 32-bit little-endian digits each
    void* rx_cipher;         // stream cipher states (login), freed at teardown
    void* tx_cipher;
    uint32_t client_ip;  // IPv4 address of a TCP client, network byte order

    // Not in the record's listed order:
    void* ring;        // the ring it is linked in (net's DbcRing), null when none
    uint8_t priority;  // 1..3 (2 when out of range)
    char time_zone[64];
    char time_format[32];  // TIME_FORMAT (at most 31 bytes)
    int64_t last_insert_id;
    List* prepares;  // prepared statements (stmt/cursor/prepared.h), in heap; changed under sess_op_mutex
    uint8_t rng_seeded;  // random-generator state
    uint64_t rng_state[2];
    List* temp_tables;  // the session's temporary tables (catalog Table*), in heap; its own threads only
    uint8_t found;      // the last statement delivered or changed a row (procedural code reads it)
    void* lob_issued;   // large-object locators sent to this client (types/lob), in heap; null none
    List* cursors;      // the session's server cursors (Cursor*, stmt/cursor/cursor.h), cells in heap
    uint8_t cursor_open;  // procedural code's state of its last cursor: 1 after an OPEN
    int quota_db;  // database whose session count of login_user_id this session holds; 0 none
    void* tracer;     // the procedure tracer this session owns (pl/vm/tracer.h; guarded by:
                      // trace_mutex)
    void* traced_by;  // the tracer this session is traced by (guarded by: trace_mutex; the
                      // interpreter tests it unlocked before every instruction)
    // Stopping a running request (guarded by: the bucket's net_mutex):
    Thd* run_thd;          // the thread running its request; null while none does
    uint8_t cancel_sent;   // its running request has been asked to stop
    uint8_t cancel_watch;  // 1: the running request reads no more input, so a '.' from the
                           // client is a cancel; 0: the request may still read (the receiver
                           // then watches only for the client going away)
};

// One package's variables in a session (chain pack_id mod 32 of DBC::pack_insts).
struct PackInst {
    PackInst* next;
    int32_t pack_id;
    int32_t n_vars;
    struct OMVar* vars;  // n_vars cells, in the session's heap
};

// Sends n bytes through the session's send operation.
inline int dbc_send(DBC* dbc, const void* bytes, int n) { return dbc->ops->send(dbc, bytes, n); }

// Sends v as four big-endian bytes, the wire's form of every length and count.
inline int dbc_send_u32be(DBC* dbc, uint32_t v) {
    uint8_t b[4];
    put_u32be(b, v);
    return dbc_send(dbc, b, 4);
}

// Sends a length-prefixed value: len as a big-endian u32, then the len bytes (nothing
// more when len is 0). Both parts are sent even when the first fails; the result is
// negative when either send failed.
inline int dbc_send_lv(DBC* dbc, const void* bytes, uint32_t len) {
    int head = dbc_send_u32be(dbc, len);
    int body = len ? dbc_send(dbc, bytes, static_cast<int>(len)) : 0;
    return head < 0 ? head : body;
}
