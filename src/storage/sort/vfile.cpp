// vfile.cpp: spill files over chains of temporary one-chunk stores, read and written
// block by block through the temporary-data pool.
#include "storage/sort/vfile.h"

#include <string.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "storage/block/row.h"
#include "storage/buffer/buffer.h"
#include "storage/store/store.h"
#include "types/value.h"

namespace {

constexpr int SPILL_STORE_TYPE = 5;

int64_t chunk_bytes() { return g_chunk_size; }

[[noreturn]] void raise_vf_blk(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

void release(VFile* f) {
    if (!f->buff) return;
    Buffer* b = f->buff;
    f->buff = nullptr;
    f->buff_mode = 0;
    unlock_lbuff(b, 3);
}

// Moves the current store along the chain by n chunks. A link that ends early means
// the chain is damaged: that is the block error of the store reached.
void move_chunks(VFile* f, int64_t n) {
    Store* s = f->curr_sto;
    for (; n > 0; n--) {
        if (s->NEXT_NO == 0) raise_vf_blk(s, 0);
        s = seek_store(s, 1);
        if (!s) raise_vf_blk(f->curr_sto, 0);
    }
    for (; n < 0; n++) {
        if (s->PREV_NO == 0) raise_vf_blk(s, 0);
        s = seek_store(s, -1);
        if (!s) raise_vf_blk(f->curr_sto, 0);
    }
    f->curr_sto = s;
}

// Latches the block that holds the position (mode 1 shared, 2 exclusive), keeping a
// latch already held on it; a write at the start of a block at the end of the data takes
// the block as new and zero-fills it.
void latch_pos(VFile* f, int mode, bool writing) {
    int64_t in_chunk = f->pos % chunk_bytes();
    int bi = int(in_chunk / g_lblk_size);
    Store* s = f->curr_sto;
    uint32_t blk = uint32_t(s->CHUNK_NO) * uint32_t(chunk_bytes() / g_blk_size) +
                   uint32_t(bi) * uint32_t(g_lblk_size / g_blk_size);
    if (f->buff && (f->buff->space_id != s->SPACE_ID || f->buff->blk_sn != blk)) release(f);
    if (f->buff) {
        if (mode == BUF_LATCH_X && f->buff_mode != BUF_LATCH_X) {
            chg_lbuff_lock(f->buff, BUF_LATCH_X);
            f->buff_mode = BUF_LATCH_X;
        }
        return;
    }
    bool fresh = writing && f->pos >= f->size && in_chunk % g_lblk_size == 0;
    Buffer* b = lock_space_lbuff(s->SPACE_ID, int(blk), mode, fresh ? BUF_NEW_BLK : 0);
    if (!b) raise_vf_blk(s, bi);
    if (fresh) memset(b->block, 0, size_t(g_lblk_size));
    f->buff = b;
    f->buff_mode = fresh ? BUF_LATCH_X : mode;
}

// Copies between the file and memory from the position, block by block; the caller has
// checked the count and grown the chain.
void transfer(VFile* f, uint8_t* mem, int64_t n, bool writing) {
    while (n > 0) {
        latch_pos(f, writing ? BUF_LATCH_X : BUF_LATCH_S, writing);
        int off = int(f->pos % g_lblk_size);
        int64_t room = g_lblk_size - off;
        int64_t take = n < room ? n : room;
        uint8_t* blk = reinterpret_cast<uint8_t*>(f->buff->block) + off;
        if (writing) memcpy(blk, mem, size_t(take));
        else memcpy(mem, blk, size_t(take));
        mem += take;
        n -= take;
        f->pos += take;
        if (writing && f->pos > f->size) f->size = f->pos;
        if (take == room) {
            release(f);
            if (f->pos % chunk_bytes() == 0) move_chunks(f, 1);
        }
    }
    if (!f->keep_latch) release(f);
}

bool read_u16(VFile* f, uint16_t* v) {
    uint8_t b[2];
    if (vf_read(f, b, 2) != 2) return false;
    *v = get_u16le(b);  // the machine's order, little-endian
    return true;
}

void write_u16(VFile* f, uint16_t v) {
    uint8_t b[2];
    put_u16le(b, v);
    vf_write(f, b, 2);
}

int64_t write_framed(VFile* f, const void* bytes, int L, bool two_ended) {
    SV_ASSERT(L > 0 && L <= 0xFFFF);
    int64_t start = f->pos;
    write_u16(f, uint16_t(L));
    vf_write(f, bytes, L);
    if (two_ended) write_u16(f, uint16_t(L));
    return start;
}

}  // namespace

VFile* create_vfile(bool keep_latch) {
    auto* f = static_cast<VFile*>(mc_alloc0(g_mem, sizeof(VFile)));
    Store* s = nullptr;
    try {
        // The chain carries the system encryptor like every store the server makes for
        // itself; its bytes still go through the temporary-data pool, which never
        // enciphers (storage/buffer/DESIGN-buffer.md "Temporary-data pool").
        s = create_store(0, SPILL_STORE_TYPE, STORE_MAJOR, sys_encry_id(), 0, 0, -1);
    } catch (...) {
        mc_free(f);
        throw;
    }
    f->first_sto = s->STORE_NO;
    f->curr_sto = s;
    f->alloc_size = chunk_bytes();
    f->keep_latch = keep_latch;
    f->res.cleanup = [](ThdRes* r) { delete_vfile(reinterpret_cast<VFile*>(r)); };
    Thd* thd = _curr_thd;
    if (thd) {
        ThdRes* head = &thd->res_list;
        f->res.prev = head;
        f->res.next = head->next;
        head->next->prev = &f->res;
        head->next = &f->res;
    }
    return f;
}

void delete_vfile(VFile* f) {
    if (!f) return;
    if (f->res.next) {
        f->res.prev->next = f->res.next;
        f->res.next->prev = f->res.prev;
        f->res.prev = f->res.next = nullptr;
    }
    release(f);
    if (f->first_sto != 0) drop_stores(f->first_sto);
    memset(static_cast<void*>(f), 0, sizeof(VFile));
    mc_free(f);
}

int64_t vf_seek(VFile* f, int64_t offset, int whence) {
    int64_t np;
    switch (whence) {
    case 0: np = offset; break;
    case 1: np = f->pos + offset; break;
    case 2: np = f->size + offset; break;
    default: return f->pos;
    }
    if (np < 0) np = 0;
    if (np > f->size) np = f->size;
    int64_t oc = f->pos / chunk_bytes(), nc = np / chunk_bytes();
    if (oc != nc) {
        release(f);
        move_chunks(f, nc - oc);
    } else if ((f->pos % chunk_bytes()) / g_lblk_size != (np % chunk_bytes()) / g_lblk_size) {
        release(f);
    }
    f->pos = np;
    return np;
}

int vf_read(VFile* f, void* dest, int n) {
    int64_t L = f->size - f->pos;
    if (n < L) L = n;
    if (L <= 0) return 0;
    transfer(f, static_cast<uint8_t*>(dest), L, false);
    return int(L);
}

int vf_write(VFile* f, const void* src, int n) {
    if (n <= 0) return 0;
    // Grow first, so a failure copies nothing: the store of the next chunk exists even
    // when this write ends exactly at the allocated end.
    while (f->pos + n >= f->alloc_size) {
        Store* tail = append_store(f->curr_sto, -1);
        if (!tail) om_raise(ERR_LVL_ERROR, ERR_STORE_DISK_ALLOC);
        f->alloc_size += chunk_bytes();
    }
    transfer(f, const_cast<uint8_t*>(static_cast<const uint8_t*>(src)), n, true);
    return n;
}

void vf_release_buff(VFile* f) {
    if (f) release(f);
}

bool vf_read_cell(VFile* f, int L, OMVar* cell) {
    if (L <= 8) {
        uint8_t tmp[8];
        if (vf_read(f, tmp, L) != L) return false;
        var_set_bytes(cell, tmp, uint32_t(L));
        return true;
    }
    uint32_t keep = cell->len_word & (VAR_OBJECT | VAR_RESERVED30);
    void* buf = var_reserve(cell, uint32_t(L));
    if (vf_read(f, buf, L) != L) return false;
    cell->val.ptr = buf;
    cell->len_word = keep | VAR_NOTNULL | VAR_INDIRECT | uint32_t(L);
    return true;
}


int vf_srow_len(const SRow* row) {
    const uint8_t* p = row->bytes;
    int count = (p[0] >> 6) | (p[1] << 2);
    int nb = (count + 7) / 8;
    bool wide = p[0] & SROW_WIDE;
    int D = 0;
    if (count > 0) D = wide ? int(get_u16be(p + 2 + nb)) : int(p[2 + nb]);
    return 2 + nb + count * (wide ? 2 : 1) + D;
}

int64_t vf_write_srow1(VFile* f, const SRow* row) { return write_framed(f, row, vf_srow_len(row), false); }
int64_t vf_write_srow(VFile* f, const SRow* row) { return write_framed(f, row, vf_srow_len(row), true); }

int vf_read_row1(VFile* f, OMVar* cell) {
    uint16_t L;
    if (!read_u16(f, &L) || L == 0) return 0;
    return vf_read_cell(f, L, cell) ? 1 : 0;
}

int vf_read_row(VFile* f, OMVar* cell) {
    uint16_t L, T;
    if (!read_u16(f, &L) || L == 0) return 0;
    if (!vf_read_cell(f, L, cell)) return 0;
    if (!read_u16(f, &T) || T != L) return 0;
    return 1;
}

int vf_pread_row(VFile* f, int64_t offset, OMVar* cell) {
    vf_seek(f, offset, 0);
    return vf_read_row1(f, cell);
}

int vf_back_read_row(VFile* f, OMVar* cell) {
    if (f->pos <= 4) return 0;
    vf_seek(f, -2, 1);
    uint16_t L;
    if (!read_u16(f, &L)) return 0;
    if (L == 0 || f->pos < int64_t(L) + 4) return 0;
    vf_seek(f, -(int64_t(L) + 2), 1);
    if (!vf_read_cell(f, L, cell)) return 0;
    vf_seek(f, -(int64_t(L) + 2), 1);
    return 1;
}

namespace {

int64_t skip_framed(VFile* f, int64_t offset, int direction, int frame) {
    uint16_t L;
    if (direction > 0) {
        if (offset >= f->size) return -1;
        vf_seek(f, offset, 0);
        if (!read_u16(f, &L)) return -1;
        return vf_seek(f, offset + L + frame, 0);
    }
    if (offset <= 0) return -1;
    vf_seek(f, offset - 2, 0);
    if (!read_u16(f, &L)) return -1;
    return vf_seek(f, offset - L - frame, 0);
}

}  // namespace

int64_t vf_skip_row(VFile* f, int64_t offset, int direction) { return skip_framed(f, offset, direction, 4); }
int64_t vf_skip_row1(VFile* f, int64_t offset, int direction) { return skip_framed(f, offset, direction, 2); }
