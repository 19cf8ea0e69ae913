// test_encry_calls.cpp: the encryptor registry between nodes: what the creation call to
// the catalog master and the spread to the other nodes write, the handlers believing
// only the catalog master, and a registry copied over the pipe.
#include <gtest/gtest.h>

#include <thread>

#include "cluster/stores/encry_calls.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "many_node_fixture.h"

namespace {

using B = std::vector<uint8_t>;

struct EncryCalls : PeerCalls<> {
    EncryptorDir* dir = nullptr;
    void SetUp() override {
        PeerCalls<>::SetUp();
        install_encry_calls();
        dir = new EncryptorDir();
    }
    void TearDown() override {
        delete dir;
        encryptor_net_ops = &encryptor_net_ops_default;
        PeerCalls<>::TearDown();
    }
    // name and key as the calls carry them: u16 length, then a counted byte string
    static Bytes& text(Bytes& b, const char* s) {
        uint16_t n = uint16_t(strlen(s));
        return b.u2(n).u2(n).raw(s, n);
    }
    static std::string key_of(int id) {
        const EncryptorEntry* e = test_encryptor_entry(id);
        return e ? std::string(e->key, size_t(e->key_len)) : std::string();
    }
};

TEST_F(EncryCalls, SendersWriteNameAndKeyAsCountedTexts) {
    // a creation on a node that is not the catalog master goes to the master (node 2)
    masters[0] = {2, 0};
    int err = -1;
    auto q = serve2([] { create_encryptor("e1", 2, "k-one", 5); }, B(), &err, 0, 0, 42);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RFC_SYS_CREATE_ENCRYPTOR);
    Bytes want;
    text(text(want, "e1"), "k-one");
    EXPECT_EQ(B(q.begin() + MSG_HDR_SIZE, q.end()), want.b);
    // the master's refusal reaches the statement
    serve2([] { create_encryptor("e1", 2, "k-one", 5); }, B(), &err, ERR_LVL_ERROR, ERR_ENCRYPTOR_EXISTS, 42);
    EXPECT_EQ(err, ERR_ENCRYPTOR_EXISTS);

    // the master spreads a new entry to every other live node: id, name, key
    masters[0] = {1, 0};
    q = serve2([] { rmc_create_encryptor(2, "e1", 2, "k-one", 5); }, B(), &err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RMC_CREATE_ENCRYPTOR);
    Bytes spread;
    spread.u2(2);
    text(text(spread, "e1"), "k-one");
    EXPECT_EQ(B(q.begin() + MSG_HDR_SIZE, q.end()), spread.b);
}

TEST_F(EncryCalls, OnlyTheCatalogMastersWordEntersAnEntry) {
    Bytes one;
    one.u2(2);
    text(text(one, "e1"), "k-one");
    // node 2 is not the catalog master: its spread is refused and nothing is entered
    masters[0] = {1, 0};
    expect_answer(RMC_CREATE_ENCRYPTOR, one.b, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(encryptor_count(), 1);
    // from the master it is entered at its id; a repeat changes nothing; a gap is refused
    masters[0] = {2, 0};
    expect_answer(RMC_CREATE_ENCRYPTOR, one.b, 0);
    EXPECT_EQ(encryptor_count(), 2);
    EXPECT_EQ(key_of(2), "k-one");
    expect_answer(RMC_CREATE_ENCRYPTOR, one.b, 0);
    Bytes gap;
    gap.u2(9);
    text(text(gap, "e9"), "k-nine");
    expect_answer(RMC_CREATE_ENCRYPTOR, gap.b, ERR_ENCRYPTOR_ID_NOT_FOUND);
    // lengths that disagree or run past an entry's are refused unread
    expect_answer(RMC_CREATE_ENCRYPTOR, Bytes().u2(3).u2(2).u2(3).raw("e3x", 3).b, ERR_RPC_PARAM_BAD);
    std::string long_name(65, 'n');
    Bytes too_long;
    too_long.u2(3);
    text(text(too_long, long_name.c_str()), "k");
    expect_answer(RMC_CREATE_ENCRYPTOR, too_long.b, ERR_RPC_PARAM_BAD);
    EXPECT_EQ(encryptor_count(), 2);

    // a creation asked of a node that is not the catalog master is refused there
    Bytes create;
    text(text(create, "e3"), "k-three");
    EXPECT_EQ(err_number(ask1(RFC_SYS_CREATE_ENCRYPTOR, create.b, 42)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(encryptor_count(), 2);
}

TEST_F(EncryCalls, TheMasterCreatesAndSpreadsWhatAnotherNodeAsks) {
    masters[0] = {1, 0};
    Bytes create;
    text(text(create, "e2"), "k-two");
    // node 2 asks; this node enters id 2 and spreads it back to node 2, which answers
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    p[MSG_OFF_TYPE] = 42;
    put_u16le(p + MSG_OFF_CODE, uint16_t(RFC_SYS_CREATE_ENCRYPTOR));
    put_u64le(p + MSG_OFF_COOKIE, 7001);
    memcpy(p + MSG_HDR_SIZE, create.b.data(), create.b.size());
    msg_set_len(m, uint32_t(MSG_HDR_SIZE + create.b.size()));
    udp_comm_post(wire.b.c, 1, m);
    std::vector<uint8_t> spread = inbox2().next(45, 5000);
    ASSERT_FALSE(spread.empty());
    EXPECT_EQ(get_u16le(&spread[MSG_OFF_CODE]), RMC_CREATE_ENCRYPTOR);
    answer2(spread, B(8, 0));
    std::vector<uint8_t> reply = inbox2().next(43, 5000);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(encryptor_count(), 2);
    EXPECT_EQ(key_of(2), "k-two");
}

TEST_F(EncryCalls, AJoiningNodeCopiesTheMastersRegistryOverThePipe) {
    masters[0] = {1, 0};
    create_encryptor(2, "e1", 2, "k-one", 5);
    create_encryptor(3, "e2", 2, "k-two", 5);
    std::vector<EncryptorCopy> got;
    int announced = -1;
    ASSERT_EQ(on_thread([&] { announced = encryptor_net_ops->pull(1, &got); }), 0);
    EXPECT_EQ(announced, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].name, "e1");
    EXPECT_EQ(got[2].key, "k-two");
    // the copy replaces this node's table and survives a reload from the file
    test_reset_encryptors();
    encryptor_take_copy(announced, got);
    test_reset_encryptors();
    load_encryptors();
    EXPECT_EQ(encryptor_count(), 3);
    EXPECT_EQ(key_of(3), "k-two");
}

}  // namespace
