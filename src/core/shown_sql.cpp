// shown_sql.cpp: the masked copies of the running requests' texts that the status views
// show; the request handler publishes and withdraws them, readers get a copy.
#include "core/shown_sql.h"

#include <pthread.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/memctx.h"
#include "core/mutex_guard.h"
#include "core/redact.h"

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
constexpr size_t SHOWN_SWEEP_AT = 1024;    // records past which idle ones are dropped

// Masked copies of the running requests' texts for the status views.
pthread_mutex_t shown_mutex = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<Thd*, Shown> shown_sql;

// Drops the records of threads without a running request (threads that left). Under
// shown_mutex; the buffers go to the caller's list to be freed after the mutex.
void sweep_idle(std::vector<char*>& freed) {
    for (auto it = shown_sql.begin(); it != shown_sql.end();) {
        if (it->second.live) {
            ++it;
            continue;
        }
        if (it->second.text) freed.push_back(it->second.text);
        it = shown_sql.erase(it);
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
    {
        MutexGuard guard(&shown_mutex);
        Shown& s = shown_sql[thd];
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
    MutexGuard guard(&shown_mutex);
    Shown& s = shown_sql[thd];
    char* old = s.text;
    s.text = fresh;
    s.cap = size_t(n) + 1;
    s.live = true;
    guard.unlock();
    if (old) mc_free(old);
}

void unpublish_shown(Thd* thd) {
    std::vector<char*> freed;
    MutexGuard guard(&shown_mutex);
    auto it = shown_sql.find(thd);
    if (it != shown_sql.end()) {
        Shown& s = it->second;
        s.live = false;
        if (s.cap > SHOWN_KEEP_BYTES) {
            freed.push_back(s.text);
            s.text = nullptr;
            s.cap = 0;
        }
    }
    if (shown_sql.size() > SHOWN_SWEEP_AT) sweep_idle(freed);
    guard.unlock();
    for (char* p : freed) mc_free(p);
}

char* thd_shown_sql(Thd* thd, MemCtx* ctx, int* len) {
    char* copy = nullptr;
    MutexGuard guard(&shown_mutex);
    auto it = shown_sql.find(thd);
    if (it != shown_sql.end() && it->second.live) {
        const char* text = it->second.text;
        int n = int(strlen(text));
        copy = static_cast<char*>(mc_alloc(ctx, size_t(n) + 1));
        memcpy(copy, text, size_t(n) + 1);
        *len = n;
    }
    return copy;
}
