// test_value_hash_set.cpp: the value hash agrees with each type's comparison (random
// pools of values built to hold many equal pairs: trailing blanks, case and accent
// variants, trailing zeros, -0 and 0, NaNs), every collation's hash agrees with its PAD
// SPACE comparison, and the value set of the DISTINCT aggregates matches by the type's
// comparison and owns its copies; large objects match by content.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/hash.h"
#include "numeric_test_util.h"
#include "registry_setup.h"
#include "registry_routines.h"
#include "text_test_util.h"
#include "types/charset.h"
#include "types/value.h"
#include "types/text/varchar.h"
#include "types/rows/value_hash_set.h"
#include "types/lob/lob.h"
#include "types/lob/lob_store.h"

namespace {

struct Init {
    Init() { init_charsets(); }
} init_once;

// A memory context of its own for the scope (the set and its copies live there).
struct MemScope {
    LinkMem* ctx = create_link_mem(g_mem, false);
    MemCtx* saved = _curr_thd->cur_mem;
    MemScope() { _curr_thd->cur_mem = ctx; }
    ~MemScope() {
        _curr_thd->cur_mem = saved;
        destroy_mem_ctx(ctx);
    }
};

OMVar bytes_cell(const void* p, size_t n) {
    OMVar v{};
    var_set_bytes(&v, p, static_cast<uint32_t>(n));
    return v;
}

// Characters that fold into each other in some collation (case, accents, German ä = ae
// and ß = ss, Czech ch, full-width forms), blanks and tabs, ideographs, and bytes that
// decode in no set or only as halves of characters.
const char* const kTokens[] = {"a",  "A", "b",  "B", " ",  " ",  "\t", "é",  "É",  "e",    "E",    "ä",
                               "ae", "Ä", "AE", "ß", "ss", "SS", "ch", "CH", "c",  "h",    "中",   "文",
                               "ą",  "Ą", "ω",  "Ω", "ſ",  "s",  "0",  "ａ", "Ａ", "\xFF", "\x81", "\xA5"};

// A pool of texts in the set cs: up to five tokens each, converted from UTF-8 (raw bytes
// kept as they are), so that equal pairs under the collation are frequent.
std::vector<std::string> text_pool(CharSet* cs, std::mt19937& rng, int n) {
    std::vector<std::string> tokens;
    for (const char* t : kTokens) {
        if (static_cast<uint8_t>(t[0]) >= 0x80 && t[1] == 0) {
            tokens.push_back(t);
            continue;
        }
        int len = 0;
        char* c = strconv(om_charset_utf8_general_ci, cs, t, static_cast<int>(strlen(t)), nullptr, 0, &len);
        if (len > 0) tokens.push_back(std::string(c, len));
    }
    std::vector<std::string> pool;
    for (int i = 0; i < n; i++) {
        std::string s;
        int k = static_cast<int>(rng() % 6);
        for (int j = 0; j < k; j++) s += tokens[rng() % tokens.size()];
        pool.push_back(s);
        pool.push_back(s + std::string(1 + rng() % 3, ' '));  // the same text padded
    }
    return pool;
}

uint64_t coll_hash(const CharSet* cs, const std::string& s) {
    uint64_t nr1 = 1, nr2 = 4;
    cs->coll->hash_sort(cs, s.data(), static_cast<int>(s.size()), &nr1, &nr2);
    return nr1;
}

}  // namespace

// Every one of the 18 collations: texts its PAD SPACE comparison calls equal have equal
// hashes; so have their CHAR values under str_hash (which also drops trailing NUL bytes).
TEST(ValueHash, EveryCollationHashesEqualTextsEqually) {
    MemScope mem;
    std::mt19937 rng(20261213);
    for (int id = 1; id <= SYS_CHARSET_COUNT; id++) {
        CharSet* cs = get_charset_by_id(id);
        std::vector<std::string> pool = text_pool(cs, rng, 150);
        _curr_thd->db_charset = cs;
        int equal_pairs = 0;
        for (size_t i = 0; i < pool.size(); i++) {
            for (size_t j = i + 1; j < pool.size(); j++) {
                const std::string &a = pool[i], &b = pool[j];
                if (cs->coll->strnncollsp(cs, a.data(), (int)a.size(), b.data(), (int)b.size()) != 0) continue;
                equal_pairs++;
                ASSERT_EQ(coll_hash(cs, a), coll_hash(cs, b))
                    << cs->name << ": " << testing::PrintToString(a) << " = " << testing::PrintToString(b);
                std::string b0 = b + std::string("\0\0", 2);
                ASSERT_EQ(str_hash(a.data(), (int)a.size()), str_hash(b0.data(), (int)b0.size())) << cs->name;
            }
        }
        EXPECT_GT(equal_pairs, 150) << cs->name;  // the padded copies alone give 150
    }
    _curr_thd->db_charset = nullptr;
    // the _bin collations pad ('H' = 'H '), binary does not
    for (const char* name : {"latin1.latin1_bin", "gbk.gbk_bin", "utf8.utf8_bin", "big5.big5_bin"}) {
        CharSet* cs = load_charset(name);
        EXPECT_EQ(coll_hash(cs, "H"), coll_hash(cs, "H ")) << name;
    }
    CharSet* bin = load_charset("binary");
    EXPECT_NE(bin->coll->strnncollsp(bin, "H", 1, "H ", 2), 0);
    EXPECT_NE(coll_hash(bin, "H"), coll_hash(bin, "H "));
}

// Every built-in type with a value form: pools of random values with many equal pairs;
// whatever the type's comparison calls equal, value_hash must hash equally.
TEST(ValueHash, EveryTypeHashesEqualValuesEqually) {
    ensure_type_registry();
    MemScope mem;
    std::mt19937 rng(77);
    struct Pool {
        TypeID type;
        std::vector<OMVar> values;
    };
    std::vector<Pool> pools;
    auto fixed_ints = [&](TypeID t, int width) {
        Pool p{t, {}};
        for (int i = 0; i < 200; i++) {
            int64_t x = static_cast<int64_t>(rng() % 7) - 3;
            p.values.push_back(bytes_cell(&x, width));
        }
        pools.push_back(p);
    };
    fixed_ints(TYPE_I1, 1);
    fixed_ints(TYPE_I2, 2);
    fixed_ints(TYPE_I4, 4);
    fixed_ints(TYPE_I8, 8);
    fixed_ints(TYPE_Y2M, 4);
    fixed_ints(TYPE_D2S, 8);
    {
        Pool p{TYPE_BOOL, {}};
        for (int i = 0; i < 60; i++) {
            uint8_t b[4] = {static_cast<uint8_t>(rng() % 3 == 2 ? 0xFF : rng() % 2), 0xFF, 0xFF, 0xFF};
            p.values.push_back(bytes_cell(b, rng() % 2 ? 1 : 4));  // unknown may carry 4 bytes
        }
        pools.push_back(p);
    }
    {
        // the same few numbers with 0..4 trailing zeros, either sign of zero, full and
        // trimmed cells
        const char* base[] = {"0", "-0", "1.1", "-1.1", "100", "0.05", "12345678901234567890.5", "-7"};
        Pool p{TYPE_NUM, {}};
        for (int i = 0; i < 300; i++) {
            std::string s = base[rng() % 8];
            int zeros = static_cast<int>(rng() % 5);
            if (zeros && s.find('.') == std::string::npos) s += ".";
            s += std::string(zeros, '0');
            Decimal d;
            EXPECT_EQ(str2numeric(s.data(), (int)s.size(), &d, -1), 0) << s;
            p.values.push_back(bytes_cell(&d, rng() % 2 ? DEC_LEN : numeric_trim_len(&d)));
        }
        pools.push_back(p);
    }
    {
        Pool d{TYPE_R8, {}}, f{TYPE_R4, {}};
        for (int i = 0; i < 200; i++) {
            double x;
            switch (rng() % 6) {
            case 0: x = 0.0; break;
            case 1: x = -0.0; break;
            case 2: x = NAN; break;
            case 3: x = -NAN; break;
            case 4: x = INFINITY; break;
            default: x = static_cast<double>(rng() % 3) / 4;
            }
            d.values.push_back(bytes_cell(&x, 8));
            float y = static_cast<float>(x);
            f.values.push_back(bytes_cell(&y, 4));
        }
        pools.push_back(d);
        pools.push_back(f);
    }
    {
        Pool p{TYPE_GUID, {}};
        for (int i = 0; i < 60; i++) {
            uint8_t g[16] = {};
            g[rng() % 16] = static_cast<uint8_t>(rng() % 2);
            p.values.push_back(bytes_cell(g, 16));
        }
        pools.push_back(p);
    }
    {
        // the same instant as text (count unreduced, any zone) and after arithmetic
        Pool p{TYPE_TIMEZ, {}};
        for (int i = 0; i < 120; i++) {
            int32_t count = static_cast<int32_t>(rng() % 3) * 3600000 + static_cast<int32_t>(rng() % 3 - 1) * 86400000;
            int16_t zone = static_cast<int16_t>(static_cast<int>(rng() % 3) * 60 - 60);
            uint8_t b[6];
            memcpy(b, &count, 4);
            memcpy(b + 4, &zone, 2);
            p.values.push_back(bytes_cell(b, 6));
        }
        pools.push_back(p);
    }
    {
        Pool p{TYPE_ROWID, {}};
        for (int i = 0; i < 60; i++) {
            uint8_t r[24] = {};
            r[rng() % 24] = static_cast<uint8_t>(rng() % 2);
            p.values.push_back(bytes_cell(r, 24));
        }
        pools.push_back(p);
    }
    for (Pool& p : pools) {
        TType* t = get_sys_type(p.type);
        ASSERT_NE(t->cmp, nullptr) << p.type;
        int equal_pairs = 0;
        for (size_t i = 0; i < p.values.size(); i++) {
            for (size_t j = 0; j < p.values.size(); j++) {
                const OMVar &a = p.values[i], &b = p.values[j];
                if (t->cmp(var_data(&a), (int)var_len(&a), var_data(&b), (int)var_len(&b)) != 0) continue;
                equal_pairs++;
                ASSERT_EQ(value_hash(p.type, &a), value_hash(p.type, &b)) << t->name << " pair " << i << ", " << j;
                ASSERT_TRUE(value_equal(p.type, &a, &b)) << t->name;
            }
        }
        EXPECT_GT(equal_pairs, static_cast<int>(p.values.size())) << t->name;
        // the types said to be equal exactly in their bytes hash and match as bytes, as the
        // grouping's direct path takes them
        if (!value_eq_is_bytes(p.type)) continue;
        for (const OMVar& a : p.values) {
            EXPECT_EQ(value_hash(p.type, &a), uint32_t(tag_hash(0, var_data(&a), int(var_len(&a))))) << t->name;
            for (const OMVar& b : p.values) {
                bool bytes = var_len(&a) == var_len(&b) && memcmp(var_data(&a), var_data(&b), var_len(&a)) == 0;
                ASSERT_EQ(value_equal(p.type, &a, &b), bytes) << t->name;
            }
        }
    }
    for (TypeID t : {TYPE_NUM, TYPE_R4, TYPE_R8, TYPE_CHAR, TYPE_BOOL, TYPE_TIMEZ, TYPE_DTZ})
        EXPECT_FALSE(value_eq_is_bytes(t)) << t;
    EXPECT_TRUE(value_eq_is_bytes(TYPE_I8));
    EXPECT_FALSE(value_eq_is_bytes(TypeID(MAX_BUILTIN_TYPE + 1)));
    for (Pool& p : pools)
        for (OMVar& v : p.values) var_clear(&v);
}

// The set keeps one value of each class the type's "=" defines: NUMERIC scales, the two
// zeros, texts under the current collation, while values equal only in bytes but of
// other types never meet (every set has one type).
TEST(HashTable, MatchesByTheTypesComparison) {
    MemScope mem;
    auto count_distinct = [](TypeID type, const std::vector<OMVar>& values) {
        HashTable* t = create_hash_table(7, type);
        int n = 0;
        for (const OMVar& v : values) n += add_hash_item(t, const_cast<OMVar*>(&v));
        delete_hash_table(t);
        return n;
    };
    using numtest::cell_num;
    using numtest::cell_r8;
    std::vector<OMVar> nums = {cell_num("1.1"),   cell_num("1.10"), cell_num("1.100"), cell_num("0"),
                               cell_num("-0.00"), cell_num("2"),    cell_num("2.0")};
    EXPECT_EQ(count_distinct(TYPE_NUM, nums), 3);
    std::vector<OMVar> reals = {cell_r8(0.0), cell_r8(-0.0), cell_r8(NAN), cell_r8(-NAN), cell_r8(1.5)};
    EXPECT_EQ(count_distinct(TYPE_R8, reals), 3);
    std::vector<OMVar> texts = {texttest::txt("abc"),
                                texttest::txt("ABC "),
                                texttest::txt("Abc"),
                                texttest::txt("abd"),
                                texttest::txt("a text longer than eight bytes"),
                                texttest::txt("A TEXT LONGER THAN EIGHT BYTES  ")};
    {
        texttest::CsScope ci("utf8.utf8_general_ci");
        EXPECT_EQ(count_distinct(TYPE_CHAR, texts), 3);
    }
    {
        texttest::CsScope bin("utf8.utf8_bin");
        EXPECT_EQ(count_distinct(TYPE_CHAR, texts), 6);
        std::vector<OMVar> padded = {texttest::txt("H"), texttest::txt("H "), texttest::txt("H  ")};
        EXPECT_EQ(count_distinct(TYPE_CHAR, padded), 1);
        for (OMVar& v : padded) var_clear(&v);
    }
    // zoned times: one instant however it was written or computed
    auto tz = [](int32_t count, int16_t zone) {
        uint8_t b[6];
        memcpy(b, &count, 4);
        memcpy(b + 4, &zone, 2);
        return bytes_cell(b, 6);
    };
    std::vector<OMVar> zoned = {tz(2 * 3600000, 480), tz(2 * 3600000, 0), tz(-22 * 3600000, 480), tz(3 * 3600000, 480)};
    EXPECT_EQ(count_distinct(TYPE_TIMEZ, zoned), 2);
    // NULL is kept once, apart from the empty text
    std::vector<OMVar> with_null = {numtest::cell_null(), texttest::txt(""), numtest::cell_null()};
    EXPECT_EQ(count_distinct(TYPE_CHAR, with_null), 2);
    for (auto* vs : {&nums, &reals, &texts, &with_null, &zoned})
        for (OMVar& v : *vs) var_clear(&v);
}

TEST(HashTable, ItemsOwnTheirCopies) {
    MemScope mem;
    HashTable* t = create_hash_table(7, TYPE_CHAR);
    OMVar lv{};
    SetStrVar(&lv, "a text longer than eight bytes");
    EXPECT_EQ(add_hash_item(t, &lv), 1);
    // The item owns a copy: changing the source does not change the set.
    memcpy(var_data_w(&lv), "b", 1);
    EXPECT_EQ(add_hash_item(t, &lv), 1);
    SetStrVar(&lv, "a text longer than eight bytes");
    EXPECT_EQ(add_hash_item(t, &lv), 0);
    delete_hash_table(t);
    t = create_hash_table(3, TYPE_I8);
    for (int i = 0; i < 100; i++) {
        OMVar n{};
        var_set_fixed(&n, 8);
        n.val.i8 = i % 40;
        EXPECT_EQ(add_hash_item(t, &n), i < 40 ? 1 : 0) << i;
    }
    delete_hash_table(t);
    var_clear(&lv);
}

// Large objects compare by content whatever their form: a value in memory and the same
// bytes kept in a row are equal and hash alike; other bytes of the same length are not.
TEST(ValueHash, LargeObjectsMatchByContentAcrossForms) {
    MemScope m;
    const std::string text(300, 'w');
    OMVar owned{}, other{}, row{};
    lob_make_owned(&owned, text.data(), uint32_t(text.size()), 0);
    std::string diff = text;
    diff[299] = 'v';
    lob_make_owned(&other, diff.data(), uint32_t(diff.size()), 0);
    std::string kept(8, '\0');
    kept[0] = char(LOB_TAG_INLINE);
    uint32_t n = uint32_t(text.size());
    memcpy(&kept[4], &n, 4);
    kept += text;
    var_set_bytes(&row, kept.data(), uint32_t(kept.size()));
    for (TypeID t : {TypeID(TYPE_CLOB), TypeID(TYPE_BLOB)}) {
        EXPECT_FALSE(value_eq_is_bytes(t));
        EXPECT_TRUE(value_equal(t, &owned, &row)) << t;
        EXPECT_EQ(value_hash(t, &owned), value_hash(t, &row)) << t;
        EXPECT_FALSE(value_equal(t, &owned, &other)) << t;
    }
    var_clear(&owned);
    var_clear(&other);
    var_clear(&row);
}
