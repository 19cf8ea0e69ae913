// peer_link.h: the client side of a link to another server of this system. RDBC is a
// session record whose I/O operations are the link's (buffered, enciphered after the key
// exchange); requests go out plain or with pending parameters, and their answers are read
// message by message (DBLkResult), rows one at a time, typed by the column descriptions.
// Also the reader of answers spooled to a file. One task owns a link; there is no lock.
// Design: net/DESIGN-links.md ("Peer links").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/session.h"

struct Record;
struct TuringState;

constexpr int RDBC_SEND_BUF_BYTES = 2048;
constexpr int RDBC_DIRECT_SEND_BYTES = 1024;  // longer pieces bypass the buffer
constexpr int RDBC_LOGIN_ATTEMPTS = 5;
constexpr int RDBC_INSERT_INFO_BYTES = 28;

// One pending parameter of dl_execute, in the link's memory context.
struct RdbcParam {
    uint16_t word;    // the parameter's flags word, sent as it is
    uint32_t length;  // bytes
    uint8_t* bytes;
};

// One peer link, zeroed in the current memory context at dl_login; its texts are copies
// in the same context, freed by dl_close.
struct RDBC {
    DBC dbc;         // session part: read/send/flush/close are the link's; client_charset
    char* server;    // host name or dotted IPv4 address
    char* database;  // database logged in to
    char* user;
    char* password;        // kept for reconnecting; wiped before it is freed
    char* charset;         // character-set name sent at login, or null
    char* time_zone;       // or null
    char* iso_level;       // or null
    int32_t lock_timeout;  // sent at login when above 0
    uint64_t server_addr;  // IPv4 address (network order in the low 32 bits); all ones unresolved
    uint16_t port;
    int32_t sock;            // connected socket; -1 when not connected
    uint8_t encrypted;       // 1: key exchange at login, every byte after it enciphered
    uint8_t auto_commit;     // sent at login
    uint8_t refused;         // the last login was refused (or could not be sent), not lost
    uint8_t rsa_e[32];       // the peer's public exponent, eight 32-bit little-endian digits
    uint8_t rsa_n[32];       // its modulus, the same form
    TuringState* rx_cipher;  // deciphers what is read; null when not encrypted
    TuringState* tx_cipher;  // enciphers what is sent; null when not encrypted
    char* command;           // pending command of dl_execute, or null
    int32_t param_count;     // pending parameters
    RdbcParam** params;
    uint8_t send_buf[RDBC_SEND_BUF_BYTES];
    int32_t send_len;  // bytes waiting in send_buf (already enciphered when encrypted)
};

// The link record of a session part made by dl_login.
inline RDBC* rdbc_of(DBC* d) { return reinterpret_cast<RDBC*>(d); }

// ---------------------------------------------------------------- connection

// Makes a link and logs in; null when that failed. A connection that cannot be made or
// breaks is tried again (five attempts 1 ms apart); a refused login is final, since
// repeating a wrong password would only run into the peer's failed-login limits. The
// record and its texts are in the current memory context; dl_close frees them.
RDBC* dl_login(const char* server, uint16_t port, const char* database, const char* user, const char* password,
               const char* charset, const char* time_zone, const char* iso_level, int lock_timeout, bool auto_commit,
               bool encrypt);
// Closes the socket and frees the record and all it owns. Null does nothing.
void dl_close(RDBC* r);
// Buffered send, enciphered when the link is; ERR_ABORT when the connection is broken.
int dl_send(RDBC* r, const void* bytes, int n);
// Sends what is buffered (ERR_ABORT as dl_send).
int dl_flush(RDBC* r);
// Spreads a login text over 32-byte blocks: two bytes of 7 after every complete group of
// 30 bytes. out holds n + 2 * (n / 30) bytes; returns that length.
size_t insert_c7(const uint8_t* text, size_t n, uint8_t* out);

// ---------------------------------------------------------------- requests

struct DBLkResult;
// Sends sql (no parameters) and reads its answer up to the rows or its end.
DBLkResult* dl_direct_execute(RDBC* r, const char* sql);
// Sends the pending command, then its parameters, and reads the answer.
DBLkResult* dl_execute(RDBC* r);
// Frees the pending command and parameters.
void dl_clr_command(RDBC* r);
// Changes one session option of the open link ("CHAR_SET", "ISO_LEVEL", "TIME_ZONE",
// "LOCK_TIMEOUT", "AUTO_COMMIT"; others do nothing), also kept for a reconnect. A value
// that cannot be sent inside quotes (it holds one) is refused with ERR_PARSE.
void setConnect(RDBC* r, const char* name, const char* value);

// ---------------------------------------------------------------- answers

// One column of an answer's header, in the current memory context.
struct DBLkColumn {
    char* name;  // with its terminating zero
    int32_t type_id;
    int32_t prec;  // precision word
    int32_t flags;
};
// The header: its count, then that many descriptions.
struct DBLkColTable {
    int32_t count;
    DBLkColumn* col[1];  // count entries
};

// The answer to one request, zeroed in the current memory context.
struct DBLkResult {
    DBC* link;      // the connection it is read from; null for a spooled answer
    uint8_t ok;     // 1 unless the peer sent an error ('E' or 'F')
    uint8_t ended;  // 1 once the end of the answer has been read
    int32_t col_count;
    DBLkColTable* columns;
    char* message;  // the last error text, or null
    int32_t kind;   // 1 insert information, 2 rows, 3 update count, 4 delete count; 0 none
    int32_t update_count;
    int32_t delete_count;
    uint8_t insert_info[RDBC_INSERT_INFO_BYTES];
    int64_t tail_first;  // the two positions of a snapshot answer's trailer
    int64_t tail_second;
    Record* row;  // the last row handed out, refilled by the next (it stays valid until then)
};

// Reads one answer up to its column header ('A', rows left on the link) or its end ('K').
DBLkResult* recv_results(DBC* link);
// The next row (valid until the next call), or null at the end or after a peer error.
Record* dl_next_record(DBLkResult* res);
// Reads what is left of an answer (rows included), so that the link can take the next request.
void dl_skip_answer(DBLkResult* res);
// Frees the result, its header and its last row.
void dl_free_result(DBLkResult* res);

int32_t dl_get_col_num(DBLkResult* res);
const char* dl_get_col_name(DBLkResult* res, int i);  // null out of range
int32_t dl_get_col_typeid(DBLkResult* res, int i);
// A built-in type's name, a user-defined type's, else "UNKNOW".
const char* dl_get_col_type_name(DBLkResult* res, int i);

// A spooled answer (host-order integers) read up to its header, an error or its end.
DBLkResult* om_result_from_file(int fd);
// The next spooled row (values as stored, not decoded), or null.
Record* file_next_record(int fd, DBLkResult* res);
