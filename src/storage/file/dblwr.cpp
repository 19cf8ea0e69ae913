// dblwr.cpp: the double-write area. A record (header block + images) is written with
// O_DSYNC before its blocks go in place, and the ring is reused only after every
// in-place write of the pass ended and its files were synced, so a block torn in place
// always has its intact copy here (storage/space/DESIGN-spaces.md "Double-write area", format_dblwr.md).
#include "storage/file/dblwr.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/containers/crc32.h"
#include "core/fault.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/threads/thd_entry.h"
#include "storage/block/block.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/file/space_table.h"

namespace {

// CAUTION: the file's layout; format_dblwr.md changes with it.
constexpr uint32_t DW_FILE_MAGIC = 0x57445653;  // "SVDW"
constexpr uint32_t DW_REC_MAGIC = 0x52445653;   // "SVDR"
constexpr uint16_t DW_VERSION = 1;
constexpr int DW_SLOTS = 1024;  // record blocks after the file header: four longest records
constexpr int DW_HALF = DW_SLOTS / 2;  // records are staged in one half while the other's pass is synced
constexpr int FH_OFF_MAGIC = 0, FH_OFF_VERSION = 4, FH_OFF_BLK_SIZE = 8, FH_OFF_SLOTS = 12, FH_OFF_EPOCH = 16,
              FH_OFF_CRC = 20, FH_SIZE = 24;
constexpr int RH_OFF_MAGIC = 0, RH_OFF_EPOCH = 4, RH_OFF_SEQ = 8, RH_OFF_SPACE = 16, RH_OFF_BLK = 20, RH_OFF_COUNT = 24,
              RH_OFF_CRC = 28, RH_OFF_IMG_CRCS = 32;
static_assert(RH_OFF_IMG_CRCS + 4 * DW_MAX_RUN <= 4096, "a record header fits the smallest block");
static_assert(DW_SLOTS >= 2 * (DW_MAX_RUN + 1), "the ring holds at least two longest records");
static_assert(DW_MAX_RUN + DW_MAX_PIECES <= DW_HALF, "a half of the ring holds the largest batch");

const char* const DW_DB_PATH = "/DATA/DBLWRITE.DAT";

enum : int { SYNCER_NONE = 0, SYNCER_RUNNING = 1, SYNCER_ENDING = 2, SYNCER_MAKING = 3 };

struct DwArea {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    int fd = -1;            // open area, O_DSYNC (guarded by: mutex)
    bool active = false;    // writes are guarded (guarded by: mutex)
    int half = 0;           // the half of the ring records are staged in (guarded by: mutex)
    int pos = 0;            // next free slot in that half (guarded by: mutex)
    // Per half: records staged whose in-place write has not ended; true from the turn that
    // left the half until its pass is synced (its slots may not be reused before); the data
    // files written in place during its pass (all guarded by: mutex).
    int inflight[2] = {0, 0};
    bool unsynced[2] = {false, false};
    std::vector<int> fds[2];
    // Per half: its sync is owed to the syncer thread (a turn left it and no thread has taken
    // it yet); any stager that needs the half, and the stop, may take it first.
    bool owed[2] = {false, false};
    // The syncer thread: SYNCER_NONE, _MAKING, _RUNNING or _ENDING (guarded by: mutex).
    int syncer = 0;
    uint32_t epoch = 0;     // generation of this life's records
    uint64_t seq = 0;       // last record number handed out (guarded by: mutex)
    uint64_t records = 0;   // records since dw_start (guarded by: mutex)
    uint64_t writes = 0;    // writes of records since dw_start (guarded by: mutex)
};
DwArea dw;

// The newest record image of a block found by dw_load.
struct DwImage {
    uint64_t seq;
    bool intact;            // its header lists its CRC and the block passes its check
    std::vector<uint8_t> bytes;
};
// (space, block) -> newest image; only touched by the single-threaded start.
std::map<std::pair<int, int>, DwImage>* loaded = nullptr;
uint32_t loaded_epoch = 0;
std::vector<int> repaired_fds;

std::string os_path() {
    char* os = db_path_to_os_path(DW_DB_PATH);
    if (!os) return std::string();
    std::string p = os;
    mc_free(os);
    return p;
}

uint32_t rec_crc(const uint8_t* h, int n) {
    uint32_t c = crc32c_update(0, h, RH_OFF_CRC);
    return crc32c_update(c, h + RH_OFF_IMG_CRCS, size_t(4 * n));
}

void encode_file_header(uint8_t* b, uint32_t epoch) {
    memset(b, 0, size_t(g_blk_size));
    put_u32le(b + FH_OFF_MAGIC, DW_FILE_MAGIC);
    put_u16le(b + FH_OFF_VERSION, DW_VERSION);
    put_u32le(b + FH_OFF_BLK_SIZE, uint32_t(g_blk_size));
    put_u32le(b + FH_OFF_SLOTS, uint32_t(DW_SLOTS));
    put_u32le(b + FH_OFF_EPOCH, epoch);
    put_u32le(b + FH_OFF_CRC, crc32c_of(b, FH_OFF_CRC));
}

// The epoch of a file header block, or false when it is not one of this block size.
bool decode_file_header(const uint8_t* b, size_t n, uint32_t* epoch) {
    if (n < size_t(FH_SIZE) || get_u32le(b + FH_OFF_MAGIC) != DW_FILE_MAGIC ||
        get_u32le(b + FH_OFF_CRC) != crc32c_of(b, FH_OFF_CRC))
        return false;
    if (get_u16le(b + FH_OFF_VERSION) != DW_VERSION || get_u32le(b + FH_OFF_BLK_SIZE) != uint32_t(g_blk_size) ||
        get_u32le(b + FH_OFF_SLOTS) != uint32_t(DW_SLOTS))
        return false;
    *epoch = get_u32le(b + FH_OFF_EPOCH);
    return true;
}

// Temporary spaces start empty at every start: nothing of theirs needs a copy. Read as
// block I/O reads the table (a space's record outlives every write to it).
bool is_lasting(int space) {
    Tablespace* ts = space >= 0 && space < MAX_SPACE_NUM ? all_spaces[space] : nullptr;
    return ts && ts->kind != SPACE_TEMP;
}

// Syncs the data files of a pass; a failure is the data files' own (data_file.h).
void sync_fds(const std::vector<int>& fds) {
    for (int fd : fds) {
        if (file_ops->fdatasync(fd) == 0) continue;
        // A file closed since (its space dropped) has nothing left to make durable.
        if (errno == EBADF || errno == EINVAL) continue;
        note_data_sync_failure("(a data file written in place)", errno);
    }
}

// The file and offset of a block of a space just opened: its files' block counts are
// not set yet (the space's control builds them), so the sizes the files have now count.
int file_of(int space, int blk, int64_t* off) {
    Tablespace* ts = space >= 0 && space < MAX_SPACE_NUM ? all_spaces[space] : nullptr;
    int64_t rest = blk;
    for (DataFile* f = ts ? ts->files : nullptr; f && rest >= 0; f = f->next) {
        const int64_t n = f->size / g_blk_size;
        if (rest < n) {
            *off = rest * g_blk_size;
            return f->fd;
        }
        rest -= n;
    }
    return -1;
}

}  // namespace

const char* dw_file_name() { return DW_DB_PATH; }

void dw_load() {
    delete loaded;
    loaded = new std::map<std::pair<int, int>, DwImage>();
    repaired_fds.clear();
    std::string path = os_path();
    if (path.empty()) return;
    int fd = file_ops->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;  // an instance made before the area existed, or none yet
    std::vector<uint8_t> all;
    bool read_ok = file_read_all(fd, &all);
    close(fd);
    const size_t B = size_t(g_blk_size);
    if (!read_ok || all.size() < B || !decode_file_header(all.data(), all.size(), &loaded_epoch)) {
        reg_sys_trace("DBLWR", "double-write area %s not readable as one: no block is put back from it", path.c_str());
        return;
    }
    const size_t slots = std::min(size_t(DW_SLOTS), all.size() / B - 1);
    for (size_t s = 0; s < slots;) {
        const uint8_t* h = all.data() + (1 + s) * B;
        int n = int(get_u32le(h + RH_OFF_COUNT));
        if (get_u32le(h + RH_OFF_MAGIC) != DW_REC_MAGIC || get_u32le(h + RH_OFF_EPOCH) != loaded_epoch || n < 1 ||
            n > DW_MAX_RUN || s + 1 + size_t(n) > slots || get_u32le(h + RH_OFF_CRC) != rec_crc(h, n)) {
            s++;
            continue;
        }
        uint64_t seq = get_u64le(h + RH_OFF_SEQ);
        int space = int(get_u32le(h + RH_OFF_SPACE)), blk = int(get_u32le(h + RH_OFF_BLK));
        for (int k = 0; k < n; k++) {
            const uint8_t* img = h + size_t(1 + k) * B;
            DwImage& e = (*loaded)[{space, blk + k}];
            if (!e.bytes.empty() && e.seq >= seq) continue;
            e.seq = seq;
            // The image must be the one the header names: a record torn while written
            // can pair a new header with an older record's images.
            e.intact = get_u32le(img + BLK_OFF_CRC) == get_u32le(h + RH_OFF_IMG_CRCS + 4 * k) && blk_crc_ok(img, int(B));
            e.bytes.assign(img, img + B);
        }
        s += 1 + size_t(n);
    }
}

int dw_repair_space(int space) {
    if (!loaded) return 0;
    const int B = g_blk_size;
    std::vector<uint8_t> cur(static_cast<size_t>(B));
    int done = 0;
    for (auto it = loaded->lower_bound({space, 0}); it != loaded->end() && it->first.first == space; ++it) {
        const int blk = it->first.second;
        const DwImage& img = it->second;
        // Only the newest copy may go back: an older one would undo a write that ended.
        if (!img.intact) continue;
        int64_t off = 0;
        int fd = file_of(space, blk, &off);
        if (fd < 0) continue;  // past the files (cut back since) or the space failed to open
        if (file_pread_full(fd, cur.data(), size_t(B), off_t(off)) != ssize_t(B)) continue;
        if (blk_crc_ok(cur.data(), B)) continue;  // intact in place: redo brings it forward
        if (!file_pwrite_all(fd, img.bytes.data(), size_t(B), off_t(off))) {
            reg_sys_trace("DBLWR", "space %d block %d fails its check and could not be written back (%s)", space, blk,
                          strerror(errno));
            continue;
        }
        repaired_fds.push_back(fd);
        done++;
        reg_sys_trace("DBLWR", "space %d block %d failed its check (a torn write): put back from the double-write area",
                      space, blk);
        reg_sys_event("SYS_START", "SYSTEM", nullptr,
                      "tablespace %d block %d was torn by a crash and is put back from the double-write area", space,
                      blk);
    }
    return done;
}

namespace {
void sync_left_half(int h);
bool sync_owed(int h);
void start_syncer();
}  // namespace

bool dw_start() {
    // What was put back is durable before the records that hold it are given up.
    sync_fds(repaired_fds);
    repaired_fds.clear();
    delete loaded;
    loaded = nullptr;
    dw_stop();
    std::string path = os_path();
    const size_t B = size_t(g_blk_size);
    int fd = path.empty() ? -1 : file_ops->open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_DSYNC, DATA_FILE_MODE);
    if (fd < 0) {
        reg_sys_trace("DBLWR", "double-write area %s cannot be opened (%s): block writes are not guarded",
                      path.empty() ? DW_DB_PATH : path.c_str(), strerror(errno));
        return false;
    }
    std::vector<uint8_t> head(B);
    uint32_t epoch = 0;
    if (file_pread_full(fd, head.data(), B, 0) == ssize_t(B)) (void)decode_file_header(head.data(), B, &epoch);
    epoch++;
    encode_file_header(head.data(), epoch);
    const off_t size = off_t((1 + DW_SLOTS) * B);
    struct stat st;
    bool ok = file_ops->fstat(fd, &st) == 0;
    if (ok && st.st_size < size && file_ops->fallocate(fd, 0, 0, size) != 0) ok = file_ops->ftruncate(fd, size) == 0;
    // The new generation's header makes every record of the last life void at once.
    ok = ok && file_pwrite_all(fd, head.data(), B, 0) && file_ops->fdatasync(fd) == 0;
    if (!ok) {
        reg_sys_trace("DBLWR", "double-write area %s cannot be written (%s): block writes are not guarded",
                      path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    pthread_mutex_lock(&dw.mutex);
    dw.fd = fd;
    dw.active = true;
    dw.half = 0;
    dw.pos = 0;
    dw.seq = 0;
    dw.epoch = epoch;
    dw.records = 0;
    dw.writes = 0;
    dw.fds[0].clear();
    dw.fds[1].clear();
    dw.owed[0] = dw.owed[1] = false;
    pthread_mutex_unlock(&dw.mutex);
    start_syncer();
    return true;
}

void dw_stop() {
    pthread_mutex_lock(&dw.mutex);
    dw.active = false;
    for (;;) {
        // A sync the syncer has not taken yet is made here: the stop waits on no thread.
        if (sync_owed(0) || sync_owed(1)) continue;
        if (!(dw.inflight[0] > 0 || dw.inflight[1] > 0 || dw.unsynced[0] || dw.unsynced[1])) break;
        pthread_cond_wait(&dw.cond, &dw.mutex);
    }
    while (dw.syncer != SYNCER_NONE) {
        if (dw.syncer == SYNCER_RUNNING) {
            dw.syncer = SYNCER_ENDING;
            pthread_cond_broadcast(&dw.cond);
        }
        pthread_cond_wait(&dw.cond, &dw.mutex);
    }
    int fd = dw.fd;
    dw.fd = -1;
    pthread_mutex_unlock(&dw.mutex);
    if (fd >= 0) close(fd);
}

bool dw_active() {
    pthread_mutex_lock(&dw.mutex);
    bool a = dw.active;
    pthread_mutex_unlock(&dw.mutex);
    return a;
}

uint64_t test_dw_records() {
    pthread_mutex_lock(&dw.mutex);
    uint64_t n = dw.records;
    pthread_mutex_unlock(&dw.mutex);
    return n;
}

uint64_t test_dw_writes() {
    pthread_mutex_lock(&dw.mutex);
    uint64_t n = dw.writes;
    pthread_mutex_unlock(&dw.mutex);
    return n;
}

namespace {

// The pass of half h, which staging has left: once its in-place writes have ended, its
// files are synced with the mutex let go, and only then may its slots be reused.
void sync_left_half(int h) {
    pthread_mutex_lock(&dw.mutex);
    while (dw.inflight[h] > 0) pthread_cond_wait(&dw.cond, &dw.mutex);
    std::vector<int> fds;
    fds.swap(dw.fds[h]);
    pthread_mutex_unlock(&dw.mutex);
    sync_fds(fds);
    pthread_mutex_lock(&dw.mutex);
    dw.unsynced[h] = false;
    pthread_cond_broadcast(&dw.cond);
    pthread_mutex_unlock(&dw.mutex);
}

// Takes the sync of half h when it is owed and no thread has taken it yet, and makes it (the
// mutex let go meanwhile): true when it made one. Called with the mutex.
bool sync_owed(int h) {
    if (!dw.owed[h]) return false;
    dw.owed[h] = false;
    pthread_mutex_unlock(&dw.mutex);
    sync_left_half(h);
    pthread_mutex_lock(&dw.mutex);
    return true;
}

// The syncer: makes the syncs the turns of the ring handed it, one half at a time, until the
// stop ends it once nothing is owed. A turn costs its stager no file sync, so the memory
// maintainer and a session that evicts go on freeing blocks while the half they left is
// made durable (a sync lasts milliseconds and the ring turns tens of times a second).
void dw_sync_daem() {
    pthread_mutex_lock(&dw.mutex);
    dw.syncer = SYNCER_RUNNING;
    pthread_cond_broadcast(&dw.cond);
    for (;;) {
        if (sync_owed(0) || sync_owed(1)) continue;
        if (dw.syncer == SYNCER_ENDING) break;
        pthread_cond_wait(&dw.cond, &dw.mutex);
    }
    dw.syncer = SYNCER_NONE;
    pthread_cond_broadcast(&dw.cond);
    pthread_mutex_unlock(&dw.mutex);
}

// Makes the syncer once the area is active; without it (its thread could not be made) a
// stager syncs the half it left itself, as the syncer would.
void start_syncer() {
    thd_register_body(THD_DW_SYNC, dw_sync_daem);
    pthread_mutex_lock(&dw.mutex);
    if (dw.syncer != SYNCER_NONE) {
        pthread_mutex_unlock(&dw.mutex);
        return;
    }
    dw.syncer = SYNCER_MAKING;
    pthread_mutex_unlock(&dw.mutex);
    const bool made = make_thds(THD_DW_SYNC, 1) == 1;
    pthread_mutex_lock(&dw.mutex);
    if (!made) {
        dw.syncer = SYNCER_NONE;
        reg_sys_trace("DBLWR", "the double-write syncer thread cannot be made: each turn of the ring syncs in line");
    }
    while (dw.syncer == SYNCER_MAKING) pthread_cond_wait(&dw.cond, &dw.mutex);
    pthread_mutex_unlock(&dw.mutex);
}

}  // namespace

DwStage dw_stage(int space, int blk, int fd, const void* data, int n) {
    if (n < 1 || n > DW_MAX_RUN) return DW_UNGUARDED;
    const DwPiece piece{space, blk, fd, data, n};
    DwStage st = DW_UNGUARDED;
    dw_stage_many(&piece, 1, &st);
    return st;
}

void dw_stage_many(const DwPiece* pieces, int count, DwStage* out, int* left_out) {
    if (left_out) *left_out = -1;
    const size_t B = size_t(g_blk_size);
    // The pieces a copy guards (lasting spaces, runs the ring holds), and their slots.
    std::vector<int> guarded;
    int need = 0;
    for (int i = 0; i < count; i++) {
        out[i] = DW_UNGUARDED;
        const DwPiece& p = pieces[i];
        if (p.n < 1 || p.n > DW_MAX_RUN || !is_lasting(p.space)) continue;
        guarded.push_back(i);
        need += 1 + p.n;
    }
    if (guarded.empty()) return;
    SV_ASSERT(int(guarded.size()) <= DW_MAX_PIECES && need <= DW_SLOTS / 2);
    pthread_mutex_lock(&dw.mutex);
    // The half to sync once this batch is staged: the one a turn made here left.
    int left = -1;
    for (;;) {
        if (!dw.active) {
            pthread_mutex_unlock(&dw.mutex);
            return;
        }
        if (dw.pos + need <= DW_HALF) break;
        // The ring turns to its other half, whose copies may be overwritten only once their
        // blocks are durable in place: its pass was synced, or this waits for that. The
        // half left is synced by this thread after its own batch (after its in-place writes
        // are queued, where the caller takes the sync), while the others stage into the new
        // half.
        const int next = 1 - dw.half;
        if (dw.unsynced[next]) {
            // Owed to the syncer, which has not taken it yet: this stager cannot go on
            // before it, so it syncs the half itself rather than wait for the syncer's turn.
            if (sync_owed(next)) continue;
            pthread_cond_wait(&dw.cond, &dw.mutex);
            continue;
        }
        left = dw.half;
        dw.unsynced[left] = true;
        dw.half = next;
        dw.pos = 0;
    }
    const int h = dw.half;
    const int slot = h * DW_HALF + dw.pos;
    dw.pos += need;
    const uint64_t first_seq = dw.seq + 1;
    dw.seq += guarded.size();
    const int area_fd = dw.fd;
    const uint32_t epoch = dw.epoch;
    dw.inflight[h] += int(guarded.size());
    dw.records += guarded.size();
    dw.writes++;
    std::vector<int>& fds = dw.fds[h];
    for (int i : guarded)
        if (std::find(fds.begin(), fds.end(), pieces[i].fd) == fds.end()) fds.push_back(pieces[i].fd);
    pthread_mutex_unlock(&dw.mutex);
    const DwStage staged = h == 0 ? DW_STAGED : DW_STAGED_HI;

    // The records lie one after the other from slot on, each a header block and its
    // images; one write puts them all, durable when it returns (O_DSYNC).
    std::vector<uint8_t> heads(guarded.size() * B, 0);
    std::vector<iovec> v;
    v.reserve(2 * guarded.size());
    for (size_t k = 0; k < guarded.size(); k++) {
        const DwPiece& p = pieces[guarded[k]];
        uint8_t* h = heads.data() + k * B;
        put_u32le(h + RH_OFF_MAGIC, DW_REC_MAGIC);
        put_u32le(h + RH_OFF_EPOCH, epoch);
        put_u64le(h + RH_OFF_SEQ, first_seq + k);
        put_u32le(h + RH_OFF_SPACE, uint32_t(p.space));
        put_u32le(h + RH_OFF_BLK, uint32_t(p.blk));
        put_u32le(h + RH_OFF_COUNT, uint32_t(p.n));
        const uint8_t* img = static_cast<const uint8_t*>(p.data);
        for (int j = 0; j < p.n; j++)
            put_u32le(h + RH_OFF_IMG_CRCS + 4 * j, get_u32le(img + size_t(j) * B + BLK_OFF_CRC));
        put_u32le(h + RH_OFF_CRC, rec_crc(h, p.n));
        v.push_back({h, B});
        v.push_back({const_cast<void*>(p.data), size_t(p.n) * B});
    }
    const size_t total = size_t(need) * B;
    const off_t at = off_t(size_t(1 + slot) * B);
    ssize_t w = SV_FAULT_POINT("storage.dblwr.write") ? -1 : file_ops->pwritev(area_fd, v.data(), int(v.size()), at);
    if (w >= 0 && size_t(w) < total) {
        // A short vector write: the rest as one contiguous write.
        std::vector<uint8_t> rest(total);
        size_t o = 0;
        for (const iovec& e : v) {
            memcpy(rest.data() + o, e.iov_base, e.iov_len);
            o += e.iov_len;
        }
        w = file_pwrite_all(area_fd, rest.data() + w, total - size_t(w), at + w) ? ssize_t(total) : -1;
    }
    if (w != ssize_t(total)) {
        const DwPiece& p = pieces[guarded[0]];
        reg_sys_trace("IO_ERR", "double-write area write failed(%s)space:%d,blk:%d,count:%d,records:%d",
                      strerror(errno), p.space, p.blk, p.n, int(guarded.size()));
        for (int i : guarded) {
            dw_written(staged);
            out[i] = DW_FAILED;
        }
    } else {
        for (int i : guarded) out[i] = staged;
    }
    if (left_out) *left_out = left;
    else if (left >= 0) sync_left_half(left);
}

void dw_sync_left(int left) {
    if (left < 0) return;
    pthread_mutex_lock(&dw.mutex);
    if (dw.syncer == SYNCER_RUNNING) {
        dw.owed[left] = true;
        pthread_cond_broadcast(&dw.cond);
        pthread_mutex_unlock(&dw.mutex);
        return;
    }
    pthread_mutex_unlock(&dw.mutex);
    sync_left_half(left);
}

void dw_written(DwStage st) {
    if (st < DW_STAGED) return;
    const int h = st == DW_STAGED ? 0 : 1;
    pthread_mutex_lock(&dw.mutex);
    if (--dw.inflight[h] == 0) pthread_cond_broadcast(&dw.cond);
    pthread_mutex_unlock(&dw.mutex);
}
