// vocable_load.cpp: the cache of loaded vocable tables. A table is read, checked whole and
// only then published in voc_tab_list, so no thread ever sees a half-read or malformed
// table. Loads of one name wait for each other on the name lock of the caller's
// transaction; the list itself is guarded by voc_list_mutex (held briefly, never across I/O).
#include <pthread.h>
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/vocable_int.h"
#include "txn/lock/lock.h"

namespace {

List* voc_tab_list = nullptr;  // VocableTable* in cata_mem; guarded by: voc_list_mutex
pthread_mutex_t voc_list_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr uint64_t VOC_LOCK_CLASS = 0x9000000000000000ull;

// The name's lock id: a hash of the name with a to z folded, as loads compare names.
uint64_t voc_lock_id(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; p++) {
        char c = *p >= 'a' && *p <= 'z' ? char(*p - 'a' + 'A') : *p;
        h = (h * 37u) ^ uint32_t(int32_t(int8_t(c)));
    }
    int32_t r = int32_t(h) % 0x100007;
    return VOC_LOCK_CLASS | uint64_t(uint32_t(r));
}

VocableTable* find_loaded(const char* name) {
    for (List* l = voc_tab_list; l; l = l->next) {
        VocableTable* t = static_cast<VocableTable*>(lfirst(l));
        if (astricmp(t->name, name) == 0) return t;
    }
    return nullptr;
}

void free_table(VocableTable* t) {
    mc_free(t->name);
    mc_free(t->text);
    mc_free(t->words);
    mc_free(t->heads);
    mc_free(t->edges);
    mc_free(t);
}

// Holds the name lock of the caller's transaction for the scope. A thread without a
// transaction (an index opened at start, a pipe task) loads without it: the second
// look under the list mutex still keeps one table per name.
struct NameLock {
    uint64_t id = 0;
    explicit NameLock(const char* name) {
        Thd* thd = _curr_thd;
        if (!thd || !thd->trans) return;
        uint64_t want = voc_lock_id(name);
        if (trans_get_owner(want)) return;  // already held by this transaction: keep it so
        lock(want, LOCK_X, -1);
        id = want;
    }
    ~NameLock() {
        if (id) unlock(id, LOCK_X);
    }
};

}  // namespace

VocableTable* load_vocable_table(const char* name, bool) {
    if (!name) return nullptr;
    if (!voc_name_ok(name)) {
        set_error(ERR_LVL_ERROR, ERR_PATH);
        return nullptr;
    }
    NameLock name_lock(name);
    {
        MutexGuard g(&voc_list_mutex);
        if (VocableTable* t = find_loaded(name)) return t;
    }
    std::string path = voc_path(name, ".VOC");
    VocableTable* tab;
    {
        VocFd f;
        f.fd = voc_open_read(path);
        if (f.fd == VOC_OPEN_OUTSIDE) {
            set_error(ERR_LVL_ERROR, ERR_PATH);
            return nullptr;
        }
        if (f.fd < 0) {
            set_error(ERR_LVL_ERROR, ERR_VOCAB_FILE_NOT_FOUND, path.c_str());
            return nullptr;
        }
        char* image;
        size_t size;
        if (!voc_read_all(f.fd, &image, &size)) {
            set_error(ERR_LVL_ERROR, ERR_BAD_VOCAB_FILE, path.c_str());
            return nullptr;
        }
        tab = voc_decode(reinterpret_cast<const uint8_t*>(image), size, name);
        mc_free(image);
    }
    if (!tab) {
        set_error(ERR_LVL_ERROR, ERR_BAD_VOCAB_FILE, path.c_str());
        return nullptr;
    }
    MutexGuard g(&voc_list_mutex);
    if (VocableTable* t = find_loaded(name)) {
        free_table(tab);
        return t;
    }
    voc_tab_list = cata_lappend(voc_tab_list, tab);
    return tab;
}

void unload_vocable_table(VocableTable* table) {
    if (!table) return;
    {
        MutexGuard g(&voc_list_mutex);
        voc_tab_list = lremove(table, voc_tab_list);
    }
    free_table(table);
}
