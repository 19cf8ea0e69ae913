// msg_buff.cpp: the message-buffer pools (one shared small list, one large list per
// lane), the per-thread cache of large buffers, fragment joining. A buffer is reused or
// given back to memory only once its in-flight flag is clear (DESIGN-transport.md "Message buffers").
#include "cluster/transport/msg_buff.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/base/thd.h"

namespace {

struct LaneList {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    MsgBuff* head = nullptr;
    int n = 0;
};

struct Pools {
    std::once_flag made;
    int room = 0;   // message bytes of a large buffer
    int limit = 0;  // msg_buff_num when made
    int lanes = 1;
    pthread_mutex_t small_mu = PTHREAD_MUTEX_INITIALIZER;
    MsgBuff* small_head = nullptr;
    LaneList lane[CLU_MAX_GATES];
    std::atomic<int64_t> n_large{0}, n_small{0};
};
Pools pools;

// Gives a pooled large buffer back to its home lane's list.
void lane_put(MsgBuff* b) {
    LaneList& l = pools.lane[b->home_lane % CLU_MAX_GATES];
    pthread_mutex_lock(&l.mu);
    b->link = l.head;
    l.head = b;
    l.n++;
    pthread_mutex_unlock(&l.mu);
}

// The calling thread's cache of large buffers; handed back to their lanes when the
// thread ends so that a pooled buffer is never lost with it.
struct ThreadCache {
    MsgBuff* head = nullptr;
    int n = 0;
    int cap = 4;
    ~ThreadCache() {
        cap = 0;  // a release later in the thread's end goes to the lanes
        while (head) {
            MsgBuff* b = head;
            head = b->link;
            lane_put(b);
        }
    }
};
thread_local ThreadCache tcache;

void wait_not_in_flight(MsgBuff* b) {
    while (__atomic_load_n(&b->in_flight, __ATOMIC_ACQUIRE)) sleep_us(1000);
}

MsgBuff* make_buff(size_t room, uint8_t kind) {
    // room + 8: a writer may store a fixed-width value just past the payload limit
    auto* b = static_cast<MsgBuff*>(calloc(1, sizeof(MsgBuff) + room + 8));
    if (!b) raise_mem_err(ERR_MEM_ALLOC);
    b->pool_kind = kind;
    return b;
}

void reset_header(MsgBuff* b, int lane) {
    uint8_t kind = b->pool_kind, home = b->home_lane;
    memset(b, 0, sizeof(MsgBuff));
    b->pool_kind = kind;
    b->home_lane = home;
    b->send_lane = uint8_t(lane & 15);
}

int thread_lane() {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    Thd* t = _curr_thd;
    return t ? int(t->loop_count.load(std::memory_order_relaxed) % uint64_t(gates)) : 0;
}

}  // namespace

void init_msg_pools() {
    std::call_once(pools.made, [] {
        pools.room = max_msg_size > 0 ? max_msg_size : 8192;
        pools.limit = msg_buff_num > 0 ? msg_buff_num : 2048;
        pools.lanes = msg_gate_num > 0 && msg_gate_num <= CLU_MAX_GATES ? msg_gate_num : 1;
        for (int i = 0; i < pools.limit; i++) {
            MsgBuff* s = make_buff(MSG_SBUFF_ROOM, MSG_POOL_SMALL);
            s->link = pools.small_head;
            pools.small_head = s;
            MsgBuff* b = make_buff(size_t(pools.room), MSG_POOL_LARGE);
            b->home_lane = uint8_t(i % pools.lanes);
            LaneList& l = pools.lane[b->home_lane];
            b->link = l.head;
            l.head = b;
            l.n++;
        }
        pools.n_large = pools.limit;
        pools.n_small = pools.limit;
    });
}

int msg_lbuff_room() {
    init_msg_pools();
    return pools.room;
}

MsgBuff* alloc_udp_lbuff(int lane) {
    init_msg_pools();
    if (lane < 0) lane = thread_lane();
    lane %= pools.lanes;
    MsgBuff* b = tcache.head;
    if (b) {
        tcache.head = b->link;
        tcache.n--;
    } else {
        LaneList& l = pools.lane[lane];
        pthread_mutex_lock(&l.mu);
        b = l.head;
        if (b) {
            l.head = b->link;
            l.n--;
            // a second one goes to the cache so that the next take needs no lock
            MsgBuff* second = tcache.cap > 0 ? l.head : nullptr;
            if (second) {
                l.head = second->link;
                l.n--;
                second->link = tcache.head;
                tcache.head = second;
                tcache.n++;
            }
        }
        pthread_mutex_unlock(&l.mu);
        if (!b) {
            int64_t n = ++pools.n_large;
            b = make_buff(size_t(pools.room), n > pools.limit ? MSG_POOL_LARGE_EXTRA : MSG_POOL_LARGE);
            b->home_lane = uint8_t(lane);
        }
    }
    // the buffer may still be inside a resend's socket call of its previous message
    wait_not_in_flight(b);
    reset_header(b, lane);
    // a stale message header (cursor, sequence, fragment fields) must never leak into
    // the next message
    memset(msg_bytes(b), 0, MSG_HDR_SIZE);
    return b;
}

MsgBuff* alloc_udp_sbuff(int lane) {
    init_msg_pools();
    if (lane < 0) lane = thread_lane();
    pthread_mutex_lock(&pools.small_mu);
    MsgBuff* b = pools.small_head;
    if (b) pools.small_head = b->link;
    pthread_mutex_unlock(&pools.small_mu);
    if (!b) {
        int64_t n = ++pools.n_small;
        b = make_buff(MSG_SBUFF_ROOM, n > pools.limit ? MSG_POOL_SMALL_EXTRA : MSG_POOL_SMALL);
    } else {
        wait_not_in_flight(b);
        memset(msg_bytes(b), 0, MSG_SBUFF_ROOM);
    }
    reset_header(b, lane % (pools.lanes ? pools.lanes : 1));
    return b;
}

void free_udp_buff(MsgBuff* buff) {
    while (buff) {
        MsgBuff* next = buff->next_frag;  // read before the buffer is released
        switch (buff->pool_kind) {
        case MSG_POOL_JOINED: mc_free(buff); break;
        case MSG_POOL_SMALL:
            pthread_mutex_lock(&pools.small_mu);
            buff->link = pools.small_head;
            pools.small_head = buff;
            pthread_mutex_unlock(&pools.small_mu);
            break;
        case MSG_POOL_LARGE:
            buff->next_frag = nullptr;
            if (tcache.n <= 3 && tcache.cap > 0) {
                buff->link = tcache.head;
                tcache.head = buff;
                tcache.n++;
            } else {
                lane_put(buff);
            }
            break;
        case MSG_POOL_SMALL_EXTRA:
        case MSG_POOL_LARGE_EXTRA:
            wait_not_in_flight(buff);
            (buff->pool_kind == MSG_POOL_SMALL_EXTRA ? pools.n_small : pools.n_large)--;
            free(buff);
            break;
        default: printf("msg free err\r"); break;
        }
        buff = next;
    }
}

void msg_cache_set_cap(int cap) { tcache.cap = cap; }

void msg_cache_put(MsgBuff* buff) {
    if (tcache.n < tcache.cap && !buff->next_frag && buff->pool_kind == MSG_POOL_LARGE) {
        buff->link = tcache.head;
        tcache.head = buff;
        tcache.n++;
        return;
    }
    free_udp_buff(buff);
}

int64_t msg_lbuff_count() { return pools.n_large.load(); }
int64_t msg_sbuff_count() { return pools.n_small.load(); }
int64_t msg_pool_bytes() {
    const int64_t head = int64_t(sizeof(MsgBuff));
    return pools.n_small.load() * (head + MSG_SBUFF_ROOM) + pools.n_large.load() * (head + pools.room);
}

int msg_frag_hdr_size(int type) {
    switch (type) {
    case 32: return 40;
    case 51: return 42;
    case 42: case 43: case 45: case 46: case 48: case 49: return MSG_HDR_SIZE;
    case 57: case 58: return 56;
    case 64: return 85;  // an index build request repeats all its fixed fields
    default: return 0;
    }
}

MsgBuff* merge_udp_buffs(MsgBuff* head) {
    int room = msg_lbuff_room();
    uint32_t first = msg_len(head);
    int hdr = msg_frag_hdr_size(msg_type(head));
    if (first < uint32_t(hdr) || first > uint32_t(room)) return nullptr;
    uint64_t total = first;
    if (hdr > 0) {
        for (MsgBuff* f = head->next_frag; f; f = f->next_frag) {
            uint32_t n = msg_len(f);
            if (n < uint32_t(hdr) || n > uint32_t(room)) return nullptr;
            total += n - uint32_t(hdr);
        }
    }
    if (total > 0x7FFFFFFF) return nullptr;
    auto* m = static_cast<MsgBuff*>(mc_alloc(curr_mem(), sizeof(MsgBuff) + total + 8));
    memset(m, 0, sizeof(MsgBuff));
    m->pool_kind = MSG_POOL_JOINED;
    m->send_lane = head->send_lane;
    m->home_lane = head->home_lane;
    uint8_t* out = msg_bytes(m);
    memcpy(out, msg_bytes(head), first);
    uint64_t at = first;
    if (hdr > 0) {
        for (MsgBuff* f = head->next_frag; f; f = f->next_frag) {
            uint32_t n = msg_len(f) - uint32_t(hdr);
            memcpy(out + at, msg_bytes(f) + hdr, n);
            at += n;
        }
    }
    msg_set_len(m, uint32_t(total));
    put_u16le(out + MSG_OFF_FRAG_NUM, 1);
    return m;
}
