// ids.cpp: the id manager's GUIDs: a millisecond clock and a process-wide counter under
// the manager's mutex, then the node part made at start. Design: catalog/README.md.
#include "catalog/systables/ids.h"

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/containers/hash.h"

namespace {

pthread_mutex_t id_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t node_part[8];   // guarded by: id_mutex (written once, before node_ready)
uint32_t guid_counter;  // guarded by: id_mutex
bool node_ready;        // guarded by: id_mutex

uint32_t random_u32() {
    uint32_t x = 0;
    if (getrandom(&x, sizeof x, 0) != ssize_t(sizeof x)) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, "getrandom");
    return x;
}

// The MAC address of the first network card that has one (loopback and all-zero
// addresses skipped), in card order; false when there is none.
bool first_mac(uint8_t mac[6]) {
    DIR* d = file_ops->opendir("/sys/class/net");
    if (!d) return false;
    bool found = false;
    while (dirent* e = file_ops->readdir(d)) {
        if (e->d_name[0] == '.' || strcmp(e->d_name, "lo") == 0) continue;
        char path[300];
        snprintf(path, sizeof path, "/sys/class/net/%s/address", e->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        unsigned b[6];
        int n = fscanf(f, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        fclose(f);
        if (n != 6 || (b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0) continue;
        for (int i = 0; i < 6; i++) mac[i] = uint8_t(b[i]);
        found = true;
        break;
    }
    file_ops->closedir(d);
    return found;
}

// Under id_mutex; a failing random source raises and leaves the manager unmade, so the
// next call tries again rather than handing out ids from an unset node part.
void make_node_part() {
    if (node_ready) return;
    put_u16le(node_part, uint16_t(g_tcp_port));
    uint8_t mac[6];
    if (first_mac(mac)) {
        for (int i = 0; i < 6; i++) node_part[2 + i] = mac[5 - i];
    } else {
        char text[96];
        timespec ts;
        wall_time(&ts);
        int n =
            snprintf(text, sizeof text, "%lld.%ld:%u:%u", (long long)ts.tv_sec, ts.tv_nsec, random_u32(), random_u32());
        unsigned char dig[16];
        str_md5(text, n, dig);
        memcpy(node_part + 2, dig, 6);
    }
    guid_counter = random_u32();
    node_ready = true;
}

}  // namespace

void init_id_mgr() {
    MutexGuard lock(&id_mutex);
    make_node_part();
}

void alloc_guid(uint8_t out[16]) {
    timespec ts;
    wall_time(&ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
    uint32_t c;
    {
        MutexGuard lock(&id_mutex);
        make_node_part();
        c = ++guid_counter;
        memcpy(out + 8, node_part, 8);
    }
    uint64_t head = (ms & 0xFFFFFFFFu) << 32 | c;
    put_u64le(out, head);
}

const IdAllocOps id_alloc_ops_catalog = {alloc_guid};
