// test_dml_lob.cpp: GET LOB over a fake large-object store: locators made by the wire
// writers, the empty fetch, BLOB chunks of at most 64 KiB, CLOB chunks of whole characters
// converted to the client's set, and the locators refused with 1286 before anything is sent
// (a bad piece, a store that does not exist, a character set out of range, a locator sent
// to another session).
#include <map>

#include "core/settings.h"
#include "dml_fixture.h"
#include "nodes/parse_nodes.h"
#include "types/charset.h"
#include "types/lob/lob.h"

namespace {

// Stored objects by address.
std::map<uint64_t, std::string> objects;

void fake_open(LobCtl* ctl, const uint8_t* locator, bool) {
    auto it = objects.find(get_uint_le(locator, 8));
    ctl->total_len = it == objects.end() ? 0 : it->second.size();
    ctl->store = it == objects.end() ? nullptr : &it->second;
}
void fake_read(LobCtl* ctl, uint64_t offset, void* out, uint32_t count) {
    memcpy(out, static_cast<std::string*>(ctl->store)->data() + offset, count);
}
const LobStoreOps fake_store = {fake_open, fake_read};
bool stores_exist(uint32_t gsto) { return gsto == 7; }
const LobFetchOps fake_fetch = {stores_exist};

uint64_t address(uint32_t gsto, uint32_t block, uint32_t piece, uint32_t off) {
    return uint64_t(gsto) << 32 | uint64_t(block) << 16 | uint64_t(piece) << 12 | off;
}

struct LobTest : DmlTest {
    const LobStoreOps* saved_store = nullptr;
    int saved_blk = 0, saved_chunk = 0;
    void SetUp() override {
        DmlTest::SetUp();
        saved_store = lob_store_ops;
        lob_store_ops = &fake_store;
        lob_fetch_ops = &fake_fetch;
        saved_blk = g_blk_size;
        saved_chunk = g_chunk_size;
        g_blk_size = 8192;
        g_chunk_size = 8192 * 64;
        s.dbc.heap = curr_mem();
        s.dbc.lob_ret = 1;
        objects.clear();
    }
    void TearDown() override {
        lob_store_ops = saved_store;
        lob_fetch_ops = &lob_fetch_ops_default;
        g_blk_size = saved_blk;
        g_chunk_size = saved_chunk;
        DmlTest::TearDown();
    }
    // The locator text the wire writer sends to session d for a stored object.
    static std::string issue(DBC* d, uint64_t addr, TypeID type, int8_t charset, uint32_t len) {
        Blob b{};
        blob_set_tag(&b, LOB_TAG_STORED);
        b.charset = charset;
        b.len = len;
        put_uint_le(b.u.locator, addr, 8);
        OMVar v{};
        v.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 16u;
        v.val.ptr = &b;
        std::string& sent = DmlSession::of(d)->sent;
        size_t at = sent.size();
        get_sys_type(type)->output(&v, d);
        std::string text = sent.substr(at + 4);
        sent.resize(at);
        return text;
    }
    int fetch(const std::string& locator, int offset, int limit) {
        auto* st = static_cast<GetLobStmt*>(mc_alloc0(curr_mem(), sizeof(GetLobStmt)));
        st->locator = mc_strdup(curr_mem(), locator.c_str());
        st->offset = offset;
        st->limit = limit;
        return numtest::raised([&] { get_lob_data(st); });
    }
    // The chunks after the header and 'R': {source count, bytes}; false when malformed.
    bool chunks(std::vector<std::pair<uint32_t, std::string>>* out, std::string* name) {
        std::vector<WireMsg> m;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.sent.data());
        WireMsg a;
        size_t used = 0;
        if (wire_decode_msg(p, s.sent.size(), 0, &a, &used) != WireStatus::Ok || a.code != 'A') return false;
        if (a.columns.size() != 1 || a.columns[0].prec != 0xFFFFFFFFu || a.columns[0].flags != 0) return false;
        *name = a.columns[0].name + "/" + std::to_string(a.columns[0].type_id);
        size_t i = used;
        if (i >= s.sent.size() || s.sent[i++] != 'R') return false;
        auto u32 = [&](uint32_t* v) {
            if (i + 4 > s.sent.size()) return false;
            *v = get_u32be(p + i);
            i += 4;
            return true;
        };
        for (;;) {
            uint32_t src = 0, n = 0;
            if (!u32(&src)) return false;
            if (src == 0) return i == s.sent.size();
            if (!u32(&n) || i + n > s.sent.size()) return false;
            out->push_back({src, s.sent.substr(i, n)});
            i += n;
        }
    }
};

TEST_F(LobTest, BlobChunksOfAtMost64KiB) {
    uint64_t addr = address(7, 3, 1, 0x10);
    std::string data;
    for (int i = 0; i < 150000; i++) data += char('a' + i % 26);
    objects[addr] = data;
    std::string loc = issue(&s.dbc, addr, TYPE_BLOB, 0, uint32_t(data.size()));
    ASSERT_EQ(loc[0], 'B');
    struct Case {
        int offset, limit;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {0, 0, {}},                        // the header, 'R' and the end mark only
        {0, 150000, {65536, 65536, 18928}},
        {100, 10, {10}},
        {149990, 100, {10}},               // the object ends first
        {150000, 5, {}},
    };
    for (const Case& c : cases) {
        s.sent.clear();
        ASSERT_EQ(fetch(loc, c.offset, c.limit), 0);
        std::vector<std::pair<uint32_t, std::string>> got;
        std::string name;
        ASSERT_TRUE(chunks(&got, &name)) << c.offset << "/" << c.limit;
        EXPECT_EQ(name, "LOBDATA/33");
        std::string all;
        std::vector<uint32_t> sizes;
        for (auto& [src, bytes] : got) {
            EXPECT_EQ(src, bytes.size());
            sizes.push_back(src);
            all += bytes;
        }
        EXPECT_EQ(sizes, c.sizes) << c.offset << "/" << c.limit;
        EXPECT_EQ(all, data.substr(size_t(std::min(c.offset, 150000)), all.size()));
    }
}

TEST_F(LobTest, ClobInAnotherCharacterSetArrivesConvertedInWholeCharacters) {
    CharSet* gbk = sys_default_charset;
    CharSet* utf8 = om_charset_utf8_general_ci;
    ASSERT_NE(gbk, utf8);
    std::string text = "x";  // one byte first, so that the 64 KiB boundary splits a character
    for (int i = 0; i < 40000; i++) text += (i % 2) ? "数" : "据";
    int n = 0;
    char* g = strconv(curr_mem(), utf8, gbk, text.data(), int(text.size()), &n);
    std::string gbk_bytes(g, size_t(n));
    ASSERT_EQ(gbk_bytes.size(), 80001u);
    uint64_t addr = address(7, 0, 0, 0);
    objects[addr] = gbk_bytes;
    s.dbc.client_charset = utf8;
    std::string loc = issue(&s.dbc, addr, TYPE_CLOB, int8_t(gbk->position), uint32_t(n));
    ASSERT_EQ(loc[0], 'C');
    ASSERT_EQ(uint8_t(loc[12]), gbk->position);  // the set rides in the twelfth character
    ASSERT_EQ(fetch(loc, 0, 100000), 0);
    std::vector<std::pair<uint32_t, std::string>> got;
    std::string name;
    ASSERT_TRUE(chunks(&got, &name));
    EXPECT_EQ(name, "CLOBDATA/30");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 65535u);  // the split character waits for the next chunk
    EXPECT_EQ(got[1].first, 80001u - 65535u);
    EXPECT_EQ(got[0].second + got[1].second, text);
}

TEST_F(LobTest, LocatorsRefusedBeforeAnythingIsSent) {
    uint64_t good = address(7, 1, 0, 0);
    objects[good] = "abc";
    std::string ok = issue(&s.dbc, good, TYPE_BLOB, 0, 3);
    // issued to another session
    DmlSession other;
    other.dbc.heap = curr_mem();
    other.dbc.lob_ret = 1;
    uint64_t theirs = address(7, 2, 0, 0);
    objects[theirs] = "secret";
    std::string foreign = issue(&other.dbc, theirs, TYPE_BLOB, 0, 6);
    // a piece of 4, a missing store and an offset past 0x7FF, all issued here
    std::string piece4 = issue(&s.dbc, address(7, 1, 4, 0), TYPE_BLOB, 0, 1);
    std::string no_store = issue(&s.dbc, address(8, 1, 0, 0), TYPE_BLOB, 0, 1);
    std::string far_off = issue(&s.dbc, address(7, 1, 0, 0x800), TYPE_BLOB, 0, 1);
    std::string bad_cs = ok;
    bad_cs[0] = 'C';
    bad_cs[12] = char(100);  // no such character set
    std::string cases[] = {foreign, piece4, no_store, far_off, bad_cs, "B", "Q" + ok.substr(1), "B!!!!!!!!!!!="};
    for (const std::string& loc : cases) {
        s.sent.clear();
        EXPECT_EQ(fetch(loc, 0, 10), ERR_STO_INVALID_LOB_POS) << loc;
        EXPECT_EQ(thd->err_level, ERR_LVL_SYSEX);
        EXPECT_TRUE(s.sent.empty()) << loc;
    }
    s.sent.clear();
    EXPECT_EQ(fetch(ok, 0, 10), 0);
    EXPECT_FALSE(s.sent.empty());
}

}  // namespace
