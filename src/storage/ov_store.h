// ov_store.h: what local and temporary stores ask of table storage: freeing a store's
// overflow blocks and formatting the bitmap of a new large-object store. Reached through
// ov_store_ops, which table storage installs when it is built and tests point at a fake;
// the default refuses (3/245). Design: storage/README.md "Local stores".
#pragma once
#include <stdint.h>

struct Store;

struct OvStoreOps {
    // Frees the overflow blocks a store keeps in overflow store ov_sto from block ov_blk.
    void (*free_ov_blks)(uint32_t ov_sto, int16_t ov_blk);
    // Formats the large-object bitmap of a new store of type 2 or 3.
    void (*loblet_init_bmp)(Store* s);
};
extern const OvStoreOps* ov_store_ops;
extern const OvStoreOps ov_store_ops_default;

inline void free_ov_blks(uint32_t ov_sto, int16_t ov_blk) { ov_store_ops->free_ov_blks(ov_sto, ov_blk); }
inline void loblet_init_bmp(Store* s) { ov_store_ops->loblet_init_bmp(s); }
