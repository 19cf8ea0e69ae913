// lob_store.h: the large-object descriptor (Blob) behind every BLOB and CLOB cell and the
// large-object store's reading interface (open_lob, read_lob, load_lob_data). Stored
// objects are reached only through lob_store_ops, which the store defines (storage) and
// tests may point at a fake store. Design: types/lob/README.md.
#pragma once
#include <stdint.h>

#include "core/byte_order.h"

#include "types/value.h"

// Descriptor tags (bytes 0-2, a 24-bit little-endian number).
constexpr uint32_t LOB_TAG_INLINE = 0x28;  // '(' the bytes are in bytes 8-15
constexpr uint32_t LOB_TAG_STORED = 0x22;  // a stored object: bytes 8-15 are its locator
constexpr uint32_t LOB_TAG_MEM = 0x2A;     // '*' the bytes lie in memory at the pointer
constexpr uint32_t LOB_TAG_OWNED = 0x2B;   // '+' the same, made by the value routines
constexpr uint32_t LOB_TAG_STREAM = 0x2C;  // ',' bytes 8-15 name a value the client streams on store

// The 16-byte descriptor: tag, character-set byte, byte length, then locator, pointer or
// inline bytes. Descriptors sit inside rows and messages at any byte offset, so the record
// asks for no alignment (packed: the compiler reads its fields with unaligned loads; the
// fields fall at their natural offsets, so the layout is unchanged).
struct __attribute__((packed)) Blob {
    uint8_t tag[3];
    int8_t charset;  // CLOB text's character-set id; 0 or less: the database's
    uint32_t len;    // byte length of the value
    union {
        uint8_t locator[8];
        uint8_t inl[8];
        const uint8_t* ptr;
    } u;
};
static_assert(sizeof(Blob) == 16, "Blob is 16 bytes");

inline uint32_t blob_tag(const Blob* b) { return static_cast<uint32_t>(get_uint_le(b->tag, 3)); }
inline void blob_set_tag(Blob* b, uint32_t t) { put_uint_le(b->tag, t, 3); }

// Control record of an opened stored object.
struct LobCtl {
    uint8_t locator[8];
    uint64_t total_len;  // length of the object; 0 when no copy is reachable
    void* store;         // the store's own state
};

// The store's operations (the seam tests replace). Defined by the large-object store
// (storage/lob/lob_store_ops.cpp).
struct LobStoreOps {
    void (*open)(LobCtl* ctl, const uint8_t* locator, bool write);
    void (*read)(LobCtl* ctl, uint64_t offset, void* out, uint32_t count);
};
extern const LobStoreOps* lob_store_ops;

// Opens the stored object of locator through the store (ctl cleared first).
void open_lob(LobCtl* ctl, const uint8_t* locator, bool write);
// Reads count bytes at offset; a range past the object's end raises ERR_NO_SUPPORT.
void read_lob(LobCtl* ctl, uint64_t offset, void* out, uint32_t count);
// Materialises the whole value into cell (inline up to 8 bytes, else its own buffer);
// returns the length.
uint32_t load_lob_data(const Blob* b, OMVar* cell);
