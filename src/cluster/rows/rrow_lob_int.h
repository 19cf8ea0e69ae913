// rrow_lob_int.h: what the one-node calls and the pipe services of LOB lets share (this
// folder only): position arrays in the current memory context and the bounds of counts
// that arrive from another node.
#pragma once
#include <stdint.h>

#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/lob/loblet.h"

namespace rrow_lob {

// A u16 length field carries at most this many positions.
constexpr int MAX_WIRE_POSS = 0xFFFF / 8;

// A request or reply that does not hold together: the call argument error (ERR_RPC_PARAM_BAD).
[[noreturn]] inline void bad_msg() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    __builtin_unreachable();
}

// Pieces a let has at all: no request is granted or names more.
inline int let_pieces() { return 4 * lob_let_blocks(); }

// An array of positions in the current memory context, freed on every way out.
struct Poss {
    long long* p = nullptr;
    Poss() = default;
    explicit Poss(int n) { make(n); }
    void make(int n) {
        if (n > 0) p = static_cast<long long*>(mc_alloc0(curr_mem(), sizeof(long long) * size_t(n)));
    }
    ~Poss() {
        if (p) mc_free(p);
    }
    Poss(const Poss&) = delete;
    Poss& operator=(const Poss&) = delete;
};

}  // namespace rrow_lob
