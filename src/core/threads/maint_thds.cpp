// maint_thds.cpp: the clock maintainer, the task checker and the dead-process watcher.
// The clock stops when shutdown begins (g_b_exiting), so it stands still during it.
#include "core/threads/maint_thds.h"

#include <sys/time.h>
#include <unistd.h>

#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"

// Three endless-style loops become thread bodies through register_maint_bodies. One recomputes the
// clock words from wall time and clears delayed-drop markers, one runs the task pool's check, and
// one calls node_dead_aux_fn while deading_num is above zero. Only the clock loop tests an exit
// flag; each counts its rounds in its thread's loop_count.
RelaxedCell<int64_t> sys_time_us{0};
RelaxedCell<uint32_t> sys_clock{0};
RelaxedCell<int64_t> sys_time{0};
RelaxedCell<int64_t> my_sys_tick{0};
RelaxedCell<int> delay_drop_slots[DELAY_DROP_SLOTS];

void set_sys_clock() {
    int64_t us = wall_us() + int64_t(g_sys_timez) * 1000000;
    // The three words are stored one after another, so a reader may pair a new sys_time_us with an
    // old sys_time.
    sys_time_us = us;
    // The cast keeps the low 32 bits, so sys_clock wraps about every 49.7 days.
    sys_clock = (uint32_t)(us / 1000);
    sys_time = us / 1000000;
}

static void clock_maint_daem() {
    Thd* thd = _curr_thd;
    int64_t last_minute = 0;
    while (!g_b_exiting) {
        thd->wait_state = 1;
        set_sys_clock();
        my_sys_tick = my_sys_tick + 5;  // counts loops, not real time
        int64_t minute = my_sys_tick / 60000;
        // True once per 12000 rounds (60000 / 5), first at minute 1. With a delay of 10, minute
        // 110 clears slot (110 + 10 + 1) % 120 = 1.
        if (minute > last_minute) {
            delay_drop_slots[delay_drop_slot_to_clear(minute, g_delay_drop_t)] = 0;
            last_minute = minute;
        }
        thd->wait_state = 0;
        sleep_us(5000);
        thd->loop_count++;
    }
}

static void task_handle_check_daem() {
    Thd* thd = _curr_thd;
    for (;;) {
        sleep_us(1000000);
        check_task_handle_thds();
        thd->loop_count++;
    }
}

static void dead_proc_aux_daem() {
    Thd* thd = _curr_thd;
    for (;;) {
        sleep_us(20 * 1000);
        thd->loop_count++;
        // The null test lets the thread run with no hook installed.
        if (deading_num.load() > 0 && node_dead_aux_fn) node_dead_aux_fn();
    }
}

void register_maint_bodies() {
    thd_register_body(THD_CLOCK, clock_maint_daem);
    thd_register_body(THD_TASK_CHECK, task_handle_check_daem);
    thd_register_body(THD_DEAD_PROC, dead_proc_aux_daem);
}
