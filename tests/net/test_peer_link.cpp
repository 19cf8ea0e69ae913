// test_peer_link.cpp: the peer-link client against an in-process peer on the loop-back
// (a thread that reads what the link sends and answers from a script): the login text and
// its retries, the send buffer, requests with and without parameters, rows handed on one
// at a time while the answer is still arriving, the option changes, the block spreading
// of the encrypted login, and the reader of spooled answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "net/peer_link.h"
#include "types/composite/composite.h"
#include "types/value.h"
#include "net/error_of.h"

namespace {

// Drives the link client through its own calls while a scripted thread plays the server, then
// checks the exact bytes sent and the fields left in the link and the result. A test starts a
// Peer, logs in, runs requests and closes the link before the Peer goes out of scope, because the
// Peer's destructor waits for a script that may still be blocked reading. Scripts write captured
// variables on the peer thread, so a test looks at them only after an answer or a flag shows they
// are filled. Numbers on the wire are big-endian, so be(5, 4) gives the bytes 0, 0, 0, 5, while
// the spool tests use the host's byte order.
std::string be(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
    return s;
}

// The peer's side of one connection.
struct PeerConn {
    int fd;
    // Loops because one recv may return only part of what was sent. On a close or an error it
    // returns the bytes so far, so a string shorter than n is the sign of a broken connection.
    std::string read_n(size_t n) {
        std::string s(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t k = ::recv(fd, &s[got], n - got, 0);
            if (k <= 0) return s.substr(0, got);
            got += size_t(k);
        }
        return s;
    }
    // Reads byte by byte so that nothing after the zero is taken from the socket; a request that
    // follows the login stays there for read_request. The zero itself is not returned.
    std::string read_to_zero() {
        std::string s;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != 0) s += c;
        return s;
    }
    // A short read also gives 0, so callers cannot tell it from a real zero. Each byte passes
    // through uint8_t because a plain char of 0x80 or more could sign-extend and spoil the higher
    // bytes; 0, 0, 1, 2 gives 258.
    uint32_t read_u32() {
        std::string b = read_n(4);
        if (b.size() < 4) return 0;
        return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 |
               uint8_t(b[3]);
    }
    // A request without parameters: its text.
    std::string read_request() {
        // The frame is '?', a four-byte text length, the text, a zero byte outside that length,
        // and a four-byte parameter count. A closed link yields an empty read here, and the
        // returned marker is how a looping script knows to stop.
        if (read_n(1) != "?") return "<no request>";
        uint32_t n = read_u32();
        std::string sql = read_n(n);
        read_n(1);  // the zero byte
        EXPECT_EQ(read_u32(), 0u) << "no parameter block";
        return sql;
    }
    // Without MSG_NOSIGNAL a write to a link the client has already closed would raise SIGPIPE and
    // end the whole test program.
    void send(const std::string& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
};

// A listener on 127.0.0.1 whose connections run the script in turn on a thread.
class Peer {
public:
    explicit Peer(std::function<void(PeerConn&, int)> script) : script_(std::move(script)) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(lfd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        // The bind left the port at 0, so the kernel picked a free one; this reads it back.
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns.
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        ::listen(lfd_, 8);
        th_ = std::thread([this] {
            for (int i = 0;; i++) {
                int fd = ::accept(lfd_, nullptr, nullptr);
                if (fd < 0) return;
                // Counted before the script runs, so a client that has had its answer finds its
                // own connection in the count. Connections are served one after another: the next
                // accept waits until this script has returned.
                accepted++;
                PeerConn c{fd};
                script_(c, i);
                ::close(fd);
            }
        });
    }
    // The shutdown makes a blocked accept return an error, which ends the thread's loop; a close
    // alone need not wake it. The join then waits for a script still running, so the test must
    // already have closed its link.
    ~Peer() {
        ::shutdown(lfd_, SHUT_RDWR);
        ::close(lfd_);
        th_.join();
    }
    uint16_t port = 0;
    std::atomic<int> accepted{0};

private:
    int lfd_;
    std::function<void(PeerConn&, int)> script_;
    std::thread th_;
};

// The database, user and password are fixed because the expected login texts spell them out. Null
// or 0 leaves an option unset.
RDBC* login_plain(uint16_t port, const char* charset = nullptr, const char* tz = nullptr, const char* iso = nullptr,
                  int lock_timeout = 0, bool auto_commit = false) {
    return dl_login("127.0.0.1", port, "DB1", "U1", "pw", charset, tz, iso, lock_timeout, auto_commit, false);
}

// An unset option drops its whole clause from the text, while auto_commit, version and
// return_schema appear in both cases.
TEST(PeerLinkLogin, TextCarriesTheSetOptionsOnly) {
    const struct {
        const char* charset;
        const char* tz;
        const char* iso;
        int lock_timeout;
        bool auto_commit;
        std::string text;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0, false,
         "login database = DB1 user='U1' password='pw' auto_commit = 'off' version = '201' return_schema = 'on'"},
        {"gbk", "+08:00", "READ COMMITTED", 30, true,
         "login database = DB1 user='U1' password='pw' char_set = 'gbk' time_zone = '+08:00' iso_level = 'READ "
         "COMMITTED' lock_timeout = 30 auto_commit = 'on' version = '201' return_schema = 'on'"},
    };
    for (const auto& c : cases) {
        std::string seen;
        Peer peer([&](PeerConn& p, int) {
            // Filled before the "K" goes out, so the text is complete once the login has returned.
            seen = p.read_to_zero();
            p.send("K");
            p.read_n(1);  // until the link closes
        });
        RDBC* r = login_plain(peer.port, c.charset, c.tz, c.iso, c.lock_timeout, c.auto_commit);
        ASSERT_NE(r, nullptr);
        EXPECT_GE(r->sock, 0);
        EXPECT_EQ(r->server_addr, uint64_t(htonl(INADDR_LOOPBACK)));
        EXPECT_NE(r->dbc.client_charset, nullptr);
        dl_close(r);
        EXPECT_EQ(seen, c.text);
    }
}

TEST(PeerLinkLogin, RefusalsAndUnreachablePeersGiveNoLink) {
    {
        // a refusal is not read further, and final: a wrong password is not repeated
        Peer peer([](PeerConn& p, int) {
            p.read_to_zero();
            p.send("F" + be(5, 4) + "nope!");
        });
        EXPECT_EQ(login_plain(peer.port), nullptr);
        EXPECT_EQ(peer.accepted.load(), 1);
    }
    {
        // a peer that closes without answering is tried five times; one that answers
        // the third attempt logs the link in
        Peer peer([](PeerConn& p, int) { p.read_to_zero(); });
        EXPECT_EQ(login_plain(peer.port), nullptr);
        EXPECT_EQ(peer.accepted.load(), RDBC_LOGIN_ATTEMPTS);
        Peer late([](PeerConn& p, int i) {
            p.read_to_zero();
            // Connections count from 0, so 0 and 1 are closed unanswered and number 2, the third,
            // gets the "K".
            if (i < 2) return;
            p.send("K");
            p.read_n(1);
        });
        RDBC* r = login_plain(late.port);
        EXPECT_NE(r, nullptr);
        dl_close(r);
        EXPECT_EQ(late.accepted.load(), 3);
    }
    // Names under .invalid are reserved and never resolve, so this fails at the name lookup.
    EXPECT_EQ(dl_login("no-such-host.invalid", 1, "DB", "U", "pw", nullptr, nullptr, nullptr, 0, false, false),
              nullptr);
    // a login that would not fit the peer's one read is never sent
    std::string long_pw(1100, 'p');
    // This script would accept the login, so a null link can only come from the client's own
    // refusal to send 1,100 characters of password.
    Peer peer([](PeerConn& p, int) {
        p.read_to_zero();
        p.send("K");
    });
    EXPECT_EQ(dl_login("127.0.0.1", peer.port, "DB", "U", long_pw.c_str(), nullptr, nullptr, nullptr, 0, false, false),
              nullptr);
    for (int i = 0; i < 2000 && peer.accepted.load() == 0; i++) usleep(1000);  // the peer's accept may lag
    EXPECT_EQ(peer.accepted.load(), 1);
}

// The send buffer: pieces up to 1,024 bytes wait; a longer one first flushes what waits
// and then goes out whole; a piece that would fill the buffer flushes it first.
TEST(PeerLinkSend, BufferedUntilFlushOrALongPiece) {
    std::string got;
    std::atomic<bool> done{false};
    Peer peer([&](PeerConn& p, int) {
        p.read_to_zero();
        p.send("K");
        // The total is what the test sends: 1,024 of a, 1,025 of b, 1,000 of c, then 100 more of c
        // and 1,000 of d, which make up the last 1,100.
        got = p.read_n(1024 + 1025 + 1000 + 1100);
        done = true;
        p.read_n(1);
    });
    RDBC* r = login_plain(peer.port);
    ASSERT_NE(r, nullptr);
    std::string a(1024, 'a'), b(1025, 'b'), c(1000, 'c'), d(1100, 'd');
    dl_send(r, a.data(), int(a.size()));
    EXPECT_EQ(r->send_len, 1024) << "a 1,024-byte piece is buffered";
    dl_send(r, b.data(), int(b.size()));
    EXPECT_EQ(r->send_len, 0) << "a 1,025-byte piece goes out after the buffer";
    dl_send(r, c.data(), int(c.size()));
    dl_send(r, c.data(), 100);
    // The 1,024 limit applies to a single piece, not to what has gathered: 1,000 and 100 wait
    // together as 1,100.
    EXPECT_EQ(r->send_len, 1100);
    dl_send(r, d.data(), 1000);  // 1,100 + 1,000 passes the buffer: it goes first
    EXPECT_EQ(r->send_len, 1000);
    dl_flush(r);
    EXPECT_EQ(r->send_len, 0);
    dl_close(r);
    while (!done) usleep(1000);
    // The comparison also proves the order: flushing the waiting bytes before a long piece keeps a
    // ahead of b.
    EXPECT_EQ(got, a + b + c + c.substr(0, 100) + d.substr(0, 1000));
}

// The rows of an answer are handed on as they arrive: the first row is read while the
// peer still holds back the rest.
TEST(PeerLinkAnswer, RowsAreReadOneAtATime) {
    // Holds the second row back until the test has read the first. A client that waited for the
    // whole answer would leave both sides waiting, so such a fault shows as a hang, not as a
    // failed check.
    std::atomic<bool> first_seen{false};
    std::string sql;
    Peer peer([&](PeerConn& p, int) {
        p.read_to_zero();
        p.send("K");
        sql = p.read_request();
        // The header gives the column count 2, then for each column its name length, name, type
        // number and two more words: "ID" has type 5 and "NAME" type 30.
        std::string head = "A" + be(2, 4) + be(2, 4) + "ID" + be(5, 4) + be(0, 4) + be(0, 4) + be(4, 4) + "NAME" +
                           be(30, 4) + be(0, 4) + be(0, 4);
        p.send(head + "R" + be(4, 4) + be(1, 4) + be(3, 4) + "one");
        while (!first_seen) usleep(1000);
        // Each value follows its length, and here the length 0 makes the second column NULL. In a
        // spooled answer the same length means an empty value.
        p.send("R" + be(4, 4) + be(2, 4) + be(0, 4) + "K");
        // the next request: an update count
        EXPECT_EQ(p.read_request(), "update t set a = 1");
        p.send("U" + be(3, 4) + "K");
        p.read_n(1);
    });
    RDBC* r = login_plain(peer.port);
    ASSERT_NE(r, nullptr);
    DBLkResult* res = dl_direct_execute(r, "select id, name from t");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->kind, 2);
    EXPECT_EQ(res->ended, 0);
    ASSERT_EQ(dl_get_col_num(res), 2);
    EXPECT_STREQ(dl_get_col_name(res, 1), "NAME");
    EXPECT_EQ(dl_get_col_typeid(res, 0), 5);
    EXPECT_NE(dl_get_col_type_name(res, 1), nullptr);
    // Columns are numbered from 0, so 2 is just past the end and gives null.
    EXPECT_EQ(dl_get_col_name(res, 2), nullptr);
    Record* row = dl_next_record(res);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cols[0].val.i4, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&row->cols[1])), var_len(&row->cols[1])), "one");
    first_seen = true;
    row = dl_next_record(res);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cols[0].val.i4, 2);
    EXPECT_TRUE(var_is_null(&row->cols[1]));
    // Reading past the last row consumes the closing "K", and only then are ended and ok set.
    EXPECT_EQ(dl_next_record(res), nullptr);
    EXPECT_EQ(res->ended, 1);
    EXPECT_EQ(res->ok, 1);
    dl_free_result(res);
    EXPECT_EQ(sql, "select id, name from t");

    // The first answer was read to its "K", so the link can carry another request. An update has
    // no rows to fetch, so its result is already ended when the call returns.
    res = dl_direct_execute(r, "update t set a = 1");
    EXPECT_EQ(res->kind, 3);
    EXPECT_EQ(res->update_count, 3);
    EXPECT_EQ(res->ended, 1);
    EXPECT_EQ(dl_next_record(res), nullptr);
    dl_free_result(res);
    dl_close(r);
}

TEST(PeerLinkAnswer, PeerErrorsAndABrokenLink) {
    Peer peer([&](PeerConn& p, int) {
        p.read_to_zero();
        p.send("K");
        p.read_request();
        // The explicit 12 keeps the trailing zero in the string: 11 visible characters and the
        // zero, matching the length sent before them.
        p.send("E" + be(12, 4) + std::string("[E191] gone\0", 12) + "K");
        p.read_request();
        // closes in the middle of the answer
        p.send("A" + be(1, 4));
    });
    RDBC* r = login_plain(peer.port);
    ASSERT_NE(r, nullptr);
    DBLkResult* res = dl_direct_execute(r, "select * from gone");
    // An error reported by the peer comes back as a result with ok 0, and the link stays usable;
    // the broken link below is raised as an error instead.
    EXPECT_EQ(res->ok, 0);
    EXPECT_EQ(res->ended, 1);
    EXPECT_EQ(res->message, nullptr) << "the end of the answer clears the text";
    dl_free_result(res);
    EXPECT_EQ(error_of([&] { dl_direct_execute(r, "select 1"); }), ERR_ABORT);
    dl_close(r);
}

TEST(PeerLinkRequest, PendingCommandGoesWithItsParameters) {
    std::string seen;
    Peer peer([&](PeerConn& p, int) {
        p.read_to_zero();
        p.send("K");
        // The frame is 43 bytes: 19 for '?', the length, the 9-character text, its zero and the
        // count; 20 for two parameters of three two-byte words and a four-byte length; and 4 for
        // the values "abc" and "x".
        seen = p.read_n(1 + 4 + 9 + 1 + 4 + 2 * (2 + 2 + 2 + 4) + 3 + 1);
        p.send("U" + be(1, 4) + "K");
        p.read_n(1);
    });
    RDBC* r = login_plain(peer.port);
    ASSERT_NE(r, nullptr);
    r->command = mc_strdup(curr_mem(), "call p(?)");
    r->param_count = 2;
    r->params = static_cast<RdbcParam**>(mc_alloc0(curr_mem(), sizeof(RdbcParam*) * 2));
    const char* values[] = {"abc", "x"};
    for (int i = 0; i < 2; i++) {
        auto* prm = static_cast<RdbcParam*>(mc_alloc0(curr_mem(), sizeof(RdbcParam)));
        prm->word = 30;
        // The length leaves out the zero byte that the copied string carries, and it goes into the
        // frame as is: 3 and 1.
        prm->length = uint32_t(strlen(values[i]));
        prm->bytes = reinterpret_cast<uint8_t*>(mc_strdup(curr_mem(), values[i]));
        r->params[i] = prm;
    }
    DBLkResult* res = dl_execute(r);
    EXPECT_EQ(res->kind, 3);
    dl_free_result(res);
    dl_clr_command(r);
    EXPECT_EQ(r->command, nullptr);
    EXPECT_EQ(r->param_count, 0);
    EXPECT_EQ(r->params, nullptr);
    dl_close(r);
    // the request frame, then the server's parameter block: one row of two unnamed
    // parameters (flags 1, the parameter's TypeID word, the value)
    std::string param = be(0, 2) + be(1, 2) + be(30, 2);
    EXPECT_EQ(seen, "?" + be(9, 4) + std::string("call p(?)\0", 10) + be(2, 4) + param + be(3, 4) + "abc" + param +
                        be(1, 4) + "x");
}

TEST(PeerLinkOptions, ChangesAreSentAndKept) {
    std::vector<std::string> sent;
    Peer peer([&](PeerConn& p, int) {
        p.read_to_zero();
        p.send("K");
        for (;;) {
            std::string sql = p.read_request();
            if (sql == "<no request>") return;
            sent.push_back(sql);
            p.send("K");
        }
    });
    RDBC* r = login_plain(peer.port);
    ASSERT_NE(r, nullptr);
    setConnect(r, "auto_commit", "yes");  // neither ON nor OFF: nothing changes
    setConnect(r, "AUTO_COMMIT", "on");
    setConnect(r, "LOCK_TIMEOUT", "-5");
    setConnect(r, "TIME_ZONE", "+08:00");
    setConnect(r, "ISO_LEVEL", nullptr);  // unset, nothing sent
    setConnect(r, "CHAR_SET", "gbk");
    setConnect(r, "NO_SUCH", "1");
    // The value is sent between quotes, so one holding a quote is refused before anything is sent,
    // and the earlier time zone stays in place.
    EXPECT_EQ(error_of([&] { setConnect(r, "TIME_ZONE", "x' or '1"); }), ERR_PARSE);
    EXPECT_EQ(r->auto_commit, 1);
    EXPECT_EQ(r->lock_timeout, -5);
    EXPECT_STREQ(r->time_zone, "+08:00");
    EXPECT_EQ(r->iso_level, nullptr);
    EXPECT_STREQ(r->charset, "gbk");
    dl_close(r);
    usleep(20000);
    // Eight calls leave four texts: "yes", the null level, the unknown name and the refused time
    // zone send nothing.
    const std::vector<std::string> want = {"SET AUTO COMMIT ON", "SET LOCK_TIMEOUT TO -5", "SET TIME ZONE '+08:00'",
                                           "SET CLIENT_ENCODING TO 'gbk'"};
    EXPECT_EQ(sent, want);
}

TEST(PeerLinkLogin, BlockSpreading) {
    const struct {
        size_t n;
        size_t out;
        int pairs;
    } cases[] = {{29, 29, 0}, {30, 32, 1}, {31, 33, 1}, {60, 64, 2}, {61, 65, 2}};
    // Two bytes of 7 follow each full 30 input bytes: 29 stays 29, 30 becomes 32 and 61 becomes
    // 65. The input is all 'x', so every 7 counted was inserted.
    for (const auto& c : cases) {
        std::string in(c.n, 'x');
        uint8_t out[128];
        ASSERT_EQ(insert_c7(reinterpret_cast<const uint8_t*>(in.data()), c.n, out), c.out) << c.n;
        int sevens = 0;
        for (size_t i = 0; i < c.out; i++) sevens += out[i] == 7;
        EXPECT_EQ(sevens, 2 * c.pairs) << c.n;
        if (c.pairs) {
            EXPECT_EQ(out[30], 7);
            EXPECT_EQ(out[31], 7);
        }
    }
}

// ---------------------------------------------------------------- spooled answers

std::string host_i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(PeerLinkSpool, RowsAndCountsReadBack) {
    char path[] = "/tmp/sv-spool-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive without a name, so nothing is left in /tmp even if
    // an assertion ends the test early.
    unlink(path);
    std::string long_text(12, 'L');
    std::string f = std::string("xy") + "R" + "??" + host_i32(2) + host_i32(2) + "ID" + host_i32(5) + host_i32(0) +
                    host_i32(0) + host_i32(1) + "S" + host_i32(30) + host_i32(0) + host_i32(0);
    f += "+" + host_i32(4) + host_i32(7) + host_i32(0);        // an empty value is not NULL
    f += "+" + host_i32(12) + long_text + host_i32(2) + "ab";  // a long value gains a zero byte
    int64_t tail = 99;
    f += "}T" + std::string(reinterpret_cast<const char*>(&tail), 8) + "K";
    ASSERT_EQ(write(fd, f.data(), f.size()), ssize_t(f.size()));
    // Writing and reading share one file offset, so it must go back to the start before the reader
    // begins.
    lseek(fd, 0, SEEK_SET);
    DBLkResult* res = om_result_from_file(fd);
    EXPECT_EQ(res->link, nullptr);
    EXPECT_EQ(res->kind, 2);
    ASSERT_EQ(res->col_count, 2);
    EXPECT_STREQ(dl_get_col_name(res, 1), "S");
    Record* row = file_next_record(fd, res);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cols[0].val.i4, 7);
    EXPECT_FALSE(var_is_null(&row->cols[1]));
    EXPECT_EQ(var_len(&row->cols[1]), 0u);
    row = file_next_record(fd, res);
    ASSERT_NE(row, nullptr);
    // The 12 letters plus the added zero byte make 13; that zero is what lets the next check build
    // a string from the pointer alone.
    EXPECT_EQ(var_len(&row->cols[0]), 13u);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&row->cols[0]))), long_text);
    EXPECT_EQ(file_next_record(fd, res), nullptr);
    EXPECT_EQ(res->ended, 1);
    // After the '}' that ends the rows, the reader takes the eight bytes behind 'T' into this
    // field.
    EXPECT_EQ(res->tail_first, 99);
    dl_free_result(res);

    // counts, an error, and a spool cut short
    const struct {
        std::string bytes;
        int kind, count, ok, error;
    } cases[] = {{"U" + host_i32(4) + "K", 3, 4, 1, 0},
                 {"D" + host_i32(2) + "K", 4, 2, 1, 0},
                 {"E" + host_i32(4) + "oops", 0, 0, 0, 0},
                 {"U" + host_i32(4), 3, 4, 1, ERR_ABORT}};
    // A spooled error yields a result with ok 0 and its text, with no "K" needed, while a count
    // without its "K" is raised as ERR_ABORT.
    for (const auto& c : cases) {
        ASSERT_EQ(ftruncate(fd, 0), 0);
        // Truncating does not move the offset; without this the new bytes would land after a gap
        // of zeros.
        lseek(fd, 0, SEEK_SET);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        lseek(fd, 0, SEEK_SET);
        DBLkResult* r = nullptr;
        EXPECT_EQ(error_of([&] { r = om_result_from_file(fd); }), c.error);
        // A raised error leaves r null, so the checks below must be skipped.
        if (c.error) continue;
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(c.kind == 4 ? r->delete_count : r->update_count, c.count);
        EXPECT_EQ(r->ok, c.ok);
        // EXPECT_STREQ takes two null pointers as equal, so a successful answer must carry no
        // message at all.
        EXPECT_STREQ(r->message, c.ok ? nullptr : "oops");
        dl_free_result(r);
    }
    close(fd);
}

}  // namespace
