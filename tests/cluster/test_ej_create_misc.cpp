// test_ej_create_misc.cpp: the creation calls of the level tree, sub-query and WITH
// reference ejectors, the chains of sub-query ejectors behind their hosts and the WITH
// query's create, prepare and clean calls, node 1 real and node 2 scripted on loopback
// (node 3 dead): the layouts, ejectors built here with the fields carried (each with its
// own expressions), per-unit addressing, missing hosts, dead nodes refused before anything
// is sent, and unsound requests answered with an error that builds nothing.
#include "cluster/ejectors/ej_create_misc.h"

#include <atomic>
#include <thread>

#include "ej_create_fixture.h"
#include "exec/hierarchy/level_tree_ej.h"
#include "exec/subquery/sub_qry_ej.h"
#include "exec/subquery/with_qry_ej.h"
#include "types/registry_setup.h"

// ej_create_plans.cpp
Eval* ej_test_exists();

namespace {

// node tags of the ejectors (nodes/nodes.h, whose node record the transport fixtures shadow)
constexpr int T_SubQryEj = 871, T_WithQryEj = 872, T_WithRefEj = 873, T_SubQryChainEj = 876;
constexpr int T_LevelTreeEj = 0;  // the level tree ejector has no node tag of its own
// Steps apart from STEP, so that one query can hold a host, a WITH part and the ejector under test
// without their registry keys meeting. WITH_STEP + 1, which is 28, serves further down as a key
// with no part behind it.
constexpr uint16_t HOST_STEP = 29, WITH_STEP = 27;

// Fixture for the calls declared in ej_create_misc.h. Tests run the calls on server threads and
// then inspect either the ejectors registered for node 1 or the bytes that reached scripted node
// 2.
struct EjCreateMisc : EjCreate {
    void SetUp() override {
        EjCreate::SetUp();
        ensure_type_registry();
        // Puts the calls under test into the dist_calls table, so a test can reach them through
        // the table as well as by their plain names; the tests below use both routes.
        install_ej_create_misc();
    }
    // Runs f on a server thread while node 2 answers (8 zero bytes) every many-node
    // request it gets; the requests, in arrival order.
    std::vector<std::vector<uint8_t>> serve2_all(const std::function<void()>& f, int* err) {
        std::vector<std::vector<uint8_t>> got;
        std::atomic<bool> done{false};
        int e = -1;
        // f needs its own thread because this one has to play node 2 in the meantime. e can be a
        // plain int: it is written before done is raised and read only after the join.
        std::thread t([&] {
            e = on_thread(f);
            done = true;
        });
        // Polls with a short wait instead of blocking, so the loop comes back to look at done. A
        // call that sends nothing to node 2 therefore ends the loop as soon as f returns.
        while (!done) {
            auto q = inbox2().next(45, 5);
            if (q.empty()) continue;
            answer2(q, std::vector<uint8_t>(8, 0));
            got.push_back(q);
        }
        t.join();
        // A request may have arrived between the last poll and done being raised. This drains the
        // inbox until a longer wait comes back empty, so the count of requests a test checks is
        // complete; what is found here is recorded but not answered.
        for (auto q = inbox2().next(45, 50); !q.empty(); q = inbox2().next(45, 50)) got.push_back(q);
        *err = e;
        return got;
    }
    // A filter ejector registered here under (q, step, unit): a host to chain behind.
    static void make_host(uint64_t q, uint16_t step, int16_t unit) {
        // Lists of processing elements are flat arrays of (node, unit) pairs with the number of
        // pairs passed beside them, so {1, 0} with count 1 is unit 0 of node 1. The host itself
        // goes to the unit given as argument, whatever this list says. Callers run this inside
        // on_thread.
        int16_t pes[] = {1, 0};
        rfc_cre_filt_ej(nullptr, PE{1, unit}, q, step, STEP, 1, 5, 1, pes, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr,
                        1);
    }
};

// Makes fresh column expressions, one per number. The vector holds just the pointer array handed
// to a create call, so it has to stay alive until that call returns. The tests call this inside
// the lambda that runs on the server thread, next to the call that uses the result.
std::vector<Eval*> cols_of(std::initializer_list<int> v) {
    std::vector<Eval*> out;
    for (int c : v) out.push_back(wire_test_col(c));
    return out;
}

// Captures the one-node request sent to node 2 and reads it back field by field. The order of the
// reads is the order on the wire, so moving one of them breaks all that follow.
TEST_F(EjCreateMisc, TheLevelTreeRequestCarriesItsKeyPairsInTurnAndEveryCondition) {
    struct Case {
        const char* what;
        std::vector<int> prior, child;
        bool start;
    } cases[] = {
        {"two key pairs and a START WITH", {3, 4}, {5, 6}, true},
        {"no key pair, START WITH null: an empty expression in its place", {}, {}, false},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {2, 0};
        int err = -1;
        auto req = serve2(
            [&] {
                // prior[i] and child[i] form one key pair; both arrays go to the call with a
                // single count, so they must have the same length. With no pairs, null pointers
                // are passed with count 0.
                std::vector<Eval*> prior, child;
                for (int k : c.prior) prior.push_back(wire_test_col(k));
                for (int k : c.child) child.push_back(wire_test_col(k));
                auto col_exprs = cols_of({1, 2});
                rfc_cre_ltree_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(), PE{1, 0}, 0,
                                 nullptr, 0, nullptr, nullptr, col_exprs.data(), 2,
                                 prior.empty() ? nullptr : prior.data(), child.empty() ? nullptr : child.data(),
                                 int(prior.size()), wire_test_const("cb"),
                                 c.start ? wire_test_const("sw") : nullptr, nullptr, true, 3);
            },
            {}, &err, 0, 0, 42);
        ASSERT_FALSE(req.empty()) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_LTREE) << c.what;
        MsgBuff* m = readable(req);
        expect_fixed(m, true, q, 0, 6, PE{1, 0}, pes, c.what);
        // The two empty lists match the two count and pointer arguments passed as 0 and null, the
        // second of them being the targets. An empty list still takes its place in the message.
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << c.what;
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << c.what;
        EXPECT_EQ(msg_get_eval(m), nullptr) << c.what << ": no transaction header follows";
        EXPECT_EQ(read_exprs(m), (std::vector<int>{1, 2})) << c.what;
        // One count covers both key arrays, and the pairs then alternate. For the first case the
        // message holds 2 and then the columns 3, 5, 4, 6: prior, child, prior, child.
        ASSERT_EQ(msg_get_i4(m), int(c.prior.size())) << c.what;
        for (size_t i = 0; i < c.prior.size(); i++) {
            EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), c.prior[i]) << c.what;
            EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), c.child[i]) << c.what;
        }
        // The three conditions follow in argument order: connect condition, START WITH, row
        // filter. A null one is written as an empty expression and not left out, so the reader
        // finds the NOCYCLE byte and the producer count in the same sequence in both cases.
        EXPECT_NE(msg_get_eval(m), nullptr) << c.what;
        EXPECT_EQ(msg_get_eval(m) != nullptr, c.start) << c.what;
        EXPECT_EQ(msg_get_eval(m), nullptr) << c.what;
        EXPECT_EQ(msg_get_ui1(m), 1) << c.what;
        EXPECT_EQ(msg_get_i4(m), 3) << c.what;
        // The cursor counts from the end of the header, so equality with the payload size shows
        // that the reads above used up the whole message and nothing trails it.
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << c.what;
        free_udp_buff(m);
    }
}

// Runs both kinds of ejector through both call forms, with this node as the destination so that
// the built objects can be inspected directly. The many-node forms are called by name and the
// one-node forms through dist_calls.
TEST_F(EjCreateMisc, LevelTreeAndSubQueryEjectorsAreBuiltWithTheFieldsCarried) {
    struct Case {
        const char* what;
        bool many;
        bool subqry;
    } cases[] = {
        {"one-node level tree", false, false},
        {"many-node level tree", true, false},
        {"one-node sub-query", false, true},
        {"many-node sub-query", true, true},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Two elements, units 0 and 1 of node 1. The many-node calls build on both. The one-node
        // calls are aimed at PE{1, 1} and build there alone, although they carry the same list.
        std::vector<int16_t> pes = {1, 0, 1, 1};
        int err = on_thread([&] {
            auto targets = cols_of({1, 2, 3});
            if (c.subqry) {
                if (c.many)
                    rmc_cre_subqry_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0, nullptr, 3,
                                      targets.data(), nullptr, wire_test_const("stop"), 4);
                else
                    dist_calls->rfc_cre_subqry_ej(nullptr, PE{1, 1}, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(),
                                                  PE{0, 0}, 0, nullptr, 3, targets.data(), nullptr,
                                                  wire_test_const("stop"), 4);
                return;
            }
            auto col_exprs = cols_of({7, 8});
            auto prior = cols_of({3});
            auto child = cols_of({4});
            if (c.many)
                rmc_cre_ltree_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0, nullptr, 3,
                                 targets.data(), nullptr, col_exprs.data(), 2, prior.data(), child.data(), 1,
                                 wire_test_const("cb"), nullptr, wire_test_const("rf"), false, 4);
            else
                dist_calls->rfc_cre_ltree_ej(nullptr, PE{1, 1}, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(),
                                             PE{0, 0}, 0, nullptr, 3, targets.data(), nullptr, col_exprs.data(), 2,
                                             prior.data(), child.data(), 1, wire_test_const("cb"), nullptr,
                                             wire_test_const("rf"), false, 4);
        });
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(take(q, STEP, 0) != nullptr, c.many) << c.what << ": one per element, or the target's only";
        // Unit 1 gets an ejector in all four cases, which is why the field checks look at this
        // one.
        DataEj* d = take(q, STEP, 1);
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(d->target_num, 3) << c.what;
        EXPECT_EQ(d->running, 0) << c.what << ": started by its producers' first message";
        ASSERT_EQ(d->in_num, 1) << c.what;
        // The last argument of the create call, the number of producers, becomes the count of
        // inputs still awaited on the single input pipe.
        EXPECT_EQ(d->in_pipes[0].pending, 4) << c.what;
        // The expressions were made by the calling thread, but the ejector's target list must
        // belong to the ejector's own memory, so that it does not depend on what the caller built.
        EXPECT_EQ(mc_owner(d->targets), d->mem) << c.what;
        if (c.subqry) {
            auto* e = static_cast<SubQryEj*>(d);
            EXPECT_EQ(e->tag, T_SubQryEj) << c.what;
            EXPECT_NE(e->stop_cond, nullptr) << c.what;
        } else {
            // The cast relies on the case flag. For a level tree the tag check that follows
            // compares with 0, so it is the fields below that tell whether the right structure was
            // built.
            auto* e = static_cast<LevelTreeEj*>(d);
            EXPECT_EQ(e->tag, T_LevelTreeEj) << c.what;
            EXPECT_EQ(e->col_num, 2) << c.what;
            EXPECT_EQ(ej_test_col_of(e->col_exprs[1]), 8) << c.what;
            EXPECT_EQ(e->link_num, 1) << c.what;
            EXPECT_EQ(ej_test_col_of(e->prior_keys[0]), 3) << c.what;
            EXPECT_EQ(ej_test_col_of(e->child_keys[0]), 4) << c.what;
            // Of the three conditions the connect condition and the row filter were given and
            // START WITH was null. Checking all three shows that the null stays in the middle
            // position and does not shift its neighbours.
            EXPECT_NE(e->connect_cond, nullptr) << c.what;
            EXPECT_EQ(e->start_cond, nullptr) << c.what;
            EXPECT_NE(e->row_filter, nullptr) << c.what;
            EXPECT_FALSE(e->nocycle) << c.what;
        }
        if (c.many) {
            EXPECT_NE(get_data_ej(q, STEP, 0)->mem, d->mem) << c.what << ": each its own copies";
        }
    }
}

// Three paths of one call are covered: entries of this node are chained directly, the entry of
// node 2 becomes a message, and the entry of node 0 is passed over.
TEST_F(EjCreateMisc, AChainGoesBehindTheHostOfEveryEntryOneMessagePerEntry) {
    uint64_t q = ej_new_query_id();
    // The hosts have to be registered before the chain call, since a chain is attached at creation
    // to the ejector found under its query, host step and unit.
    ASSERT_EQ(on_thread([&] {
                  make_host(q, HOST_STEP, 0);
                  make_host(q, HOST_STEP, 1);
              }),
              0);
    DataEj* hosts[] = {take(q, HOST_STEP, 0), take(q, HOST_STEP, 1)};
    ASSERT_NE(hosts[0], nullptr);
    ASSERT_NE(hosts[1], nullptr);
    std::vector<int16_t> pes = {2, 3};
    // three entries on two nodes, and one of node 0 that names no host
    std::vector<int16_t> where = {1, 0, 2, 0, 0, 0, 1, 1};
    int err = -1;
    auto got = serve2_all(
        [&] {
            auto targets = cols_of({2, 1});
            // The first list names the hosts and the later one is carried to the ejectors. Of the
            // four host entries, (1,0) and (1,1) are handled here, (2,0) is sent, and (0,0) yields
            // neither a message nor an error. The WITH prepare call, by contrast, refuses a list
            // containing node 0.
            dist_calls->rmc_cre_subqry_chain(4, where.data(), nullptr, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(),
                                             PE{2, 3}, 0, nullptr, 2, targets.data(), wire_test_const("f"),
                                             HOST_STEP);
        },
        &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(got.size(), 1u) << "node 2 gets the message of its one entry";
    EXPECT_EQ(get_u16le(&got[0][MSG_OFF_CODE]), EJ_RMC_CRE_SUBQRY_CHAIN);
    EXPECT_EQ(got[0][MSG_OFF_TAG], 0) << "addressed to the entry's unit";
    // The payload carries the host step but not the host's unit: that travels in the header tag,
    // checked above. The receiver needs both to find the host.
    MsgBuff* m = readable(got[0]);
    EXPECT_EQ(msg_get_ui2(m), HOST_STEP) << "the host step in front";
    expect_fixed(m, false, q, 0, 6, PE{2, 3}, pes, "chain");
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(read_exprs(m), (std::vector<int>{2, 1}));
    EXPECT_NE(msg_get_eval(m), nullptr);
    EXPECT_EQ(msg_cursor(m), int32_t(got[0].size()) - MSG_HDR_SIZE) << "nothing after the filter";
    free_udp_buff(m);
    for (uint8_t u : {0, 1}) {
        DataEj* host = hosts[u];
        ASSERT_NE(host->chain, nullptr) << int(u);
        // The chain is reached through its host, because it has no registry entry of its own yet.
        auto* chain = static_cast<SubQryEj*>(host->chain);
        EXPECT_EQ(chain->tag, T_SubQryChainEj) << int(u);
        // The chain is already marked running while its host is not, and it has no input pipe: its
        // rows come from the ejector in front of it, so there is no producer message for it to
        // wait for.
        EXPECT_EQ(chain->running, 1) << int(u);
        EXPECT_EQ(chain->lpu, u) << int(u);
        EXPECT_EQ(chain->in_num, 0) << int(u);
        // A filter was passed, yet stop_cond stays null. The plain sub-query ejector above keeps
        // its last expression there; the chain does not.
        EXPECT_EQ(chain->stop_cond, nullptr) << int(u);
        EXPECT_EQ(chain->target_num, 2) << int(u);
        EXPECT_EQ(mc_owner(chain->targets), host->mem) << int(u) << ": the chain's expressions live with its host";
        // With no memory of its own, the chain lives exactly as long as the host whose memory
        // holds its expressions.
        EXPECT_EQ(chain->mem, nullptr) << int(u);
        EXPECT_EQ(get_data_ej(q, STEP, u), nullptr) << int(u) << ": registered when its host starts";
        EXPECT_EQ(host->running, 0) << int(u);
    }
}

// The error is the same for both call forms and for a host that never existed or is already gone.
// The second half shows the success path and then the limit of one chain per host.
TEST_F(EjCreateMisc, AChainWithoutItsHostFailsWith1155) {
    struct Case {
        const char* what;
        bool many;
        bool host_made_and_dropped;
    } cases[] = {
        {"one-node, no host registered", false, false},
        {"many-node, no host registered", true, false},
        {"one-node, the host already cancelled and destroyed", false, true},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        int err = on_thread([&] {
            if (c.host_made_and_dropped) {
                make_host(q, HOST_STEP, 0);
                DataEj* h = get_data_ej(q, HOST_STEP, 0);
                // Unregistering comes before destroying, so that the registry does not keep a
                // pointer to a freed ejector for the chain call below to find.
                unreg_ejector(h);
                ej_destroy(h);
            }
            // In the many-node form this one pair serves twice, as the list of hosts and as the
            // list carried to the ejector.
            int16_t pes[] = {1, 0};
            if (c.many)
                rmc_cre_subqry_chain(1, pes, nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                     nullptr, nullptr, HOST_STEP);
            else
                rfc_cre_subqry_chain(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr,
                                     0, nullptr, nullptr, HOST_STEP);
        });
        EXPECT_EQ(err, ERR_EJECTOR_CHAIN_CREATE) << c.what;
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what;
    }
    // and with its host the one-node form chains behind it
    uint64_t q = ej_new_query_id();
    int err = on_thread([&] {
        make_host(q, HOST_STEP, 2);
        int16_t pes[] = {1, 0};
        // The host is looked up by the unit in PE{1, 2}, not by the carried list, which names unit
        // 0. The lpu of 2 checked below confirms it.
        rfc_cre_subqry_chain(nullptr, PE{1, 2}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                             nullptr, nullptr, HOST_STEP);
    });
    EXPECT_EQ(err, 0);
    DataEj* host = take(q, HOST_STEP, 2);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->chain, nullptr);
    EXPECT_EQ(host->chain->lpu, 2);
    // a second chain behind the same host would take its rows from the first
    err = on_thread([&] {
        int16_t pes[] = {1, 0};
        rfc_cre_subqry_chain(nullptr, PE{1, 2}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                             nullptr, nullptr, HOST_STEP);
    });
    EXPECT_EQ(err, ERR_EJECTOR_CHAIN_CREATE);
}

TEST_F(EjCreateMisc, AChainsWorkspaceIsReservedAfterItsHostsWhoseTaskRunsIt) {
    uint64_t q = ej_new_query_id();
    ASSERT_EQ(on_thread([&] { make_host(q, HOST_STEP, 0); }), 0);
    DataEj* host = take(q, HOST_STEP, 0);
    ASSERT_NE(host, nullptr);
    // Any value above zero would do: it lets the last check tell an addition behind the host's
    // state from a reservation that starts again at zero and would overlap it.
    host->work_len = 64;  // the host's own run-time state
    int err = on_thread([&] {
        int16_t pes[] = {1, 0};
        // A target containing a sub-query gives the chain a plan that needs workspace, so the
        // host's work_len has a reason to grow.
        Eval* targets[] = {ej_test_exists()};
        rfc_cre_subqry_chain(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 1,
                             targets, nullptr, HOST_STEP);
    });
    EXPECT_EQ(err, 0);
    ASSERT_NE(host->chain, nullptr);
    EXPECT_GT(host->work_len, 64) << "the host's workspace holds the chain's sub-query plan after its own state";
}

// Checks the message for node 2 against the list that was passed, then the two parts built on this
// node.
TEST_F(EjCreateMisc, AWithQueryHasAPartOnEveryUnitEachWithItsOwnOutputs) {
    uint64_t q = ej_new_query_id();
    // Three parts: (1,0) and (1,1) are built here, and (2,0) accounts for the single message.
    std::vector<int16_t> pes = {1, 0, 2, 0, 1, 1};
    int err = -1;
    auto got = serve2_all(
        [&] {
            auto outs = cols_of({3, 4});
            dist_calls->rmc_cre_with_qry_ej(nullptr, 3, pes.data(), q, WITH_STEP, 2, outs.data(), 3);
        },
        &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(got.size(), 1u) << "one message for node 2";
    EXPECT_EQ(got[0][MSG_OFF_TAG], 0);
    MsgBuff* m = readable(got[0]);
    // The full list is sent, not just the receiver's entry. After the count comes the list's
    // length in bytes: 3 entries of 4 bytes, a two-byte node, a one-byte unit and a zero byte,
    // make 12.
    EXPECT_EQ(msg_get_i4(m), 3);
    EXPECT_EQ(msg_get_ui2(m), 12);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(msg_get_ui2(m), uint16_t(pes[size_t(2 * i)]));
        EXPECT_EQ(msg_get_ui1(m), uint8_t(pes[size_t(2 * i + 1)]));
        EXPECT_EQ(msg_get_ui1(m), 0);
    }
    EXPECT_EQ(msg_get_ui8(m), q);
    EXPECT_EQ(msg_get_ui2(m), WITH_STEP);
    EXPECT_EQ(read_exprs(m), (std::vector<int>{3, 4}));
    // The producer count closes the message; on this node's parts the same 3 appears as the
    // pending count of the input pipe.
    EXPECT_EQ(msg_get_i4(m), 3);
    EXPECT_EQ(msg_cursor(m), int32_t(got[0].size()) - MSG_HDR_SIZE);
    free_udp_buff(m);
    std::vector<WithQryEj*> parts;
    for (uint8_t u : {0, 1}) {
        DataEj* d = take(q, WITH_STEP, u);
        ASSERT_NE(d, nullptr) << int(u);
        auto* e = static_cast<WithQryEj*>(d);
        parts.push_back(e);
        EXPECT_EQ(e->tag, T_WithQryEj) << int(u);
        EXPECT_EQ(e->running, 1) << int(u) << ": never started";
        EXPECT_EQ(e->target_num, 2) << int(u);
        EXPECT_EQ(ej_test_col_of(e->targets[1]), 4) << int(u);
        ASSERT_EQ(e->in_num, 1) << int(u);
        EXPECT_EQ(e->in_pipes[0].pending, 3) << int(u);
        ASSERT_NE(e->mem, nullptr) << int(u);
        EXPECT_EQ(mc_owner(e->targets), e->mem) << int(u);
    }
    // Compares pointers, not contents: both parts hold column 3 as their first output, but parts
    // sharing one expression would not be independent of each other.
    EXPECT_NE(parts[0]->targets[0], parts[1]->targets[0]) << "each part its own copies";
}

TEST_F(EjCreateMisc, PrepareAndCleanAddressEachUnitAndPassOverMissingParts) {
    // parts on this node's units 0 and 1 with no producers: a prepare finds its input ended
    uint64_t q = ej_new_query_id();
    std::vector<int16_t> here = {1, 0, 1, 1};
    // Zero outputs and zero producers are accepted. With nothing to wait for, the prepare below
    // can complete at once instead of waiting for rows.
    ASSERT_EQ(on_thread([&] { rmc_cre_with_qry_ej(nullptr, 2, here.data(), q, WITH_STEP, 0, nullptr, 0); }), 0);
    for (uint8_t u : {0, 1}) ASSERT_NE(get_data_ej(q, WITH_STEP, u), nullptr);
    // prepare: this node's two parts, and two messages for node 2's units 0 and 1
    std::vector<int16_t> list = {1, 0, 2, 0, 2, 1, 1, 1};
    int err = -1;
    // Unlike the create call, which sends node 2 one message with the whole list, prepare sends a
    // message per entry, so node 2 gets two here.
    auto got = serve2_all([&] { dist_calls->rmc_prepare_with_qry_ej(4, list.data(), q, WITH_STEP); }, &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(got.size(), 2u) << "one message per entry";
    std::vector<int> tags = {got[0][MSG_OFF_TAG], got[1][MSG_OFF_TAG]};
    // The tags are sorted so that the check does not depend on the order in which the two messages
    // arrive.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<int>{0, 1}));
    EXPECT_EQ(get_u16le(&got[0][MSG_OFF_CODE]), EJ_RMC_PREPARE_WITH_QRY);
    // Eight bytes of query id and two of step. The unit is not in the payload, so the header tag
    // is all that tells the two messages apart.
    EXPECT_EQ(got[0].size(), size_t(MSG_HDR_SIZE + 10)) << "query id and step";
    EXPECT_EQ(get_u64le(&got[0][MSG_HDR_SIZE]), q);
    for (uint8_t u : {0, 1}) {
        auto* e = static_cast<WithQryEj*>(get_data_ej(q, WITH_STEP, u));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->prepared, 1) << int(u);
    }
    // a key with no part: nothing is done, the call succeeds
    EXPECT_EQ(on_thread([&] { rmc_prepare_with_qry_ej(2, here.data(), q, uint16_t(WITH_STEP + 1)); }), 0);
    EXPECT_EQ(on_thread([&] { rmc_clean_with_qry_ej(2, here.data(), q, uint16_t(WITH_STEP + 1)); }), 0);
    // clean drops unit 1's part only
    std::vector<int16_t> one = {1, 1};
    EXPECT_EQ(on_thread([&] { dist_calls->rmc_clean_with_qry_ej(1, one.data(), q, WITH_STEP); }), 0);
    EXPECT_EQ(get_data_ej(q, WITH_STEP, 1), nullptr);
    EXPECT_NE(get_data_ej(q, WITH_STEP, 0), nullptr);
    // The list holds two pairs but the count is 1, so just the first, unit 0, is cleaned. Unit 1
    // was dropped above.
    EXPECT_EQ(on_thread([&] { rmc_clean_with_qry_ej(1, here.data(), q, WITH_STEP); }), 0);
    EXPECT_EQ(get_data_ej(q, WITH_STEP, 0), nullptr);
}

// A reference records the step of the WITH query it reads, given as the last argument, next to its
// own step. Creating it leaves it not running and with no transaction id.
TEST_F(EjCreateMisc, WithReferencesAreBuiltOnEveryElementAndWaitForTheStart) {
    uint64_t q = ej_new_query_id();
    std::vector<int16_t> pes = {1, 0, 1, 1};
    EXPECT_EQ(on_thread([&] {
                  auto targets = cols_of({1});
                  dist_calls->rmc_cre_with_ref_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0,
                                                  nullptr, 1, targets.data(), nullptr, WITH_STEP);
              }),
              0);
    for (uint8_t u : {0, 1}) {
        DataEj* d = take(q, STEP, u);
        ASSERT_NE(d, nullptr) << int(u);
        auto* e = static_cast<WithRefEj*>(d);
        EXPECT_EQ(e->tag, T_WithRefEj) << int(u);
        EXPECT_EQ(e->with_step, WITH_STEP) << int(u);
        EXPECT_EQ(e->running, 0) << int(u);
        EXPECT_EQ(e->trans_id, 0u) << int(u);
    }
}

// The refusal has to come before any work is done, so several lists put a usable element in front
// of the bad one: handling entries one by one would already have built or sent something by the
// time the bad node was met.
TEST_F(EjCreateMisc, ADeadOrMissingNodeRefusesEveryCallBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::function<void(uint64_t)> call;
    } cases[] = {
        {"one-node level tree to a dead node",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             // The carried list is sound here; it is the destination, node 3, that is dead.
             rfc_cre_ltree_ej(nullptr, PE{3, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                              nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 1);
         }},
        {"many-node level tree with a dead node",
         [](uint64_t q) {
             int16_t pes[] = {1, 0, 3, 0};
             rmc_cre_ltree_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                              nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 1);
         }},
        {"one-node sub-query to node 0",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             rfc_cre_subqry_ej(nullptr, PE{0, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                               nullptr, nullptr, nullptr, 1);
         }},
        {"chain with a dead host node",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             // Node 1 has no host registered for this query, which by itself would give the chain
             // error. Getting the node error instead shows that the whole list is checked for dead
             // nodes before any host is looked up.
             int16_t hosts[] = {1, 0, 2, 0, 3, 1};
             rmc_cre_subqry_chain(3, hosts, nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr,
                                  0, nullptr, nullptr, HOST_STEP);
         }},
        {"WITH query on a dead node",
         [](uint64_t q) {
             int16_t pes[] = {1, 0, 3, 0};
             rmc_cre_with_qry_ej(nullptr, 2, pes, q, WITH_STEP, 0, nullptr, 0);
         }},
        {"WITH prepare with node 0",
         [](uint64_t q) {
             int16_t pes[] = {1, 0, 0, 0};
             rmc_prepare_with_qry_ej(2, pes, q, WITH_STEP);
         }},
        {"WITH clean with a dead node",
         [](uint64_t q) {
             // Live node 2 comes first, so a clean message sent before the full list was checked
             // would show up in its inbox.
             int16_t pes[] = {2, 0, 3, 0};
             rmc_clean_with_qry_ej(2, pes, q, WITH_STEP);
         }},
        {"WITH reference with a dead node",
         [](uint64_t q) {
             int16_t pes[] = {1, 0, 3, 0};
             rmc_cre_with_ref_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, WITH_STEP);
         }},
    };
    for (const Case& c : cases) {
        // Empties node 2's inbox so that a message left from earlier cannot be taken for one sent
        // by this case.
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        int err = on_thread([&] { c.call(q); });
        EXPECT_EQ(err, ERR_NODE_FAILED) << c.what;
        // Waits the given time out before concluding that nothing came, as a message could still
        // be on its way when the call returns.
        EXPECT_TRUE(inbox2().next(-1, 200).empty()) << c.what << ": nothing sent";
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what;
        EXPECT_EQ(get_data_ej(q, WITH_STEP, 0), nullptr) << c.what;
    }
}

TEST_F(EjCreateMisc, UnsoundRequestsOfAnotherNodeAreAnsweredWithAnErrorAndBuildNothing) {
    // node 2's one-node level tree request, as this node writes it, aimed at this node
    uint64_t q0 = ej_new_query_id();
    std::vector<int16_t> pes = {2, 0};
    // The valid payload is captured from the sending code rather than written by hand, so it
    // follows the layout if that changes. The offsets used to spoil it do not, and need adjusting
    // along with the layout.
    auto req = serve2(
        [&] {
            auto col_exprs = cols_of({1});
            auto prior = cols_of({2});
            auto child = cols_of({3});
            rfc_cre_ltree_ej(nullptr, PE{2, 0}, q0, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr,
                             0, nullptr, nullptr, col_exprs.data(), 1, prior.data(), child.data(), 1, nullptr, nullptr,
                             nullptr, true, 2);
        },
        {}, nullptr, 0, 0, 42);
    ASSERT_FALSE(req.empty());
    // The header is cut off because ask1 is given the code, type and tag separately and takes the
    // payload alone.
    std::vector<uint8_t> ltree(req.begin() + MSG_HDR_SIZE, req.end());
    // The damage is placed by distance from the end. The producer count fills the last 4 bytes, so
    // the NOCYCLE byte is at n - 5. Before it stand three null conditions of 2 bytes each, 11
    // bytes in total, so cutting 12 also takes the last byte of the child key while the count
    // still promises a whole pair.
    const size_t n = ltree.size();
    // a WITH query create naming this node's unit 0
    Bytes with;
    // In order: list count 1, list length 4, the entry (node 1, unit 0, zero byte), the query id,
    // the step, no outputs, no producers. The id thus starts at byte 4 + 2 + 4 = 10, and the list
    // length that one case changes to 8 is at byte 4.
    with.i4(1).u2(4).u2(1).u1(0).u1(0).u8(0).u2(WITH_STEP).i4(0).i4(0);
    // Each damaged form stands beside a sound one of the same call, except for prepare, so a
    // refusal can be put down to the damage and not to the payload it started from.
    struct Case {
        const char* what;
        int code, type, tag;
        std::vector<uint8_t> payload;
        std::function<void(std::vector<uint8_t>&)> spoil;
        int error;
        uint16_t step;
    } cases[] = {
        {"level tree, sound", EJ_RFC_CRE_LTREE, 42, 0, ltree, [](std::vector<uint8_t>&) {}, 0, STEP},
        {"level tree, NOCYCLE 2", EJ_RFC_CRE_LTREE, 42, 0, ltree, [n](std::vector<uint8_t>& b) { b[n - 5] = 2; },
         ERR_RPC_PARAM_BAD, STEP},
        {"level tree, a key pair count past the message", EJ_RFC_CRE_LTREE, 42, 0, ltree,
         [n](std::vector<uint8_t>& b) { b.resize(n - 12); }, ERR_RPC_PARAM_BAD, STEP},
        {"level tree, negative producers", EJ_RFC_CRE_LTREE, 42, 0, ltree,
         [n](std::vector<uint8_t>& b) { put_u32le(&b[n - 4], uint32_t(-3)); }, ERR_RPC_PARAM_BAD, STEP},
        {"WITH query, sound", EJ_RMC_CRE_WITH_QRY, 45, 0, with.b, [](std::vector<uint8_t>&) {}, 0, WITH_STEP},
        {"WITH query, a list length that does not match its count", EJ_RMC_CRE_WITH_QRY, 45, 0, with.b,
         [](std::vector<uint8_t>& b) { put_u16le(&b[4], 8); }, ERR_RPC_PARAM_BAD, WITH_STEP},
        {"WITH query, cut before the producers", EJ_RMC_CRE_WITH_QRY, 45, 0, with.b,
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, ERR_RPC_PARAM_BAD, WITH_STEP},
        {"WITH prepare, cut inside the query id", EJ_RMC_PREPARE_WITH_QRY, 45, 0, std::vector<uint8_t>(5, 0),
         [](std::vector<uint8_t>&) {}, ERR_RPC_PARAM_BAD, WITH_STEP},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        auto b = c.payload;
        // A new query id per case keeps the ejector of a sound case from being found by a later
        // one. The id is at byte 4 of the level tree payload and byte 10 of the WITH create; the
        // 5-byte prepare payload has no room for one and stays as it is.
        if (c.code == EJ_RFC_CRE_LTREE) put_u64le(&b[4], q);
        if (c.code == EJ_RMC_CRE_WITH_QRY) put_u64le(&b[10], q);
        c.spoil(b);
        auto r = ask1(c.code, b, c.type, c.tag);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(err_number(r), c.error) << c.what;
        // The ejector must exist exactly when the answer carries no error. The lookup uses unit 0
        // because all the cases are sent with tag 0.
        EXPECT_EQ(take(q, c.step, 0) != nullptr, c.error == 0) << c.what;
    }
}

// A host takes one chain, so a half-built one left by a failed request would block the valid
// request that follows. The test sends the bad request first and then the whole one to the same
// host.
TEST_F(EjCreateMisc, ADamagedChainRequestLeavesItsHostAsItWas) {
    uint64_t q = ej_new_query_id();
    ASSERT_EQ(on_thread([&] { make_host(q, HOST_STEP, 1); }), 0);
    DataEj* host = take(q, HOST_STEP, 1);
    ASSERT_NE(host, nullptr);
    // node 2's many-node chain request for this node's unit 1, cut inside the common block
    Bytes b;
    // The list announces 1 entry in 4 bytes but the payload ends after the entry's two-byte node,
    // so the unit and the zero byte are missing.
    b.u2(HOST_STEP).u2(0).u1(0).u1(0).u8(q).u2(STEP).u2(AIM_STEP).u2(AIM_PIPE).u2(0).i4(5).i4(1).u2(4).u2(1);
    auto r = ask1(EJ_RMC_CRE_SUBQRY_CHAIN, b.b, 45, 1);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_number(r), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(host->chain, nullptr);
    // whole, it chains behind the unit the header names
    b.u1(0).u1(0).i4(0).i4(0).u2(0);
    r = ask1(EJ_RMC_CRE_SUBQRY_CHAIN, b.b, 45, 1);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(err_number(r), 0);
    ASSERT_NE(host->chain, nullptr);
    EXPECT_EQ(host->chain->lpu, 1);
}

TEST_F(EjCreateMisc, InstallingChangesOnlyItsOwnEntriesOfTheTableInForce) {
    // Static because dist_calls is pointed at this table and nothing in the test points it back.
    static DistCallOps other;
    other = dist_calls_default;
    // Marks an entry that is not one of those this module installs. A generic lambda without
    // captures converts to the entry's function type, so its parameters need not be spelled out.
    other.rmc_cre_distinct_ej = [](auto...) {};
    dist_calls = &other;
    install_ej_create_misc();
    EXPECT_EQ(dist_calls->rmc_cre_distinct_ej, other.rmc_cre_distinct_ej);
    EXPECT_EQ(dist_calls->rfc_cre_ltree_ej, &rfc_cre_ltree_ej);
    EXPECT_EQ(dist_calls->rfc_cre_subqry_ej, &rfc_cre_subqry_ej);
    EXPECT_EQ(dist_calls->rmc_cre_subqry_chain, &rmc_cre_subqry_chain);
    EXPECT_EQ(dist_calls->rmc_cre_with_qry_ej, &rmc_cre_with_qry_ej);
    EXPECT_EQ(dist_calls->rmc_prepare_with_qry_ej, &rmc_prepare_with_qry_ej);
    EXPECT_EQ(dist_calls->rmc_clean_with_qry_ej, &rmc_clean_with_qry_ej);
    EXPECT_EQ(dist_calls->rmc_cre_with_ref_ej, &rmc_cre_with_ref_ej);
}

}  // namespace
