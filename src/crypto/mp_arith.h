// mp_arith.h: the multiple-precision operations of the login's RSA, over numbers kept as
// arrays of unsigned 32-bit words, least significant word first, with an explicit word
// count. A thin layer over OpenSSL's BIGNUM; random words come only from getrandom.
// Design: crypto/README.md "RSA key pair and multiple precision".
#pragma once
#include <cstddef>
#include <cstdint>

using mp_digit = uint32_t;

// w = u + d over n words; returns the carry out of the top word (0 or 1).
mp_digit mpShortAdd(mp_digit* w, const mp_digit* u, mp_digit d, size_t n);
// w = u - d over n words; returns the borrow out of the top word (0 or 1).
mp_digit mpShortSub(mp_digit* w, const mp_digit* u, mp_digit d, size_t n);
// The sign of a - d: -1, 0 or 1.
int mpShortCmp(const mp_digit* a, mp_digit d, size_t n);
// a = b over n words; the arrays may overlap.
void mpSetEqual(mp_digit* a, const mp_digit* b, size_t n);
// a = 0, in a way the compiler does not drop (it clears secrets).
void mpSetZero(mp_digit* a, size_t n);

// w (2n words) = u x v (n words each). Returns 0.
int mpMultiply(mp_digit* w, const mp_digit* u, const mp_digit* v, size_t n);
// q = u / v and r = u mod v, q and r of u_n words, v of v_n words. Returns 0, or -1 when v
// is 0 (then q and r are 0).
int mpDivide(mp_digit* q, mp_digit* r, const mp_digit* u, size_t u_n, const mp_digit* v, size_t v_n);
// a = x y mod m over n words. Returns 0, or -1 when m is 0 (a is then 0).
int mpModMult(mp_digit* a, const mp_digit* x, const mp_digit* y, const mp_digit* m, size_t n);
// y = x^e mod m over n words. Returns 0, or -1 when m is 0 (y is then 0).
int mpModExp(mp_digit* y, const mp_digit* x, const mp_digit* e, const mp_digit* m, size_t n);
// inv = u^-1 mod v over n words. Returns 0, or 1 when no inverse exists (inv is then 0).
int mpModInv(mp_digit* inv, const mp_digit* u, const mp_digit* v, size_t n);
// g = gcd(x, y) over n words (gcd(0, 0) = 0). Returns 0.
int mpGcd(mp_digit* g, const mp_digit* x, const mp_digit* y, size_t n);
// Probabilistic primality by trial division and t rounds of Miller-Rabin with random
// witnesses. Returns 1 when w is probably prime, 0 when it is not, -1 when the random source
// failed.
int mpIsPrime(const mp_digit* w, size_t n, size_t t);

// *result = x^e mod m for single words. Returns 0, or -1 when m is 0.
int spModExp(mp_digit* result, mp_digit x, mp_digit e, mp_digit m);
// mpIsPrime for a single word.
int spIsPrime(mp_digit w, size_t t);
// *result = a uniformly random word in [lower, upper] from the operating system's source.
// Returns 0, or -1 when the source fails or lower > upper; there is no weaker fallback.
int spPseudoRand(mp_digit lower, mp_digit upper, mp_digit* result);
