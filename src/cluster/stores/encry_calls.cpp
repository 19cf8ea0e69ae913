// encry_calls.cpp: the senders and handlers of the encryptor registry's calls between
// nodes. The catalog master is the only node whose word counts: a creation handled
// elsewhere, a spread or a registry copy from another node is refused, so no other peer
// can plant a key under an id that blocks are enciphered with.
#include "cluster/stores/encry_calls.h"

#include <string.h>

#include <string>
#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "crypto/encryptor.h"

namespace {

int catalog_master() {
    int m = group_acting_master(1);
    return m > 0 ? m : my_node_id;
}

// A text of 1 to 64 bytes as u16 length and a counted byte string.
void put_text(MsgBuff*& m, const char* text, int n) {
    msg_put_ui2(m, uint16_t(n));
    msg_put_data(m, text, n);
}
// Reads what put_text wrote; the two lengths must agree and stay within an entry's.
std::string get_text(MsgBuff* m) {
    int n = msg_get_ui2(m);
    int count = msg_get_ui2(m);
    if (count != n || n > ENCRYPTOR_TEXT_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    const uint8_t* p = msg_get_view(m, n);
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

void wipe(std::string& s) { explicit_bzero(s.data(), s.size()); }

// ---- one-node call 129

void call_master(int node, const char* name, int name_length, const char* key, int key_length) {
    MsgBuff* head = rfc_new_request();
    MsgBuff* cur = head;
    try {
        put_text(cur, name, name_length);
        put_text(cur, key, key_length);
    } catch (OMEx&) {
        free_udp_buff(head);
        throw;
    }
    free_udp_buff(rfc_call(node, RFC_SYS_CREATE_ENCRYPTOR, head));
}

void _rfc_sys_create_encryptor(MsgBuff*& req) {
    // only the catalog master hands out ids; another node would fork the registry
    if (catalog_master() != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::string name = get_text(req), key = get_text(req);
    struct Wipe {
        std::string& k;
        ~Wipe() { wipe(k); }
    } w{key};
    sys_create_encryptor(name.empty() ? nullptr : name.data(), int(name.size()), key.empty() ? nullptr : key.data(),
                         int(key.size()));
    rfc_reply_send(call_reply_begin(req));
}

// ---- many-node call 51

constexpr uint32_t EMPTY_ANSWER = 8;  // an empty answer carries 8 zero bytes

void spread(int id, const char* name, int name_length, const char* key, int key_length) {
    std::vector<uint16_t> nodes;
    for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
        if (n != my_node_id && clu_nodes[n].state == NODE_STATE_ALIVE) nodes.push_back(uint16_t(n));
    if (nodes.empty()) return;
    MsgBuff* req = nullptr;
    try {
        Receipt* r = rmc_begin(nodes.data(), int(nodes.size()), 0, 0, nullptr, true, &req);
        MsgBuff* cur = req;
        msg_put_ui2(cur, uint16_t(id));
        put_text(cur, name, name_length);
        put_text(cur, key, key_length);
        MsgBuff* sent = req;
        req = nullptr;
        rmc_call(r, RMC_CREATE_ENCRYPTOR, sent);
    } catch (OMEx&) {
        if (req) free_udp_buff(req);
        throw;
    }
}

void _rmc_create_encryptor(MsgBuff*& req) {
    if (msg_src(req) != catalog_master()) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    int id = msg_get_ui2(req);
    std::string name = get_text(req), key = get_text(req);
    struct Wipe {
        std::string& k;
        ~Wipe() { wipe(k); }
    } w{key};
    create_encryptor(id, name.empty() ? nullptr : name.data(), int(name.size()), key.empty() ? nullptr : key.data(),
                     int(key.size()));
    rmc_reply_send(call_reply_begin(req), EMPTY_ANSWER);
}

// ---- pipe service 61

void send_text(RpcPipe* p, const std::string& s) {
    rpc_send_u16(p, uint16_t(s.size()));
    rpc_send_u32(p, uint32_t(s.size()));
    if (!s.empty()) rpc_send(p, s.data(), int(s.size()));
}

std::string read_text(RpcPipe* p) {
    int n = rpc_read_u16(p);
    uint32_t again = rpc_read_u32(p);
    if (again != uint32_t(n) || n > ENCRYPTOR_TEXT_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::string s(size_t(n), '\0');
    if (n) rpc_read(p, s.data(), n);
    return s;
}

void _rpc_poll_encryptors(RpcPipe* p) {
    std::vector<EncryptorCopy> entries;
    struct Wipe {
        std::vector<EncryptorCopy>& v;
        ~Wipe() {
            for (EncryptorCopy& c : v) wipe(c.key);
        }
    } w{entries};
    encryptor_snapshot(&entries);
    rpc_send_u16(p, uint16_t(entries.size()));
    for (const EncryptorCopy& c : entries) {
        rpc_send_u16(p, uint16_t(c.id));
        send_text(p, c.name);
        send_text(p, c.key);
    }
    rpc_send_u32(p, 0);
}

int pull(int node, std::vector<EncryptorCopy>* out) {
    int announced = 0;
    RpcPipe* p = rpc_begin(node, RPC_SVC_POLL_ENCRYPTORS);
    try {
        rpc_flush(p);
        announced = rpc_read_u16(p);
        for (;;) {
            int id = rpc_read_u16(p);
            if (id == 0) {
                rpc_read_u16(p);  // the rest of the closing u32 0
                break;
            }
            // never more entries than a registry holds, whatever the peer sends
            if (out->size() >= size_t(ENCRYPTOR_MAX_ID)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            EncryptorCopy c{id, read_text(p), ""};
            c.key = read_text(p);
            out->push_back(std::move(c));
        }
    } catch (OMEx&) {
        rpc_abort(p);
        for (EncryptorCopy& c : *out) wipe(c.key);
        throw;
    }
    rpc_stop(p);
    return announced;
}

}  // namespace

void install_encry_calls() {
    rfc_set_handler(RFC_SYS_CREATE_ENCRYPTOR, _rfc_sys_create_encryptor);
    rmc_set_handler(RMC_CREATE_ENCRYPTOR, _rmc_create_encryptor);
    rpc_set_service(RPC_SVC_POLL_ENCRYPTORS, _rpc_poll_encryptors);
    static const EncryptorNetOps ops = {call_master, spread, pull};
    encryptor_net_ops = &ops;
}
