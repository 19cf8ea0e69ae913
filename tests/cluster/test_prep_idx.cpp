// test_prep_idx.cpp: the index definition on a pipe (its exact bytes, what a reader makes
// of them, definitions cut short or out of bounds) and the index-row preparation stream
// over real pipes (to this node): one sorted file per partition of the batch holding the
// rows of that partition only, empty files for empty partitions, handles taken once, and
// malformed requests refused; files of a failed batch are given up, by the holder when its
// own call fails and by the release call of the node that asked for them.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <tuple>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "cluster/indexes/prep_idx.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/ejectors/scan_ej_calls.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "core/fault.h"
#include "core/settings.h"
#include "exec/init/exec_init.h"
#include "pick_fixture.h"
#include "storage/btree/btidx.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/storage_init.h"
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/sort/vfile.h"
#include "storage/table/table.h"

void prep_test_route(Index* idx, const char* v0, const char* v1, int* part, int* sub);

namespace {

// What the test services of this file saw.
std::vector<uint8_t> g_raw;        // the bytes of a definition
size_t g_raw_len = 0;              // how many to take
std::vector<int> g_routes;         // (partition, sub-partition) of probe records
std::atomic<int> g_read_err{-1};   // what a reader raised (0: it read a whole definition)

OMVar cell(const char* s, bool out_of_line) {
    OMVar c{};
    const uint32_t n = uint32_t(strlen(s));
    c.len_word = VAR_NOTNULL | n;
    if (out_of_line || n > 8) {
        c.len_word |= VAR_INDIRECT;
        c.val.ptr = const_cast<char*>(s);
    } else {
        memcpy(c.val.b, s, n);
    }
    return c;
}

// A two-column table (CHAR, CHAR) and an index on column 0, partitioned on column 1.
struct Def {
    TField fields[2]{};
    Table tab{};
    uint8_t key_types[1] = {uint8_t(TYPE_CHAR)};
    IdxCol cols[1] = {{0, TYPE_CHAR, nullptr, 0}};
    int32_t pkeys[1] = {1}, skeys[1] = {0};
    OMVar pbound[1]{}, sbound[1]{};
    OMVar* pbounds[2]{};
    OMVar* sbounds[2]{};
    Index idx{};
    // range at "m" then MAXVALUES (out_of_line: the short bound marked out of line); hash
    // of 4; with_sub adds a list of a long value then OTHERVALUES on column 0
    Def(int type, bool out_of_line, bool with_sub) {
        fields[0].type = SysTypeChar;
        fields[1].type = SysTypeChar;
        tab.fields = fields;
        tab.field_num = 2;
        idx.table = &tab;
        idx.key_num = 1;
        idx.key_types = key_types;
        idx.cols = cols;
        idx.PARTI_TYPE = type;
        idx.PARTI_NUM = type == 3 ? 4 : 2;
        idx.parti_key_num = 1;
        idx.parti_keys = pkeys;
        pbound[0] = cell("m", out_of_line);
        pbounds[0] = pbound;
        idx.parti_bounds = type == 3 ? nullptr : pbounds;
        if (with_sub) {
            idx.SUBPARTI_TYPE = 2;
            idx.SUBPARTI_NUM = 2;
            idx.subparti_key_num = 1;
            idx.subparti_keys = skeys;
            sbound[0] = cell("a-long-list-value", true);
            sbounds[0] = sbound;
            idx.subparti_bounds = sbounds;
        }
    }
};

Bytes& key_record(Bytes& b, int32_t field, int32_t type) {
    uint8_t r[56] = {};
    memcpy(r, &field, 4);
    memcpy(r + 4, &type, 4);
    return b.raw(r, sizeof r);
}
Bytes& cell_bytes(Bytes& b, uint32_t len_word, const char* inline_data) {
    uint8_t c[24] = {};
    memcpy(c, &len_word, 4);
    if (inline_data) memcpy(c + 8, inline_data, strlen(inline_data));
    return b.raw(c, sizeof c);
}

struct PrepIdx : PickTableTest {
    void start() override {
        PickTableTest::start();
        init_lbuff_mgr(64);  // the spill files' blocks
        install_prep_idx();
    }
    void TearDown() override {
        rpc_set_service(RPC_SVC_PREPARE_IDX_DATA, nullptr);
        test_lbuff_destroy();
        PickTableTest::TearDown();
    }
    // Sends bytes to service 53 standing in for a test service and waits for its answer.
    static int exchange(const std::function<void(RpcPipe*)>& write) {
        return on_thread([&] {
            on_pipe(rpc_begin(1, RPC_SVC_PREPARE_IDX_DATA), [&](RpcPipe* p) {
                write(p);
                rpc_flush(p);
                rpc_read_u32(p);
            });
        });
    }
};

TEST_F(PrepIdx, ADefinitionTravelsAsItsLayoutSays) {
    const uint32_t C = uint32_t(TYPE_CHAR);
    Bytes head;
    head.u4(2).u4(C).u4(C).u4(1).u1(uint8_t(C));
    key_record(head, 0, int32_t(C)).u2(0);
    Bytes range = head;
    range.u4(1).u4(1).u4(1).u4(2);
    // "m" inline, then MAXVALUES as one unbounded entry
    cell_bytes(range.u2(1).u2(0).u2(0), VAR_NOTNULL | 1, "m");
    cell_bytes(range.u2(1).u2(0).u2(1), 0, nullptr).u4(0);
    Bytes hash = head;
    hash.u4(3).u4(1).u4(1).u4(4).u4(0);  // no bound lists; no sub-partitions
    struct Case {
        const char* what;
        int type;
        Bytes want;
    };
    const Case cases[] = {{"range with MAXVALUES", 1, range}, {"hash", 3, hash}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Def d(c.type, false, false);
        g_raw_len = c.want.b.size();
        rpc_set_service(RPC_SVC_PREPARE_IDX_DATA, [](RpcPipe* p) {
            g_raw.assign(g_raw_len, 0);
            rpc_read(p, g_raw.data(), int(g_raw_len));
            rpc_send_u32(p, 1);
        });
        ASSERT_EQ(exchange([&](RpcPipe* p) { rpc_send_simple_index(p, &d.idx); }), 0);
        EXPECT_EQ(g_raw, c.want.b);
    }
}

TEST_F(PrepIdx, TheReaderRoutesAsTheSendersIndex) {
    // the receiver's index puts rows in the partitions the sender's would: the bound
    // marked out of line but short is taken inline, the long one into memory of its own
    rpc_set_service(RPC_SVC_PREPARE_IDX_DATA, [](RpcPipe* p) {
        Index* idx = rpc_read_simple_index(p);
        g_routes.clear();
        const char* probes[][2] = {{"a-long-list-value", "a"}, {"x", "m"}, {"x", "l"}, {"a-long-list-value", "z"}};
        for (auto& pr : probes) {
            int part = 0, sub = 0;
            prep_test_route(idx, pr[0], pr[1], &part, &sub);
            g_routes.push_back(part);
            g_routes.push_back(sub);
        }
        g_routes.push_back(idx->table->field_num);
        g_routes.push_back(int(idx->table->fields[1].type == SysTypeChar));
        g_routes.push_back(idx->parti_bounds[1] == nullptr);
        g_routes.push_back(int(idx->parti_bounds[0][0].len_word & VAR_INDIRECT));
        rpc_send_u32(p, 1);
    });
    Def d(1, true, true);
    ASSERT_EQ(exchange([&](RpcPipe* p) { rpc_send_simple_index(p, &d.idx); }), 0);
    const std::vector<int> want = {0, 0, 1, 1, 0, 1, 1, 0, 2, 1, 1, 0};
    EXPECT_EQ(g_routes, want);
}

TEST_F(PrepIdx, DefinitionsCutShortOrOutOfBoundsAreRefused) {
    // a short bound marked out of line, a long one, both unbounded forms, a sub-partition
    Def d(1, true, true);
    rpc_set_service(RPC_SVC_PREPARE_IDX_DATA, [](RpcPipe* p) {
        g_raw.assign(g_raw_len, 0);
        rpc_read(p, g_raw.data(), int(g_raw_len));
        rpc_send_u32(p, 1);
    });
    const uint32_t C = uint32_t(TYPE_CHAR);
    Bytes head;
    head.u4(2).u4(C).u4(C).u4(1).u1(uint8_t(C));
    key_record(head, 0, int32_t(C)).u2(0);
    const std::string long_val = "a-long-list-value";
    Bytes good = head;
    good.u4(1).u4(1).u4(1).u4(2);
    cell_bytes(good.u2(1).u2(0).u2(0), VAR_NOTNULL | VAR_INDIRECT | 1, nullptr).raw("m", 1);
    cell_bytes(good.u2(1).u2(0).u2(1), 0, nullptr);
    good.u4(2).u4(1).u4(0).u4(2);
    cell_bytes(good.u2(1).u2(0).u2(0), VAR_NOTNULL | VAR_INDIRECT | uint32_t(long_val.size()), nullptr)
        .raw(long_val.data(), long_val.size());
    cell_bytes(good.u2(1).u2(0).u2(1), 0, nullptr);
    // what the sender writes for the same index is exactly these bytes
    g_raw_len = good.b.size();
    ASSERT_EQ(exchange([&](RpcPipe* p) { rpc_send_simple_index(p, &d.idx); }), 0);
    EXPECT_EQ(g_raw, good.b);
    rpc_set_service(RPC_SVC_PREPARE_IDX_DATA, [](RpcPipe* p) {
        try {
            rpc_read_simple_index(p);
            g_read_err = 0;
        } catch (OMEx& e) {
            g_read_err = e.number;
            throw;
        }
        rpc_send_u32(p, 1);
    });
    g_read_err = -1;
    ASSERT_EQ(exchange([&](RpcPipe* p) { rpc_send(p, good.b.data(), int(good.b.size())); }), 0);
    EXPECT_EQ(g_read_err.load(), 0);
    // every prefix cut short of the whole raises in the reader
    for (size_t cut = 0; cut < good.b.size(); cut += 7) {
        SCOPED_TRACE(cut);
        g_read_err = -1;
        on_thread([&] {
            RpcPipe* p = rpc_begin(1, RPC_SVC_PREPARE_IDX_DATA);
            if (cut) rpc_send(p, good.b.data(), int(cut));
            rpc_flush(p);
            rpc_abort(p);
        });
        EXPECT_TRUE(eventually([] { return g_read_err.load() > 0; }));
    }
    // counts and values past what any index has
    auto with = [&](size_t at, const Bytes& patch) {
        Bytes b = good;
        std::copy(patch.b.begin(), patch.b.end(), b.b.begin() + long(at));
        return b;
    };
    const size_t ptype_at = head.b.size(), nparts_at = ptype_at + 12, first_bound = nparts_at + 4;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a field count past a record", with(0, Bytes().u4(PREP_MAX_FIELDS + 1))},
        {"a partition type past hash", with(ptype_at, Bytes().u4(4))},
        {"a partition key outside the table", with(ptype_at + 8, Bytes().u4(2))},
        {"a partition count past the bound", with(nparts_at, Bytes().u4(PREP_MAX_PARTS + 1))},
        {"a bound of two values for one key", with(first_bound, Bytes().u2(2))},
        {"a bound cell claiming a composite", with(first_bound + 6, Bytes().u4(VAR_NOTNULL | VAR_OBJECT | 1))},
        {"a bound cell of 9 bytes inline", with(first_bound + 6, Bytes().u4(VAR_NOTNULL | 9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_read_err = -1;
        EXPECT_EQ(exchange([&](RpcPipe* p) { rpc_send(p, c.bytes.b.data(), int(c.bytes.b.size())); }),
                  ERR_RPC_PARAM_BAD);
        EXPECT_EQ(g_read_err.load(), ERR_RPC_PARAM_BAD);
    }
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// A prepared file: each record's key (NULL as "<null>") and position, in file order.
struct Prepared {
    std::string key;
    int64_t pos;
    bool operator==(const Prepared& o) const { return key == o.key && pos == o.pos; }
    bool operator<(const Prepared& o) const { return std::tie(key, pos) < std::tie(o.key, o.pos); }
};

std::vector<Prepared> read_prepared(VFile* f) {
    std::vector<Prepared> out;
    for (;;) {
        uint8_t w[2];
        if (vf_read(f, w, 2) != 2) break;
        const int n = w[0] | w[1] << 8;
        std::vector<uint8_t> row(static_cast<size_t>(n), 0);
        EXPECT_EQ(vf_read(f, row.data(), n), n);
        const SRow* sr = reinterpret_cast<const SRow*>(row.data());
        EXPECT_EQ(srow_col_count(sr, n), 2);
        const uint8_t* d;
        int l;
        Prepared r;
        r.key = srow_get_col(sr, n, 0, &d, &l) == 1 ? std::string(reinterpret_cast<const char*>(d), size_t(l)) : "<null>";
        EXPECT_EQ(srow_get_col(sr, n, 1, &d, &l), 1);
        EXPECT_EQ(l, 8);
        memcpy(&r.pos, d, 8);
        out.push_back(r);
    }
    return out;
}

TEST_F(PrepIdx, EachPartitionOfTheBatchGetsItsOwnRowsSortedInAFile) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 200; i++) rows.push_back({"k" + std::to_string((i * 7) % 13), i % 3 ? "a" : "x"});
    fill(st, rows);
    fill(st2, {{"b", "z"}, {NUL(), "c"}, {"a", "m"}});
    // the rows of the table as the local scan gives them: key, position, partition
    std::vector<std::vector<Prepared>> want(2);
    scan_here({col(0), rowpos(), col(1)}, {st->STORE_NO, st2->STORE_NO}, [&](OMVar* v) {
        const std::string part_key(static_cast<const char*>(var_data(&v[2])), var_len(&v[2]));
        want[part_key < "m" ? 0 : 1].push_back(
            {var_is_null(&v[0]) ? "<null>" : std::string(static_cast<const char*>(var_data(&v[0])), var_len(&v[0])),
             v[1].val.i8});
    });
    ASSERT_EQ(want[0].size() + want[1].size(), 203u);
    Def d(1, false, false);
    Eval* exprs[3] = {col(0), rowpos(), col(1)};
    const int32_t extra[1] = {1};
    struct Case {
        const char* what;
        int base, m;
        std::vector<uint32_t> stores;
    };
    const Case cases[] = {
        {"both partitions over two stores", 0, 2, {st->STORE_NO, st2->STORE_NO}},
        {"the second partition alone", 1, 1, {st2->STORE_NO, st->STORE_NO}},
        {"no store: every file empty", 0, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XVector<Tablet> tl;
        tablets_of(tl, c.stores);
        std::vector<uint64_t> handles;
        ASSERT_EQ(on_thread([&] {
                      on_pipe(rpc_prepare_idx_data(1, 1, 1, extra, exprs, &d.idx, c.base, c.m, tl, 0,
                                                   int(c.stores.size())),
                              [&](RpcPipe* p) {
                                  for (int i = 0; i < c.m; i++) handles.push_back(rpc_read_u64(p));
                              });
                  }),
                  0);
        tl.clear();
        ASSERT_EQ(handles.size(), size_t(c.m));
        for (int i = 0; i < c.m; i++) {
            VFile* f = isrc_spill_take(handles[size_t(i)]);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(isrc_spill_take(handles[size_t(i)]), nullptr);  // taken once
            std::vector<Prepared> got;
            ASSERT_EQ(on_thread([&] {
                          got = read_prepared(f);
                          delete_vfile(f);
                      }),
                      0);
            std::vector<Prepared> w = c.stores.empty() ? std::vector<Prepared>{} : want[size_t(c.base + i)];
            // the partition's rows exactly, by key with NULLs last
            std::vector<Prepared> a = got, b = w;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b);
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Prepared& x, const Prepared& y) {
                const bool xn = x.key == "<null>", yn = y.key == "<null>";
                return xn != yn ? yn : x.key < y.key;
            }));
        }
    }
    EXPECT_EQ(isrc_spill_take(0), nullptr);
    EXPECT_EQ(isrc_spill_take(~0ull), nullptr);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(PrepIdx, MalformedRequestsAreRefused) {
    Def d(1, false, false);
    Eval* exprs[3] = {col(0), rowpos(), col(1)};
    const int32_t extra[1] = {1}, extra_out[1] = {7};
    XVector<Tablet> tl;
    tl.append(Tablet{1, 0, st->STORE_NO});
    auto call = [&](int k, const int32_t* ex, int base, int m) {
        return [&, k, ex, base, m] {
            on_pipe(rpc_prepare_idx_data(1, k, 1, ex, exprs, &d.idx, base, m, tl, 0, 1), [&](RpcPipe* p) {
                for (int i = 0; i < m; i++) isrc_spill_take(rpc_read_u64(p));
            });
        };
    };
    struct Case {
        const char* what;
        std::function<void()> fn;
        int err;
    };
    const Case cases[] = {
        {"a batch past the last partition", call(1, extra, 1, 2), ERR_RPC_PARAM_BAD},
        {"an extra column outside the table", call(1, extra_out, 0, 1), ERR_RPC_PARAM_BAD},
        {"a dead node", [&] { rpc_prepare_idx_data(3, 1, 1, extra, exprs, &d.idx, 0, 1, tl, 0, 1); }, ERR_NODE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(on_thread(c.fn), c.err);
    }
    tl.clear();
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// A preparation call that fails after handing out part of its batch leaves no handle
// (and so no file) behind on the holder.
TEST_F(PrepIdx, AFailedCallGivesUpTheFilesItHandedOut) {
    fill(st, {{"a", "b"}, {"q", "z"}});
    Def d(1, false, false);
    Eval* exprs[3] = {pick_test_col(&tab, 0), pick_test_col(&tab, PSEUDO_ROWPOS), pick_test_col(&tab, 1)};
    const int32_t extra[1] = {1};
    XVector<Tablet> tl;
    tl.append(Tablet{1, 0, st->STORE_NO});
    const int before = isrc_spill_count();
    setenv("SV_FAULTS", "cluster.prep_idx.handed_out:error", 1);
    init_fault_points();
    std::vector<uint64_t> got;
    const int err = on_thread([&] {
        RpcPipe* p = rpc_prepare_idx_data(1, 1, 1, extra, exprs, &d.idx, 0, 2, tl, 0, 1);
        try {
            for (int i = 0; i < 2; i++) got.push_back(rpc_read_u64(p));
        } catch (OMEx&) {
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    });
    unsetenv("SV_FAULTS");
    init_fault_points();
    tl.clear();
    EXPECT_EQ(err, ERR_NODE_FAILED);
    // a handle that reached the asker before the error names nothing any more
    for (uint64_t h : got) EXPECT_EQ(isrc_spill_take(h), nullptr);
    EXPECT_EQ(isrc_spill_count(), before);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// The release call: the asking node's untaken files are deleted, a file published for
// another node is kept for that node's build, and handles taken or never given are passed
// over; a node's death gives up everything published for it.
TEST_F(PrepIdx, ReleaseGivesUpOnlyTheAskersUntakenFiles) {
    const int before = isrc_spill_count();
    uint64_t mine[2] = {}, other = 0, taken = 0;
    ASSERT_EQ(on_thread([&] {
                  for (uint64_t& h : mine) {
                      VFile* f = create_vfile(false);
                      thd_res_unlink(&f->res);
                      h = isrc_spill_publish(f, uint16_t(my_node_id));
                  }
                  VFile* f = create_vfile(false);
                  thd_res_unlink(&f->res);
                  other = isrc_spill_publish(f, 2);
                  f = create_vfile(false);
                  thd_res_unlink(&f->res);
                  taken = isrc_spill_publish(f, uint16_t(my_node_id));
                  delete_vfile(isrc_spill_take(taken));
              }),
              0);
    EXPECT_EQ(isrc_spill_count(), before + 3);
    const uint64_t asked[5] = {mine[0], other, taken, ~0ull, mine[1]};
    ASSERT_EQ(on_thread([&] { rfc_release_prepared(uint16_t(my_node_id), asked, 5); }), 0);
    EXPECT_EQ(isrc_spill_take(mine[0]), nullptr);
    EXPECT_EQ(isrc_spill_take(mine[1]), nullptr);
    EXPECT_EQ(isrc_spill_count(), before + 1);
    // node 2 dies: its file goes too
    ASSERT_EQ(on_thread([&] { isrc_spill_release_owner(2); }), 0);
    EXPECT_EQ(isrc_spill_take(other), nullptr);
    EXPECT_EQ(isrc_spill_count(), before);
}

}  // namespace
