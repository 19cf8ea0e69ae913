// sm4_int.h: the SM4 cipher's fixed tables, generated from crypto/data/sm4_tables.txt.
// Private to crypto.
#pragma once
#include <stdint.h>

extern const uint8_t SboxTable[256];  // the S-box
extern const uint32_t FK[4];          // system parameters of the key schedule
extern const uint32_t CK[32];         // key-schedule constants
