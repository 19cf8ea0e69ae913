// test_sm4.cpp: the SM4 block cipher against the published known answers (one block, and
// one million encipherings in a row), ECB and CBC over whole blocks, and the SM4 and plain
// encryptor kinds of the registry (key derivation, ids, and their return as Turing-kind
// entries after a reload, since the file keeps no kind).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "crypto/encryptor.h"
#include "crypto/sm4.h"
#include "crypto/turing.h"
#include "harness/encryptor_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* s) {
    Bytes b;
    for (; s[0] && s[1]; s += 2) {
        while (*s == ' ') ++s;
        b.push_back(uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
    }
    return b;
}

const Bytes kKey = hex("0123456789abcdeffedcba9876543210");

int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}

TEST(Sm4, PublishedKnownAnswersAndTheirInverse) {
    Sm4Ctx ctx{};
    sm4_set_key(&ctx, kKey.data());
    Bytes out(16);
    sm4_one_round(ctx.sk_enc, kKey.data(), out.data());
    EXPECT_EQ(out, hex("681edf34d206965e86b3e94f536e4246"));
    Bytes back(16);
    sm4_one_round(ctx.sk_dec, out.data(), back.data());
    EXPECT_EQ(back, kKey);

    // A million encipherings touch every S-box entry: a single wrong table value shows.
    Bytes x = kKey;
    for (int i = 0; i < 1000000; i++) sm4_one_round(ctx.sk_enc, x.data(), x.data());
    EXPECT_EQ(x, hex("595298c7c6fd271f0402f804c33d3f66"));
}

TEST(Sm4, EcbAndCbcWorkInWholeBlocks) {
    Sm4Ctx ctx{};
    sm4_set_key(&ctx, kKey.data());
    // Three blocks, the second equal to the first: ECB repeats it, CBC does not.
    Bytes plain(48);
    for (int i = 0; i < 48; i++) plain[i] = uint8_t(i % 16);
    Bytes ecb(48);
    sm4_crypt_ecb(ctx.sk_enc, 1, 48, plain.data(), ecb.data());
    EXPECT_EQ(Bytes(ecb.begin(), ecb.begin() + 16), Bytes(ecb.begin() + 16, ecb.begin() + 32));
    Bytes dec(48);
    sm4_crypt_ecb(ctx.sk_dec, 0, 48, ecb.data(), dec.data());
    EXPECT_EQ(dec, plain);

    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    Bytes buf = plain;
    sm4_encrypt(&ctx, iv.data(), buf.data(), 48);
    EXPECT_NE(Bytes(buf.begin(), buf.begin() + 16), Bytes(buf.begin() + 16, buf.begin() + 32));
    // CBC: the first block is E(P1 XOR IV).
    Bytes first(16), x(16);
    for (int i = 0; i < 16; i++) x[i] = plain[i] ^ iv[i];
    sm4_one_round(ctx.sk_enc, x.data(), first.data());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16), first);
    Bytes cipher = buf;
    sm4_decrypt(&ctx, iv.data(), buf.data(), 48);
    EXPECT_EQ(buf, plain);

    // sm4_crypt_cbc leaves the chain value in iv, so two calls equal one over both halves.
    Bytes chain = iv, two(48);
    sm4_crypt_cbc(&ctx, 1, 32, chain.data(), plain.data(), two.data());
    EXPECT_EQ(chain, Bytes(cipher.begin() + 16, cipher.begin() + 32));
    sm4_crypt_cbc(&ctx, 1, 16, chain.data(), plain.data() + 32, two.data() + 32);
    EXPECT_EQ(two, cipher);

    // A length that is no multiple of 16 counts as rounded up; 0 does nothing.
    Bytes part(32, 0xAB), whole(32, 0xAB), part_out(32, 0), whole_out(32, 0);
    sm4_crypt_ecb(ctx.sk_enc, 1, 20, part.data(), part_out.data());
    sm4_crypt_ecb(ctx.sk_enc, 1, 32, whole.data(), whole_out.data());
    EXPECT_EQ(part_out, whole_out);
    Bytes untouched(16, 0x11);
    sm4_crypt_ecb(ctx.sk_enc, 1, 0, untouched.data(), untouched.data());
    EXPECT_EQ(untouched, Bytes(16, 0x11));
}

TEST(Sm4Encryptor, KeysAreDerivedPerPositionModulo16) {
    uint8_t a[16], b[16], c[16];
    const std::string k16 = "0123456789abcdef";
    sm4_derive_key(k16.data(), 16, a);
    sm4_derive_key((k16 + std::string(16, '\0')).data(), 32, b);  // the same sums per position
    EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
    const std::string k17 = k16 + "x";
    sm4_derive_key(k17.data(), 17, c);  // byte 16 adds to position 0
    EXPECT_EQ(uint8_t(c[0] - a[0]), uint8_t('x'));
    EXPECT_EQ(Bytes(c + 1, c + 16), Bytes(a + 1, a + 16));
}

TEST(Sm4Encryptor, FurtherKindsFollowTheRegistryRulesAndReloadAsTuring) {
    EncryptorDir d;
    const int sm4 = sm4_create_encryptor("s1", 2, "sm4 key text", 12);
    const int plain = gp_create_encryptor("p1", 2, "plain key", 9);
    EXPECT_EQ(sm4, 2);
    EXPECT_EQ(plain, 3);
    const EncryptorEntry* e = test_encryptor_entry(sm4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, ENCRYPTOR_SM4);
    Sm4Ctx want{};
    sm4_derive_key("sm4 key text", 12, want.derived_key);
    sm4_set_key(&want, want.derived_key);
    const auto* got = reinterpret_cast<const Sm4Ctx*>(e->kind_ctx);
    EXPECT_EQ(Bytes(got->derived_key, got->derived_key + 16), Bytes(want.derived_key, want.derived_key + 16));
    EXPECT_EQ(got->sk_dec[0], want.sk_enc[SM4_ROUNDS - 1]);
    e = test_encryptor_entry(plain);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, ENCRYPTOR_PLAIN);
    EXPECT_EQ(e->kind_ctx, nullptr);

    // At a given id: only the next one, or the same entry again.
    sm4_create_encryptor(3, "p1", 2, "plain key", 9);
    EXPECT_EQ(raised([] { gp_create_encryptor(3, "p2", 2, "k", 1); }), 1171);
    EXPECT_EQ(raised([] { gp_create_encryptor(9, "p9", 2, "k", 1); }), 1171);
    EXPECT_EQ(raised([] { sm4_create_encryptor("s1", 2, "other", 5); }), 1174);
    gp_create_encryptor(4, "p4", 2, "k4", 2);
    EXPECT_EQ(encryptor_count(), 4);
    // A load fills a free slot without admitting it; a held slot is refused.
    EXPECT_EQ(raised([] { sm4_load_encryptor(2, 2, "zz", 1, "k"); }), 1171);
    sm4_load_encryptor(5, 2, "s5", 2, "k5");
    EXPECT_EQ(encryptor_count(), 4);
    EXPECT_EQ(get_encryptor_id("s5", 2), 0);

    // The file keeps no kind: after a reload every entry is of the Turing kind.
    test_reset_encryptors();
    load_encryptors();
    ASSERT_EQ(encryptor_count(), 4);
    for (int id = 2; id <= 4; id++) {
        e = test_encryptor_entry(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, ENCRYPTOR_TURING) << id;
    }
    e = test_encryptor_entry(2);
    EXPECT_EQ(std::string(e->key, e->key_len), "sm4 key text");
    TuringState st{};
    turing_stream_init(&st, reinterpret_cast<const uint8_t*>("sm4 key text"), 12);
    EXPECT_EQ(Bytes(e->kind_ctx, e->kind_ctx + ENCRYPTOR_CTX_BYTES), Bytes(st.block, st.block + TURING_BLOCK_BYTES));
}

}  // namespace
