// thd.cpp: thread records, the global thread list and the held-resource stack.
// A record is written only by its own thread (README I3); thd_list is guarded by thd_que_lock.
#include "core/base/thd.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/error.h"
#include "core/mutex_guard.h"

// Builds, links and tears down per-thread records. thd_create fills a record, makes it the
// caller's _curr_thd and may put it on the circular list headed by thd_list, which thd_destroy
// undoes. The held stack and the resource list record what a thread must give back, so that an
// error path can release it without knowing who took it.
__thread Thd* _curr_thd = nullptr;
Thd thd_list;
pthread_mutex_t thd_que_lock = PTHREAD_MUTEX_INITIALIZER;
int sys_thd_num = 0;
void (*thd_release_latch_hook)(void* buf) = nullptr;

void init_thd_mgr() {
    pthread_mutex_init(&thd_que_lock, nullptr);
    thd_list.list_next = &thd_list;
    thd_list.list_prev = &thd_list;
}

void thd_link(Thd* thd) {
    MutexGuard guard(&thd_que_lock);
    // A null link means init_thd_mgr has not run yet; the head is then made an empty ring here.
    if (!thd_list.list_next) {
        thd_list.list_next = &thd_list;
        thd_list.list_prev = &thd_list;
    }
    thd->list_next = thd_list.list_next;
    thd->list_prev = &thd_list;
    thd_list.list_next->list_prev = thd;
    thd_list.list_next = thd;
}

Thd* thd_create(uint8_t kind, uint32_t chunk_size, bool link) {
    Thd* thd = static_cast<Thd*>(mc_alloc0(g_mem, sizeof(Thd)));
    thd->mark = 1;
    thd->tid = (int)syscall(SYS_gettid);
    thd->kind = kind;
    thd->priority = 1;
    thd->wait_state = 1;
    pthread_mutex_init(&thd->mutex, nullptr);
    sem_init(&thd->sem, 0, 0);
    init_bin_mem(&thd->own_mem, chunk_size, false, nullptr);
    thd->cur_mem = &thd->own_mem;
    // A head pointing at itself is an empty list, so linking and unlinking need no null tests.
    thd->res_list.prev = thd->res_list.next = &thd->res_list;
    thd->db_id = thd->user_id = thd->schema_id = 1;
    __atomic_add_fetch(&sys_thd_num, 1, __ATOMIC_RELAXED);
    _curr_thd = thd;
    // Linked last, so that other threads walking the list meet a record already filled in.
    if (link) thd_link(thd);
    return thd;
}

void thd_destroy(Thd* thd) {
    if (!thd) return;
    {
        // The test of list_next is under the lock too: a neighbour's unlink writes it.
        MutexGuard guard(&thd_que_lock);
        // Null when the record was created without link, since it starts zero-filled.
        if (thd->list_next) {
            thd->list_prev->list_next = thd->list_next;
            thd->list_next->list_prev = thd->list_prev;
        }
    }
    if (_curr_thd == thd) _curr_thd = nullptr;
    thd->own_mem.clear(&thd->own_mem);
    sem_destroy(&thd->sem);
    pthread_mutex_destroy(&thd->mutex);
    mc_free(thd);
}

void thd_push_held(int kind, void* res) {
    Thd* thd = _curr_thd;
    if (thd->held_count >= THD_MAX_HELD) om_raise(ERR_LVL_SYSEX, ERR_FUNC_STACK_OV);
    thd->held[thd->held_count].kind = kind;
    thd->held[thd->held_count].res = res;
    thd->held_count++;
}

bool thd_pop_held(void* res) {
    Thd* thd = _curr_thd;
    for (int i = thd->held_count - 1; i >= 0; i--) {
        if (thd->held[i].res == res) {
            // Closes the gap and keeps the order: with 3 held and a match at 0, two entries move
            // down; a match at the top moves none.
            memmove(&thd->held[i], &thd->held[i + 1], sizeof(HeldRes) * (thd->held_count - i - 1));
            thd->held_count--;
            return true;
        }
    }
    return false;
}

void thd_release_held() {
    Thd* thd = _curr_thd;
    while (thd->held_count > 0) {
        // The entry leaves the stack before its release, so it cannot be released twice if the
        // hook re-enters or raises.
        HeldRes h = thd->held[--thd->held_count];
        if (h.kind == HELD_MUTEX) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(h.res));
        else if (h.kind == HELD_BUF_LATCH && thd_release_latch_hook) thd_release_latch_hook(h.res);
    }
}

void thd_res_unlink(ThdRes* r) {
    if (!r->next) return;
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->prev = r->next = nullptr;
}

void free_thd_res_list(Thd* thd) {
    ThdRes* head = &thd->res_list;
    while (head->next && head->next != head) {
        ThdRes* r = head->next;
        r->prev->next = r->next;
        r->next->prev = r->prev;
        // Cleared before the clean-up runs, so a thd_res_unlink from there does nothing.
        r->prev = r->next = nullptr;
        if (r->cleanup) r->cleanup(r);
    }
}

void thd_cancel_seen(Thd* t) {
    // Reads and clears in one atomic step; a separate load and store could lose a flag set in
    // between.
    int k = t->kill_flag.exchange(0);
    if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}
