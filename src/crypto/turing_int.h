// turing_int.h: the fixed tables of the Turing cipher, generated at build time from
// data/turing_tables.txt. Private to crypto.
#pragma once
#include <cstdint>

extern const uint8_t Sbox[256];     // the 8-bit S-box
extern const uint32_t Qbox[256];    // the 32-bit Q-box
extern const uint32_t Multab[256];  // the register's multiplication table
