// mp_arith.cpp: word-array numbers converted to and from BIGNUM around each operation;
// every BIGNUM is cleared when freed, since keys pass through here. The short operations
// and the single-word exponentiation need no BIGNUM.
// Design: crypto/README.md "RSA key pair and multiple precision".
#include "crypto/mp_arith.h"
#include "crypto/mp_test_hooks.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "core/base/error.h"
#include "core/base/sv_assert.h"

namespace {

mp_random_fn random_source = nullptr;  // nullptr: getrandom

// Fills buf from the operating system; false when it fails (never a weaker source).
bool os_random(void* buf, size_t length) {
    auto* p = static_cast<uint8_t*>(buf);
    while (length > 0) {
        ssize_t got = random_source ? random_source(p, length, 0) : getrandom(p, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        length -= size_t(got);
    }
    return true;
}

// A BIGNUM owned for one operation, cleared on release.
struct Bn {
    BIGNUM* p;
    Bn() : p(BN_new()) {
        if (!p) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    }
    Bn(const mp_digit* w, size_t n) : Bn() { set(w, n); }
    ~Bn() { BN_clear_free(p); }
    Bn(const Bn&) = delete;
    Bn& operator=(const Bn&) = delete;
    operator BIGNUM*() const { return p; }

    void set(const mp_digit* w, size_t n) {
        BN_zero(p);
        for (size_t i = n; i-- > 0;) check(BN_lshift(p, p, 32) && BN_add_word(p, w[i]));
    }
    // Writes the low n words of the value to w.
    void get(mp_digit* w, size_t n) const {
        std::vector<uint8_t> bytes(size_t(BN_num_bytes(p)));
        BN_bn2lebinpad(p, bytes.data(), int(bytes.size()));
        for (size_t i = 0; i < n; ++i) {
            mp_digit v = 0;
            for (size_t k = 0; k < 4; ++k) {
                size_t at = 4 * i + k;
                if (at < bytes.size()) v |= mp_digit(bytes[at]) << (8 * k);
            }
            w[i] = v;
        }
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    static void check(int ok) {
        if (!ok) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    }
};

struct BnCtx {
    BN_CTX* c;
    BnCtx() : c(BN_CTX_secure_new()) {
        if (!c) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    }
    ~BnCtx() { BN_CTX_free(c); }
    BnCtx(const BnCtx&) = delete;
    BnCtx& operator=(const BnCtx&) = delete;
    operator BN_CTX*() const { return c; }
};

bool is_small_prime(unsigned v) {
    if (v < 2) return false;
    for (unsigned d = 2; d * d <= v; ++d)
        if (v % d == 0) return false;
    return true;
}

// The odd primes below 1,000, for trial division before Miller-Rabin.
const std::vector<unsigned>& small_primes() {
    static const std::vector<unsigned> primes = [] {
        std::vector<unsigned> v;
        for (unsigned i = 3; i < 1000; i += 2)
            if (is_small_prime(i)) v.push_back(i);
        return v;
    }();
    return primes;
}

}  // namespace

void test_mp_set_random_source(mp_random_fn fn) { random_source = fn; }

mp_digit mpShortAdd(mp_digit* w, const mp_digit* u, mp_digit d, size_t n) {
    uint64_t carry = d;
    for (size_t i = 0; i < n; ++i) {
        uint64_t s = uint64_t(u[i]) + carry;
        w[i] = mp_digit(s);
        carry = s >> 32;
    }
    return mp_digit(carry);
}

mp_digit mpShortSub(mp_digit* w, const mp_digit* u, mp_digit d, size_t n) {
    mp_digit borrow = d;
    for (size_t i = 0; i < n; ++i) {
        mp_digit ui = u[i];
        w[i] = ui - borrow;
        borrow = ui < borrow ? 1 : 0;
    }
    return borrow;
}

int mpShortCmp(const mp_digit* a, mp_digit d, size_t n) {
    for (size_t i = n; i-- > 1;)
        if (a[i] != 0) return 1;
    mp_digit low = n ? a[0] : 0;
    return low > d ? 1 : low < d ? -1 : 0;
}

void mpSetEqual(mp_digit* a, const mp_digit* b, size_t n) { memmove(a, b, n * sizeof(mp_digit)); }

void mpSetZero(mp_digit* a, size_t n) { OPENSSL_cleanse(a, n * sizeof(mp_digit)); }

int mpMultiply(mp_digit* w, const mp_digit* u, const mp_digit* v, size_t n) {
    BnCtx ctx;
    Bn a(u, n), b(v, n), r;
    Bn::check(BN_mul(r, a, b, ctx));
    r.get(w, 2 * n);
    return 0;
}

int mpDivide(mp_digit* q, mp_digit* r, const mp_digit* u, size_t u_n, const mp_digit* v, size_t v_n) {
    Bn a(u, u_n), b(v, v_n), quot, rem;
    if (BN_is_zero(b)) {
        mpSetZero(q, u_n);
        mpSetZero(r, u_n);
        return -1;
    }
    BnCtx ctx;
    Bn::check(BN_div(quot, rem, a, b, ctx));
    quot.get(q, u_n);
    rem.get(r, u_n);
    return 0;
}

namespace {

// out = op(x, y) mod m over n words; -1 with out zeroed when m is 0.
template <class Op>
int modular(mp_digit* out, const mp_digit* x, const mp_digit* y, const mp_digit* m, size_t n, Op op) {
    Bn bx(x, n), by(y, n), bm(m, n), r;
    if (BN_is_zero(bm)) {
        mpSetZero(out, n);
        return -1;
    }
    BnCtx ctx;
    Bn::check(op(r, bx, by, bm, ctx));
    r.get(out, n);
    return 0;
}

}  // namespace

int mpModMult(mp_digit* a, const mp_digit* x, const mp_digit* y, const mp_digit* m, size_t n) {
    return modular(a, x, y, m, n, BN_mod_mul);
}

int mpModExp(mp_digit* y, const mp_digit* x, const mp_digit* e, const mp_digit* m, size_t n) {
    return modular(y, x, e, m, n, [](BIGNUM* r, BIGNUM* bx, BIGNUM* be, BIGNUM* bm, BN_CTX* ctx) {
        // The exponent is the private key when deciphering: take the constant-time path,
        // which needs an odd modulus (an RSA modulus always is).
        if (BN_is_odd(bm)) BN_set_flags(be, BN_FLG_CONSTTIME);
        return BN_mod_exp(r, bx, be, bm, ctx);
    });
}

int mpModInv(mp_digit* inv, const mp_digit* u, const mp_digit* v, size_t n) {
    Bn bu(u, n), bv(v, n), r;
    BnCtx ctx;
    if (BN_is_zero(bv) || !BN_mod_inverse(r, bu, bv, ctx)) {
        ERR_clear_error();  // "no inverse" is an answer here, not an error to keep
        mpSetZero(inv, n);
        return 1;
    }
    r.get(inv, n);
    return 0;
}

int mpGcd(mp_digit* g, const mp_digit* x, const mp_digit* y, size_t n) {
    Bn bx(x, n), by(y, n), r;
    BnCtx ctx;
    Bn::check(BN_gcd(r, bx, by, ctx));
    r.get(g, n);
    return 0;
}

int mpIsPrime(const mp_digit* w, size_t n, size_t t) {
    Bn bw(w, n);
    if (BN_cmp(bw, BN_value_one()) <= 0) return 0;
    if (!BN_is_odd(bw)) return BN_is_word(bw, 2) ? 1 : 0;
    for (unsigned p : small_primes()) {
        if (BN_is_word(bw, p)) return 1;
        BN_ULONG rem = BN_mod_word(bw, p);
        Bn::check(rem != static_cast<BN_ULONG>(-1));
        if (rem == 0) return 0;
    }
    // Here w is odd and above 1,000: w - 1 = 2^s r with r odd; witnesses a in [2, w - 2].
    BnCtx ctx;
    Bn w1, r, span, a, y;
    Bn::check(BN_sub(w1, bw, BN_value_one()));
    int s = 0;
    while (!BN_is_bit_set(w1, s)) ++s;
    Bn::check(BN_rshift(r, w1, s));
    Bn::check(BN_copy(span, w1) != nullptr && BN_sub_word(span, 2));  // span = w - 3
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    if (!mont || !BN_MONT_CTX_set(mont, bw, ctx)) {
        BN_MONT_CTX_free(mont);
        om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    }
    int verdict = 1;
    std::vector<mp_digit> draw(n + 2);  // two spare words make the reduction's bias negligible
    for (size_t round = 0; round < t && verdict == 1; ++round) {
        for (mp_digit& d : draw)
            if (spPseudoRand(0, 0xFFFFFFFF, &d) != 0) verdict = -1;
        if (verdict < 0) break;
        a.set(draw.data(), draw.size());
        Bn::check(BN_mod(a, a, span, ctx) && BN_add_word(a, 2));
        Bn::check(BN_mod_exp_mont(y, a, r, bw, ctx, mont));
        if (BN_is_one(y) || BN_cmp(y, w1) == 0) continue;
        bool passed = false;
        for (int i = 1; i < s && !passed; ++i) {
            Bn::check(BN_mod_mul(y, y, y, bw, ctx));
            if (BN_cmp(y, w1) == 0) passed = true;
            if (BN_is_one(y)) break;
        }
        if (!passed) verdict = 0;
    }
    BN_MONT_CTX_free(mont);
    return verdict;
}

int spModExp(mp_digit* result, mp_digit x, mp_digit e, mp_digit m) {
    if (m == 0) {
        *result = 0;
        return -1;
    }
    uint64_t base = x % m, acc = 1 % m;
    for (; e; e >>= 1) {
        if (e & 1) acc = acc * base % m;
        base = base * base % m;
    }
    *result = mp_digit(acc);
    return 0;
}

int spIsPrime(mp_digit w, size_t t) { return mpIsPrime(&w, 1, t); }

int spPseudoRand(mp_digit lower, mp_digit upper, mp_digit* result) {
    if (lower > upper) return -1;
    uint64_t span = uint64_t(upper) - lower + 1;  // 1 to 2^32
    // Rejection keeps the draw uniform: words at or above the last whole multiple of span
    // are drawn again.
    uint64_t limit = (uint64_t(1) << 32) - (uint64_t(1) << 32) % span;
    for (;;) {
        mp_digit v;
        if (!os_random(&v, sizeof v)) return -1;
        if (v < limit) {
            *result = mp_digit(lower + v % span);
            return 0;
        }
    }
}
