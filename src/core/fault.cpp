// fault.cpp: the table of armed fault points, filled from SV_FAULTS. A table is never
// changed once published: arming again (tests do, while threads run) builds a new one and
// swaps the pointer, so lookups need no lock and never read a half-written entry.
#include "core/fault.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

std::atomic<bool> sv_faults_armed{false};

namespace {

constexpr int FAULT_MAX = 16;
constexpr int FAULT_NAME_MAX = 96;

struct ArmedPoint {
    char name[FAULT_NAME_MAX];
    FaultAction action;
};
struct ArmedTable {
    ArmedPoint points[FAULT_MAX];
    int n = 0;
    const ArmedTable* replaced = nullptr;  // the table this one replaced, kept reachable
};
// The published table. Replaced ones are kept, chained behind it (a reader may still walk
// one, a paused thread for as long as its pause lasts): a few kB per arming, which only
// start and tests do. The chain keeps them reachable, so they are not leaks.
std::atomic<const ArmedTable*> armed_tab{nullptr};

// An unmapped, aligned, non-null address read through a volatile pointer: the compiler
// cannot replace the access by a trap instruction (SIGILL, not SIGSEGV), and the
// sanitizers' null checks do not stop it before the hardware does.
int* volatile bad_address = reinterpret_cast<int*>(uintptr_t{16});

FaultAction action_of(const char* s) {
    if (strcmp(s, "crash") == 0) return FAULT_CRASH;
    if (strcmp(s, "error") == 0) return FAULT_ERROR;
    if (strcmp(s, "pause") == 0) return FAULT_PAUSE;
    if (strcmp(s, "segv") == 0) return FAULT_SEGV;
    return FAULT_NONE;
}

}  // namespace

void init_fault_points() {
    const char* env = getenv("SV_FAULTS");
    ArmedTable* t = new ArmedTable();
    const char* p = env ? env : "";
    while (*p && t->n < FAULT_MAX) {
        const char* end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        char item[FAULT_NAME_MAX + 16];
        if (len < sizeof item) {
            memcpy(item, p, len);
            item[len] = 0;
            char* colon = strrchr(item, ':');
            FaultAction a = colon ? action_of(colon + 1) : FAULT_NONE;
            if (colon && a != FAULT_NONE && (size_t)(colon - item) < FAULT_NAME_MAX) {
                size_t name_len = (size_t)(colon - item);
                memcpy(t->points[t->n].name, item, name_len);
                t->points[t->n].name[name_len] = 0;
                t->points[t->n].action = a;
                t->n++;
            } else {
                fprintf(stderr, "SV_FAULTS: ignored \"%s\"\n", item);
            }
        }
        if (!end) break;
        p = end + 1;
    }
    // Only arming replaces the table; two armings at once would lose one's link.
    t->replaced = armed_tab.load(std::memory_order_acquire);
    armed_tab.store(t, std::memory_order_release);
    sv_faults_armed.store(t->n > 0, std::memory_order_release);
}

bool sv_fault_hit(const char* name) {
    const ArmedTable* t = armed_tab.load(std::memory_order_acquire);
    if (!t) return false;
    for (int i = 0; i < t->n; i++) {
        if (strcmp(t->points[i].name, name) != 0) continue;
        switch (t->points[i].action) {
        case FAULT_CRASH: _exit(9);
        case FAULT_ERROR: return true;
        case FAULT_PAUSE: {
            // "<name>.at" tells whoever waits for the pause (a race test) that it began. The
            // calls stay direct: a fault point must not pass through the tables a test fakes.
            char at[FAULT_NAME_MAX + 8];
            snprintf(at, sizeof at, "%s.at", name);
            if (FILE* f = fopen(at, "w")) fclose(f);
            char go[FAULT_NAME_MAX + 8];
            snprintf(go, sizeof go, "%s.go", name);
            while (access(go, F_OK) != 0) usleep(10 * 1000);
            return false;
        }
        case FAULT_SEGV: *bad_address = 1; return false;
        default: return false;
        }
    }
    return false;
}
