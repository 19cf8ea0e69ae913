// Type aliases: the default "types.ini" written into a SETUP folder that lacks it and used
// at once, names translated ignoring case, a lone last word ignored, a folder where the
// file cannot be made leaving the list as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "core/err_names.h"
#include "core/base/error.h"
#include "types/type_alias.h"

namespace {

struct AliasFolder : ::testing::Test {
    std::string root;
    void SetUp() override {
        char tmpl[] = "/tmp/sv-alias-XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/BIN").c_str(), 0770);
        mkdir((root + "/SETUP").c_str(), 0770);
    }
    void TearDown() override {
        // leave the process with no aliases, as a start without a file would
        std::ofstream(root + "/SETUP/types.ini", std::ios::trunc).close();
        load_type_maps((root + "/BIN").c_str());
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string file_text() {
        std::ifstream in(root + "/SETUP/types.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(AliasFolder, AMissingFileGetsTheDefaultsWhichServeAtOnce) {
    load_type_maps((root + "/BIN").c_str());
    std::string text = file_text();
    EXPECT_EQ(text.rfind("BOOL      BOOLEAN\r\nINT       INTEGER\r\n", 0), 0u);
    EXPECT_NE(text.find("RAW BINARY\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
    struct Case {
        const char* written;
        const char* meant;
    } cases[] = {{"INT", "INTEGER"}, {"int", "INTEGER"}, {"Varchar2", "VARCHAR"}, {"binary_double", "DOUBLE"},
                 {"INTEGER", "INTEGER"}, {"NOSUCH", "NOSUCH"}};
    for (const Case& c : cases) EXPECT_STREQ(xlateSqlType(c.written), c.meant) << c.written;
    EXPECT_EQ(xlateSqlType(nullptr), nullptr);
}

TEST_F(AliasFolder, WordsPairUpAcrossLinesAndALoneLastWordIsIgnored) {
    std::ofstream(root + "/SETUP/types.ini") << "num\tNUMERIC  flag\r\n\r\nBOOLEAN  orphan";
    load_type_maps((root + "/BIN").c_str());
    EXPECT_STREQ(xlateSqlType("NUM"), "NUMERIC");
    EXPECT_STREQ(xlateSqlType("FLAG"), "BOOLEAN");
    EXPECT_STREQ(xlateSqlType("orphan"), "orphan");
    EXPECT_STREQ(xlateSqlType("INT"), "INT");  // the file is not rewritten when it exists
}

TEST_F(AliasFolder, AFileThatCannotBeMadeLeavesTheListAsItWas) {
    std::ofstream(root + "/SETUP/types.ini") << "MYINT INTEGER\n";
    load_type_maps((root + "/BIN").c_str());
    load_type_maps((root + "/BIN/nowhere/deeper").c_str());  // no SETUP folder there
    EXPECT_STREQ(xlateSqlType("myint"), "INTEGER");
}

TEST_F(AliasFolder, AWordOverTheLimitIsRefusedAndTheListStaysAsItWas) {
    std::ofstream(root + "/SETUP/types.ini") << "MYINT INTEGER\n";
    load_type_maps((root + "/BIN").c_str());
    // 255 bytes is a word; one more would have been cut into two words
    std::ofstream(root + "/SETUP/types.ini", std::ios::trunc)
        << std::string(255, 'A') << " INTEGER\nLONGONE " << std::string(256, 'B') << "\n";
    int number = 0;
    try {
        load_type_maps((root + "/BIN").c_str());
    } catch (const OMEx& e) {
        number = e.number;
    }
    EXPECT_EQ(number, ERR_NAME_TOO_LONG);
    EXPECT_STREQ(xlateSqlType("myint"), "INTEGER") << "the list of the last good load stays";
    EXPECT_STREQ(xlateSqlType(std::string(255, 'A').c_str()), std::string(255, 'A').c_str());
    std::ofstream(root + "/SETUP/types.ini", std::ios::trunc) << std::string(255, 'A') << " INTEGER\n";
    load_type_maps((root + "/BIN").c_str());
    EXPECT_STREQ(xlateSqlType(std::string(255, 'a').c_str()), "INTEGER");
}

}  // namespace
