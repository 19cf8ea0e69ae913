// encryptor.h: the registry of named encryptors (ids 1 to 255; 1 is "SYS_ENCRYPTOR"), its
// file "SARVIK.ENC" in the catalog folder, creation, the lookups by name and id, and SHOW
// ENCRYPTORS. Ids are dense and an entry never changes once made, so an id that a
// catalog row or block header carries may be looked up without the lock (README I8).
// Design: crypto/README.md "Encryptor registry"; file: crypto/format_encryptor.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct DBC;

constexpr int ENCRYPTOR_SLOTS = 256;    // slot 0 is never used
constexpr int ENCRYPTOR_MAX_ID = 255;   // so ids fit the block header's byte
constexpr int ENCRYPTOR_TEXT_MAX = 64;  // name and key lengths of an entry, in bytes
constexpr int ENCRYPTOR_SYS_ID = 1;     // "SYS_ENCRYPTOR", made with the registry
constexpr int ENCRYPTOR_CTX_BYTES = 340;

// The kind of an entry: what its kind context holds. The file keeps no kind, so every
// entry read from it is of the Turing kind; the SM4 and plain kinds are library
// operations that no statement or start-up step uses.
enum EncryptorKind : uint8_t {
    ENCRYPTOR_TURING = 0,  // kind context: the key's first 340 keystream bytes
    ENCRYPTOR_SM4 = 1,     // kind context: an Sm4Ctx (crypto/sm4.h)
    ENCRYPTOR_PLAIN = 2,   // no kind context
};

// One registry entry; its copies live in the registry's own memory for the life of the
// process.
struct EncryptorEntry {
    uint16_t id;        // equal to the slot index
    uint16_t name_len;  // bytes, 1 to 64
    char* name;         // NUL-terminated copy
    uint16_t key_len;   // bytes, 1 to 64
    char* key;          // NUL-terminated copy
    uint8_t kind;       // EncryptorKind
    uint8_t* kind_ctx;  // as the kind says; null for the plain kind
};

// Reads "SARVIK.ENC" into the table, replacing it. A missing file (and only that) makes
// the default registry: id 1 "SYS_ENCRYPTOR" with the setting "sys_encryptor_key",
// saved at once. Raises 39 when the file cannot be opened or read and 835 when its image
// is not a valid registry; the table is then left as it was.
void load_encryptors();

// Raises ERR_ENCRYPTOR_ID_NOT_FOUND with the id unless 0 <= id <= the highest id in use (0: not enciphered).
void exist_encryptor(int id);
// 1 when an entry has exactly this name (same bytes, case counts), else 0.
int exist_encryptor(const char* name, int length);
// The id of the entry with exactly this name; 0 when none.
int get_encryptor_id(const char* name, int length);
// The name of entry id (a NUL-terminated text owned by the registry); raises ERR_ENCRYPTOR_ID_NOT_FOUND for
// an id that names no entry.
const char* get_encryptor_name(int id);
// The key text of entry id (owned by the registry), for the block transform; false for an
// id that names no entry. Reads without the lock (entries never change once admitted).
bool get_encryptor_key(int id, const char** key, int* key_length);
// The highest id in use, read under the lock (ids 1 to it all exist).
int encryptor_count();

// The create-encryptor statement: ERR_BAD_ENCRYPTOR_NAME_OR_KEY for a name or key length outside 1 to 64, then
// the creation on the catalog master (this node in singleton mode).
void create_encryptor(const char* name, int name_length, const char* key, int key_length);
// Creation on the catalog master: ERR_TOO_MANY_ENCRYPTORS when 255 ids are used,
// ERR_ENCRYPTOR_EXISTS for a name in use; enters id = count + 1 and saves the file (a
// failed save raises and enters nothing), then spreads the entry to the other live nodes. Returns the new id.
int sys_create_encryptor(const char* name, int name_length, const char* key, int key_length);
// The other nodes' side of a creation: enters the master's entry at its id, which must
// be the next id (or an identical entry already held), and saves the file; ERR_ENCRYPTOR_ID_NOT_FOUND for an
// id out of range or out of order.
void create_encryptor(int id, const char* name, int name_length, const char* key, int key_length);
// The calls between nodes: to the catalog master (node), and from it to every other live
// node. The local handler runs directly when the target is this node.
void rmc_create_encryptor(int id, const char* name, int name_length, const char* key, int key_length);
// A joining node copies the catalog master's registry.
void poll_encryptors();

// One entry as it travels between nodes (names and keys in clear, as the peers speak).
struct EncryptorCopy {
    int id;
    std::string name;
    std::string key;
};
// The registry's transport between nodes, installed by the cluster at start. The default
// refuses (ERR_NO_SUPPORT): without a transport no other node can be reached.
struct EncryptorNetOps {
    // One-node call to the catalog master node: its creation of the entry.
    void (*call_master)(int node, const char* name, int name_length, const char* key, int key_length);
    // Many-node call to every other live node: each enters the entry at id.
    void (*spread)(int id, const char* name, int name_length, const char* key, int key_length);
    // The registry of node: the entries in the order it sent them; returns the count it
    // announced.
    int (*pull)(int node, std::vector<EncryptorCopy>* out);
};
extern const EncryptorNetOps* encryptor_net_ops;
extern const EncryptorNetOps encryptor_net_ops_default;
// The serving side of a pull: the entries 1 to the count, read under the lock.
void encryptor_snapshot(std::vector<EncryptorCopy>* out);
// The pulling side: replaces the table by the entries pulled (ids 1 to n in order, each
// name and key 1 to 64 bytes, else ERR_RPC_PARAM_BAD and nothing changes), saves the file and
// rebuilds every entry from it. A count that differs from the entries received prints
// "poll encryptor error !!!" and goes on with what came.
void encryptor_take_copy(int announced, std::vector<EncryptorCopy>& entries);

// The further kinds, with the calling shapes of the Turing kind's operations. Creation of
// a new entry (id = count + 1) and at a given id follow the rules of the Turing kind
// (1169 when full, 1174 for a name in use, 1171 for an id that is not the next one unless
// the same entry is held there already) and save the file; they are this node's own and
// go to no other node. A load fills a free slot at the id (1171 for a used or out-of-range
// one) without changing the count or saving the file.
// The SM4 kind keys an Sm4Ctx with a key derived from the whole key text: each key byte
// is added, modulo 256, to byte (position mod 16) of a fixed base value.
int sm4_create_encryptor(const char* name, int name_length, const char* key, int key_length);
void sm4_create_encryptor(int id, const char* name, int name_length, const char* key, int key_length);
void sm4_load_encryptor(int id, int name_length, const char* name, int key_length, const char* key);
int gp_create_encryptor(const char* name, int name_length, const char* key, int key_length);
void gp_create_encryptor(int id, const char* name, int name_length, const char* key, int key_length);
// The SM4 key the kind derives from a key text.
void sm4_derive_key(const char* key, int key_length, uint8_t out[16]);

// SHOW ENCRYPTORS: columns ID, NAME, KEYS; one row per user encryptor (ids from 2), the
// key shown as "***". The caller has checked the database and the privilege.
void send_encryptor_info(DBC* dbc);

// The text shown in place of an encryptor's key (SHOW ENCRYPTORS, SYS_ENCRYPTORS).
constexpr const char* ENCRYPTOR_KEY_SHOWN = "***";
