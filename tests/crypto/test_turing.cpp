// test_turing.cpp: the Turing cipher against its known answer and a plain (shifting
// register) model of the round, the key-length cuts, the IV rule and the keystream cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "crypto/turing.h"
#include "crypto/turing_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(const char* s) { return Bytes(s, s + strlen(s)); }

// Keys a zero-filled state the way every user does (key, empty IV, first block).
std::unique_ptr<TuringState> keyed(const Bytes& key) {
    auto st = std::make_unique<TuringState>();
    turing_stream_init(st.get(), key.data(), int(key.size()));
    return st;
}

uint32_t s_of(const TuringState& st, uint32_t w, int b) {
    auto byte = [&](int i) { return (w >> (24 - 8 * (i & 3))) & 0xFF; };
    return st.S0[byte(b)] ^ st.S1[byte(b + 1)] ^ st.S2[byte(b + 2)] ^ st.S3[byte(b + 3)];
}

// The round as the cipher describes it, with a register that moves its words down.
void model_gen(TuringState& st, uint32_t* R, uint8_t* out) {
    auto step = [&] {
        uint32_t nw = R[15] ^ R[4] ^ (R[0] << 8) ^ Multab[R[0] >> 24];
        memmove(R, R + 1, 16 * sizeof(uint32_t));
        R[16] = nw;
    };
    for (int r = 0; r < 17; ++r) {
        step();
        uint32_t w[5] = {R[16], R[13], R[6], R[1], R[0]};
        for (int pass = 0; pass < 2; ++pass) {
            w[4] += w[0] + w[1] + w[2] + w[3];
            for (int i = 0; i < 4; ++i) w[i] += w[4];
            if (pass == 0)
                for (int i = 0; i < 5; ++i) w[i] = s_of(st, w[i], i == 4 ? 0 : i);
        }
        step();
        step();
        step();
        const int add[5] = {14, 12, 8, 1, 0};
        for (int i = 0; i < 5; ++i) {
            w[i] += R[add[i]];
            for (int k = 0; k < 4; ++k) out[20 * r + 4 * i + k] = uint8_t(w[i] >> (24 - 8 * k));
        }
        step();
    }
}

}  // namespace

TEST(Turing, KnownAnswerVector) {
    auto st = std::make_unique<TuringState>();
    Bytes key = text_bytes("test key 128bits");
    uint8_t iv[4] = {0, 0, 0, 0};
    turing_key(st.get(), key.data(), int(key.size()));
    turing_IV(st.get(), iv, 4);
    uint8_t out[TURING_BLOCK_BYTES];
    EXPECT_EQ(turing_gen(st.get(), out), 340);
    const uint8_t want[20] = {0x69, 0x66, 0x26, 0xbb, 0xdc, 0x6e, 0x09, 0xf6, 0xda, 0x9a,
                              0xba, 0xb5, 0xb5, 0x6c, 0x14, 0x87, 0x82, 0x46, 0xdf, 0x18};
    EXPECT_EQ(Bytes(out, out + 20), Bytes(want, want + 20));
}

// The unrolled round with its circular register gives the model's output on every call,
// so the register is left in order between calls.
TEST(Turing, GenerationMatchesPlainModelOverManyBlocks) {
    for (const char* k : {"", "abcd", "test key 128bits", "0123456789abcdef0123456789abcdef"}) {
        auto st = std::make_unique<TuringState>();
        Bytes key = text_bytes(k);
        turing_key(st.get(), key.data(), int(key.size()));
        turing_IV(st.get(), nullptr, 0);
        uint32_t R[17];
        memcpy(R, st->R, sizeof R);
        for (int call = 0; call < 12; ++call) {
            uint8_t got[340], want[340];
            ASSERT_EQ(turing_gen(st.get(), got), 340);
            model_gen(*st, R, want);
            ASSERT_EQ(0, memcmp(got, want, 340)) << "key '" << k << "' call " << call;
        }
    }
}

TEST(Turing, KeyLengthIsCutToWholeWordsAndAtMost32Bytes) {
    Bytes long_key(40);
    for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = uint8_t(17 * i + 3);
    struct Case {
        int length, same_as, words;
    } cases[] = {{13, 12, 3}, {15, 12, 3}, {40, 32, 8}, {33, 32, 8}, {3, 0, 0}, {-5, 0, 0}};
    for (const Case& c : cases) {
        auto a = std::make_unique<TuringState>();
        auto b = std::make_unique<TuringState>();
        turing_stream_init(a.get(), long_key.data(), c.length);
        turing_stream_init(b.get(), long_key.data(), c.same_as);
        EXPECT_EQ(a->key_words, c.words) << c.length;
        EXPECT_EQ(0, memcmp(a.get(), b.get(), sizeof(TuringState))) << c.length << " vs " << c.same_as;
    }
    // A longer usable key really changes the stream (the cut is not keying on nothing).
    auto k12 = keyed(Bytes(long_key.begin(), long_key.begin() + 12));
    auto k16 = keyed(Bytes(long_key.begin(), long_key.begin() + 16));
    EXPECT_NE(0, memcmp(k12->block, k16->block, TURING_BLOCK_BYTES));
}

TEST(Turing, EmptyKeyIsDeterministic) {
    auto a = keyed({});
    auto b = keyed({});
    EXPECT_EQ(a->key_words, 0);
    EXPECT_EQ(0, memcmp(a->block, b->block, TURING_BLOCK_BYTES));
    uint8_t x[340], y[340];
    EXPECT_EQ(turing_gen(a.get(), x), 340);
    EXPECT_EQ(turing_gen(b.get(), y), 340);
    EXPECT_EQ(0, memcmp(x, y, 340));
    EXPECT_NE(0, memcmp(x, a->block, 340));
}

TEST(Turing, GenReturns340OnEveryCall) {
    auto st = keyed(text_bytes("session key"));
    uint8_t out[340];
    for (int i = 0; i < 50; ++i) EXPECT_EQ(turing_gen(st.get(), out), 340);
}

TEST(Turing, MixWords) {
    uint32_t one[1] = {7};
    mixwords1(one, 1);
    EXPECT_EQ(one[0], 7u);
    uint32_t w[3] = {1, 2, 0xFFFFFFFF};
    mixwords1(w, 3);  // last = 0xFFFFFFFF + 3 wraps to 2; then each other word gets 2
    EXPECT_EQ(w[2], 2u);
    EXPECT_EQ(w[0], 3u);
    EXPECT_EQ(w[1], 4u);
}

// Each 340-byte block serves ten times over; the cursor draws the next at 3,400.
TEST(Turing, CursorReusesEachBlockTenTimes) {
    Bytes key = text_bytes("0123456789abcdef0123456789abcdef");
    auto ref = keyed(key);
    std::vector<Bytes> blocks;
    blocks.emplace_back(ref->block, ref->block + 340);
    for (int i = 0; i < 3; ++i) {
        Bytes b(340);
        turing_gen(ref.get(), b.data());
        blocks.push_back(b);
    }
    const size_t n = 3 * 3400 + 77;
    std::mt19937 rng(5);
    Bytes data(n);
    for (auto& v : data) v = uint8_t(rng());

    // Fed in uneven pieces, so runs start and stop inside blocks and at the wrap.
    auto st = keyed(key);
    Bytes out(n);
    size_t at = 0;
    while (at < n) {
        size_t piece = std::min(n - at, size_t(rng() % 700));
        turing_stream_xor(st.get(), data.data() + at, out.data() + at, piece);
        at += piece;
    }
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], data[i] ^ blocks[i / 3400][i % 340]) << "byte " << i;
    EXPECT_EQ(out[340], data[340] ^ blocks[0][0]);    // data byte 341
    EXPECT_EQ(out[3400], data[3400] ^ blocks[1][0]);  // data byte 3,401
    EXPECT_EQ(st->cursor_pos, int(n % 3400));
}

// A client's send state and the server's receive state, keyed alike, undo each other.
TEST(Turing, TwoStatesKeyedAlikeRoundTrip) {
    Bytes key(32);
    for (size_t i = 0; i < 32; ++i) key[i] = uint8_t(i * 7);
    auto send = keyed(key);
    auto recv = keyed(key);
    std::mt19937 rng(11);
    for (int msg = 0; msg < 40; ++msg) {
        Bytes plain(rng() % 1500);
        for (auto& v : plain) v = uint8_t(rng());
        Bytes wire(plain.size()), back(plain.size());
        turing_stream_xor(send.get(), plain.data(), wire.data(), wire.size());
        turing_stream_xor(recv.get(), wire.data(), back.data(), back.size());
        ASSERT_EQ(back, plain) << "message " << msg;
        if (plain.size() > 16) {
            EXPECT_NE(wire, plain);
        }
    }
    // In place works too.
    Bytes buf = text_bytes("in place text");
    Bytes orig = buf;
    turing_stream_xor(send.get(), buf.data(), buf.data(), buf.size());
    turing_stream_xor(recv.get(), buf.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, orig);
}

TEST(TuringDeathTest, IvBreakingTheLengthRuleStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bytes key(32, 0x5a);
    uint8_t iv[48] = {};
    struct Case {
        int key_len, iv_len;
    } bad[] = {{16, 3}, {16, 36}, {32, 20}, {0, 52}, {16, -4}};
    for (const Case& c : bad) {
        EXPECT_DEATH(
            {
                auto st = std::make_unique<TuringState>();
                turing_key(st.get(), key.data(), c.key_len);
                turing_IV(st.get(), iv, c.iv_len);
            },
            "assertion failed")
            << c.key_len << "/" << c.iv_len;
    }
    // The largest lawful IV for a 16-byte key: 32 bytes, 48 in all.
    auto st = std::make_unique<TuringState>();
    turing_key(st.get(), key.data(), 16);
    turing_IV(st.get(), iv, 32);
    uint8_t out[340];
    EXPECT_EQ(turing_gen(st.get(), out), 340);
}
