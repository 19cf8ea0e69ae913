// peer_link.cpp: the connection of a peer link: login (plain, or after the key exchange
// with the stream cipher afterwards), exact reads, the 2,048-byte send buffer, the request
// senders and the option changes. The session key comes from the operating system's
// random source; the login text is wiped once sent. Design: net/DESIGN-links.md ("Peer links").
#include "net/peer_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "crypto/turing.h"
#include "net/client.h"
#include "net/wire_format.h"
#include "types/charset.h"

static bool dl_reconnect(RDBC* r);
static int dl_read(RDBC* r, void* buf, int n);

namespace {

constexpr size_t LOGIN_MAX_BYTES = 1023;  // the peer reads a login in one read of this much

void link_broken() { om_raise2(ERR_LVL_ERROR, ERR_ABORT); }

int op_read(DBC* d, void* buf, int n) { return dl_read(rdbc_of(d), buf, n); }
int op_send(DBC* d, const void* bytes, int n) { return dl_send(rdbc_of(d), bytes, n); }
int op_flush(DBC* d) { return dl_flush(rdbc_of(d)); }
void op_close(DBC* d) { dl_close(rdbc_of(d)); }
const DBCOps rdbc_ops = {op_read, op_send, nullptr, nullptr, op_flush, op_close};

char* copy_text(const char* s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }

void free_text(char*& s, bool wipe = false) {
    if (!s) return;
    if (wipe) explicit_bzero(s, strlen(s));
    mc_free(s);
    s = nullptr;
}

void free_ciphers(RDBC* r) {
    for (TuringState** c : {&r->rx_cipher, &r->tx_cipher}) {
        if (!*c) continue;
        explicit_bzero(*c, sizeof(TuringState));
        mc_free(*c);
        *c = nullptr;
    }
}

void drop_socket(RDBC* r) {
    if (r->sock >= 0) ::close(r->sock);
    r->sock = -1;
    r->send_len = 0;
    free_ciphers(r);
}

// Writes all n bytes; the link is broken when a send fails.
void send_all(RDBC* r, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        if (r->sock < 0) link_broken();
        ssize_t w = ::send(r->sock, b, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) link_broken();
        b += w;
        n -= size_t(w);
    }
}

// The login exchange's own writes: false instead of raising, so a failed attempt is retried.
bool send_login(int sock, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t w = ::send(sock, b, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= size_t(w);
    }
    return true;
}

bool recv_login(int sock, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        ssize_t got = ::recv(sock, b, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        b += got;
        n -= size_t(got);
    }
    return true;
}

int open_socket() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    timeval tv{g_net_timeout > 0 ? g_net_timeout : 100, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return s;
}

// The peer's IPv4 address: a dotted text as it is, else the first address resolution gives.
bool resolve(const char* host, in_addr* out) {
    if (!host || !*host) return false;
    if (inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

std::string login_text(const RDBC* r) {
    std::string t = "login database = ";
    t += r->database ? r->database : "";
    t += " user='";
    t += r->user ? r->user : "";
    t += "' password='";
    t += r->password ? r->password : "";
    t += "'";
    if (r->charset) t += std::string(" char_set = '") + r->charset + "'";
    if (r->time_zone) t += std::string(" time_zone = '") + r->time_zone + "'";
    if (r->iso_level) t += std::string(" iso_level = '") + r->iso_level + "'";
    if (r->lock_timeout > 0) t += " lock_timeout = " + std::to_string(r->lock_timeout);
    t += r->auto_commit ? " auto_commit = 'on'" : " auto_commit = 'off'";
    t += " version = '201' return_schema = 'on'";
    return t;
}

void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(&s[0], s.size());
    s.clear();
}

// The key exchange and the enciphered login on a connected socket; true when the peer
// sent its public key and the login went out.
bool encrypted_login(RDBC* r, int sock, const std::string& text) {
    uint8_t pub[64];
    if (!send_login(sock, "~ssl~", 5) || !recv_login(sock, pub, sizeof pub)) return false;
    memcpy(r->rsa_e, pub, 32);
    memcpy(r->rsa_n, pub + 32, 32);
    // eight random words, the password's bytes laid over them cyclically, the top bit
    // cleared so that the key stays below every modulus of the exchange
    uint8_t key[32];
    if (getrandom(key, sizeof key, 0) != ssize_t(sizeof key)) return false;
    size_t pl = r->password ? strlen(r->password) : 0;
    for (size_t i = 0; pl && i < sizeof key; i++) key[i] ^= uint8_t(r->password[i % pl]);
    key[31] &= 0x7F;
    std::string msg = SvClient::encrypted_login(text, key, pub);
    if (msg.empty()) r->refused = 1;  // longer than the peer's one read of a login
    bool sent = !msg.empty() && send_login(sock, msg.data(), msg.size());
    wipe(msg);
    if (sent) {
        r->rx_cipher = static_cast<TuringState*>(mc_alloc0(curr_mem(), sizeof(TuringState)));
        r->tx_cipher = static_cast<TuringState*>(mc_alloc0(curr_mem(), sizeof(TuringState)));
        turing_stream_init(r->rx_cipher, key, 32);
        turing_stream_init(r->tx_cipher, key, 32);
    }
    explicit_bzero(key, sizeof key);
    return sent;
}

// Sends one option statement and drops its answer.
void send_option(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    dl_skip_answer(res);
    dl_free_result(res);
}

// A value sent between quotes (at login and in the SET statements) cannot hold one.
void check_quoted(const char* value) {
    if (value && strchr(value, '\'')) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
}

void set_text(char*& field, const char* value) {
    free_text(field);
    field = copy_text(value);
}

}  // namespace

size_t insert_c7(const uint8_t* text, size_t n, uint8_t* out) {
    size_t o = 0;
    for (size_t off = 0; off < n; off += 30) {
        size_t k = n - off < 30 ? n - off : 30;
        memcpy(out + o, text + off, k);
        o += k;
        if (k == 30) {
            out[o++] = 7;
            out[o++] = 7;
        }
    }
    return o;
}

RDBC* dl_login(const char* server, uint16_t port, const char* database, const char* user, const char* password,
               const char* charset, const char* time_zone, const char* iso_level, int lock_timeout, bool auto_commit,
               bool encrypt) {
    auto* r = static_cast<RDBC*>(mc_alloc0(curr_mem(), sizeof(RDBC)));
    r->sock = -1;
    r->server_addr = 0xFFFFFFFFu;
    r->server = copy_text(server);
    r->database = copy_text(database);
    r->user = copy_text(user);
    r->password = copy_text(password);
    r->charset = copy_text(charset);
    CharSet* cs = charset ? load_charset(charset) : nullptr;
    r->dbc.client_charset = cs ? cs : om_charset_utf8_general_ci;
    r->time_zone = copy_text(time_zone);
    r->iso_level = copy_text(iso_level);
    r->dbc.ops = &rdbc_ops;
    r->lock_timeout = lock_timeout;
    r->port = port;
    r->auto_commit = auto_commit ? 1 : 0;
    r->encrypted = encrypt ? 1 : 0;
    for (int attempt = 0; attempt < RDBC_LOGIN_ATTEMPTS && !r->refused; attempt++) {
        if (dl_reconnect(r)) return r;
        sleep_us(1000);
    }
    dl_close(r);
    return nullptr;
}

// (Re)connects and logs in, dropping the old socket and ciphers first. False when the
// peer cannot be reached, refuses the login or the login would not fit its one read.
static bool dl_reconnect(RDBC* r) {
    drop_socket(r);
    r->refused = 0;
    r->server_addr = 0xFFFFFFFFu;
    in_addr addr{};
    if (!resolve(r->server, &addr)) return false;
    r->server_addr = addr.s_addr;
    int s = open_socket();
    if (s < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(r->port);
    sa.sin_addr = addr;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return false;
    }
    std::string text = login_text(r);
    bool sent;
    if (r->encrypted) {
        sent = encrypted_login(r, s, text);
    } else {
        text += '\0';
        if (text.size() > LOGIN_MAX_BYTES) r->refused = 1;
        sent = !r->refused && send_login(s, text.data(), text.size());
    }
    wipe(text);
    uint8_t answer = 0;
    if (sent && recv_login(s, &answer, 1)) {
        if (r->rx_cipher) turing_stream_xor(r->rx_cipher, &answer, &answer, 1);
        if (answer == 'K') {
            r->sock = s;
            r->send_len = 0;
            return true;
        }
        r->refused = 1;
    }
    // a refusal's text ('F', length, text) is left unread with the socket
    ::close(s);
    free_ciphers(r);
    r->send_len = 0;
    return false;
}

void dl_close(RDBC* r) {
    if (!r) return;
    dl_clr_command(r);
    free_text(r->server);
    free_text(r->user);
    free_text(r->password, true);
    free_text(r->database);
    free_text(r->charset);
    free_text(r->time_zone);
    free_text(r->iso_level);
    drop_socket(r);
    mc_free(r);
}

// Exactly n bytes, deciphered; ERR_ABORT when the peer closes or a receive fails.
static int dl_read(RDBC* r, void* buf, int n) {
    auto* b = static_cast<uint8_t*>(buf);
    int got = 0;
    while (got < n) {
        if (r->sock < 0) link_broken();
        ssize_t k = ::recv(r->sock, b + got, size_t(n - got), 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) link_broken();
        got += int(k);
    }
    if (r->rx_cipher) turing_stream_xor(r->rx_cipher, b, b, size_t(n));
    return n;
}

int dl_send(RDBC* r, const void* bytes, int n) {
    if (n <= 0) return n;
    auto* b = static_cast<const uint8_t*>(bytes);
    if (n > RDBC_DIRECT_SEND_BYTES) {
        dl_flush(r);
        if (!r->tx_cipher) {
            send_all(r, b, size_t(n));
            return n;
        }
        auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(n)));
        turing_stream_xor(r->tx_cipher, b, copy, size_t(n));
        try {
            send_all(r, copy, size_t(n));
        } catch (const OMEx&) {
            mc_free(copy);
            throw;
        }
        mc_free(copy);
        return n;
    }
    if (r->send_len + n >= RDBC_SEND_BUF_BYTES) dl_flush(r);
    uint8_t* at = r->send_buf + r->send_len;
    if (r->tx_cipher) turing_stream_xor(r->tx_cipher, b, at, size_t(n));
    else memcpy(at, b, size_t(n));
    r->send_len += n;
    return n;
}

int dl_flush(RDBC* r) {
    int n = r->send_len;
    r->send_len = 0;
    if (n > 0) send_all(r, r->send_buf, size_t(n));
    return n;
}

namespace {

// One request in the server's framing (the one codec of the protocol), then its answer.
DBLkResult* send_request(RDBC* r, const char* sql, const std::vector<std::vector<WireParam>>& rows) {
    std::string out;
    wire_put_request(out, sql ? sql : "", rows, 201);
    dl_send(r, out.data(), int(out.size()));
    dl_flush(r);
    return recv_results(&r->dbc);
}

}  // namespace

DBLkResult* dl_direct_execute(RDBC* r, const char* sql) { return send_request(r, sql, {}); }

// The pending parameters go in the parameter block the server reads behind the request:
// one row of unnamed input values, each parameter's word as its TypeID.
DBLkResult* dl_execute(RDBC* r) {
    std::vector<std::vector<WireParam>> rows;
    if (r->param_count > 0) {
        rows.emplace_back();
        for (int i = 0; i < r->param_count; i++) {
            RdbcParam* p = r->params[i];
            WireParam w;
            w.type_id = p->word;
            w.value.is_null = p->length == 0;
            w.value.bytes.assign(reinterpret_cast<const char*>(p->bytes), p->length);
            rows[0].push_back(std::move(w));
        }
    }
    return send_request(r, r->command, rows);
}

void dl_clr_command(RDBC* r) {
    free_text(r->command);
    for (int i = 0; i < r->param_count; i++) {
        if (!r->params[i]) continue;
        if (r->params[i]->bytes) mc_free(r->params[i]->bytes);
        mc_free(r->params[i]);
    }
    if (r->params) mc_free(r->params);
    r->params = nullptr;
    r->param_count = 0;
}

void setConnect(RDBC* r, const char* name, const char* value) {
    if (!name) return;
    auto text_option = [&](char*& field, const char* sql_head) {
        check_quoted(value);
        set_text(field, value);
        if (value) send_option(r, std::string(sql_head) + value + "'");
    };
    if (strcasecmp(name, "CHAR_SET") == 0) text_option(r->charset, "SET CLIENT_ENCODING TO '");
    else if (strcasecmp(name, "ISO_LEVEL") == 0) text_option(r->iso_level, "SET TRANSACTION ISOLATION LEVEL '");
    else if (strcasecmp(name, "TIME_ZONE") == 0) text_option(r->time_zone, "SET TIME ZONE '");
    else if (strcasecmp(name, "LOCK_TIMEOUT") == 0) {
        if (!value) return;
        r->lock_timeout = int32_t(strtol(value, nullptr, 10));
        send_option(r, "SET LOCK_TIMEOUT TO " + std::to_string(r->lock_timeout));
    } else if (strcasecmp(name, "AUTO_COMMIT") == 0) {
        if (!value) return;
        bool on = strcasecmp(value, "ON") == 0;
        if (!on && strcasecmp(value, "OFF") != 0) return;
        r->auto_commit = on ? 1 : 0;
        send_option(r, std::string("SET AUTO COMMIT ") + (on ? "ON" : "OFF"));
    }
}
