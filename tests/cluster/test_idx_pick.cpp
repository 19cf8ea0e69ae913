// test_idx_pick.cpp: the picking of index-build data and the block preload over real
// pipes (to this node): the picked rows are what the index-source scan of the same stores
// gives, sorted (by key; words one row per distinct word of each text, by word then
// position); an empty request, a store the holder does not have, a dead node and
// malformed requests; the preload's answer per list size, its tasks, and one request per
// node for that node's run of tablets, switched off by the setting.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "catalog/tables/index_preload.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/indexes/block_preload.h"
#include "cluster/indexes/idx_pick.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "exec/index_build/idx_pick_seam.h"
#include "exec/init/exec_init.h"
#include "pick_fixture.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/table/table.h"
#include "types/lob/lob_store.h"

namespace {

// A picked row: the first column's bytes (a key, or a word item) and the rest as given.
struct Picked {
    // One string per key column; a null column is held as the NUL() marker, so nulls can be
    // compared like other values.
    std::vector<std::string> keys;
    int64_t pos;
    bool operator==(const Picked& o) const { return keys == o.keys && pos == o.pos; }
    // A plain byte order that treats the null marker as an ordinary string. It serves only to line
    // up two sets of rows before comparing them; the order the holder promises is checked
    // separately, with nulls last.
    bool operator<(const Picked& o) const { return std::tie(keys, pos) < std::tie(o.keys, o.pos); }
};

// Maps a null to the same marker that read_stream uses, so that rows scanned here and rows read
// from a pipe compare equal.
std::string vstr(const OMVar& v) {
    return var_is_null(&v) ? NUL() : std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
}

struct IdxPick : PickTableTest {
    int saved_preload = 0;

    // The base fixture starts first, then the pick and preload hooks go in. The setting is kept
    // because it is a global that one of the tests changes.
    void start() override {
        PickTableTest::start();
        install_idx_pick();
        install_block_preload();
        saved_preload = g_index_preload_cnt;
    }
    void TearDown() override {
        // The setting, both operation tables and the services are shared by the whole process, so
        // each is put back to its default here and nothing leaks into the next test.
        g_index_preload_cnt = saved_preload;
        idx_pick_ops = &idx_pick_ops_default;
        index_preload_ops = &index_preload_ops_default;
        for (int svc : {RPC_SVC_PICK_IDX_DATA, RPC_SVC_PICK_FTIDX_DATA, RPC_SVC_PRELOAD_STORE_BLOCK})
            rpc_set_service(svc, nullptr);
        PickTableTest::TearDown();
        // once the task workers have stopped: a worker reads the handler table
        task_set_handler(TASK_PRELOAD, nullptr);
    }
    // What the index-source scan of the stores gives here: the text outputs of each row,
    // then its position.
    std::vector<Picked> picked_here(std::vector<Eval*> outs, const std::vector<uint32_t>& stores) {
        // Needs the position expression last in outs: the loop stops one short of the end (i + 1 <
        // size) and the last value is read as an 8-byte integer, not as text.
        std::vector<Picked> rows;
        scan_here(outs, stores, [&](OMVar* v) {
            Picked p;
            for (size_t i = 0; i + 1 < outs.size(); i++) p.keys.push_back(vstr(v[i]));
            p.pos = v[outs.size() - 1].val.i8;
            rows.push_back(p);
        });
        return rows;
    }

    // Reads a picked stream to its end: each row's k + 1 columns.
    static std::vector<Picked> read_stream(RpcPipe* p, int k) {
        std::vector<Picked> out;
        on_pipe(p, [&](RpcPipe*) {
            // Each row comes as a 2-byte length followed by that many bytes, and a length of 0
            // ends the stream. No row count is sent ahead, so the zero is the only normal way out;
            // an error leaves through on_pipe.
            for (;;) {
                int n = rpc_read_u16(p);
                if (n == 0) break;
                std::vector<uint8_t> row(static_cast<size_t>(n));
                rpc_read(p, row.data(), n);
                const SRow* sr = reinterpret_cast<const SRow*>(row.data());
                EXPECT_EQ(srow_col_count(sr, n), k + 1);
                Picked r;
                for (int i = 0; i < k; i++) {
                    const uint8_t* d;
                    int l;
                    // A return of 1 means the column has a value; anything else is taken as null.
                    // The bytes are copied at once because d points into row, which lives for a
                    // single pass of the loop.
                    r.keys.push_back(srow_get_col(sr, n, i, &d, &l) == 1 ? std::string((const char*)d, size_t(l)) : NUL());
                }
                const uint8_t* d;
                int l;
                EXPECT_EQ(srow_get_col(sr, n, k, &d, &l), 1);
                EXPECT_EQ(l, 8);
                // Copied byte by byte rather than read through a cast pointer, since the column
                // may start at any offset in the row.
                memcpy(&r.pos, d, 8);
                out.push_back(r);
            }
        });
        return out;
    }
};

TEST_F(IdxPick, KeyRowsArriveSortedByKeyAsTheLocalScanGivesThem) {
    std::vector<std::pair<std::string, std::string>> rows;
    // 7 and 13 share no factor, so i * 7 % 13 walks through all 13 keys out of order: k0, k7, k1,
    // k8 and so on. 300 rows over 13 keys give each key 23 or 24 rows, so both the sorting and the
    // handling of equal keys get work.
    for (int i = 0; i < 300; i++) rows.push_back({"k" + std::to_string((i * 7) % 13), "v" + std::to_string(i)});
    fill(st, rows);
    // The second store shares k3 with the first, so the sort must merge across stores. Its two k3
    // rows arrive as w1 then w0, which only a sort on the second key puts right, and its null key
    // must end up last.
    fill(st2, {{"k3", "w1"}, {"a", "w2"}, {NUL(), "w3"}, {"k3", "w0"}});
    struct Case {
        const char* what;
        int k;
        std::vector<uint32_t> stores;
    };
    const Case cases[] = {
        {"one key over two stores", 1, {st->STORE_NO, st2->STORE_NO}},
        {"two keys", 2, {st2->STORE_NO, st->STORE_NO}},
        {"no store", 1, {}},
    };
    TypeID types[2] = {TYPE_CHAR, TYPE_CHAR};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Eval*> outs;
        for (int i = 0; i < c.k; i++) outs.push_back(col(i));
        // The position goes after the keys, where both picked_here and read_stream expect it.
        outs.push_back(rowpos());
        std::vector<Picked> want = picked_here(outs, c.stores);
        std::vector<Picked> got;
        XVector<Tablet> tl;
        tablets_of(tl, c.stores);
        ASSERT_EQ(on_thread([&] {
                      got = read_stream(rpc_pick_idx_data(1, c.k, outs.data(), types, tl, 0, int(c.stores.size()), nullptr),
                                        c.k);
                  }),
                  0);
        tl.clear();
        // the same rows, ordered by the keys (a NULL last); equal keys in any order
        EXPECT_EQ(got.size(), want.size());
        std::vector<Picked> a = got, b = want;
        // Rows with equal keys may come in any order, so got and want cannot be compared as they
        // stand. Sorting copies of both checks the content alone and leaves got untouched for the
        // order check below.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        // The order the stream must have: column by column, by bytes, a null after every value.
        // When just one side is null, x is less only if y is the null one. By bytes "k10" comes
        // before "k2".
        auto key_less = [](const Picked& x, const Picked& y) {
            for (size_t i = 0; i < x.keys.size(); i++) {
                bool xn = x.keys[i] == NUL(), yn = y.keys[i] == NUL();
                if (xn != yn) return yn;
                if (x.keys[i] != y.keys[i]) return x.keys[i] < y.keys[i];
            }
            return false;
        };
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), key_less));
        // Both cases with stores include st2, which holds the null key, so the last row must be
        // that one.
        if (!c.stores.empty()) {
            EXPECT_EQ(got.back().keys[0], NUL());
        }
    }
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// The word rows of the texts as the holder must give them: each distinct word of each text
// once with its count, by word (the shorter of a prefix pair first) then position.
std::vector<Picked> words_of(const std::vector<Picked>& rows, int gram) {
    // Built from the locally scanned texts with the splitter itself, so the expected rows do not
    // depend on the code that picks and sends them.
    std::vector<std::tuple<std::string, int64_t, int>> w;
    for (auto& r : rows) {
        // A null text has no words and so adds no row.
        if (r.keys[0] == NUL()) continue;
        const std::string& text = r.keys[0];
        Word* words = ft_split_words(nullptr, gram, text.data(), int(text.size()));
        for (Word* x = words; x; x = x->next) w.emplace_back(std::string(x->text, x->length), r.pos, x->count);
        free_word_list(words);
    }
    // Comparing std::string puts a prefix before the longer word, as the stream must. The count
    // takes no part: a text gives one entry per distinct word, so word and position already settle
    // the order.
    std::stable_sort(w.begin(), w.end(), [](auto& a, auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<Picked> out;
    for (auto& [word, pos, count] : w) {
        // A word item is a 2-byte count, a 2-byte length, both low byte first, then the word.
        // APPLE found three times is 03 00 05 00 followed by its five letters, 9 bytes in all.
        std::string item(4 + word.size(), '\0');
        put_u16le(reinterpret_cast<uint8_t*>(item.data()), uint16_t(count));
        put_u16le(reinterpret_cast<uint8_t*>(item.data()) + 2, uint16_t(word.size()));
        memcpy(item.data() + 4, word.data(), word.size());
        out.push_back(Picked{{item}, pos});
    }
    return out;
}

TEST_F(IdxPick, WordRowsArriveOnePerDistinctWordByWordThenPosition) {
    fill(st, {{"apple banana apple apple", "1"},
              {"app apple", "2"},
              {NUL(), "3"},
              {"zebra banana", "4"},
              {"", "5"}});
    fill(st2, {{"banana", "6"}, {"cherry apple", "7"}});
    std::vector<Eval*> outs = {col(0), rowpos()};
    std::vector<uint32_t> stores = {st->STORE_NO, st2->STORE_NO};
    // The 2 is the gram argument and must equal the one in the request below, or the two sides
    // could split the texts differently.
    std::vector<Picked> want = words_of(picked_here(outs, stores), 2);
    std::vector<Picked> got;
    XVector<Tablet> tl;
    tablets_of(tl, stores);
    ASSERT_EQ(on_thread([&] {
                  got = read_stream(rpc_pick_ftidx_data(1, 1, outs.data(), false, nullptr, 2, tl, 0, 2, nullptr), 1);
              }),
              0);
    tl.clear();
    EXPECT_EQ(got, want);
    // "apple" three times in one text is one row of count 3; "APP" before "APPLE"
    int apple3 = 0, app_at = -1, apple_at = -1;
    // These checks hold fixed values against the stream, apart from the comparison with want,
    // which would not notice a mistake in the splitter because want is made with it.
    for (size_t i = 0; i < got.size(); i++) {
        const std::string& it = got[i].keys[0];
        std::string word = it.substr(4);
        if (word == "APPLE" && get_u16le(reinterpret_cast<const uint8_t*>(it.data())) == 3) apple3++;
        if (word == "APP") app_at = int(i);
        // Keeps the first APPLE only: the word occurs in several texts, and APP must come before
        // all of them.
        if (word == "APPLE" && apple_at < 0) apple_at = int(i);
    }
    EXPECT_EQ(apple3, 1);
    EXPECT_GE(app_at, 0);
    EXPECT_LT(app_at, apple_at);
    // Two texts of st and one of st2 hold the word, and each gives its own row: 3.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Picked& p) { return p.keys[0].substr(4) == "BANANA"; }), 3);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(IdxPick, WordsOfAVocabularyAreTheIndexsOwnWords) {
    // the vocable folder is ./OVOCA of the working directory: a scratch one for this test
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char tmpl[] = "/tmp/sv_pick_voc_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A failed ASSERT returns from the test at once, so the cleanup sits in a destructor. It
    // leaves the scratch folder before deleting it, so the process never stands in a removed
    // directory.
    struct Back {
        std::string cwd, dir;
        ~Back() {
            EXPECT_EQ(chdir(cwd.c_str()), 0);
            EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
        }
    } back{cwd, dir};
    ASSERT_EQ(mkdir("OVOCA", 0770), 0);
    {
        FILE* f = fopen("OVOCA/PICKV.TXT", "w");
        ASSERT_NE(f, nullptr);
        fputs("apple\nbanana\npie\n", f);
        fclose(f);
    }
    ASSERT_EQ(on_thread([] { compile_vocable_table("PICKV", false); }), 0);
    // Loaded here as well, because the expected words below are split with this table while the
    // request passes the vocabulary by name.
    VocableTable* voc = load_vocable_table("PICKV", false);
    ASSERT_NE(voc, nullptr);
    fill(st, {{"Apple pie APPLE banana apple", "1"}, {"banana Pie", "2"}});
    std::vector<Eval*> outs = {col(0), rowpos()};
    // what the index enters for each row, by word then position
    std::vector<Picked> want;
    for (const Picked& r : picked_here(outs, {st->STORE_NO})) {
        Word* words = ft_split_words(voc, 2, r.keys[0].data(), int(r.keys[0].size()));
        for (Word* x = words; x; x = x->next) {
            std::string item(4 + size_t(x->length), '\0');
            put_u16le(reinterpret_cast<uint8_t*>(item.data()), x->count);
            put_u16le(reinterpret_cast<uint8_t*>(item.data()) + 2, x->length);
            memcpy(item.data() + 4, x->text, x->length);
            want.push_back(Picked{{item}, r.pos});
        }
        free_word_list(words);
    }
    // Compares from byte 4 on, past the count and length. Ordering whole items would sort by the
    // count bytes first and not by the word.
    std::sort(want.begin(), want.end(), [](const Picked& a, const Picked& b) {
        return std::make_tuple(a.keys[0].substr(4), a.pos) < std::make_tuple(b.keys[0].substr(4), b.pos);
    });
    std::vector<Picked> got;
    XVector<Tablet> tl;
    tablets_of(tl, {st->STORE_NO});
    ASSERT_EQ(on_thread([&] {
                  got = read_stream(rpc_pick_ftidx_data(1, 1, outs.data(), false, "PICKV", 2, tl, 0, 1, nullptr), 1);
              }),
              0);
    tl.clear();
    unload_vocable_table(voc);  // no other test meets this name
    EXPECT_EQ(got, want);
    // case does not split a word: "Apple", "APPLE" and "apple" are one word of count 3
    ASSERT_FALSE(got.empty());
    // APPLE sorts before BANANA and PIE and occurs only in the first text, so it must be the very
    // first row.
    EXPECT_EQ(got[0].keys[0].substr(4), "APPLE");
    EXPECT_EQ(get_u16le(reinterpret_cast<const uint8_t*>(got[0].keys[0].data())), 3);
}

// A large-object store of two objects: locator byte 0 names the text.
const char* const LOB_TEXTS[] = {"alpha beta alpha", "gamma"};
// The first function opens an object: it keeps the 8 locator bytes and reports the full length.
// The second copies n bytes from an offset, finding the text again through the kept locator.
// Locator byte 0 is an index into LOB_TEXTS, so only 0 and 1 may be used.
const LobStoreOps fake_lobs = {
    [](LobCtl* ctl, const uint8_t* loc, bool) {
        memset(ctl, 0, sizeof *ctl);
        memcpy(ctl->locator, loc, 8);
        ctl->total_len = strlen(LOB_TEXTS[loc[0]]);
    },
    [](LobCtl* ctl, uint64_t off, void* out, uint32_t n) { memcpy(out, LOB_TEXTS[ctl->locator[0]] + off, n); },
};

// Gives the raw descriptor bytes as a column value. Only an inline blob carries its text; for
// other tags inl sets just the length and loc goes into the locator. The inline text must fit the
// descriptor, as no length is checked here.
std::string blob(uint32_t tag, const std::string& inl, uint8_t loc = 0) {
    Blob b{};
    blob_set_tag(&b, tag);
    b.len = uint32_t(inl.size());
    if (tag == LOB_TAG_INLINE) memcpy(b.u.inl, inl.data(), inl.size());
    else b.u.locator[0] = loc;
    return std::string(reinterpret_cast<const char*>(&b), sizeof b);
}

TEST_F(IdxPick, LargeObjectTextsAreReadWholeAndNullReferencesGiveNothing) {
    fields[0].type = SysTypeBlob;
    const LobStoreOps* saved = lob_store_ops;
    lob_store_ops = &fake_lobs;
    // Puts the real store operations back even when an ASSERT leaves the test early; otherwise
    // later tests would read from the two fake texts.
    struct Back {
        const LobStoreOps* s;
        ~Back() { lob_store_ops = s; }
    } back{saved};
    // Five kinds of reference: two stored objects, one inline text, an empty descriptor with tag 0
    // and a null column. The last two must give no words.
    fill(st, {{blob(LOB_TAG_STORED, "", 0), "1"},
              {blob(LOB_TAG_INLINE, "delta"), "2"},
              {blob(0, ""), "3"},
              {NUL(), "4"},
              {blob(LOB_TAG_STORED, "", 1), "5"}});
    std::vector<Eval*> outs = {col(0), rowpos()};
    std::vector<Picked> got;
    XVector<Tablet> tl;
    tablets_of(tl, {st->STORE_NO});
    ASSERT_EQ(on_thread([&] {
                  got = read_stream(rpc_pick_ftidx_data(1, 1, outs.data(), true, nullptr, 2, tl, 0, 1, nullptr), 1);
              }),
              0);
    std::vector<std::string> words;
    for (const Picked& p : got)
        words.push_back(p.keys[0].substr(4) + "*" + std::to_string(get_u16le(reinterpret_cast<const uint8_t*>(p.keys[0].data()))));
    // ALPHA counts 2 only if the stored text was read through to its last word. The rows come by
    // word, so the inline DELTA falls between words of the two stored objects.
    EXPECT_EQ(words, (std::vector<std::string>{"ALPHA*2", "BETA*1", "DELTA*1", "GAMMA*1"}));
    // a descriptor that points into memory is never followed
    fill(st, {{blob(LOB_TAG_MEM, "x"), "6"}});
    EXPECT_EQ(
        on_thread([&] { read_stream(rpc_pick_ftidx_data(1, 1, outs.data(), true, nullptr, 2, tl, 0, 1, nullptr), 1); }),
        ERR_BAD_PARAMETER);
    tl.clear();
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(IdxPick, TheBuildsSeamOpensTheSameStream) {
    fill(st, {{"b", "1"}, {"a", "2"}});
    std::vector<Eval*> outs = {col(0), rowpos()};
    TypeID types[1] = {TYPE_CHAR};
    XVector<Tablet> tl;
    tablets_of(tl, {st->STORE_NO});
    std::vector<std::string> keys;
    ASSERT_EQ(on_thread([&] {
                  // Goes through the operation table as an index build does, with an opaque
                  // PickPipe, and not through the rpc functions.
                  PickPipe* p = idx_pick_ops->pick_idx_data(1, 1, outs.data(), types, tl, 0, 1, nullptr);
                  for (;;) {
                      uint8_t l[2];
                      idx_pick_ops->read(p, l, 2);
                      // The seam has only a plain byte read, so the length is fetched as two bytes
                      // and decoded here; 0 ends the stream as it does on the pipe.
                      int n = get_u16le(l);
                      if (!n) break;
                      std::vector<uint8_t> row(static_cast<size_t>(n));
                      idx_pick_ops->read(p, row.data(), n);
                      const uint8_t* d;
                      int cl;
                      srow_get_col(reinterpret_cast<const SRow*>(row.data()), n, 0, &d, &cl);
                      keys.push_back(std::string((const char*)d, size_t(cl)));
                  }
                  // Called once the zero length has been read, so nothing is left in the stream.
                  idx_pick_ops->finish(p);
              }),
              0);
    tl.clear();
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    // without the cluster the build is refused clearly
    idx_pick_ops = &idx_pick_ops_default;
    XVector<Tablet> t2;
    tablets_of(t2, {st->STORE_NO});
    EXPECT_EQ(on_thread([&] { idx_pick_ops->pick_idx_data(1, 1, outs.data(), types, t2, 0, 1, nullptr); }),
              ERR_NO_SUPPORT);
    t2.clear();
}

TEST_F(IdxPick, FailuresReachTheCallerAsErrors) {
    fill(st, {{"a", "1"}});
    std::vector<Eval*> outs = {col(0), rowpos()};
    TypeID types[1] = {TYPE_CHAR};
    TypeID no_key[1] = {TypeID(1009)};
    // Sends a hand-made body to a service, past the client functions, to reach requests they would
    // not write. svc and body are captured by value because the returned function runs after raw
    // has returned.
    auto raw = [](int svc, const Bytes& body) {
        return [svc, body] {
            RpcPipe* p = rpc_begin(1, svc);  // aborted by read_stream on an error
            rpc_send(p, body.b.data(), int(body.b.size()));
            rpc_flush(p);
            read_stream(p, 1);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        int err;
    };
    // In missing the unknown store is second. The key case asks for both entries (0, 2), the word
    // case for the unknown one alone (1, 1).
    XVector<Tablet> mine, missing;
    tablets_of(mine, {st->STORE_NO});
    tablets_of(missing, {st->STORE_NO, 999999});
    // Most errors are raised at the holder and reach the caller while it reads, hence read_stream.
    // The dead node is the exception: opening the request already fails, so there is no stream to
    // read.
    const Case cases[] = {
        {"a store the holder does not have",
         [&] { read_stream(rpc_pick_idx_data(1, 1, outs.data(), types, missing, 0, 2, nullptr), 1); },
         ERR_STORE_SWITCHING},
        {"the same for words",
         [&] { read_stream(rpc_pick_ftidx_data(1, 1, outs.data(), false, nullptr, 2, missing, 1, 1, nullptr), 1); },
         ERR_STORE_SWITCHING},
        {"a dead node", [&] { rpc_pick_idx_data(3, 1, outs.data(), types, mine, 0, 1, nullptr); }, ERR_NODE_FAILED},
        {"a type that is no key type",
         [&] { read_stream(rpc_pick_idx_data(1, 1, outs.data(), no_key, mine, 0, 1, nullptr), 1); },
         ERR_TYPE_NO_CMP_FUNC},
        {"no key column", raw(RPC_SVC_PICK_IDX_DATA, Bytes().u4(0).u4(0)), ERR_RPC_PARAM_BAD},
        {"more key columns than any index", raw(RPC_SVC_PICK_IDX_DATA, Bytes().u4(0).u4(100000)), ERR_RPC_PARAM_BAD},
        {"a word request of two columns", raw(RPC_SVC_PICK_FTIDX_DATA, Bytes().u4(0).u4(2)), ERR_RPC_PARAM_BAD},
        {"a vocabulary name of 4 GB", raw(RPC_SVC_PICK_FTIDX_DATA, Bytes().u4(0).u4(1).u1(0).u4(0xFFFFFFFFu)),
         ERR_RPC_PARAM_BAD},
        {"a character set that does not exist", raw(RPC_SVC_PICK_IDX_DATA, Bytes().u4(9999).u4(1)), ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(on_thread(c.call), c.err);
    }
    mine.clear();
    missing.clear();
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

// ---- block preload

// The lists the preload tasks were given, by their size, in the order they ran.
std::mutex preload_mu;
std::vector<int> preload_sizes;
// Stands in as the task handler: it counts the entries up to the closing zero, then does the real
// preload. The size is noted first, so a task is recorded even if its preload raises, and the list
// is not touched after the call.
void record_preload(void* data) {
    auto* l = static_cast<uint32_t*>(data);
    int n = 0;
    while (l[n]) n++;
    {
        // Held for the push only, so the lock is free while blocks are being read.
        std::lock_guard<std::mutex> g(preload_mu);
        preload_sizes.push_back(n);
    }
    preload_block(l);
}

TEST_F(IdxPick, APreloadRequestQueuesUpToFourTasksAndAnswersTheirNumber) {
    fill(st, {{"a", "1"}});
    task_set_handler(TASK_PRELOAD, record_preload);
    struct Case {
        int c;
        uint32_t want;
        std::vector<int> sizes;
    };
    // A request makes at most four tasks and at least one. Each takes an equal share and the last
    // also takes the remainder: 10 stores over 4 tasks is 2 each with 2 left over, so 2, 2, 2, 4.
    // An empty request still queues one task with an empty list.
    for (const Case& c : {Case{0, 1, {0}}, Case{3, 3, {1, 1, 1}}, Case{10, 4, {2, 2, 2, 4}}, Case{1, 1, {1}}}) {
        SCOPED_TRACE(c.c);
        {
            std::lock_guard<std::mutex> g(preload_mu);
            preload_sizes.clear();
        }
        uint32_t got = 0;
        ASSERT_EQ(on_thread([&] {
                      RpcPipe* p = rpc_begin(1, RPC_SVC_PRELOAD_STORE_BLOCK);
                      rpc_send_u32(p, uint32_t(c.c));
                      // The same two stores alternate, and repeats count as entries of their own:
                      // 10 numbers are 10 entries although they name two stores.
                      for (int i = 0; i < c.c; i++) rpc_send_u32(p, i % 2 ? st->STORE_NO : st2->STORE_NO);
                      rpc_flush(p);
                      got = rpc_read_u32(p);
                      rpc_stop(p);
                  }),
                  0);
        EXPECT_EQ(got, c.want);
        // one worker runs the tasks in the order they were queued
        EXPECT_TRUE(eventually([&] {
            // The answer tells how many tasks were queued, not that they ran, so the sizes are
            // waited for. This also keeps a late task of one case from landing in the next one's
            // list.
            std::lock_guard<std::mutex> g(preload_mu);
            return preload_sizes.size() == c.sizes.size();
        }));
        std::lock_guard<std::mutex> g(preload_mu);
        EXPECT_EQ(preload_sizes, c.sizes);
    }
    // a count whose list size would wrap is refused before anything is sized
    EXPECT_EQ(on_thread([&] {
                  RpcPipe* p = rpc_begin(1, RPC_SVC_PRELOAD_STORE_BLOCK);
                  try {
                      // With one more entry for the closing zero this count becomes 0 in 32 bits,
                      // so a list sized that way would have no room at all.
                      rpc_send_u32(p, 0xFFFFFFFFu);
                      rpc_flush(p);
                      rpc_read_u32(p);
                  } catch (OMEx&) {
                      rpc_abort(p);
                      throw;
                  }
                  rpc_stop(p);
              }),
              ERR_RPC_PARAM_BAD);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(IdxPick, APreloadTaskStopsAtAStoreThisNodeDoesNotHave) {
    fill(st, {{"a", "1"}});
    // Builds the list as a task receives it, ended by a zero and taken from task_mem. It is called
    // inside on_thread, so the allocation happens on the thread that uses the list.
    auto list = [](std::vector<uint32_t> v) {
        v.push_back(0);
        auto* l = static_cast<uint32_t*>(mc_alloc0(task_mem, sizeof(uint32_t) * v.size()));
        memcpy(l, v.data(), sizeof(uint32_t) * v.size());
        return l;
    };
    EXPECT_EQ(on_thread([&] { preload_block(list({st->STORE_NO, st2->STORE_NO})); }), 0);
    EXPECT_EQ(on_thread([&] { preload_block(list({})); }), 0);
    // The unknown store stands between two good ones, so the error must come from the middle of
    // the list and not from its first entry.
    EXPECT_EQ(on_thread([&] { preload_block(list({st->STORE_NO, 999999, st2->STORE_NO})); }), ERR_STORE_SWITCHING);
}

// Takes the place of the real preload and notes which node was asked for which stores. The members
// are static because the operation table holds a plain function pointer.
struct PreloadRec {
    static std::vector<std::pair<int, std::vector<uint32_t>>> calls;
    static void preload(uint16_t node, XVector<Tablet>& t, int first, int c) {
        std::vector<uint32_t> s;
        for (int i = first; i < first + c; i++) {
            // A run must hold tablets of the asked node only, so this fails if the list was not
            // grouped by node beforehand.
            EXPECT_EQ(t[i].node_id, node);
            s.push_back(t[i].sto_no);
        }
        calls.push_back({node, s});
        // The call is recorded before it raises, so node 3 still shows in calls and the caller's
        // handling of a failed node gets tested.
        if (node == 3) rpc_preload_store_block(node, t, first, c);  // dead: raises, the rest go on
    }
};
std::vector<std::pair<int, std::vector<uint32_t>>> PreloadRec::calls;

TEST_F(IdxPick, OneRequestPerNodeForItsRunOnlyAboveTheSetting) {
    // Static because the global pointer may outlive the test body: after a failed ASSERT it stays
    // set until TearDown.
    static const IndexPreloadOps rec = {PreloadRec::preload};
    // The nodes are deliberately mixed, so one request per node is possible only if the tablets
    // are first brought together by node.
    const Tablet list[] = {{2, 0, 21}, {1, 0, 11}, {3, 0, 31}, {2, 0, 22}, {1, 0, 12}};
    struct Case {
        const char* what;
        int setting;
        std::vector<std::pair<int, std::vector<uint32_t>>> want;
    };
    // Five tablets are listed. A setting of 4 lets them through since 5 > 4, a setting of 5 does
    // not, and 0 turns the preload off although 5 > 0.
    const Case cases[] = {
        {"above the setting", 4, {{1, {11, 12}}, {2, {21, 22}}, {3, {31}}}},
        {"at the setting", 5, {}},
        {"switched off", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_index_preload_cnt = c.setting;
        PreloadRec::calls.clear();
        index_preload_ops = &rec;
        int n = -1;
        ASSERT_EQ(on_thread([&] {
                      XVector<Tablet> t;
                      for (const Tablet& x : list) t.append(x);
                      n = preload_tablets(t);
                      t.clear();
                  }),
                  0);
        EXPECT_EQ(PreloadRec::calls, c.want);
        // The result counts the requests tried, not those that succeeded: node 3 fails and the
        // first case still gives 3.
        EXPECT_EQ(n, int(c.want.size()));
    }
    // over the real pipe to this node: its run answered, nothing raised
    g_index_preload_cnt = 1;
    // Puts the real operations back in place of the recorder set in the loop.
    install_block_preload();
    fill(st, {{"a", "1"}});
    int n = -1;
    ASSERT_EQ(on_thread([&] {
                  XVector<Tablet> t;
                  t.append(Tablet{1, 0, st->STORE_NO});
                  t.append(Tablet{1, 0, st2->STORE_NO});
                  t.append(Tablet{3, 0, 5});
                  n = preload_tablets(t);
                  t.clear();
              }),
              0);
    // Three tablets on two nodes make two requests. The one to node 3 fails, yet it is counted and
    // its error does not reach on_thread.
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

}  // namespace
