// mp_helpers.h: conversions between word arrays and BIGNUM for the crypto tests.
#pragma once
#include <cstdint>
#include <vector>

#include <openssl/bn.h>

using Words = std::vector<uint32_t>;

// A BIGNUM owned by the test.
struct TBn {
    BIGNUM* p = BN_new();
    TBn() = default;
    explicit TBn(const Words& w) {
        for (size_t i = w.size(); i-- > 0;) {
            BN_lshift(p, p, 32);
            BN_add_word(p, w[i]);
        }
    }
    ~TBn() { BN_free(p); }
    TBn(const TBn&) = delete;
    TBn& operator=(const TBn&) = delete;
    operator BIGNUM*() const { return p; }
    // The low n words of the value.
    Words words(size_t n) const {
        Words w(n);
        for (size_t i = 0; i < n; ++i) {
            TBn t;
            BN_rshift(t, p, int(32 * i));
            BN_mask_bits(t, 32);
            w[i] = uint32_t(BN_get_word(t));
        }
        return w;
    }
};
