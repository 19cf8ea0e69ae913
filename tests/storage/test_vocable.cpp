// test_vocable.cpp: vocable files (compile, load, cache, malformed and truncated files,
// names and links that would leave the folder) and the two word splitters.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "storage/raise_util.h"
#include "storage/store_fixture.h"
#include "txn/lock/lock.h"
#include "types/charset.h"

namespace {

using Words = std::vector<std::pair<std::string, int>>;

// Each test runs in a fresh work directory holding ./OVOCA.
struct VocTest : ::testing::Test {
    // Relative paths such as OVOCA/V1.TXT work because SetUp changes into root; old_cwd is what
    // TearDown returns to. The working directory belongs to the whole process, so these tests
    // cannot share a process with others running at the same time.
    std::string root, old_cwd;
    std::vector<VocableTable*> loaded;
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        // mkdtemp writes the chosen name over the X characters, so this must be a modifiable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/sv_voc_XXXXXX";
        root = mkdtemp(tmpl);
        ASSERT_EQ(chdir(root.c_str()), 0);
        ASSERT_EQ(mkdir("OVOCA", 0770), 0);
        // The tests read err_no and err_level from the current thread's slot, so an error left by
        // earlier code would be mistaken for one of their own.
        clear_error_slot();
    }
    void TearDown() override {
        // Loaded tables stay cached beyond the test body, so each one is unloaded here. The
        // process then leaves the work folder before that folder is deleted.
        for (VocableTable* t : loaded) unload_vocable_table(t);
        clear_error_slot();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the next
    // call already sees the full file. Binary mode keeps \r\n and NUL bytes as given.
    static void put(const std::string& rel, const std::string& bytes) {
        std::ofstream(rel, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, not as an error.
    static std::string get(const std::string& rel) {
        std::ifstream f(rel, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    VocableTable* load(const char* name) {
        VocableTable* t = load_vocable_table(name, false);
        // A cached name returns the same pointer again. It is recorded once, because TearDown
        // would otherwise unload the same table twice.
        if (t && std::find(loaded.begin(), loaded.end(), t) == loaded.end()) loaded.push_back(t);
        return t;
    }
    // Compiles a word list given as text and loads the result.
    VocableTable* build(const char* name, const std::string& list) {
        // The order matters: the compile reads NAME.TXT and writes NAME.VOC, which the load then
        // reads. Use a name not yet loaded in the test, since a cached table wins over a
        // recompiled file.
        put(std::string("OVOCA/") + name + ".TXT", list);
        compile_vocable_table(name, false);
        return load(name);
    }
    static std::string word(const VocableTable* t, int i) { return std::string(t->words[i].text, size_t(t->words[i].length)); }
};

// The words of a result in list order, freeing the list.
Words take(Word* w) {
    // Text and count are copied before the list is freed, so the result stays valid on its own. A
    // null list gives an empty vector.
    Words r;
    for (Word* p = w; p; p = p->next) r.emplace_back(std::string(p->text, p->length), p->count);
    free_word_list(w);
    return r;
}
// For results whose order comes from hash buckets: both sides of a comparison are sorted by bytes
// and then by count, so only the content matters.
Words sorted(Words w) {
    std::sort(w.begin(), w.end());
    return w;
}

// Shifting out the bytes, lowest first, gives the same result on any host byte order: 3 becomes 03
// 00 00 00.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// The string form used in the file: the letter S, a 4-byte length, then the bytes without a
// terminator. "MB" thus takes 5 + 2 = 7 bytes.
std::string tagged(const std::string& s) { return "S" + le32(uint32_t(s.size())) + s; }

}  // namespace

TEST_F(VocTest, CompilesDistinctUpperCasedWordsIntoTheFileLayout) {
    // The three spellings differ only in case and are separated by \r\n, tab, space and newline,
    // so they must collapse into one word.
    VocableTable* t = build("V1", "abc\r\nABC\t abc\n");
    ASSERT_NE(t, nullptr);
    // The file byte for byte: one word ABC, heads root, A, AB, ABC in a chain.
    std::string want = tagged("OmbuDBMS Vocable File 1.0") + tagged("Vocables") + tagged("MB") + le32(1) + le32(3) +
                       "ABC" + std::string("\x03\x00", 2) + tagged("Jump Table") + le32(3) +
                       le32('A' | 1 << 8) + le32('B' | 2 << 8) + le32('C' | 3 << 8) + le32(4) + le32(uint32_t(-1)) +
                       le32(1) + le32(uint32_t(-1)) + le32(1) + le32(uint32_t(-1)) + le32(1) + le32(0) + le32(0);
    // An edge holds its byte in the low 8 bits and the target head above them: 'A' | 1 << 8 is
    // 0x141, byte A leading to head 1. A head is stored as word index (-1 for none) and edge
    // count. Its first_edge is not in the file, so loading has to derive it.
    EXPECT_EQ(get("OVOCA/V1.VOC"), want);
    EXPECT_EQ(t->word_count, 1);
    EXPECT_EQ(t->head_count, 4);
    EXPECT_EQ(t->edge_count, 3);
    int words[] = {-1, -1, -1, 0};
    for (int h = 0; h < 4; h++) EXPECT_EQ(t->heads[h].word, words[h]) << h;
    struct stat st;
    ASSERT_EQ(stat("OVOCA/V1.VOC", &st), 0);
    // The mask strips the file type bits. Group write is expected too, which a umask such as 022
    // would remove from a file merely created with mode 0660.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(VocTest, OrdersShorterWordsFirstAndBuildsTheTrieBreadthFirst) {
    // The second b is a duplicate. The order is bytewise with a prefix before its extensions, so
    // AB comes before B although it is longer.
    VocableTable* t = build("V2", "ab a b ba\nb");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->word_count, 4);
    EXPECT_EQ(word(t, 0), "A");
    EXPECT_EQ(word(t, 1), "AB");
    EXPECT_EQ(word(t, 2), "B");
    EXPECT_EQ(word(t, 3), "BA");
    // Breadth-first: 0 root, 1 A, 2 B, 3 AB, 4 BA.
    ASSERT_EQ(t->head_count, 5);
    // Indexed by head: head 2 (B) carries word 2, while head 3 (AB) carries word 1, because heads
    // follow trie depth and words follow sort order.
    int words[] = {-1, 0, 2, 1, 3};
    int edges[] = {2, 1, 1, 0, 0};
    for (int h = 0; h < 5; h++) {
        EXPECT_EQ(t->heads[h].word, words[h]) << h;
        EXPECT_EQ(t->heads[h].edge_count, edges[h]) << h;
    }
    // The root's second edge leads to B, and B's only edge carries A, on the way to BA.
    EXPECT_EQ(voc_edge_head(t->edges[t->heads[0].first_edge + 1]), 2);
    EXPECT_EQ(voc_edge_byte(t->edges[t->heads[2].first_edge]), 'A');
}

TEST_F(VocTest, KeepsWordsUpToTheLimitAndStopsAtNul) {
    std::string w1024(1024, 'x'), w1025(1025, 'y');
    // 1024 bytes is the longest word kept; the 1025-byte one is dropped whole, not shortened. The
    // NUL ends the list right after z, so "after" never becomes a word.
    put("OVOCA/LIM.TXT", w1024 + " " + w1025 + " z" + std::string(1, '\0') + " after");
    compile_vocable_table("LIM", false);
    VocableTable* t = load("LIM");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->word_count, 2);
    EXPECT_EQ(word(t, 0), std::string(1024, 'X'));
    EXPECT_EQ(word(t, 1), "Z");
}

TEST_F(VocTest, CompileErrors) {
    put("OVOCA/BLANK.TXT", "  \n\r\n\t \n");
    OMEx e = catch_ex([] { compile_vocable_table("BLANK", false); });
    EXPECT_EQ(e.number, ERR_VOCAB_SOURCE_EMPTY);
    EXPECT_NE(last_err_text().find("BLANK"), std::string::npos);
    // The only word is over the limit and gets dropped, which leaves a list with no words: the
    // same error as a blank file.
    put("OVOCA/LONG.TXT", std::string(1025, 'q'));
    EXPECT_EQ(catch_ex([] { compile_vocable_table("LONG", false); }).number, ERR_VOCAB_SOURCE_EMPTY);
    e = catch_ex([] { compile_vocable_table("NOLIST", false); });
    EXPECT_EQ(e.number, ERR_VOCAB_SOURCE_NOT_FOUND);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_NE(last_err_text().find("NOLIST.TXT"), std::string::npos);
    // N.VOC cannot be put in place: a folder of that name stands there.
    put("OVOCA/DIR.TXT", "word");
    ASSERT_EQ(mkdir("OVOCA/DIR.VOC", 0770), 0);
    // The child folder keeps DIR.VOC from being empty, so neither a rename nor an rmdir could
    // clear the way for the new file.
    ASSERT_EQ(mkdir("OVOCA/DIR.VOC/x", 0770), 0);
    EXPECT_EQ(catch_ex([] { compile_vocable_table("DIR", false); }).number, ERR_VOCAB_FILE_CREATE);
    // no temporary file is left behind
    int left = system("test -z \"$(ls OVOCA | grep -v -e '^DIR.TXT$' -e '^DIR.VOC$' -e 'BLANK' -e 'LONG')\"");
    // The grep removes the names this test put there itself; the command exits with 0 only if
    // nothing else remains in OVOCA.
    EXPECT_EQ(left, 0);
}

TEST_F(VocTest, CompileWithLoadLoadsAndARecompileKeepsTheCachedTable) {
    put("OVOCA/AUTO.TXT", "one two");
    compile_vocable_table("AUTO", true);
    EXPECT_EQ(_curr_thd->err_level, 0);
    // This load also records the table that the compile cached, so that TearDown unloads it.
    VocableTable* t = load("auto");  // names compare ASCII case-insensitively
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->word_count, 2);
    put("OVOCA/AUTO.TXT", "one two three");
    compile_vocable_table("AUTO", true);
    // The file on disk now holds three words, yet the same pointer with two words comes back:
    // pointers already handed out stay valid across a recompile.
    EXPECT_EQ(load("AUTO"), t);
    EXPECT_EQ(t->word_count, 2);
}

TEST_F(VocTest, LoadErrorsAreRecordedAndNothingIsCached) {
    EXPECT_EQ(load_vocable_table(nullptr, false), nullptr);
    EXPECT_EQ(load("MISSING"), nullptr);
    EXPECT_EQ(_curr_thd->err_no, ERR_VOCAB_FILE_NOT_FOUND);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_ERROR);
    EXPECT_NE(last_err_text().find("./OVOCA/MISSING.VOC"), std::string::npos);
    clear_error_slot();

    // Each case gets a little further into the file: no bytes at all, a wrong tag, a right tag
    // with the wrong text, and a correct first string followed by the end of the file.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"first byte not S", "X" + tagged("OmbuDBMS Vocable File 1.0").substr(1)},
        {"other magic", tagged("OmbuDBMS Vocable File 2.0")},
        {"magic only", tagged("OmbuDBMS Vocable File 1.0")},
    };
    for (const Case& c : cases) {
        put("OVOCA/BAD.VOC", c.bytes);
        EXPECT_EQ(load("BAD"), nullptr) << c.what;
        EXPECT_EQ(_curr_thd->err_no, ERR_BAD_VOCAB_FILE) << c.what;
        EXPECT_NE(last_err_text().find("./OVOCA/BAD.VOC"), std::string::npos) << c.what;
        clear_error_slot();
    }
    // Nothing of the failures stayed cached: a good file of that name loads now.
    put("OVOCA/BAD.TXT", "good");
    // The compile overwrites the broken BAD.VOC left by the last case.
    compile_vocable_table("BAD", false);
    VocableTable* t = load("BAD");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(word(t, 0), "GOOD");
}

TEST_F(VocTest, RefusesEveryTruncationAndDamagedNumbers) {
    // The words share prefixes, so the trie has heads that both end a word and lead on, besides
    // multi-byte paths.
    ASSERT_NE(build("GOLD", "data database 中国 中国人"), nullptr);
    const std::string gold = get("OVOCA/GOLD.VOC");
    // Runs over every proper prefix, from the empty file to one byte short, so each field is cut
    // at each of its bytes.
    for (size_t n = 0; n < gold.size(); n++) {
        put("OVOCA/CUT.VOC", gold.substr(0, n));
        EXPECT_EQ(load("CUT"), nullptr) << n;
        EXPECT_EQ(_curr_thd->err_no, ERR_BAD_VOCAB_FILE) << n;
        clear_error_slot();
    }
    // Damaged numbers at known places (offsets from the end: the heads come last).
    size_t words_at = 5 + 25 + 5 + 8 + 5 + 2;  // W after the three tagged strings
    // words_at is 50: the word count sits there and the text size at 54. A head takes 8 bytes, so
    // the last one has its word index at size - 8 and its edge count at size - 4. It is a leaf, so
    // 7 edges is too many, and index 99 is far beyond the four words.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"word count past the file", words_at, 0x7FFFFFFF},
        {"text size past the file", words_at + 4, 0x7FFFFFF0},
        {"negative word count", words_at, 0xFFFFFFFF},
        {"last head's edge count", gold.size() - 4, 7},
        {"last head's word index", gold.size() - 8, 99},
    };
    for (const Case& c : cases) {
        // Starts from a clean copy each time, so a refusal is due to one damaged number alone.
        std::string bad = gold;
        bad.replace(c.at, 4, le32(c.value));
        put("OVOCA/DMG.VOC", bad);
        EXPECT_EQ(load("DMG"), nullptr) << c.what;
        EXPECT_EQ(_curr_thd->err_no, ERR_BAD_VOCAB_FILE) << c.what;
        clear_error_slot();
    }
    // An edge pointing past the heads.
    VocableTable* t = load("GOLD");
    ASSERT_NE(t, nullptr);
    // Counted back from the end: 8 bytes per head, 4 for the head count, 4 per edge. That lands on
    // the first edge, which belongs to the root.
    size_t edges_at = gold.size() - 8 * size_t(t->head_count) - 4 - 4 * size_t(t->edge_count);
    std::string bad = gold;
    // Keeps the byte D but points to head_count, one past the last valid index, the smallest
    // target that must be refused.
    bad.replace(edges_at, 4, le32(uint32_t('D') | uint32_t(t->head_count) << 8));
    put("OVOCA/EDGE.VOC", bad);
    EXPECT_EQ(load("EDGE"), nullptr);
    EXPECT_EQ(_curr_thd->err_no, ERR_BAD_VOCAB_FILE);
}

TEST_F(VocTest, NamesAndLinksThatLeaveTheFolderAreRefused) {
    const char* names[] = {"", "../x", "a/b", "a\\b", "..", "x..y", nullptr};
    std::string long_name(VOC_NAME_MAX + 1, 'n');
    // Only the six real names are copied; building a std::string from the closing nullptr would be
    // undefined.
    std::vector<std::string> all(names, names + 6);
    all.push_back(long_name);
    for (const std::string& n : all) {
        // The same refusal shows up in two ways: the compile throws, while the load returns null
        // and leaves the error in the slot.
        EXPECT_EQ(catch_ex([&] { compile_vocable_table(n.c_str(), false); }).number, ERR_PATH) << n;
        clear_error_slot();
        EXPECT_EQ(load(n.c_str()), nullptr) << n;
        EXPECT_EQ(_curr_thd->err_no, ERR_PATH) << n;
        clear_error_slot();
    }
    // Exactly VOC_NAME_MAX characters still pass, one more was refused above. Single dots are
    // fine; two in a row are refused even inside a name such as x..y.
    EXPECT_TRUE(voc_name_ok(std::string(VOC_NAME_MAX, 'n').c_str()));
    EXPECT_TRUE(voc_name_ok("my.words-1"));

    // Links that resolve outside the folder are not followed.
    ASSERT_EQ(mkdir("OUT", 0770), 0);
    put("OUT/list.txt", "secret");
    // The target is absolute because a relative one would be resolved from OVOCA, where the link
    // stands.
    ASSERT_EQ(symlink((root + "/OUT/list.txt").c_str(), "OVOCA/EVIL.TXT"), 0);
    EXPECT_EQ(catch_ex([] { compile_vocable_table("EVIL", false); }).number, ERR_PATH);
    clear_error_slot();
    ASSERT_NE(build("REAL", "word"), nullptr);
    // With valid contents, the refusal can only come from where the file lies.
    put("OUT/x.VOC", get("OVOCA/REAL.VOC"));  // a good file, but outside
    ASSERT_EQ(symlink((root + "/OUT/x.VOC").c_str(), "OVOCA/AWAY.VOC"), 0);
    EXPECT_EQ(load("AWAY"), nullptr);
    EXPECT_EQ(_curr_thd->err_no, ERR_PATH);
    clear_error_slot();
    // A compile replaces a link standing at N.VOC; the file it pointed to is untouched.
    put("OUT/victim", "keep");
    ASSERT_EQ(symlink((root + "/OUT/victim").c_str(), "OVOCA/LNK.VOC"), 0);
    put("OVOCA/LNK.TXT", "word");
    compile_vocable_table("LNK", false);
    EXPECT_EQ(get("OUT/victim"), "keep");
    struct stat st;
    // lstat looks at the entry itself; stat would follow a surviving link and report a regular
    // file as well.
    ASSERT_EQ(lstat("OVOCA/LNK.VOC", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Loads of one name from many threads, each under its own transaction's name lock, all
// get the one cached table; every name lock is released when its load returns.
TEST_F(VocTest, ConcurrentLoadsShareOneTable) {
    TransCtl* own = begin_test_trans();
    put("OVOCA/CONC.TXT", "alpha beta gamma");
    compile_vocable_table("CONC", false);
    constexpr int N = 6;
    VocableTable* got[N] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < N; i++) {
        // i is captured by value, since the loop goes on changing it while the threads run. Each
        // thread writes only its own slot of got, which is read after the joins, so no lock is
        // needed.
        ts.emplace_back([&, i] {
            Thd* thd = thd_create(3, 32 * 1024, false);
            TransCtl* c = alloc_trans_ctl();
            thd->own_trans = c;
            bind_trans(c);
            // Each thread counts itself in and then spins until all six have arrived, so the loads
            // start as close together as possible.
            ready++;
            while (ready.load() < N) std::this_thread::yield();
            got[i] = load_vocable_table("CONC", false);
            // The transaction is cleaned while still bound, then unbound and released; own_trans
            // is cleared before the Thd goes, so it holds no pointer to a released control.
            clean_trans(c);
            bind_trans(nullptr);
            release_trans_ctl(c);
            thd->own_trans = nullptr;
            thd_destroy(thd);
        });
    }
    for (std::thread& t : ts) t.join();
    // Besides giving the pointer to compare with, this records the shared table for TearDown; the
    // threads called the loader directly.
    VocableTable* mine = load("CONC");
    ASSERT_NE(mine, nullptr);
    for (int i = 0; i < N; i++) EXPECT_EQ(got[i], mine) << i;
    EXPECT_EQ(_curr_thd->err_level, 0);
    end_test_trans(own);
}

// ---- splitting by n-grams ----

TEST_F(VocTest, SplitByLength) {
    std::string many;
    // 70000 repeats go past 65535, the largest 16-bit value, so the count must stop there and not
    // wrap round to 4464.
    for (int i = 0; i < 70000; i++) many += "go ";
    // gram counts characters, not bytes. For Chinese text a gram starts at each character and is
    // shortened at the end of the run: four characters with gram 2 give three pairs and the single
    // last one. Letter and digit runs stay whole whatever the gram, so x_1.a is one word.
    struct Case {
        const char* what;
        std::string text;
        int gram;
        Words want;
    } cases[] = {
        {"empty", "", 2, {}},
        {"gram 0", "abc", 0, {}},
        {"case folded and counted", "ab, AB  ab", 2, {{"AB", 3}}},
        {"letters, digits, underscores, periods", "x_1.a 3.14 .5 _u", 2, {{".5", 1}, {"3.14", 1}, {"X_1.A", 1}, {"_U", 1}}},
        {"four Chinese characters, gram 2", "中国人民", 2, {{"中国", 1}, {"人民", 1}, {"国人", 1}, {"民", 1}}},
        {"gram 3", "中国人民", 3, {{"中国人", 1}, {"人民", 1}, {"国人民", 1}, {"民", 1}}},
        {"punctuation ends a gram", "中国，人民。", 2, {{"中国", 1}, {"人民", 1}, {"国", 1}, {"民", 1}}},
        {"other scripts whole and upper-cased", "привет мир", 2, {{"МИР", 1}, {"ПРИВЕТ", 1}}},
        {"count stops at 65535", many, 2, {{"GO", 65535}}},
        {"NUL ends the text", std::string("ab\0cd", 5), 2, {{"AB", 1}}},
        {"other bytes skipped", "#a-b", 2, {{"A", 1}, {"B", 1}}},
    };
    for (Case& c : cases) {
        // The length is passed explicitly, so the text with a NUL inside arrives with all 5 bytes
        // and the splitter itself has to stop. take copies the words while c.text is still alive.
        EXPECT_EQ(sorted(take(split_text_by_len(c.text.data(), int(c.text.size()), c.gram))), sorted(c.want))
            << c.what;
    }
}

TEST_F(VocTest, SplitByLengthDropsRunsBeyondTheLengthField) {
    // The first run is one byte over the limit and must vanish completely, not come back cut; the
    // second fits exactly.
    std::string text = std::string(WORD_LEN_MAX + 1, 'a') + " " + std::string(WORD_LEN_MAX, 'b');
    Words got = take(split_text_by_len(text.data(), int(text.size()), 2));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.size(), size_t(WORD_LEN_MAX));
    EXPECT_EQ(got[0].first[0], 'B');
}

TEST_F(VocTest, DistinctTableHashesAndOrdersBuckets) {
    // Two buckets (text length 8 / 4); the list begins with the highest non-empty bucket.
    char text[] = "aa bb aa";
    Word* buckets[2] = {nullptr, nullptr};
    add_new_word(buckets, 2, text, 2);
    add_new_word(buckets, 2, text + 3, 2);
    Word* again = add_new_word(buckets, 2, text + 6, 2);
    EXPECT_EQ(again->count, 2);
    EXPECT_EQ(again->text, text);  // the first occurrence is kept
    // Upper-casing needs its own copy of the text, hence owns_text. BB is a different word from
    // the bb already stored, so it starts a new entry, which the second call then finds and
    // counts.
    Word* up = add_new_word_upper(buckets, 2, text + 3, 2);
    EXPECT_EQ(up->owns_text, 1);
    EXPECT_EQ(std::string(up->text, 2), "BB");
    Word* up2 = add_new_word_upper(buckets, 2, text + 3, 2);
    EXPECT_EQ(up2, up);
    EXPECT_EQ(up->count, 2);
    // h("aa") = (97 * 37) ^ 97 = 3556; h("bb") = (98 * 37) ^ 98 = 3688: both even.
    EXPECT_NE(buckets[0], nullptr);
    // Multiplying by 37 keeps a byte's parity, so the XOR with that same byte is even. BB also
    // lands in bucket 0: (66 * 37) ^ 66 = 2504.
    EXPECT_EQ(buckets[1], nullptr);
    // next is read before the node is freed. Entries that do not own their text point into the
    // local array, which must not be passed to mc_free.
    for (Word* b : buckets) {
        for (Word* w = b; w;) {
            Word* n = w->next;
            if (w->owns_text) mc_free(w->text);
            mc_free(w);
            w = n;
        }
    }
}

// ---- splitting through a vocable table ----

TEST_F(VocTest, SplitByTableLatinAndNumbers) {
    VocableTable* t = build("LAT", "data database 3.14 abc _x");
    ASSERT_NE(t, nullptr);
    // A table word counts only where the run of letters ends, so "databases" gives nothing,
    // although data and database both begin it; a following digit or underscore does not prevent a
    // match. Numbers must match as a whole: neither 3.141 nor 13.14 yields 3.14.
    struct Case {
        const char* what;
        std::string text;
        int mode;
        Words want;  // in text order
    } cases[] = {
        {"a longer letter run hides its prefixes", "databases", 4, {}},
        {"underscore after the word", "database_y", 4, {{"database", 1}}},
        {"digit after the word", "database2", 4, {{"database", 1}}},
        {"spelled as in the text", "DaTa, data", 4, {{"DaTa", 1}, {"data", 1}}},
        {"a number only as the whole run", "3.14 3.141 13.14", 4, {{"3.14", 1}}},
        {"word then more letters", "abcd abc", 4, {{"abc", 1}}},
        {"underscore-led word", "_x _xy", 4, {{"_x", 1}}},
        {"whole letter runs without the table", "Data.x1 zz", 8, {{"Data.x1", 1}, {"zz", 1}}},
        {"whole numbers without the table", "3.141 7", 16, {{"3.141", 1}, {"7", 1}}},
        {"NUL ends the text", std::string("data\0abc", 8), 4, {{"data", 1}}},
    };
    for (Case& c : cases)
        EXPECT_EQ(take(split_text_by_voc_tab(c.text.data(), int(c.text.size()), t, c.mode, false)), c.want) << c.what;
    // Distinct mode adds up equal spellings only: data twice and DATA once remain two entries,
    // although both match the same table word. The x is not in the table and is dropped.
    std::string rep = "data x data, DATA";
    EXPECT_EQ(sorted(take(split_text_by_voc_tab(rep.data(), int(rep.size()), t, 4, true))),
              (Words{{"DATA", 1}, {"data", 2}}));
    EXPECT_EQ(split_text_by_voc_tab("", 0, t, 4, true), nullptr);
}

TEST_F(VocTest, SplitByTableMultiByteModes) {
    VocableTable* t = build("CN", "中国 中国人 人民 卡拉ok");
    ASSERT_NE(t, nullptr);
    std::string text = "中国人民";
    // All modes read the same four characters. Mode 0 gives just the longest word, mode 4 also the
    // overlapping 人民, mode 2 adds the shorter 中国 starting at the same place, and modes 1 and 3
    // give the short words without 中国人.
    struct Case {
        int mode;
        Words want;
    } cases[] = {
        {0, {{"中国人", 1}}},
        {4, {{"中国人", 1}, {"人民", 1}}},
        {2, {{"中国", 1}, {"中国人", 1}, {"人民", 1}}},
        {1, {{"中国", 1}, {"人民", 1}}},
        {3, {{"中国", 1}, {"人民", 1}}},
    };
    for (Case& c : cases)
        EXPECT_EQ(take(split_text_by_voc_tab(text.data(), int(text.size()), t, c.mode, false)), c.want) << c.mode;
    // Letters after a Chinese character are compared as written (the list was upper-cased).
    std::string k1 = "卡拉OK", k2 = "卡拉ok";
    // The table holds 卡拉OK, so only the upper-case spelling matches. A purely Latin word differs:
    // there DaTa finds DATA.
    EXPECT_EQ(take(split_text_by_voc_tab(k1.data(), int(k1.size()), t, 4, false)), (Words{{"卡拉OK", 1}}));
    EXPECT_EQ(take(split_text_by_voc_tab(k2.data(), int(k2.size()), t, 4, false)), Words{});
    // Distinct mode counts; a cut multi-byte character at the end is never read past.
    std::string d = "中国 中国 人民" + std::string("\xe4\xb8", 2);
    // The two trailing bytes are the start of 中, which begins table words, so the splitter is
    // tempted to go on matching there.
    EXPECT_EQ(sorted(take(split_text_by_voc_tab(d.data(), int(d.size()), t, 4, true))),
              (Words{{"中国", 2}, {"人民", 1}}));
}

TEST_F(VocTest, SplitByTableInAnotherCharacterSet) {
    VocableTable* t = build("GB", "中国 人民");
    ASSERT_NE(t, nullptr);
    CharSet* gbk = load_charset("gbk");
    ASSERT_NE(gbk, nullptr);
    // 中国人民 in GBK
    std::string text = "\xd6\xd0\xb9\xfa\xc8\xcb\xc3\xf1";
    // The table was built from UTF-8 while the text is GBK, two bytes per character; the words
    // come back in the text's own bytes. The charset is thread state, so it is put back before
    // anything is checked, and no ASSERT may stand in between, as it would return early.
    CharSet* saved = _curr_thd->db_charset;
    _curr_thd->db_charset = gbk;
    Words got = take(split_text_by_voc_tab(text.data(), int(text.size()), t, 4, false));
    _curr_thd->db_charset = saved;
    EXPECT_EQ(got, (Words{{"\xd6\xd0\xb9\xfa", 1}, {"\xc8\xcb\xc3\xf1", 1}}));
}
