// shown_sql.cpp: the masked copies of the running requests' texts that the status views
// show; the request handler publishes and withdraws them, readers get a copy.
#include "core/base/shown_sql.h"

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/redact.h"

namespace {

// A thread's shown text. The record and a small buffer stay between requests, so that a
// request costs a copy and no allocation under the global mutex (every request of every
// session passes here); larger buffers are given back when the request ends.
struct Shown {
    char* text = nullptr;  // from g_mem; cap bytes
    size_t cap = 0;
    bool live = false;  // a request is running: text is its masked copy
};
constexpr size_t SHOWN_KEEP_BYTES = 4096;  // buffers kept between requests
constexpr size_t SHOWN_SWEEP_AT = 1024;    // records of a stripe past which its idle ones are dropped

// Masked copies of the running requests' texts for the status views, in stripes by
// thread: every request of every session publishes and withdraws its text, so one mutex
// for all would be a point where concurrent requests queue (and its line would bounce
// between their cores).
struct ShownStripe {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::unordered_map<Thd*, Shown> map;
};
constexpr size_t SHOWN_STRIPES = 16;
ShownStripe shown_stripes[SHOWN_STRIPES];

ShownStripe& stripe_of(const Thd* thd) {
    // thread records are far larger than 64 bytes: the bits above the line pick the stripe
    return shown_stripes[(reinterpret_cast<uintptr_t>(thd) >> 6) % SHOWN_STRIPES];
}

// Drops the records of threads without a running request (threads that left). Under the
// stripe's mutex; the buffers go to the caller's list to be freed after the mutex.
void sweep_idle(ShownStripe& st, std::vector<char*>& freed) {
    for (auto it = st.map.begin(); it != st.map.end();) {
        if (it->second.live) {
            ++it;
            continue;
        }
        if (it->second.text) freed.push_back(it->second.text);
        it = st.map.erase(it);
    }
}

}  // namespace

void publish_shown(Thd* thd, const char* text, int len) {
    int room = len + 3 * SQL_SECRET_MAX + 8;
    // masked in the task's own context first: the global one takes a lock
    char* red = static_cast<char*>(mc_alloc(curr_mem(), size_t(room) + 1));
    int n = redact_cur_sql(text, len, red, room);
    red[n] = 0;
    char* fresh = nullptr;
    ShownStripe& st = stripe_of(thd);
    {
        MutexGuard guard(&st.mutex);
        Shown& s = st.map[thd];
        if (s.cap > size_t(n)) {
            memcpy(s.text, red, size_t(n) + 1);
            s.live = true;
            guard.unlock();
            mc_free(red);
            return;
        }
    }
    fresh = static_cast<char*>(mc_alloc(g_mem, size_t(n) + 1));
    memcpy(fresh, red, size_t(n) + 1);
    mc_free(red);
    MutexGuard guard(&st.mutex);
    Shown& s = st.map[thd];
    char* old = s.text;
    s.text = fresh;
    s.cap = size_t(n) + 1;
    s.live = true;
    guard.unlock();
    if (old) mc_free(old);
}

void unpublish_shown(Thd* thd) {
    std::vector<char*> freed;
    ShownStripe& st = stripe_of(thd);
    MutexGuard guard(&st.mutex);
    auto it = st.map.find(thd);
    if (it != st.map.end()) {
        Shown& s = it->second;
        s.live = false;
        if (s.cap > SHOWN_KEEP_BYTES) {
            freed.push_back(s.text);
            s.text = nullptr;
            s.cap = 0;
        }
    }
    if (st.map.size() > SHOWN_SWEEP_AT) sweep_idle(st, freed);
    guard.unlock();
    for (char* p : freed) mc_free(p);
}

char* thd_shown_sql(Thd* thd, MemCtx* ctx, int* len) {
    char* copy = nullptr;
    ShownStripe& st = stripe_of(thd);
    MutexGuard guard(&st.mutex);
    auto it = st.map.find(thd);
    if (it != st.map.end() && it->second.live) {
        const char* text = it->second.text;
        int n = int(strlen(text));
        copy = static_cast<char*>(mc_alloc(ctx, size_t(n) + 1));
        memcpy(copy, text, size_t(n) + 1);
        *len = n;
    }
    return copy;
}
