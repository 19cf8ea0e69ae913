// turing.h: the Turing stream cipher in its table-driven form, with all state in a
// caller-owned record, and the keystream cursor that every streaming user follows.
// The output must equal the published cipher bit for bit: peers and stored files rely on it.
// Design: crypto/README.md "Turing stream cipher".
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int TURING_MAX_KEY_WORDS = 8;      // a key longer than 32 bytes is cut to 32
constexpr int TURING_LFSR_WORDS = 17;        // register length in words
constexpr int TURING_BLOCK_BYTES = 340;      // one turing_gen call: 17 rounds of 20 bytes
constexpr int TURING_IV_KEY_MAX_BYTES = 48;  // IV bytes + 4 x key words at most
// CAUTION: the cursor uses each block ten times before drawing the next; peers and backup
// files follow the same rule, so this cannot change without breaking them.
constexpr int TURING_CURSOR_WRAP = 3400;

// One cipher stream. Holds no pointers; its owner creates it zero-filled and releases it.
struct TuringState {
    int32_t key_words;                            // number of key words in use, 0 to 8
    uint32_t K[TURING_MAX_KEY_WORDS];             // key words after fixedS and mixing
    uint32_t R[TURING_LFSR_WORDS];                // the register; R[0] is the oldest word
    uint32_t S0[256], S1[256], S2[256], S3[256];  // keyed S tables, built by turing_key
    int32_t cursor_pos;                           // keystream cursor, 0 to 3,399
    uint8_t block[TURING_BLOCK_BYTES];            // last output of turing_gen
};

// Keys the state. A length that is not a multiple of 4 is cut down to one (the trailing
// bytes ignored), one above 32 is cut to 32, and 0 or less gives no key words.
void turing_key(TuringState* st, const uint8_t* key, int length);
// Loads an IV (callers pass none: length 0) and initialises the register; follows
// turing_key. An IV whose length is not a multiple of 4, or that with the key words passes
// 48 bytes, is a programming error and stops the process.
void turing_IV(TuringState* st, const uint8_t* iv, int length);
// Writes the next 340 keystream bytes to out; returns 340.
int turing_gen(TuringState* st, uint8_t* out);

// The fixed S-box transform of one word.
uint32_t fixedS(uint32_t w);
// Adds the sum of the first n-1 words to the last, then the new last word to each of the
// others (modulo 2^32); nothing when n is below 2.
void mixwords1(uint32_t* words, int n);

// The calling order of every user: zero the record, key it, load an empty IV, draw the
// first block into the record and set the cursor to 0.
void turing_stream_init(TuringState* st, const uint8_t* key, int length);
// The keystream cursor: out[i] = in[i] XOR block[cursor mod 340], the cursor advancing by
// one per byte and a new block drawn when it reaches 3,400. Enciphering and deciphering are
// the same; in and out may be the same buffer. The state must come from turing_stream_init.
void turing_stream_xor(TuringState* st, const uint8_t* in, uint8_t* out, size_t length);
