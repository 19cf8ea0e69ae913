// dml_fixture.h: SELECT plans built by hand over in-memory sources, run on a session that
// records what is sent and can have input waiting (the '.' cancel), with the answer decoded
// message by message.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "core/base/thd.h"
#include "exec/exec_test_util.h"
#include "net/wire_format.h"
#include "nodes/nodes.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "stmt/dml/dml_exec.h"
#include "types/registry.h"

// A session that captures its sends and offers `input` once `ready_after` flushes were made.
struct DmlSession {
    DBC dbc{};
    std::string sent;
    std::string input;
    int flushes = 0;
    int ready_after = 0;
    static DmlSession* of(DBC* d) { return reinterpret_cast<DmlSession*>(d); }
    static int read(DBC* d, void* buf, int n) {
        DmlSession* s = of(d);
        if (n < 0 || size_t(n) > s->input.size()) return -1;
        memcpy(buf, s->input.data(), size_t(n));
        s->input.erase(0, size_t(n));
        return n;
    }
    static int send(DBC* d, const void* b, int n) {
        of(d)->sent.append(static_cast<const char*>(b), size_t(n));
        return n;
    }
    static void set_state(DBC*, int) {}
    static int test_in(DBC* d) { return of(d)->flushes >= of(d)->ready_after && !of(d)->input.empty() ? 1 : 0; }
    static int flush(DBC* d) { return ++of(d)->flushes, 0; }
    static void close(DBC*) {}
    static constexpr DBCOps ops = {read, send, set_state, test_in, flush, close};
    DmlSession() {
        static_assert(offsetof(DmlSession, dbc) == 0, "the DBC comes first");
        dbc.ops = &ops;
        dbc.alive = 1;
    }
};

struct DmlTest : ::testing::Test {
    DmlSession s;
    Thd* thd = nullptr;
    DBC* saved_session = nullptr;
    std::vector<Scan*> owned;

    void SetUp() override {
        ensure_type_registry();
        init_exec_seams();
        thd = _curr_thd;
        saved_session = thd->session;
        thd->session = &s.dbc;
        thd->into_ctl = nullptr;
    }
    void TearDown() override {
        thd->session = saved_session;
        thd->into_ctl = nullptr;
        for (Scan* o : owned) delete o;
    }
    template <class T>
    T* own(T* op) {
        owned.push_back(op);
        return op;
    }

    // A target over an expression, with the type's wire writer.
    static Target target(const char* name, Eval* e, TypeID type, int32_t prec = -1, uint32_t flags = 0) {
        Target t{};
        t.name = const_cast<char*>(name);
        t.type_id = type;
        t.prec = prec;
        t.flags = flags;
        t.eval = e;
        TType* tt = get_sys_type(type);
        t.writer = tt ? tt->output : nullptr;
        return t;
    }
    // A SELECT node over root (null: none) with these targets; the workspace length is
    // the one counted while the operators were made (pass it from a PlanBuild).
    static SelectNode* select(Scan* root, std::vector<Target> targets, int64_t work_len, int limit = -1,
                              int offset = 0) {
        auto* p = static_cast<SelectNode*>(mc_alloc0(curr_mem(), sizeof(SelectNode)));
        p->tag = T_SelectNode;
        p->root = root;
        p->out_cols = static_cast<Target*>(mc_alloc0(curr_mem(), sizeof(Target) * (targets.size() + 1)));
        for (size_t i = 0; i < targets.size(); i++) p->out_cols[i] = targets[i];
        p->out_count = int(targets.size());
        p->work_len = int32_t(work_len);
        p->limit = limit;
        p->offset = offset;
        return p;
    }

    // The messages sent so far, decoded; 'R' with the column count of the last 'A'.
    std::vector<WireMsg> messages() const {
        std::vector<WireMsg> out;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.sent.data());
        size_t n = s.sent.size(), cols = 0;
        while (n) {
            WireMsg m;
            size_t used = 0;
            if (wire_decode_msg(p, n, cols, &m, &used) != WireStatus::Ok) {
                ADD_FAILURE() << "undecodable answer at byte " << (s.sent.size() - n);
                break;
            }
            if (m.code == 'A') cols = m.columns.size();
            out.push_back(m);
            p += used;
            n -= used;
        }
        return out;
    }
    // The bytes a type's wire writer sends for a cell (the length word excluded).
    std::string wire_of(TypeID type, OMVar v) {
        DmlSession scratch;
        get_sys_type(type)->output(&v, &scratch.dbc);
        return scratch.sent.substr(4);
    }
};
