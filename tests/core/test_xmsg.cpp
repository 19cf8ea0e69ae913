// test_xmsg.cpp: translation of console texts with "is_zh" on and off.
#include <gtest/gtest.h>

#include <string.h>

#include "core/settings.h"
#include "core/console/xmsg.h"

namespace {

struct XMsgTest : ::testing::Test {
    bool saved = g_is_zh;
    void SetUp() override { init_xmsg_htab(); }
    void TearDown() override { g_is_zh = saved; }
};

}  // namespace

TEST_F(XMsgTest, TranslatesOnlyWhileIsZhIsOn) {
    const char* ok = "ok.\r\n";
    g_is_zh = false;
    EXPECT_EQ(get_xmsg(ok), ok);  // the argument itself
    g_is_zh = true;
    EXPECT_STREQ(get_xmsg(ok), "完成\r\n");
    EXPECT_STREQ(get_xmsg("Another instance is running."), "数据库实例已启动\r\n");
    EXPECT_STREQ(get_xmsg(" ok\r\n"), "完成\r\n");
    EXPECT_STREQ(get_xmsg("\rHandshark ok\r\n"), "\r握手完成\r\n");  // keys keep their spelling
    const char* unknown = "Cann't open file:'%s'.";
    EXPECT_EQ(get_xmsg(unknown), unknown);
    const char* other_case = "OK.\r\n";  // the hash is over the exact bytes
    EXPECT_EQ(get_xmsg(other_case), other_case);
    EXPECT_EQ(get_xmsg(nullptr), nullptr);
}

TEST_F(XMsgTest, EveryPairIsFoundByItsOwnKey) {
    g_is_zh = true;
    ASSERT_EQ(xmsg_num, 151);
    for (int i = 0; i < xmsg_num; i++) EXPECT_EQ(get_xmsg(xmsg_info[i].en), xmsg_info[i].zh) << i;
    // Keys that differ only in case stay apart.
    EXPECT_STREQ(get_xmsg("no exists !\n"), "服务不存在\n");
    EXPECT_STREQ(get_xmsg("no Exists !\n"), "服务不存在！\n");
}
