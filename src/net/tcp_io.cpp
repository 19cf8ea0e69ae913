// tcp_io.cpp: the I/O operations of a client connection: exact reads, buffered sends,
// flush and the pending-byte count. Every socket write uses MSG_NOSIGNAL, so a peer that
// reset its connection fails the write (ERR_NET_SEND at level 8) instead of killing the process.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "net/net_front_int.h"
#include "net/params.h"
#include "net/session_mgr.h"

namespace {
// The login's key exchange installs the stream cipher; before it nothing is encrypted,
// so an encrypted stream without it is refused.
void no_cipher(void*, uint8_t*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

pthread_mutex_t* bucket_mutex(DBC* d) { return &net_mutex[unsigned(d->bucket) % NET_MUTEX_NUM]; }

// The byte stream of d is broken: dead, unlinked under its bucket mutex, ERR_NET_RECV at level 8.
[[noreturn]] void read_failed(DBC* d) {
    if (d) {
        d->alive = 0;
        d->net_fail = NET_FAILED;
        MutexGuard guard(bucket_mutex(d));
        unlink_dbc(d);
    }
    om_raise2(ERR_LVL_NETER, ERR_NET_RECV);
    throw_ex(ERR_LVL_NETER, ERR_NET_RECV);
}

[[noreturn]] void fail_write(TcpDBC* t) {
    t->alive = 0;
    t->net_fail = NET_FAILED;
    t->send_len = 0;
    om_raise2(ERR_LVL_NETER, ERR_NET_SEND);
    throw_ex(ERR_LVL_NETER, ERR_NET_SEND);
}

// The answer is about to fill io_buf, where the rest of the request's chunk still lies:
// whatever the request did not read (a '.' sent in the same write as the request) moves
// to held_in, so test_in and read still see it. The request itself has been read whole by
// now; more than HELD_INPUT_MAX bytes after it is not a client of this protocol.
void hold_unread_input(TcpDBC* t) {
    if (t->rq_pos < t->rq_len) {
        uint64_t k = t->rq_len - t->rq_pos;
        if (k > uint64_t(HELD_INPUT_MAX - t->held_len)) k = uint64_t(HELD_INPUT_MAX - t->held_len);
        memmove(t->held_in + t->held_len, t->rq_buf + t->rq_pos, size_t(k));
        t->held_len += int(k);
    }
    if (t->rq_len) rq_release(t);
    int n = t->read_len - t->read_pos;
    if (n > HELD_INPUT_MAX - t->held_len) n = HELD_INPUT_MAX - t->held_len;
    if (n > 0) {
        memmove(t->held_in + t->held_len, t->io_buf + t->read_pos, size_t(n));
        t->held_len += n;
    }
    t->read_pos = t->read_len = 0;
}

// Writes all n bytes (partial writes continue); raises ERR_NET_SEND at level 8 when the socket fails.
void write_all(TcpDBC* t, const uint8_t* p, int n) {
    while (n > 0) {
        ssize_t w = send(t->sock, p, size_t(n), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail_write(t);
        net_w_n.fetch_add(w, std::memory_order_relaxed);
        p += w;
        n -= int(w);
    }
}
}  // namespace

void (*net_stream_crypt)(void* cipher, uint8_t* bytes, int n) = no_cipher;

int tcp_read(DBC* dbc, void* buf, int len) {
    auto* t = static_cast<TcpDBC*>(dbc);
    // A connection already marked dead has nothing more to give: the reader must stop.
    if (!t->alive) {
        om_raise2(ERR_LVL_NETER, ERR_NET_RECV);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buf);
    int got = 0;
    if (t->held_len > 0 && len > 0) {
        got = t->held_len < len ? t->held_len : len;
        memcpy(out, t->held_in, size_t(got));
        t->held_len -= got;
        memmove(t->held_in, t->held_in + got, size_t(t->held_len));
    }
    if (t->rq_pos < t->rq_len && got < len) {
        uint64_t take = t->rq_len - t->rq_pos;
        if (take > uint64_t(len - got)) take = uint64_t(len - got);
        memcpy(out + got, t->rq_buf + t->rq_pos, size_t(take));
        t->rq_pos += take;
        got += int(take);
    }
    int avail = t->read_len - t->read_pos;
    if (avail > 0 && got < len) {
        int take = avail < len - got ? avail : len - got;
        memcpy(out + got, t->io_buf + t->read_pos, size_t(take));
        t->read_pos += take;
        got += take;
    }
    if (got < len && t->state == DBC_RUNNING) {
        // A request that reads more than its own text (a stream it asked for) owns the
        // client's next bytes: none of them is a cancel, so the receiver leaves them (and
        // the bytes kept ahead) alone from now on, and those kept ahead come first, since
        // the socket holds what the client sent after them.
        if (t->cancel_watch) {
            MutexGuard guard(bucket_mutex(t));
            t->cancel_watch = 0;
        }
        uint64_t take = ahead_left(t);
        if (take > uint64_t(len - got)) take = uint64_t(len - got);
        if (take) {
            memcpy(out + got, t->ahead_buf + t->ahead_pos, size_t(take));
            t->ahead_pos += take;
            if (t->ahead_pos == t->ahead_len) t->ahead_pos = t->ahead_len = 0;
            got += int(take);
        }
    }
    int from_buf = got;
    while (got < len) {
        ssize_t r = recv(t->sock, out + got, size_t(len - got), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) read_failed(t);
        got += int(r);
    }
    if (t->encrypted && len > from_buf) net_stream_crypt(t->rx_cipher, out + from_buf, len - from_buf);
    return len;
}

int tcp_send(DBC* dbc, const void* buf, int len) {
    auto* t = static_cast<TcpDBC*>(dbc);
    if (!t->alive) return -1;
    if (len <= 0) return len;
    if (t->read_pos < t->read_len || t->rq_len) hold_unread_input(t);
    const auto* in = static_cast<const uint8_t*>(buf);
    if (t->send_len + len <= IO_BUF_SIZE) {
        uint8_t* at = t->io_buf + t->send_len;
        memcpy(at, in, size_t(len));
        if (t->encrypted) net_stream_crypt(t->tx_cipher, at, len);
        t->send_len += len;
        return len;
    }
    if (t->send_len > 0) {
        int n = t->send_len;
        t->send_len = 0;
        write_all(t, t->io_buf, n);
    }
    if (len <= IO_BUF_KEEP) {
        memcpy(t->io_buf, in, size_t(len));
        if (t->encrypted) net_stream_crypt(t->tx_cipher, t->io_buf, len);
        t->send_len = len;
        return len;
    }
    if (!t->encrypted) {
        write_all(t, in, len);
        return len;
    }
    // The caller's bytes stay as they are: the encrypted copy lives in the thread's memory.
    auto* copy = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
    struct Freer {
        uint8_t* p;
        ~Freer() { mc_free(p); }
    } freer{copy};
    memcpy(copy, in, size_t(len));
    net_stream_crypt(t->tx_cipher, copy, len);
    write_all(t, copy, len);
    return len;
}

int tcp_flush(DBC* dbc) {
    auto* t = static_cast<TcpDBC*>(dbc);
    if (!t->alive) fail_write(t);
    if (t->send_len > 0) {
        int n = t->send_len;
        t->send_len = 0;
        write_all(t, t->io_buf, n);
    }
    return 0;
}

namespace {
// A running request's cancel look: what the socket holds now is a cancel, keep-alive bytes
// or the start of the client's next request (a client that does not wait for answers).
// The '.' bytes are kept for the look (held_in), keep-alive bytes dropped; from the first
// other byte on, everything received is the next request's and is kept whole for the
// session's next read, and the socket is read no further (its bytes come after those).
void take_cancel_bytes(TcpDBC* t) {
    while (ahead_left(t) == 0 && t->held_len < HELD_INPUT_MAX) {
        int pending = 0;
        if (ioctl(t->sock, FIONREAD, &pending) != 0 || pending <= 0) return;
        uint8_t buf[256];
        ssize_t r = recv(t->sock, buf, pending < int(sizeof buf) ? size_t(pending) : sizeof buf, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;  // a failed socket: the next read or send says so
        if (t->encrypted) net_stream_crypt(t->rx_cipher, buf, int(r));
        for (ssize_t i = 0; i < r; i++) {
            if (buf[i] == '.') {
                if (t->held_len < HELD_INPUT_MAX) t->held_in[t->held_len++] = '.';
            } else if (buf[i] != '>') {
                keep_ahead(t, buf + i, uint64_t(r - i));
                break;
            }
        }
    }
}

// Where the first byte of p[0, n) that is not a keep-alive byte lies; n when none is.
uint64_t first_beyond_keep_alive(const uint8_t* p, uint64_t n) {
    uint64_t i = 0;
    while (i < n && keep_alive_byte(p[i])) i++;
    return i;
}
}  // namespace

// Input already received but not yet read counts as waiting, as the socket's does; while a
// request runs, only the input that is this request's (its cancel) counts.
int tcp_test_in(DBC* dbc) {
    auto* t = static_cast<TcpDBC*>(dbc);
    // A result sender looks for the client's '.' itself (it ends the result early): the
    // receiver leaves the input to it from now on.
    if (t->cancel_watch) {
        MutexGuard guard(bucket_mutex(t));
        t->cancel_watch = 0;
    }
    const bool running = t->state == DBC_RUNNING;
    if (running) take_cancel_bytes(t);
    int64_t kept = t->held_len + (t->read_len > t->read_pos ? t->read_len - t->read_pos : 0);
    kept += int64_t(t->rq_len - t->rq_pos);
    if (!running) {
        int n = 0;
        if (ioctl(t->sock, FIONREAD, &n) != 0) n = 0;
        kept += n;
    }
    return kept > INT32_MAX ? INT32_MAX : int(kept);
}

void keep_ahead(TcpDBC* t, const uint8_t* p, uint64_t n) {
    if (n == 0) return;
    if (t->ahead_pos == t->ahead_len) t->ahead_pos = t->ahead_len = 0;
    if (t->ahead_len + n > t->ahead_cap) {
        uint64_t cap = t->ahead_cap ? t->ahead_cap : 256;
        while (cap < t->ahead_len + n) cap *= 2;
        t->ahead_buf = static_cast<uint8_t*>(mc_realloc(t->heap, t->ahead_buf, size_t(cap)));
        t->ahead_cap = cap;
    }
    memcpy(t->ahead_buf + t->ahead_len, p, size_t(n));
    t->ahead_len += n;
}

bool keep_input_ahead(DBC* dbc) {
    if (!dbc || dbc->sess_type != DBC_TCP) return false;
    auto* t = static_cast<TcpDBC*>(dbc);
    // The rest of the request's chunk: in rq_buf when the request was gathered, else in
    // io_buf (never both). What follows the leading keep-alive bytes and '.' moves out.
    uint8_t* rest = nullptr;
    uint64_t n = 0;
    if (t->rq_pos < t->rq_len) {
        rest = t->rq_buf + t->rq_pos;
        n = t->rq_len - t->rq_pos;
    } else if (t->read_pos < t->read_len) {
        rest = t->io_buf + t->read_pos;
        n = uint64_t(t->read_len - t->read_pos);
    }
    const uint64_t k = first_beyond_keep_alive(rest, n);
    if (k < n) {
        // The watch for a cancel is off while the chunk holds more than this request (the
        // receiver reads no input of it), so nobody else adds to the bytes ahead now.
        MutexGuard guard(bucket_mutex(t));
        keep_ahead(t, rest + k, n - k);
        if (t->rq_pos < t->rq_len) t->rq_len = t->rq_pos + k;
        else t->read_len = t->read_pos + int(k);
    }
    return ahead_left(t) > 0;
}

void rq_release(TcpDBC* t) {
    rq_uncount(t);
    t->rq_len = t->rq_pos = 0;
    t->rq_gathering = false;
    if (t->rq_cap > RQ_BUF_KEEP && t->rq_buf) {
        mc_free(t->rq_buf);
        t->rq_buf = nullptr;
        t->rq_cap = 0;
    }
}

void net_error() {
    Thd* thd = _curr_thd;
    read_failed(thd ? thd->session : nullptr);
}
