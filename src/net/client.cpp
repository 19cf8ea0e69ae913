// client.cpp: the client of the wire protocol over a blocking TCP socket. The session key
// of an encrypted login comes from the operating system's random source; the login text
// (with the password) is wiped from memory once sent.
#include "net/client.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "crypto/mp_arith.h"
#include "crypto/turing.h"
#include "net/peer_link.h"

namespace {
// Both login forms keep to this limit. An encrypted login comes in blocks of 32 bytes, so it can
// reach 31 blocks or 992 bytes.
constexpr size_t LOGIN_MAX_BYTES = 1023;

void wipe(std::string& s) {
    // explicit_bzero is used because the compiler may drop a plain memset on memory that is not
    // read again.
    if (!s.empty()) explicit_bzero(&s[0], s.size());
    s.clear();
}

// 256-bit little-endian block to the power e mod n, in place.
void rsa_block(uint8_t* blk, const uint8_t* pub) {
    // pub holds e in its first 32 bytes and n in the last 32, each as eight little-endian words. x
    // is cleared at the end because it still holds the clear block.
    mp_digit x[8], e[8], n[8], y[8];
    for (int i = 0; i < 8; i++) {
        x[i] = get_u32le(blk + 4 * i);
        e[i] = get_u32le(pub + 4 * i);
        n[i] = get_u32le(pub + 32 + 4 * i);
    }
    mpModExp(y, x, e, n, 8);
    for (int i = 0; i < 8; i++) put_u32le(blk + 4 * i, y[i]);
    explicit_bzero(x, sizeof x);
}
}  // namespace

const WireMsg* ClientAnswer::error() const {
    for (const WireMsg& m : msgs)
        if (m.code == 'E') return &m;
    return nullptr;
}

SvClient::~SvClient() { close(); }

// May be called repeatedly. The ciphers and undecoded bytes go with the socket, so the next
// connection starts unencrypted and at a message boundary.
void SvClient::close() {
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
    delete rx_;
    delete tx_;
    rx_ = tx_ = nullptr;
    inbuf_.clear();
    ncols_ = 0;
}

bool SvClient::connect_to(const ClientLogin& how) {
    close();
    timeout_ms_ = how.timeout_ms;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string port = std::to_string(how.port);
    if (getaddrinfo(how.host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, res->ai_addr, res->ai_addrlen) != 0) {
        if (s >= 0) ::close(s);
        freeaddrinfo(res);
        return false;
    }
    freeaddrinfo(res);
    int one = 1;
    // Keeps small writes, such as the one-byte cancel, from being held back to fill a packet.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sock_ = s;
    return true;
}

bool SvClient::send_all(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
        // default ends the process. After a short write the loop sends the rest.
        ssize_t w = ::send(sock_, b, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= size_t(w);
    }
    return true;
}

int SvClient::recv_some(uint8_t* p, size_t n) {
    // Waits in short slices so that an interrupt (the shell's Ctrl-C) is turned into the
    // server's cancel while the answer is awaited; a negative time-out waits without end.
    constexpr int SLICE_MS = 50;
    int waited = 0;
    for (;;) {
        if (interrupt && *interrupt) {
            *interrupt = 0;
            if (!cancel()) return 0;
        }
        // A time-out of 120 ms gives slices of 50, 50 and 20. A signal that breaks the poll adds
        // nothing to waited but brings the interrupt check forward.
        int slice = timeout_ms_ < 0 || timeout_ms_ - waited > SLICE_MS ? SLICE_MS : timeout_ms_ - waited;
        pollfd pf{sock_, POLLIN, 0};
        int r = poll(&pf, 1, slice);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) return 0;
        if (r == 0) waited += slice;
        if (timeout_ms_ >= 0 && waited >= timeout_ms_) return 0;
    }
    ssize_t got;
    do got = ::recv(sock_, p, n, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    // The cipher moves on with each byte, so received bytes must pass through it once and in
    // order.
    if (rx_) turing_stream_xor(rx_, p, p, size_t(got));
    return int(got);
}

bool SvClient::send_raw(const std::string& bytes) {
    if (sock_ < 0) return false;
    if (!tx_) return send_all(bytes.data(), bytes.size());
    // The caller's bytes are const, so the cipher works on a copy. It advances even if the send
    // fails, after which the two ends no longer match.
    std::string copy = bytes;
    turing_stream_xor(tx_, reinterpret_cast<uint8_t*>(&copy[0]), reinterpret_cast<uint8_t*>(&copy[0]), copy.size());
    return send_all(copy.data(), copy.size());
}

std::string SvClient::encrypted_login(const std::string& text, const uint8_t key[32], const uint8_t pub[64]) {
    std::string body(reinterpret_cast<const char*>(key), 32);
    const size_t n = text.size() + 1;  // with its zero byte
    // Each full 30 bytes of text gain two. A text of 60 bytes with its zero takes 64, or 96 with
    // the key block, and needs no padding; 61 bytes give 97, padded to 128.
    body.resize(32 + n + 2 * (n / 30));
    insert_c7(reinterpret_cast<const uint8_t*>(text.c_str()), n, reinterpret_cast<uint8_t*>(&body[32]));
    while (body.size() % 32) body += '\0';
    if (body.size() > LOGIN_MAX_BYTES) {
        wipe(body);
        return {};
    }
    for (size_t off = 0; off < body.size(); off += 32) rsa_block(reinterpret_cast<uint8_t*>(&body[off]), pub);
    return body;
}

bool SvClient::login(const ClientLogin& how, ClientAnswer* answer) {
    *answer = ClientAnswer{};
    if (!connect_to(how)) {
        answer->closed = true;
        return false;
    }
    version_ = how.version;
    std::string words;
    // Blanks, single quotes and case are dropped for the search, so result = 'char' matches too.
    for (char c : how.extra)
        if (c != ' ' && c != '\'') words += char(toupper((unsigned char)c));
    result_as_char_ = words.find("RESULT=CHAR") != std::string::npos;
    // Quoted values keep blanks; a quote inside a value cannot be sent.
    std::string text = "LOGIN DATABASE='" + (how.database.empty() ? std::string("SYSTEM") : how.database) + "' USER='" +
                       how.user + "' PASSWORD='" + how.password + "' VERSION=" + std::to_string(how.version);
    if (!how.extra.empty()) text += " " + how.extra;
    bool sent;
    if (how.ssl) {
        uint8_t pub[64];
        size_t got = 0;
        if (!send_all("~ssl~", 5)) sent = false;
        else {
            // TCP may deliver the 64 bytes in pieces. Asking for no more than is missing leaves
            // later bytes unread.
            while (got < sizeof pub) {
                int r = recv_some(pub + got, sizeof pub - got);
                if (r <= 0) break;
                got += size_t(r);
            }
            if (got < sizeof pub) {
                wipe(text);
                answer->closed = true;
                close();
                return false;
            }
            uint8_t key[32];
            if (getrandom(key, sizeof key, 0) != ssize_t(sizeof key)) {
                wipe(text);
                close();
                return false;
            }
            key[31] &= 0x7F;  // below 2^255, so below every modulus of the exchange
            std::string msg = encrypted_login(text, key, pub);
            sent = !msg.empty() && send_all(msg.data(), msg.size());
            // The ciphers are set only after the login message, which goes out through send_all
            // without them; later traffic uses them. Each direction has its own state because the
            // two advance independently.
            rx_ = new TuringState;
            tx_ = new TuringState;
            turing_stream_init(rx_, key, 32);
            turing_stream_init(tx_, key, 32);
            explicit_bzero(key, sizeof key);
        }
    } else {
        text += '\0';
        sent = text.size() <= LOGIN_MAX_BYTES && send_all(text.data(), text.size());
    }
    wipe(text);
    if (!sent) {
        close();
        answer->closed = true;
        return false;
    }
    // read_answer also returns true for 'F', so the last message decides.
    bool ok = read_answer(answer) && !answer->msgs.empty() && answer->msgs.back().code == 'K';
    for (const WireMsg& m : answer->msgs)
        if (m.code == 'F') ok = false;
    if (!ok) close();
    return ok;
}

// Decodes what is already buffered before it waits for more, and leaves bytes after 'K' in inbuf_
// for the next call.
bool SvClient::read_answer(ClientAnswer* answer) {
    uint8_t buf[8192];
    answer->values_as_text = result_as_char_;
    for (;;) {
        while (!inbuf_.empty()) {
            WireMsg m;
            size_t used = 0;
            WireStatus st =
                wire_decode_msg(reinterpret_cast<const uint8_t*>(inbuf_.data()), inbuf_.size(), ncols_, &m, &used);
            // After a bad message the start of the next one is unknown, so the connection is given
            // up.
            if (st == WireStatus::Bad) {
                close();
                answer->closed = true;
                return false;
            }
            if (st == WireStatus::Short) break;
            inbuf_.erase(0, used);
            // The decoder needs this column number for the messages that follow, so it is kept in
            // the session and outlasts the call.
            if (m.code == 'A') ncols_ = m.columns.size();
            if (m.code == 'M' && on_message) on_message(m);
            char code = m.code;
            if (code != '&') answer->msgs.push_back(std::move(m));
            if (code == 'K') return true;
            if (code == 'F') {
                close();
                return true;
            }
        }
        if (sock_ < 0) {
            answer->closed = true;
            return false;
        }
        int r = recv_some(buf, sizeof buf);
        if (r <= 0) {
            close();
            answer->closed = true;
            return false;
        }
        inbuf_.append(reinterpret_cast<char*>(buf), size_t(r));
    }
}

bool SvClient::request(const std::string& sql, ClientAnswer* answer, const std::vector<std::vector<WireParam>>& rows) {
    *answer = ClientAnswer{};
    std::string out;
    wire_put_request(out, sql, rows, version_);
    if (!send_raw(out)) {
        // Part of the request may have gone out, so the connection cannot be used again.
        close();
        answer->closed = true;
        return false;
    }
    return read_answer(answer);
}

// Gathers bytes without decoding them, for the import handshake. It may read more than n; the
// surplus stays in inbuf_.
bool SvClient::fill_inbuf(size_t n) {
    uint8_t buf[8192];
    while (inbuf_.size() < n) {
        int r = sock_ < 0 ? 0 : recv_some(buf, sizeof buf);
        if (r <= 0) return false;
        inbuf_.append(reinterpret_cast<char*>(buf), size_t(r));
    }
    return true;
}

bool SvClient::import_stream(const std::string& sql, int64_t number, const std::vector<std::string>& lines,
                             int piece_lines, int64_t* pos, ClientAnswer* answer) {
    *answer = ClientAnswer{};
    *pos = -1;
    std::string out;
    wire_put_request(out, sql, {}, version_);
    if (!send_raw(out) || !fill_inbuf(1)) {
        close();
        answer->closed = true;
        return false;
    }
    // The byte is only looked at: if it is not '<' it begins an ordinary message that read_answer
    // must still see.
    if (inbuf_[0] != '<') return read_answer(answer);
    inbuf_.erase(0, 1);
    auto u32 = [](std::string& o, uint32_t v) {
        // Most significant byte first: 258 goes out as 0, 0, 1, 2.
        for (int k = 3; k >= 0; k--) o += char(v >> (8 * k) & 0xFF);
    };
    std::string num;
    for (int k = 7; k >= 0; k--) num += char(uint64_t(number) >> (8 * k) & 0xFF);
    if (!send_raw(num) || !fill_inbuf(8)) {
        close();
        answer->closed = true;
        return false;
    }
    uint64_t p = 0;
    for (int k = 0; k < 8; k++) p = p << 8 | uint8_t(inbuf_[size_t(k)]);
    inbuf_.erase(0, 8);
    *pos = int64_t(p);
    std::string data;
    // A stored position of 3 with five lines sends the last two; one at or past the end sends just
    // the closing zero.
    size_t first = *pos > 0 ? size_t(*pos) : 0;
    if (piece_lines <= 0) {
        for (size_t i = first; i < lines.size(); i++) {
            u32(data, uint32_t(lines[i].size()));
            data += lines[i];
        }
    } else {
        // Each piece goes out as line count, byte length, then the framed lines. With piece_lines
        // 2, the lines ab, c and def make a piece of 2 lines and 11 bytes, then one of 1 line and
        // 7 bytes.
        for (size_t i = first; i < lines.size();) {
            std::string piece;
            uint32_t n = 0;
            for (; i < lines.size() && n < uint32_t(piece_lines); i++, n++) {
                u32(piece, uint32_t(lines[i].size()));
                piece += lines[i];
            }
            u32(data, n);
            u32(data, uint32_t(piece.size()));
            data += piece;
        }
    }
    u32(data, 0);
    if (!send_raw(data)) {
        close();
        answer->closed = true;
        return false;
    }
    return read_answer(answer);
}

// Goes through send_raw, so it is enciphered on an encrypted session. No answer is read here; the
// read in progress gets the rest.
bool SvClient::cancel() { return send_raw("."); }

// The answer must be read before the next request, or that request would take this answer for its
// own.
bool SvClient::send_request(const std::string& sql) {
    std::string out;
    wire_put_request(out, sql, {}, version_);
    return send_raw(out);
}
