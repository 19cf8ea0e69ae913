// ej_here.cpp: a leaf ejector made on this node with its own copies of the plan's
// expressions (ej_here.h).
#include "exec/leaf/ej_here.h"

#include <string.h>

#include <string>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "exec/wire/eval_wire.h"
#include "types/charset.h"

namespace {

// The wire form of the expressions, kept in memory between writing and reading them back.
struct WireBuf final : EvalWireOut {
    std::string bytes;
    void put(const void* data, int n) override { bytes.append(static_cast<const char*>(data), size_t(n)); }
};
struct WireRead final : EvalWireIn {
    const std::string& bytes;
    size_t at = 0;
    explicit WireRead(const std::string& b) : bytes(b) {}
    void get(void* out, int n) override {
        if (n < 0 || size_t(n) > bytes.size() - at) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        memcpy(out, bytes.data() + at, size_t(n));
        at += size_t(n);
    }
};
Eval** read_evals(WireRead& in, int n) {
    if (n <= 0) return nullptr;
    auto* list = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n)));
    for (int i = 0; i < n; i++) list[i] = eval_wire_get(in, EVAL_WIRE_PIPE);
    return list;
}

}  // namespace

DataEj* ej_make_here(char* ws, int key_num, Eval** keys, int col_num, Eval** targets, Eval* filter, EjHereMake make,
                     void* ctx) {
    WireBuf out;
    for (int i = 0; i < key_num; i++) eval_wire_put(ws, out, keys ? keys[i] : nullptr, EVAL_WIRE_PIPE, false);
    for (int i = 0; i < col_num; i++) eval_wire_put(ws, out, targets ? targets[i] : nullptr, EVAL_WIRE_PIPE, false);
    eval_wire_put(ws, out, filter, EVAL_WIRE_PIPE, false);

    Thd* t = _curr_thd;
    MemCtx* mem = create_link_mem(task_mem ? static_cast<MemCtx*>(task_mem) : g_mem, false);
    DataEj* e = nullptr;
    {
        // Everything the ejector holds comes from its own memory, and the state its
        // embedded scans reserve is counted from 0.
        struct Back {
            Thd* t;
            MemCtx* mem;
            int64_t ws_len;
            ~Back() {
                t->cur_mem = mem;
                t->ws_len = ws_len;
            }
        } back{t, t->cur_mem, t->ws_len};
        t->cur_mem = mem;
        t->ws_len = 0;
        try {
            WireRead in{out.bytes};
            EjHereCopies c{};
            c.keys = read_evals(in, key_num);
            c.targets = read_evals(in, col_num);
            c.filter = eval_wire_get(in, EVAL_WIRE_PIPE);
            c.charset_id = int16_t(t->client_charset ? t->client_charset->position : 0);
            c.mem = mem;
            e = make(ctx, c);
            e->work_len = int32_t(t->ws_len);
        } catch (...) {
            // the ejector does not own the memory yet: both go apart
            if (e) ej_destroy(e);
            destroy_mem_ctx(mem);
            throw;
        }
    }
    e->mem = mem;
    reg_ejector(e);
    return e;
}
