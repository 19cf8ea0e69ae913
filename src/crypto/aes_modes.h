// aes_modes.h: AES in four chaining modes with four paddings, the entry of the SQL
// routines ENCRYPT and DECRYPT. The block cipher and the chaining are OpenSSL's; this layer
// adds the dispatch by mode, the final partial block and the padding schemes.
// Design: crypto/README.md "AES modes and padding".
#pragma once
#include <cstddef>
#include <cstdint>

#include <openssl/aes.h>

// Mode codes: bits 8-11 of the routines' mode word.
constexpr int AES_MODE_CBC = 0x100;
constexpr int AES_MODE_CFB128 = 0x200;
constexpr int AES_MODE_ECB = 0x300;
constexpr int AES_MODE_OFB128 = 0x400;
// Padding codes: bits 12-15 of the mode word. Any other code means no padding: a partial
// tail is neither enciphered nor output.
constexpr int AES_PAD_PKCS7 = 0x1000;  // k missing bytes all k; a whole input gets sixteen 16s
constexpr int AES_PAD_ZERO = 0x2000;   // zero fill of a partial tail, no extra block
constexpr int AES_PAD_ZERO2 = 0x3000;  // the same as AES_PAD_ZERO
constexpr int AES_PAD_FF = 0x4000;     // k - 1 bytes 0xFF then k; a whole input gets 15 x 0xFF, 16

constexpr int AES_BLOCK_BYTES = 16;

// Builds the key schedule of a 128-, 192- or 256-bit key (bits); for_decipher builds the
// deciphering schedule that CBC and ECB deciphering need. Returns 0, or negative for a bad
// key size.
int om_aes_set_key(const uint8_t* key, int bits, bool for_decipher, AES_KEY* schedule);

// Enciphers (enc 1) or deciphers (enc 0) length bytes of in into out by the mode code and
// padding code; returns the output length, 0 for an unknown mode. out must have room for
// length + 16 bytes. The 16-byte iv is updated in place as the chaining proceeds (ECB uses
// none). Enciphering pads the final partial block (or adds a block, by the padding);
// deciphering processes whole blocks only, gives nothing for fewer than 16 bytes, then
// drops the padding the last byte names and zeroes the dropped bytes.
size_t om_aes_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv, int enc,
                      int mode, int padding);

// Fills the 16-byte block after a tail of 0 to 15 bytes by the padding code; returns the
// number of bytes added, 0 when no final block is to be written.
int AES_pad_data(uint8_t* block, int tail_bytes, int padding);
// Returns the number of bytes (0 to 16) to drop from the end of a deciphered output whose
// last 16 bytes are last_block, and zeroes them. The padding bytes are not checked; only
// the last byte (for zero fill, the run of trailing zeros, at most 15) decides.
int AES_unpad_data(uint8_t* last_block, int padding);

// Unpadded pass-throughs of OpenSSL's 1-bit (length in bits) and 8-bit CFB.
void om_cfb1_encrypt(const uint8_t* in, uint8_t* out, size_t length_bits, const AES_KEY* key, uint8_t* iv, int* num,
                     int enc);
void om_cfb8_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t* iv, int* num,
                     int enc);
