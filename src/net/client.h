// client.h: the project's client of the wire protocol: connect, log in (plainly or after
// the "~ssl~" key exchange), send requests with parameters and read whole answers.
// One request at a time; not thread-safe. Used by the shell, the SQL harness and tests.
#pragma once
#include <signal.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "net/wire_format.h"

struct TuringState;

struct ClientLogin {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string database;  // empty: SYSTEM
    std::string user;
    std::string password;
    bool ssl = false;        // key exchange and stream cipher
    int version = 301;       // protocol version of the login
    std::string extra;       // more "NAME=value" words for the login text
    int timeout_ms = 30000;  // receive time-out; negative: none
};

// The answer to a login or a request: every message up to and including 'K'.
struct ClientAnswer {
    std::vector<WireMsg> msgs;
    bool closed = false;  // the server closed the connection before 'K'
    // the session was logged in with RESULT=CHAR: typed values arrive as text
    bool values_as_text = false;
    // The first 'E' message, or null.
    const WireMsg* error() const;
};

class SvClient {
public:
    SvClient() = default;
    ~SvClient();
    SvClient(const SvClient&) = delete;
    SvClient& operator=(const SvClient&) = delete;

    // Connects and logs in. True when the server answered 'K'; otherwise *answer holds
    // what it said ('F' and its text) and the connection is closed.
    bool login(const ClientLogin& how, ClientAnswer* answer);
    // Sends one request and reads its answer (ends at 'K' or when the server closes).
    bool request(const std::string& sql, ClientAnswer* answer, const std::vector<std::vector<WireParam>>& rows = {});
    // Sends raw bytes (encrypted when the session is); false when the write fails.
    bool send_raw(const std::string& bytes);
    // Reads messages until 'K' or the connection closes.
    bool read_answer(ClientAnswer* answer);
    // IMPORT or LOAD ... FROM STREAM: sends the request; when the server asks for the
    // import number ('<') sends number, reads the stored position into *pos, skips that
    // many lines and sends the others (piece_lines 0: each line framed by its u32
    // length, then u32 0; above 0: LOAD pieces of up to that many lines, then u32 0),
    // then reads the answer (rejected lines arrive as 'W'). *pos is -1 when the server
    // answered at once (an error before the stream).
    bool import_stream(const std::string& sql, int64_t number, const std::vector<std::string>& lines,
                       int piece_lines, int64_t* pos, ClientAnswer* answer);
    // Sends one request without reading its answer (read it with read_answer).
    bool send_request(const std::string& sql);
    // Asks the server to stop the running request: a statement still working ends with
    // the cancel error (ERR_ABORT at level 4, its transaction rolled back); a result already streaming
    // ends early.
    bool cancel();
    void close();
    bool is_open() const { return sock_ >= 0; }
    int socket() const { return sock_; }

    // When set, a non-zero value seen while an answer is awaited (a signal handler sets it)
    // is cleared and the cancel sent; the answer is then read on.
    volatile sig_atomic_t* interrupt = nullptr;
    // Called for each 'M' message as it arrives (procedure output, progress), if set.
    std::function<void(const WireMsg&)> on_message;

    // Builds the encrypted login message: the 32-byte key, then the text (with its zero
    // byte) in blocks of 30 bytes and two filler bytes, zero-padded to whole blocks, each
    // block raised to e mod n. Empty when it would pass 1,023 bytes.
    static std::string encrypted_login(const std::string& text, const uint8_t key[32], const uint8_t pub[64]);

private:
    bool connect_to(const ClientLogin& how);
    bool send_all(const void* p, size_t n);
    int recv_some(uint8_t* p, size_t n);  // bytes read, 0 when closed or timed out
    bool fill_inbuf(size_t n);            // at least n undecoded bytes at hand

    int sock_ = -1;
    int version_ = 301;
    bool result_as_char_ = false;  // RESULT=CHAR among the login words
    int timeout_ms_ = 30000;
    TuringState* rx_ = nullptr;
    TuringState* tx_ = nullptr;
    std::string inbuf_;  // received, deciphered bytes not yet decoded
    size_t ncols_ = 0;   // columns of the last 'A'
};
