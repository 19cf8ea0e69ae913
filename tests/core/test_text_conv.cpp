// test_text_conv.cpp: core's text conversion: before the character sets are installed
// bytes pass unchanged under the conversion's own contract; once installed, texts are
// converted and the UTF-8 set is known.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/base/memctx.h"
#include "core/base/text_conv.h"
#include "types/charset.h"

namespace {

// Points core at the default table for one test.
struct DefaultConv {
    const TextConvOps* saved = text_conv_ops;
    DefaultConv() { text_conv_ops = &text_conv_ops_default; }
    ~DefaultConv() { text_conv_ops = saved; }
};

}  // namespace

TEST(TextConv, BeforeInstallationBytesPassUnchanged) {
    CharSet* gbk = load_charset("gbk");
    CharSet* latin1 = load_charset("latin1");
    ASSERT_NE(gbk, nullptr);
    ASSERT_NE(latin1, nullptr);
    DefaultConv use_default;
    EXPECT_EQ(text_utf8_charset(), nullptr);
    EXPECT_TRUE(text_same_charset(gbk, latin1));
    const char* src = "héllo";
    int n = -1;
    // With room given the source itself comes back.
    char buf[32];
    EXPECT_EQ(text_convert(gbk, latin1, src, 0, buf, sizeof buf, &n), src);
    EXPECT_EQ(n, (int)strlen(src));
    // With buflen 0 a copy in the current context, ended by two zero bytes.
    char* copy = text_convert(gbk, latin1, src, 3, nullptr, 0, &n);
    ASSERT_NE(copy, src);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(copy, 5), std::string("h\xC3\xA9\0\0", 5));
    mc_free(copy);
}

TEST(TextConv, InstalledByTheCharacterSets) {
    init_charsets();  // as the boot (and the test main) does
    EXPECT_EQ(text_utf8_charset(), om_charset_utf8_general_ci);
    CharSet* latin1 = load_charset("latin1");
    ASSERT_NE(latin1, nullptr);
    EXPECT_TRUE(text_same_charset(om_charset_utf8_general_ci, om_charset_utf8_general_ci));
    EXPECT_FALSE(text_same_charset(om_charset_utf8_general_ci, latin1));
    int n = -1;
    char* out = text_convert(om_charset_utf8_general_ci, latin1, "h\xC3\xA9", 3, nullptr, 0, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(out, (size_t)n), "h\xE9");
    mc_free(out);
}
