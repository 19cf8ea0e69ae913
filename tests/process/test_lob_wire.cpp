// test_lob_wire.cpp: CLOB and BLOB columns over the wire with bound values: values of
// several megabytes and every byte value go in as parameters and come back byte for
// byte, also after an update to a smaller and back to a larger value, a rolled-back
// update and a kill of the server; a bound BLOB whose bytes look like a stored reference is
// kept as bytes; under LOB_RET=DESCRIPTOR stored values go as locators.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "server_session.h"

namespace {

std::string be32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}
WireParam int_param(int32_t v) { return {"", 1, 5, {false, be32(uint32_t(v))}}; }
WireParam lob_param(uint16_t type, const std::string& s) { return {"", 1, type, {false, s}}; }

// Bytes that repeat only every 251 positions, so that a piece written at the wrong place
// shows.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 7 + size_t(seed)) % 251);
    return s;
}
std::string text_pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + size_t(seed)) % 26);
    return s;
}

struct LobWire : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    std::unique_ptr<SvClient> cl;
    void start() {
        ASSERT_TRUE(start_server(inst, &proc));
        cl = std::make_unique<SvClient>();
        ASSERT_TRUE(log_in(*cl, login_of(inst), *proc));
    }
    void ok(const std::string& sql, const std::vector<std::vector<WireParam>>& rows = {}) {
        ClientAnswer r;
        ASSERT_TRUE(cl->request(sql, &r, rows)) << sql;
        ASSERT_EQ(r.error(), nullptr) << sql << ": " << r.error()->text;
    }
    // The first column of the rows of sql, as sent.
    std::vector<WireValue> column(const std::string& sql) {
        ClientAnswer r;
        EXPECT_TRUE(cl->request(sql, &r)) << sql;
        EXPECT_EQ(r.error(), nullptr) << sql << ": " << (r.error() ? r.error()->text : "");
        std::vector<WireValue> out;
        for (const WireMsg& m : r.msgs)
            if (m.code == 'R' && !m.values.empty()) out.push_back(m.values[0]);
        return out;
    }
    std::string one(const std::string& sql) {
        std::vector<WireValue> v = column(sql);
        EXPECT_EQ(v.size(), 1u) << sql;
        return v.empty() || v[0].is_null ? std::string("<null>") : v[0].bytes;
    }
};

TEST_F(LobWire, BoundValuesRoundTripByteExactThroughUpdatesRollbackAndACrash) {
    use_durable_settings(inst);
    start();
    ok("create table lw (id integer, c clob, b blob)");
    const std::string big_text = text_pattern(3u << 20, 1);  // 3 MB
    const std::string big_bin = pattern(5u << 20, 2);        // 5 MB
    std::string every;
    for (int i = 0; i < 256; i++) every += char(i);
    // A BLOB whose first bytes read like a stored reference's tag: bytes, not an address.
    std::string lookalike = std::string("\x22\0\0\0\x10\0\0\0", 8) + std::string(8, '\x01');
    ok("insert into lw values (?, ?, ?)", {{int_param(1), lob_param(32, big_text), lob_param(34, big_bin)}});
    ok("insert into lw values (?, ?, ?)", {{int_param(2), lob_param(32, "中文大对象"), lob_param(34, every)}});
    ok("insert into lw values (?, ?, ?)", {{int_param(3), lob_param(32, std::string(511, 'k')), lob_param(34, lookalike)}});

    auto check_all = [&] {
        EXPECT_EQ(one("select c from lw where id = 1"), big_text);
        EXPECT_EQ(one("select b from lw where id = 1"), big_bin);
        EXPECT_EQ(one("select c from lw where id = 2"), "中文大对象");
        EXPECT_EQ(one("select b from lw where id = 2"), every);
        EXPECT_EQ(one("select c from lw where id = 3"), std::string(511, 'k'));
        EXPECT_EQ(one("select b from lw where id = 3"), lookalike);
    };
    check_all();

    // Large to small and back: the object the row owns is rewritten, never cut short.
    ok("update lw set b = ? where id = 1", {{lob_param(34, "tiny")}});
    EXPECT_EQ(one("select b from lw where id = 1"), "tiny");
    ok("update lw set b = ? where id = 1", {{lob_param(34, big_bin)}});
    EXPECT_EQ(one("select b from lw where id = 1"), big_bin);

    // A rolled-back update leaves the committed bytes.
    ok("begin");
    ok("update lw set c = ? where id = 1", {{lob_param(32, text_pattern(4u << 20, 9))}});
    ok("update lw set b = ? where id = 2", {{lob_param(34, pattern(700000, 5))}});
    ok("rollback");
    check_all();

    // Killed without warning, the server finds every committed byte in its redo.
    cl.reset();
    proc->signal(SIGKILL);
    proc->wait_exit(60000);
    proc.reset();
    start();
    check_all();
}

// With LOB_RET=DESCRIPTOR a stored value goes as its locator (kind, 12 characters, its
// length); a value kept in the row goes as its marked bytes.
TEST_F(LobWire, StoredValuesGoAsLocatorsAndInRowValuesAsBytes) {
    ASSERT_TRUE(start_server(inst, &proc));
    cl = std::make_unique<SvClient>();
    ClientLogin how = login_of(inst);
    how.extra += " LOB_RET=DESCRIPTOR";
    ASSERT_TRUE(log_in(*cl, how, *proc));
    ok("create table ll (id integer, c clob)");
    const std::string big = text_pattern(200000, 3);
    ok("insert into ll values (?, ?)", {{int_param(1), lob_param(32, big)}});
    ok("insert into ll values (?, ?)", {{int_param(2), lob_param(32, "kept in the row")}});
    std::string loc = one("select c from ll where id = 1");
    ASSERT_EQ(loc.size(), 13u + 1 + 6) << loc;
    EXPECT_EQ(loc[0], 'C');
    EXPECT_EQ(loc.substr(13), " 200000");
    EXPECT_EQ(one("select c from ll where id = 2"), "ckept in the row");
}

}  // namespace
