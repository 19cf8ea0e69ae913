// msg_fixture.h: a received message built from its bytes, as the transport hands it on: in a
// pooled large buffer when it fits one datagram, else joined in the current memory context
// (what merge_udp_buffs makes of a fragmented one), so a test never writes past a buffer.
#pragma once
#include <string.h>

#include "cluster/transport/msg_buff.h"
#include "core/base/memctx.h"

inline MsgBuff* received_msg(const uint8_t* bytes, size_t n) {
    MsgBuff* b;
    if (n <= size_t(msg_lbuff_room())) {
        b = alloc_udp_lbuff(0);
    } else {
        b = static_cast<MsgBuff*>(mc_alloc(curr_mem(), sizeof(MsgBuff) + n + 8));
        memset(b, 0, sizeof(MsgBuff));
        b->pool_kind = MSG_POOL_JOINED;
    }
    if (n) memcpy(msg_bytes(b), bytes, n);
    msg_set_len(b, uint32_t(n));
    return b;
}
