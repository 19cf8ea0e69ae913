// btidx_int.h: what the index files share: the table's partition lock.
#pragma once
#include <stdint.h>

#include "storage/btree/btidx.h"
#include "txn/lock.h"

namespace btidx {

// The table's partition lock (0xC | database << 32 | table) in S for a scope, given back
// at its end unless the transaction held it before.
class PartiLock {
public:
    explicit PartiLock(const Index* idx)
        : id_(0xC000000000000000ull | uint64_t(uint32_t(idx->db_id)) << 32 | uint32_t(idx->table_id)) {
        held_before_ = trans_get_owner(id_) != nullptr;
        glock(id_, LOCK_S, -1);
    }
    ~PartiLock() {
        if (!held_before_) gunlock(id_, LOCK_S);
    }
    PartiLock(const PartiLock&) = delete;
    PartiLock& operator=(const PartiLock&) = delete;

private:
    uint64_t id_;
    bool held_before_;
};

}  // namespace btidx
