// rrow_lob_pipe.cpp: pipe services 31 (allocate pieces), 32 (write data) and 33 (read
// data) of LOB lets held by another node. Every count from the other end is bounded by
// what a let holds before an array is made; data moves one piece's chunk at a time
// between the pipe and the latched block, never a whole run in memory.
#include "cluster/rows/rrow_lob_pipe.h"

#include "cluster/calls/call_worker.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/rows/rrow_lob_int.h"
#include "core/err_names.h"
#include "storage/lob/lob_clu.h"
#include "storage/store/store.h"

using namespace rrow_lob;

namespace {

int32_t read_i32(RpcPipe* p) { return int32_t(rpc_read_u32(p)); }

// A position count from the other end: a run lies in one let.
int read_count(RpcPipe* p) {
    int n = read_i32(p);
    if (n < 0 || n > let_pieces()) bad_msg();
    return n;
}

void read_poss(RpcPipe* p, Poss& a, int n) {
    a.make(n);
    for (int i = 0; i < n; i++) a.p[i] = (long long)rpc_read_u64(p);
}

// The chunks of a write, read from the pipe one piece at a time.
struct PipeSource {
    RpcPipe* p;
    uint8_t* buf;  // a piece's data
};
const uint8_t* pipe_take(void* ctx, int n) {
    auto* s = static_cast<PipeSource*>(ctx);
    rpc_read(s->p, s->buf, n);
    return s->buf;
}

// Reads and drops n bytes of the request nobody will write: the opener sends its whole
// request before it reads the answer, so it must not wait for credit that never comes.
void drain(RpcPipe* p, long long n) {
    uint8_t b[4096];
    while (n > 0) {
        int k = n < (long long)sizeof b ? int(n) : int(sizeof b);
        rpc_read(p, b, k);
        n -= k;
    }
}

// A piece-sized buffer in the current memory context.
struct PieceBuf {
    uint8_t* p = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(lob_piece_data())));
    ~PieceBuf() { mc_free(p); }
    PieceBuf() = default;
    PieceBuf(const PieceBuf&) = delete;
    PieceBuf& operator=(const PieceBuf&) = delete;
};

}  // namespace

// ---- openers

int rpc_loblet_alloc_blks(uint16_t node, uint32_t sto, long long* out, int n, int& got) {
    got = 0;
    int res = 0;
    // the allocation's request carries no transaction header
    auto body = [&](RpcPipe* p) {
        rpc_send_u32(p, sto);
        rpc_send_u32(p, uint32_t(n));
        rpc_flush(p);
        res = read_i32(p);
        if (res != 0) return;
        int g = read_i32(p);
        // never more than asked for: the caller's array has room for n
        if (g < 0 || g > n) bad_msg();
        for (int i = 0; i < g; i++) out[i] = (long long)rpc_read_u64(p);
        got = g;
    };
    rpc_with_pipe(node, RPC_SVC_LOBLET_ALLOC_BLKS, body, false);
    return res;
}

int rpc_loblet_write_data(uint16_t node, uint32_t sto, const long long* poss, int n, const char* data, int len,
                          int& written, int flags) {
    written = 0;
    int res = 0;
    rpc_with_pipe(node, RPC_SVC_LOBLET_WRITE_DATA, [&](RpcPipe* p) {
        rpc_send_u32(p, uint32_t(flags));
        rpc_send_u32(p, sto);
        rpc_send_u32(p, uint32_t(n));
        for (int i = 0; i < n; i++) rpc_send_u64(p, uint64_t(poss[i]));
        rpc_send_u32(p, uint32_t(len));
        if (len > 0) rpc_send(p, data, len);
        rpc_flush(p);
        res = read_i32(p);
        int w = read_i32(p);
        if (w < 0 || w > len) bad_msg();
        written = w;
        // the copies the pieces reached acknowledge the last one to this transaction's home
        if (res == 0) rrow_pipe_read_node_lists(p);
    });
    return res;
}

int rpc_loblet_read_data(uint16_t node, uint32_t sto, const long long* poss, int n, char* buf, int len) {
    int got = 0;
    rpc_with_pipe(node, RPC_SVC_LOBLET_READ_DATA, [&](RpcPipe* p) {
        rpc_send_u32(p, sto);
        rpc_send_u32(p, uint32_t(n));
        for (int i = 0; i < n; i++) rpc_send_u64(p, uint64_t(poss[i]));
        rpc_send_u32(p, uint32_t(len));
        rpc_flush(p);
        for (;;) {
            int c = int16_t(rpc_read_u16(p));
            if (c == 0) break;
            // a chunk is at most a piece and never runs past the caller's buffer
            if (c < 0 || c > lob_piece_data() || c > len - got) bad_msg();
            rpc_read(p, buf + got, c);
            got += c;
        }
    });
    return got;
}

// ---- services

static void _rpc_loblet_alloc_blks(RpcPipe* p) {
    bind_worker_trans();
    uint32_t sto = rpc_read_u32(p);
    int n = read_i32(p);
    Store* s = rrow_get_store(sto);
    // a let never grants more than it has
    int want = n < 0 ? 0 : n > let_pieces() ? let_pieces() : n;
    Poss a(want);
    int got = 0;
    int res = loblet_alloc_blks(s, a.p, want, got);
    rpc_send_u32(p, uint32_t(res));
    if (res == 0) {
        rpc_send_u32(p, uint32_t(got));
        for (int i = 0; i < got; i++) rpc_send_u64(p, uint64_t(a.p[i]));
    }
}

static void _rpc_loblet_write_data(RpcPipe* p) {
    rrow_pipe_touch_trans(p);
    bind_worker_trans();  // a caller without a begun transaction joins none
    int flags = read_i32(p);
    uint32_t sto = rpc_read_u32(p);
    int n = read_count(p);
    Poss a;
    read_poss(p, a, n);
    int len = read_i32(p);
    if (len < 0) bad_msg();
    Store* s = rrow_get_store(sto);
    PieceBuf piece;
    PipeSource src{p, piece.p};
    int written = 0;
    int res = loblet_write_data(s, a.p, n, len, written, flags, LobSource{&src, pipe_take, true});
    // bytes not taken: all of them on 1132, the rest when the positions ran out first
    drain(p, (long long)len - written);
    rpc_send_u32(p, uint32_t(res));
    rpc_send_u32(p, uint32_t(written));
    if (res == 0) rrow_pipe_put_node_lists(p);
}

static void _rpc_loblet_read_data(RpcPipe* p) {
    rrow_pipe_touch_trans(p);
    bind_worker_trans();  // a caller without a begun transaction joins none
    uint32_t sto = rpc_read_u32(p);
    int n = read_count(p);
    Poss a;
    read_poss(p, a, n);
    int want = read_i32(p);
    Store* s = rrow_get_store(sto);
    const int D = lob_piece_data();
    PieceBuf piece;
    int sent = 0;
    for (int i = 0; i < n && sent < want; i++) {
        uint64_t pos = uint64_t(a.p[i]);
        int off = lob_pos_off(pos);
        if (off >= D) om_raise(ERR_LVL_SYSEX, ERR_INVALID_BLK, lob_pos_blk(pos));
        int cnt = want - sent < D - off ? want - sent : D - off;
        // one piece at a time, in the version the joined transaction may see
        int r = loblet_read_data(s, a.p + i, 1, reinterpret_cast<char*>(piece.p), cnt);
        rpc_send_u16(p, uint16_t(r));
        rpc_send(p, piece.p, r);
        sent += r;
    }
    rpc_send_u16(p, 0);
}

void install_rrow_lob_pipe() {
    rpc_set_service(RPC_SVC_LOBLET_ALLOC_BLKS, _rpc_loblet_alloc_blks);
    rpc_set_service(RPC_SVC_LOBLET_WRITE_DATA, _rpc_loblet_write_data);
    rpc_set_service(RPC_SVC_LOBLET_READ_DATA, _rpc_loblet_read_data);
    // only these entries: the one-node calls fill their own
    static LobCluOps ops;
    ops = *lob_clu_ops;
    ops.alloc_blks_pipe = rpc_loblet_alloc_blks;
    ops.write_data = rpc_loblet_write_data;
    ops.read_data = rpc_loblet_read_data;
    lob_clu_ops = &ops;
}
