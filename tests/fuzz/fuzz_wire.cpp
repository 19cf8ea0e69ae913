// fuzz_wire.cpp: libFuzzer target for the outside bytes the server reads before and after
// a login: the login text (split_login, then the user check of build_tcp_dbc's words),
// the parameter block (net_read_params, both protocol versions) and the answer decoder.
// Built only with clang (tests/fuzz/CMakeLists.txt).
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/error.h"
#include "core/memctx.h"
#include "core/session.h"
#include "core/thd.h"
#include "net/login.h"
#include "net/params.h"
#include "net/wire_format.h"
#include "../harness/byte_session.h"
#include "types/charset.h"

namespace {
bool init_once() {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 32 * 1024, true);
    init_charsets();
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = init_once();
    (void)ready;
    if (size == 0) return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    if (mode % 3 == 0) {
        char text[LOGIN_BUF_BYTES + 1];
        size_t n = size < LOGIN_BUF_BYTES - 1 ? size : LOGIN_BUF_BYTES - 1;
        memcpy(text, data, n);
        text[n] = 0;
        SessionParam p;
        split_login(text, int(n), &p);
    } else if (mode % 3 == 1) {
        ByteSession s(data, size, mode & 4 ? 301 : 100);
        int count = 0, rows = 0;
        // Each run's records live in a context of their own, destroyed afterwards.
        MemCtx* saved = _curr_thd->cur_mem;
        MemCtx* run = create_bin_mem(g_mem, 64 * 1024, false);
        _curr_thd->cur_mem = run;
        try {
            net_read_params(&s.dbc, &count, &rows);
        } catch (const OMEx&) {
            clear_error_slot();
        }
        _curr_thd->cur_mem = saved;
        destroy_mem_ctx(run);
    } else {
        size_t off = 0, ncols = 0;
        while (off < size) {
            WireMsg m;
            size_t used = 0;
            if (wire_decode_msg(data + off, size - off, ncols, &m, &used) != WireStatus::Ok) break;
            if (m.code == 'A') ncols = m.columns.size();
            off += used;
        }
    }
    return 0;
}
