// shown_sql.cpp: the masked copies of the running requests' texts that the status views
// show; the request handler publishes and withdraws them, readers get a copy.
#include "core/shown_sql.h"

#include <pthread.h>
#include <string.h>

#include <unordered_map>

#include "core/error.h"
#include "core/memctx.h"
#include "core/mutex_guard.h"
#include "core/redact.h"

namespace {

// Masked copies of the running requests' texts for the status views (from g_mem).
pthread_mutex_t shown_mutex = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<Thd*, char*> shown_sql;

}  // namespace

void publish_shown(Thd* thd, const char* text, int len) {
    int room = len + 3 * SQL_SECRET_MAX + 8;
    char* red = static_cast<char*>(mc_alloc(g_mem, size_t(room) + 1));
    int n = redact_cur_sql(text, len, red, room);
    red[n] = 0;
    MutexGuard guard(&shown_mutex);
    char*& slot = shown_sql[thd];
    char* old = slot;
    slot = red;
    guard.unlock();
    if (old) mc_free(old);
}

void unpublish_shown(Thd* thd) {
    char* old = nullptr;
    MutexGuard guard(&shown_mutex);
    auto it = shown_sql.find(thd);
    if (it != shown_sql.end()) {
        old = it->second;
        shown_sql.erase(it);
    }
    guard.unlock();
    if (old) mc_free(old);
}

char* thd_shown_sql(Thd* thd, MemCtx* ctx, int* len) {
    char* copy = nullptr;
    MutexGuard guard(&shown_mutex);
    auto it = shown_sql.find(thd);
    if (it != shown_sql.end()) {
        int n = int(strlen(it->second));
        copy = static_cast<char*>(mc_alloc(ctx, size_t(n) + 1));
        memcpy(copy, it->second, size_t(n) + 1);
        *len = n;
    }
    return copy;
}
