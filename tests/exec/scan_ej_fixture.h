// scan_ej_fixture.h: EjOver<Base>, a table fixture (ScanTest and its kin) whose leaf
// ejectors send to collecting consumers on this node: the consumers, a run on the test
// thread or as the ejector task (an error then reaches the consumers), and the rows the
// consumers received as texts. EJ_HEAD gives the common head of an ejector at step 1.
#pragma once
#include "ej_fixture.h"
#include "exec/ejector/dist_calls.h"
#include "exec/leaf/scan_ej.h"
#include "file_scan_fixture.h"

namespace {

using ejtest::Sink;

// A table fixture whose ejectors send to collecting consumers on this node.
template <class Base>
struct EjOver : Base {
    using Base::arr;
    using Base::konst_i4;
    using Base::konst_text;
    int saved_wind = 0, saved_data = 0;
    uint64_t q = 0;
    std::vector<DataEj*> owned;
    std::vector<Sink*> sinks;
    std::vector<int16_t> pes;
    void start() override {
        Base::start();
        init_exec_seams();
        init_eject_system();
        ej_msg_ops = &ejtest::loop_ops;
        saved_wind = eje_wind_num;
        saved_data = msg_data_size;
        eje_wind_num = 250;  // the ejector sends everything before the test reads
        msg_data_size = 200;  // a few rows fill a message
        q = ej_new_query_id();
    }
    void TearDown() override {
        for (DataEj* e : owned) {
            unreg_ejector(e);
            e->clear(nullptr);
            ej_destroy(e);
        }
        owned.clear();
        ej_msg_ops = &ej_msg_ops_default;
        eje_wind_num = saved_wind;
        msg_data_size = saved_data;
        Base::TearDown();
    }
    // n consumers at `step` (2: the consumer step of EJ_HEAD), units 0 .. n - 1 of this
    // node, each fed by one producer.
    void consumers(int n, int step = 2) {
        pes.clear();
        for (int i = 0; i < n; i++) {
            auto* s = ej_new<Sink>(q, uint16_t(step), uint8_t(i), 1);
            reg_ejector(s);
            owned.push_back(s);
            sinks.push_back(s);
            pes.push_back(int16_t(my_node_id));
            pes.push_back(int16_t(i));
        }
    }
    // Runs the ejector on this thread to its end and destroys it.
    static void run(DataEj* e) {
        reg_ejector(e);
        e->running = 1;
        char* ws = e->work_len > 0 ? static_cast<char*>(mc_alloc0(curr_mem(), size_t(e->work_len))) : nullptr;
        try {
            e->execute(ws);
        } catch (OMEx&) {
            unreg_ejector(e);
            e->clear(ws);
            ej_destroy(e);
            throw;
        }
        unreg_ejector(e);
        e->clear(ws);
        ej_destroy(e);
    }
    // The task's run: an error goes to the consumers.
    static void run_task(DataEj* e) {
        reg_ejector(e);
        e->running = 1;
        run_ejector_task(e);
    }
    // The rows a consumer received, columns joined by '|' (4- and 8-byte values as
    // integers unless all are texts, other values as text).
    static V rows_of(Sink* s, bool texts = false) {
        V out;
        while (SRow* r = s->get_srow(1)) {
            std::string line;
            const int n = srow_col_count(r, s->row_len);
            for (int i = 0; i < n; i++) {
                const uint8_t* d = nullptr;
                int len = 0;
                std::string c = "NULL";
                if (srow_get_col(r, s->row_len, i, &d, &len) == 1) {
                    if (len == 4 && !texts) {
                        int32_t v;
                        memcpy(&v, d, 4);
                        c = std::to_string(v);
                    } else if (len == 8 && !texts) {
                        int64_t v;
                        memcpy(&v, d, 8);
                        c = std::to_string(v);
                    } else {
                        c.assign(reinterpret_cast<const char*>(d), size_t(len));
                        while (!c.empty() && c.back() == '\0') c.pop_back();
                    }
                }
                line += (i ? "|" : "") + c;
            }
            out.push_back(line);
        }
        return out;
    }
    // Every consumer's rows, in order of consumer.
    std::vector<V> received(bool texts = false) {
        std::vector<V> out;
        for (Sink* s : sinks) out.push_back(rows_of(s, texts));
        return out;
    }
    static V sorted(V v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    static V all_of(const std::vector<V>& per) {
        V out;
        for (const V& v : per) out.insert(out.end(), v.begin(), v.end());
        return sorted(out);
    }
    // The error a consumer's read raises (0 when none).
    static int read_error(Sink* s) {
        try {
            while (s->get_srow(1)) {
            }
        } catch (OMEx& x) {
            clear_error_slot();
            return x.number;
        }
        return 0;
    }
    // ID above k over the first column of table t.
    static Eval* id_above(Table* t, int k) {
        TType* ty = get_sys_type(TYPE_I4);
        return make_oper_node(curr_mem(), get_operator(">", ty, ty), make_field_val(curr_mem(), t, 0, 0, 0),
                              konst_i4(k));
    }
    // The common head: step 1 feeding in-pipe 1 of step 2, unit 0, the consumers made.
    struct Head {
        uint8_t mode;
        int aim_pe;
    };
    Head single() const { return Head{DIST_SINGLE, pe_pack(PE{int16_t(my_node_id), 0})}; }
};
using ScanEjTest = EjOver<FileScanTest>;

#define EJ_HEAD(h, nt, tg, f)                                                                                  \
    q, uint16_t(1), uint16_t(2), uint8_t(0), uint16_t(1), (h).mode, int16_t(0), int(sinks.size()), pes.data(), \
        (h).aim_pe, 0, nullptr, (nt), (tg), (f)

}  // namespace
