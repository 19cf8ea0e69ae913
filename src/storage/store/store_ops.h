// store_ops.h: what local and temporary stores ask of table storage, which stands above
// them: giving a store's overflow blocks back and formatting the bitmap of a new
// large-object store. Filled statically at the storage's top level (ov_store_ops.cpp);
// tests may point ov_store_ops at a fake.
#pragma once
#include <stdint.h>

struct Store;

struct OvStoreOps {
    // Gives the overflow blocks a store keeps, from (ov_sto, ov_blk), back.
    void (*free_ov_blks)(uint32_t ov_sto, int16_t ov_blk);
    // Formats the large-object bitmap of a new store of type 2 or 3.
    void (*loblet_init_bmp)(Store* s);
};
extern const OvStoreOps* ov_store_ops;
extern const OvStoreOps ov_store_ops_default;

inline void free_ov_blks(uint32_t ov_sto, int16_t ov_blk) { ov_store_ops->free_ov_blks(ov_sto, ov_blk); }
inline void loblet_init_bmp(Store* s) { ov_store_ops->loblet_init_bmp(s); }
