// lob_sync.cpp: the replica-sync senders of LOB lets: a bitmap byte, an index piece made,
// a control record, index entries and the data of one piece. Each is called on the major
// copy under the let's page-change mutex, just before the change number moves on, so the
// messages of one let leave in the order of its changes. The copy side is in loblet.cpp
// (on_sync_*).
#include "storage/lob/loblet.h"
#include "storage/store/replica_sync.h"

void sync_lob_alloc_info(Store* s, int free_pieces, int byte_index, unsigned char bits) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_CODE_LOB_ALLOC_INFO, 0);
    if (!o) return;
    sync_put_u32(o, uint32_t(free_pieces));
    sync_put_u32(o, uint32_t(byte_index));
    sync_put_u8(o, bits);
    sync_send_ops->end(o);
}

void sync_loblet_init_meta(Store* s, long long position) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_CODE_LOB_INIT_META, 0);
    if (!o) return;
    sync_put_u64(o, uint64_t(position));
    sync_send_ops->end(o);
}

void sync_loblet_save_lob_ctl(Store* s, const uint8_t* ctl, int flags) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_CODE_LOB_CTL, SYNC_TRANS | SYNC_ACK);
    if (!o) return;
    sync_put_trans_hdr(o);
    sync_put_u16(o, uint16_t(flags));
    sync_put_u16(o, uint16_t(LOB_CTL_SIZE));
    sync_put_raw(o, ctl, LOB_CTL_SIZE);
    sync_send_ops->end(o);
}

void sync_set_lob_idx(Store* s, long long position, int index, const long long* positions, int count) {
    SyncOut* o = sync_send_ops->begin(s, SYNC_CODE_LOB_IDX, 0);
    if (!o) return;
    sync_put_u64(o, uint64_t(position));
    sync_put_u32(o, uint32_t(index));
    sync_put_u32(o, uint32_t(count));
    sync_put_u16(o, uint16_t(8 * count));
    // entries travel little-endian whatever the host order
    uint8_t e[8];
    for (int i = 0; i < count; i++) {
        uint64_t v = uint64_t(positions[i]);
        for (int k = 0; k < 8; k++) e[k] = uint8_t(v >> (8 * k));
        sync_put_raw(o, e, 8);
    }
    sync_send_ops->end(o);
}

void sync_write_lob_data(Store* s, long long position, const void* data, int length, int flags, bool ack) {
    // every copy becomes a participant; only the piece that ends a write is awaited
    SyncOut* o = sync_send_ops->begin(s, SYNC_CODE_LOB_DATA, SYNC_TRANS | (ack ? SYNC_ACK : 0));
    if (!o) return;
    sync_put_trans_hdr(o);
    sync_put_u32(o, uint32_t(flags));
    sync_put_u64(o, uint64_t(position));
    sync_put_u16(o, uint16_t(length));
    sync_put_raw(o, data, length);
    sync_send_ops->end(o);
}
