// encryptor.cpp: the encryptor registry: the table of 256 slots with its lock and its own
// memory, the file "SARVIK.ENC" (loaded at boot, replaced whole on each creation),
// creation on the catalog master and on the other nodes, the lookups and SHOW ENCRYPTORS.
// An entry is filled and its file saved before the count admits it (README I8).
#include "crypto/encryptor.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "crypto/crypto_init.h"
#include "crypto/encryptor_int.h"
#include "crypto/sm4.h"
#include "crypto/turing.h"
#include "types/seams/mount_paths.h"
#include "types/show_answer.h"
#include "types/value.h"

static void encrypt_fbuff(uint8_t* buffer, size_t length);
static void rfc_sys_create_encryptor(int node, const char* name, int name_length, const char* key, int key_length);

namespace {

EncryptorEntry cryptors[ENCRYPTOR_SLOTS];  // by id; guarded by encry_op_lock (filled entries are read without it)
// The highest id in use. Raised (release) only after its slot is complete and saved, so a
// reader that sees an id at most it sees the whole entry.
std::atomic<int> cryptor_cnt{0};
pthread_mutex_t encry_op_lock = PTHREAD_MUTEX_INITIALIZER;
BinMem encry_mem_rec;               // the registry's own pool: entries' copies, contexts, cipher states
BinMem* encry_mem = nullptr;        // &encry_mem_rec once made
TuringState* p_fencrypt = nullptr;  // file keystream; only its first block is used

MemCtx* mem() { return static_cast<MemCtx*>(encry_mem); }

void init_file_encryptor() {
    auto* st = static_cast<TuringState*>(mc_alloc0(mem(), sizeof(TuringState)));
    const char* key = g_encryptor_file_key ? g_encryptor_file_key : "";
    turing_stream_init(st, reinterpret_cast<const uint8_t*>(key), int(strlen(key)));
    p_fencrypt = st;
}

void check_lengths(const char* name, int name_length, const char* key, int key_length) {
    if (!name || !key || name_length < 1 || name_length > ENCRYPTOR_TEXT_MAX || key_length < 1 ||
        key_length > ENCRYPTOR_TEXT_MAX)
        om_raise2(ERR_LVL_ERROR, ERR_BAD_ENCRYPTOR_NAME_OR_KEY);
}

void check_id_range(int id) {
    if (id < 1 || id > ENCRYPTOR_MAX_ID) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, id);
}

size_t kind_ctx_bytes(uint8_t kind) {
    switch (kind) {
    case ENCRYPTOR_TURING: return ENCRYPTOR_CTX_BYTES;
    case ENCRYPTOR_SM4: return sizeof(Sm4Ctx);
    default: return 0;
    }
}

void free_entry(EncryptorEntry& e) {
    if (e.key) explicit_bzero(e.key, e.key_len);
    if (e.kind_ctx) explicit_bzero(e.kind_ctx, kind_ctx_bytes(e.kind));
    for (void* p : {static_cast<void*>(e.name), static_cast<void*>(e.key), static_cast<void*>(e.kind_ctx)})
        if (p) mc_free(p);
    e = EncryptorEntry{};
}

char* copy_text(const void* bytes, int n) {
    char* s = static_cast<char*>(mc_alloc(mem(), size_t(n) + 1));
    memcpy(s, bytes, size_t(n));
    s[n] = 0;
    return s;
}

// Fills slot id: copies of name and key, and the kind context (Turing: the key's first
// keystream block; SM4: both schedules of the derived key; plain: none). The count is
// not changed.
void fill_entry(int id, const void* name, int name_length, const void* key, int key_length,
                uint8_t kind = ENCRYPTOR_TURING) {
    EncryptorEntry e{};
    e.id = uint16_t(id);
    e.name_len = uint16_t(name_length);
    e.key_len = uint16_t(key_length);
    e.name = copy_text(name, name_length);
    e.key = copy_text(key, key_length);
    e.kind = kind;
    if (kind == ENCRYPTOR_TURING) {
        auto* st = static_cast<TuringState*>(mc_alloc0(mem(), sizeof(TuringState)));
        turing_stream_init(st, reinterpret_cast<const uint8_t*>(key), key_length);
        e.kind_ctx = static_cast<uint8_t*>(mc_alloc(mem(), ENCRYPTOR_CTX_BYTES));
        memcpy(e.kind_ctx, st->block, ENCRYPTOR_CTX_BYTES);
        explicit_bzero(st, sizeof(TuringState));
        mc_free(st);
    } else if (kind == ENCRYPTOR_SM4) {
        auto* ctx = static_cast<Sm4Ctx*>(mc_alloc0(mem(), sizeof(Sm4Ctx)));
        sm4_derive_key(static_cast<const char*>(key), key_length, ctx->derived_key);
        sm4_set_key(ctx, ctx->derived_key);
        e.kind_ctx = reinterpret_cast<uint8_t*>(ctx);
    }
    if (cryptors[id].name) free_entry(cryptors[id]);  // a loaded slot not yet admitted
    cryptors[id] = e;
}

std::string os_path(const char* logical) {
    char* os = mount_path_ops->db_path_to_os_path(logical);
    if (!os) om_raise2(ERR_LVL_ERROR, ERR_PATH);
    std::string r = os;
    mc_free(os);
    return r;
}

std::string file_path() { return os_path(ENCRYPTOR_FILE_PATH); }
std::string new_file_path(const std::string& path) { return path + ".new"; }

// Writes the image of ids 1 to count as a new file (mode 0600: it holds every key),
// syncs it and renames it over the registry file. On any failure the old file stays
// whole and the new one is removed.
void save_image(int count) {
    std::vector<uint8_t> img = encryptor_image_encode(cryptors, count);
    encrypt_fbuff(img.data(), img.size());
    std::string path = file_path();
    std::string tmp = new_file_path(path);
    int fd = file_ops->open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, tmp.c_str());
    bool ok = !SV_FAULT_POINT("crypto.encryptor.write") && file_write_all(fd, img.data(), img.size());
    if (ok) ok = !SV_FAULT_POINT("crypto.encryptor.sync") && file_ops->fdatasync(fd) == 0;
    ok = file_ops->close(fd) == 0 && ok;
    if (ok) ok = !SV_FAULT_POINT("crypto.encryptor.rename") && file_ops->rename(tmp.c_str(), path.c_str()) == 0;
    if (ok) ok = sync_folder_of(path);
    if (!ok) {
        file_ops->unlink(tmp.c_str());
        om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
}

// Enters a new entry at id (the next id) and saves the file; the count admits the entry
// only after the save, and a failed save leaves the slot empty again.
void enter_and_save(int id, const char* name, int name_length, const char* key, int key_length,
                    uint8_t kind = ENCRYPTOR_TURING) {
    fill_entry(id, name, name_length, key, key_length, kind);
    try {
        save_image(id);
    } catch (OMEx&) {
        free_entry(cryptors[id]);
        throw;
    }
    cryptor_cnt.store(id, std::memory_order_release);
}

bool same_text(const char* held, int held_len, const char* text, int len) {
    return held_len == len && memcmp(held, text, size_t(len)) == 0;
}

int find_by_name(const char* name, int length) {
    int n = cryptor_cnt.load(std::memory_order_acquire);
    if (!name || length <= 0) return 0;
    for (int id = 1; id <= n; id++)
        if (same_text(cryptors[id].name, cryptors[id].name_len, name, length)) return id;
    return 0;
}

void clear_table() {
    cryptor_cnt.store(0, std::memory_order_release);
    // Every slot: a load may have filled slots past the count.
    for (int id = 1; id < ENCRYPTOR_SLOTS; id++)
        if (cryptors[id].name) free_entry(cryptors[id]);
}

// The catalog master: the acting master of the first master group (this node in
// singleton mode).
int catalog_master() {
    int m = group_acting_master(1);
    return m > 0 ? m : my_node_id;
}

}  // namespace

void init_encryptor_mgr() {
    if (!encry_mem) {
        init_bin_mem(&encry_mem_rec, uint32_t(MEM_CHUNK_2M), true, nullptr);
        encry_mem = &encry_mem_rec;
    }
    if (!p_fencrypt) init_file_encryptor();
    load_encryptors();
}

// XORs length bytes with the file keystream block from position 0, the 340 bytes
// repeating (the transform of the registry file, both ways).
static void encrypt_fbuff(uint8_t* buffer, size_t length) {
    const uint8_t* block = p_fencrypt->block;
    for (size_t i = 0; i < length; i++) buffer[i] ^= block[i % TURING_BLOCK_BYTES];
}

void load_encryptors() {
    std::string path = file_path();
    // A save that stopped before its rename left the old file whole; its new file is void.
    file_ops->unlink(new_file_path(path).c_str());
    int fd = file_ops->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        // Only a file that is not there is made afresh: any other failure may hide a good
        // registry, and replacing it would orphan every enciphered block.
        if (errno != ENOENT) om_raise(ERR_LVL_SYSEX, ERR_OPEN_FILE, path.c_str());
        const char* key = g_sys_encryptor_key ? g_sys_encryptor_key : "";
        static const char sys_name[] = "SYS_ENCRYPTOR";
        check_lengths(sys_name, int(sizeof sys_name - 1), key, int(strlen(key)));
        MutexGuard g(&encry_op_lock);
        clear_table();
        enter_and_save(ENCRYPTOR_SYS_ID, sys_name, int(sizeof sys_name - 1), key, int(strlen(key)));
        return;
    }
    std::vector<uint8_t> img;
    bool read_ok = file_read_all(fd, &img);
    file_ops->close(fd);
    if (!read_ok) om_raise(ERR_LVL_SYSEX, ERR_OPEN_FILE, path.c_str());
    // An empty file has no image: its null data pointer goes to no byte routine (the
    // decoder refuses an empty image by its length).
    auto wipe = [&img] {
        if (!img.empty()) explicit_bzero(img.data(), img.size());
    };
    if (!img.empty()) encrypt_fbuff(img.data(), img.size());
    std::vector<EncryptorImageEntry> entries;
    static const uint8_t none = 0;
    bool valid = encryptor_image_decode(img.empty() ? &none : img.data(), img.size(), &entries);
    if (!valid) {
        wipe();
        om_raise(ERR_LVL_SYSEX, ERR_BAD_FILE_HEADER, path.c_str());
    }
    MutexGuard g(&encry_op_lock);
    clear_table();
    for (const EncryptorImageEntry& e : entries) fill_entry(e.id, e.name, e.name_len, e.key, e.key_len);
    cryptor_cnt.store(int(entries.size()), std::memory_order_release);
    wipe();
}

void exist_encryptor(int id) {
    MutexGuard g(&encry_op_lock);
    // 0 is "not enciphered", which every caller may pass.
    if (id < 0 || id > cryptor_cnt.load(std::memory_order_acquire)) {
        g.unlock();
        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, id);
    }
}

int exist_encryptor(const char* name, int length) { return find_by_name(name, length) ? 1 : 0; }

int get_encryptor_id(const char* name, int length) {
    MutexGuard g(&encry_op_lock);
    return find_by_name(name, length);
}

bool get_encryptor_key(int id, const char** key, int* key_length) {
    if (id < 1 || id > cryptor_cnt.load(std::memory_order_acquire)) return false;
    *key = cryptors[id].key;
    *key_length = cryptors[id].key_len;
    return true;
}

const char* get_encryptor_name(int id) {
    // Ids come from catalog rows and block headers: one that names no entry is refused
    // rather than read from an empty slot.
    if (id < 1 || id > cryptor_cnt.load(std::memory_order_acquire))
        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, id);
    return cryptors[id].name;
}

int encryptor_count() {
    MutexGuard g(&encry_op_lock);
    return cryptor_cnt.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------- creation

void create_encryptor(const char* name, int name_length, const char* key, int key_length) {
    check_lengths(name, name_length, key, key_length);
    rfc_sys_create_encryptor(catalog_master(), name, name_length, key, key_length);
}

namespace {

// A new entry of the kind at the next id, saved; returns the id.
int create_next(uint8_t kind, const char* name, int name_length, const char* key, int key_length) {
    check_lengths(name, name_length, key, key_length);
    MutexGuard g(&encry_op_lock);
    int n = cryptor_cnt.load(std::memory_order_acquire);
    if (n >= ENCRYPTOR_MAX_ID) {
        g.unlock();
        om_raise2(ERR_LVL_ERROR, ERR_TOO_MANY_ENCRYPTORS);
    }
    if (exist_encryptor(name, name_length)) {
        g.unlock();
        om_raise2(ERR_LVL_ERROR, ERR_ENCRYPTOR_EXISTS);
    }
    int id = n + 1;
    enter_and_save(id, name, name_length, key, key_length, kind);
    return id;
}

// An entry of the kind at id, which must be the next id (or hold this same entry).
void create_at(uint8_t kind, int id, const char* name, int name_length, const char* key, int key_length) {
    check_id_range(id);
    check_lengths(name, name_length, key, key_length);
    MutexGuard g(&encry_op_lock);
    int n = cryptor_cnt.load(std::memory_order_acquire);
    if (id <= n) {
        // A repeated message changes nothing; a different entry at a held id would
        // change the key of data already enciphered under it.
        const EncryptorEntry& e = cryptors[id];
        if (same_text(e.name, e.name_len, name, name_length) && same_text(e.key, e.key_len, key, key_length)) return;
        g.unlock();
        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, id);
    }
    // Ids stay dense: an id past the next one would leave an empty slot that lookups trust.
    if (id != n + 1) {
        g.unlock();
        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, id);
    }
    enter_and_save(id, name, name_length, key, key_length, kind);
}

// Fills the free slot id without admitting it to the count or saving.
void load_at(uint8_t kind, int id, int name_length, const char* name, int key_length, const char* key) {
    check_id_range(id);
    check_lengths(name, name_length, key, key_length);
    MutexGuard g(&encry_op_lock);
    if (id <= cryptor_cnt.load(std::memory_order_acquire) || cryptors[id].name) {
        g.unlock();
        om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_ID_NOT_FOUND, id);
    }
    fill_entry(id, name, name_length, key, key_length, kind);
}

}  // namespace

int sys_create_encryptor(const char* name, int name_length, const char* key, int key_length) {
    // Also the handler of the master's remote call: its lengths come from another node.
    int id = create_next(ENCRYPTOR_TURING, name, name_length, key, key_length);
    // The master holds the encryptor from here; a failed fan-out is reported, and a node
    // that missed it copies the registry when it joins again.
    rmc_create_encryptor(id, name, name_length, key, key_length);
    return id;
}

void create_encryptor(int id, const char* name, int name_length, const char* key, int key_length) {
    create_at(ENCRYPTOR_TURING, id, name, name_length, key, key_length);
}

int sm4_create_encryptor(const char* name, int name_length, const char* key, int key_length) {
    return create_next(ENCRYPTOR_SM4, name, name_length, key, key_length);
}
void sm4_create_encryptor(int id, const char* name, int name_length, const char* key, int key_length) {
    create_at(ENCRYPTOR_SM4, id, name, name_length, key, key_length);
}
void sm4_load_encryptor(int id, int name_length, const char* name, int key_length, const char* key) {
    load_at(ENCRYPTOR_SM4, id, name_length, name, key_length, key);
}
int gp_create_encryptor(const char* name, int name_length, const char* key, int key_length) {
    return create_next(ENCRYPTOR_PLAIN, name, name_length, key, key_length);
}
void gp_create_encryptor(int id, const char* name, int name_length, const char* key, int key_length) {
    create_at(ENCRYPTOR_PLAIN, id, name, name_length, key, key_length);
}

void sm4_derive_key(const char* key, int key_length, uint8_t out[16]) {
    // A fixed base, the same on every node, assembled from two words at run time.
    const uint64_t base_hi = 0x5a3c96e1d24b7f08ULL, base_lo = 0x1e6b43c7a95d20f4ULL;
    for (int i = 0; i < 8; i++) {
        out[i] = uint8_t(base_hi >> (56 - 8 * i));
        out[8 + i] = uint8_t(base_lo >> (56 - 8 * i));
    }
    for (int i = 0; i < key_length; i++) out[i % 16] = uint8_t(out[i % 16] + uint8_t(key[i]));
}

static void rfc_sys_create_encryptor(int node, const char* name, int name_length, const char* key, int key_length) {
    if (node == my_node_id) {
        sys_create_encryptor(name, name_length, key, key_length);
        return;
    }
    encryptor_net_ops->call_master(node, name, name_length, key, key_length);
}

void rmc_create_encryptor(int id, const char* name, int name_length, const char* key, int key_length) {
    bool others_alive = false;
    for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
        if (n != my_node_id && clu_nodes[n].state == NODE_STATE_ALIVE) others_alive = true;
    if (!others_alive) return;
    encryptor_net_ops->spread(id, name, name_length, key, key_length);
}

void poll_encryptors() {
    // The catalog master keeps the registry every other node copies: nothing to pull.
    int master = catalog_master();
    if (master == my_node_id) return;
    std::vector<EncryptorCopy> entries;
    int announced = encryptor_net_ops->pull(master, &entries);
    encryptor_take_copy(announced, entries);
}

void encryptor_snapshot(std::vector<EncryptorCopy>* out) {
    MutexGuard g(&encry_op_lock);
    int n = cryptor_cnt.load(std::memory_order_acquire);
    for (int id = 1; id <= n; id++) {
        const EncryptorEntry& e = cryptors[id];
        out->push_back({id, std::string(e.name, size_t(e.name_len)), std::string(e.key, size_t(e.key_len))});
    }
}

void encryptor_take_copy(int announced, std::vector<EncryptorCopy>& entries) {
    struct Wipe {
        std::vector<EncryptorCopy>& v;
        ~Wipe() {
            for (EncryptorCopy& c : v) explicit_bzero(c.key.data(), c.key.size());
        }
    } wipe{entries};
    if (int(entries.size()) != announced) {
        printf("poll encryptor error !!!");
        fflush(stdout);
    }
    // Ids stay dense and every text fits its slot: a copy that breaks either is refused
    // whole before the table changes.
    int n = int(entries.size());
    if (n > ENCRYPTOR_MAX_ID) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    for (int i = 0; i < n; i++) {
        const EncryptorCopy& c = entries[size_t(i)];
        bool ok = c.id == i + 1 && !c.name.empty() && c.name.size() <= size_t(ENCRYPTOR_TEXT_MAX) &&
                  !c.key.empty() && c.key.size() <= size_t(ENCRYPTOR_TEXT_MAX);
        if (!ok) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    {
        MutexGuard g(&encry_op_lock);
        clear_table();
        for (const EncryptorCopy& c : entries)
            fill_entry(c.id, c.name.data(), int(c.name.size()), c.key.data(), int(c.key.size()));
        save_image(n);
        cryptor_cnt.store(n, std::memory_order_release);
    }
    load_encryptors();
}

namespace {

void no_transport_call_master(int, const char*, int, const char*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_transport_spread(int, const char*, int, const char*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
int no_transport_pull(int, std::vector<EncryptorCopy>*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

}  // namespace

const EncryptorNetOps encryptor_net_ops_default = {no_transport_call_master, no_transport_spread, no_transport_pull};
const EncryptorNetOps* encryptor_net_ops = &encryptor_net_ops_default;

// ---------------------------------------------------------------- SHOW ENCRYPTORS

void send_encryptor_info(DBC* dbc) {
    // Entries never change once counted, so the rows are sent without the lock (no
    // client I/O under it).
    int n = encryptor_count();
    send_result_head(dbc, 3);
    send_result_column(dbc, "ID", TYPE_I4);
    send_result_column(dbc, "NAME", TYPE_CHAR);
    send_result_column(dbc, "KEYS", TYPE_CHAR);
    for (int id = ENCRYPTOR_SYS_ID + 1; id <= n; id++) {
        send_result_row(dbc);
        send_result_int(dbc, id);
        send_result_text(dbc, cryptors[id].name);
        send_result_text(dbc, ENCRYPTOR_KEY_SHOWN);
    }
}

// ---------------------------------------------------------------- test hooks

void test_reset_encryptors() {
    MutexGuard g(&encry_op_lock);
    clear_table();
}

const EncryptorEntry* test_encryptor_entry(int id) {
    if (id < 1 || id > ENCRYPTOR_MAX_ID || !cryptors[id].name) return nullptr;
    return &cryptors[id];
}
