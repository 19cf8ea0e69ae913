// test_msg_fuzz.cpp: fixed-seed mutation loops over the decoders of bytes from other
// nodes: the transport's receipt of datagrams (checks, hold ring, acknowledgements), the
// joining of fragment chains and the payload readers. The result must be a drop or an
// error, never a crash or a read past a buffer (run under the sanitizer build too).
#include <gtest/gtest.h>

#include <random>

#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "types/value.h"
#include "udp_fixture.h"

namespace {

std::atomic<int> fuzz_delivered{0};
void count_and_free(MsgBuff* b) {
    fuzz_delivered++;
    free_udp_buff(b);
}

void mutate(std::mt19937& rng, std::vector<uint8_t>& d) {
    switch (rng() % 5) {
    case 0: d.resize(rng() % (d.size() + 1)); break;  // truncation
    case 1:
        for (int k = 0, n = 1 + int(rng() % 4); k < n && !d.empty(); k++) d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8));
        break;
    case 2:  // an extreme length, count or index
        if (d.size() >= 20) {
            static const int offs[] = {MSG_OFF_LEN, MSG_OFF_FRAG_NUM, MSG_OFF_FRAG_IDX, MSG_OFF_SEQ, SLIP_OFF_PREV};
            int off = offs[rng() % 5];
            uint32_t v = rng() % 2 ? 0xFFFFFFFFu : uint32_t(rng() % 70000);
            if (size_t(off) + 4 <= d.size()) put_u32le(&d[size_t(off)], v);
        }
        break;
    case 3:  // another claimed source or lane
        if (d.size() >= 8) {
            d[MSG_OFF_SRC] = uint8_t(rng() % 4);
            d[MSG_OFF_LANE] = uint8_t(rng());
        }
        break;
    default: break;  // left sound: keeps the lane moving
    }
}

TEST_F(UdpTest, MutatedDatagramsAreDroppedOrDeliveredNeverMisread) {
    UdpComm* c = udp_comm_create(1);
    c->deliver = count_and_free;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = loopback();
    from.sin_port = htons(uint16_t(port2 + 20));
    std::mt19937 rng(20261215);
    int room = msg_lbuff_room();
    for (int i = 0; i < 20000; i++) {
        uint32_t seq = 1 + uint32_t(i / 3);
        std::vector<uint8_t> d;
        switch (rng() % 4) {
        case 0: d = datagram(42, seq, 0, 1, int(rng() % 64)); break;
        case 1: d = datagram(42, seq, int(rng() % 3), 0, 16); break;
        case 2: d = datagram(42, seq, 0, 3, 16); break;
        default: d = slip(seq, seq - 1); break;
        }
        mutate(rng, d);
        MsgBuff* b = alloc_udp_lbuff(0);
        size_t n = std::min(d.size(), size_t(room));
        memcpy(msg_bytes(b), d.data(), n);
        udp_on_datagram(c, 0, b, int(d.size()), d.size() > size_t(room) ? MSG_TRUNC : 0, from, i % 8 == 0);
    }
    EXPECT_GT(fuzz_delivered.load(), 0);
    EXPECT_GT(c->dropped_bad.load(), 0u);
    udp_comm_destroy(c);  // frees whatever is still held
}

TEST(MsgFuzz, MutatedCallMessagesAreReadOrRefused) {
    init_msg_pools();
    MsgBuff* golden = alloc_udp_lbuff(0);
    msg_set_type(golden, 42);
    MsgBuff* cur = golden;
    msg_put_i4(cur, 5);
    msg_put_data(cur, "payload", 7);
    char text[] = "an out-of-line value";
    OMVar v{};
    v.len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(sizeof text - 1);
    v.val.ptr = text;
    msg_put_var(cur, &v);
    msg_put_ui8(cur, 1);
    msg_close(cur);
    std::vector<uint8_t> g(msg_bytes(golden), msg_bytes(golden) + msg_len(golden));
    free_udp_buff(golden);
    std::mt19937 rng(7);
    int refused = 0;
    for (int i = 0; i < 20000; i++) {
        std::vector<uint8_t> d = g;
        for (int k = 0, n = 1 + int(rng() % 3); k < n; k++) d[MSG_HDR_SIZE + rng() % (d.size() - MSG_HDR_SIZE)] ^= uint8_t(rng());
        if (rng() % 4 == 0) put_u32le(&d[MSG_OFF_LEN], uint32_t(MSG_HDR_SIZE + rng() % d.size()));
        MsgBuff* b = alloc_udp_lbuff(0);
        memcpy(msg_bytes(b), d.data(), d.size());
        if (msg_len(b) > d.size()) msg_set_len(b, uint32_t(d.size()));  // as the transport guarantees
        MemCtx* before = curr_mem();
        try {
            (void)msg_get_i4(b);
            (void)msg_read_data(b);
            OMVar out;
            msg_get_var(b, &out);
            (void)msg_get_ui8(b);
        } catch (OMEx&) {
            refused++;
            clear_error_slot();
        }
        EXPECT_EQ(curr_mem(), before);
        free_udp_buff(b);
    }
    EXPECT_GT(refused, 0);
    // fragment chains with mutated lengths: joined whole or refused
    for (int i = 0; i < 2000; i++) {
        MsgBuff* head = alloc_udp_lbuff(0);
        msg_set_type(head, 42);
        MsgBuff* c2 = head;
        msg_put_i4(c2, 1);
        append_msg_buff(c2);
        msg_put_i4(c2, 2);
        msg_close(c2);
        MsgBuff* f = rng() % 2 ? head : head->next_frag;
        msg_set_len(f, rng() % 2 ? uint32_t(rng() % 100) : 0xFFFFFFF0u);
        MsgBuff* m = merge_udp_buffs(head);
        if (m) free_udp_buff(m);
        free_udp_buff(head);
    }
}

}  // namespace
