// maint_thds.h: the server clock and the small always-running threads: the clock
// maintainer (every 5 ms), the task checker (every second) and the dead-process
// watcher (every 20 ms). The clock is written by one thread and read everywhere
// without locks; a reader may see a value one step old (server README "Shutdown"). Each
// of its words is a relaxed atomic: a reader gets a whole value, and nothing else is
// published through the clock.
#pragma once
#include <stdint.h>

#include "core/relaxed_cell.h"

extern RelaxedCell<int64_t> sys_time_us;  // local time (UTC + the configured zone) in microseconds
extern RelaxedCell<uint32_t> sys_clock;   // the same in milliseconds, kept in 32 bits
extern RelaxedCell<int64_t> sys_time;     // the same in seconds
extern RelaxedCell<int64_t> my_sys_tick;  // ms since the clock maintainer started, in steps of 5

constexpr int DELAY_DROP_SLOTS = 120;
// One marker per minute modulo 120, read by the delayed drop of stores; the clock clears
// them while the drops set and read them.
extern RelaxedCell<int> delay_drop_slots[DELAY_DROP_SLOTS];

// Sets the clock from the time of day and the zone offset of the settings.
void set_sys_clock();
// The marker the clock clears when minute begins, with "store_drop_delay" delay.
inline int delay_drop_slot_to_clear(int64_t minute, int delay) {
    return (int)((minute + delay + 1) % DELAY_DROP_SLOTS);
}

// Registers the thread bodies of kinds 28, 30 and 32.
void register_maint_bodies();
