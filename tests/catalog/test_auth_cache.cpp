// test_auth_cache.cpp: the auth cache in memory: users under name and alias, role
// lists, privilege entries and the recursive checks, the login's cached part, session
// counts, allowed-address texts, table sizes and a concurrency smoke test; then the
// loaders over SYS_USERS, SYS_ROLE_MEMBERS and SYS_ACLS on a temporary instance.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cata_fixture.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_cache_int.h"
#include "catalog/security/auth_cache_test_hooks.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"

namespace {

constexpr int DB = 7;
// One hour in microseconds, the unit of get_sys_time() that the expiry times are compared in.
constexpr int64_t HOUR = 3600000000LL;

// Wrapping the bytes in a struct lets a digest be returned and copied by value, which a bare array
// does not allow.
struct Digest {
    uint8_t b[AUTH_DIGEST_LEN];
};
// Bytes wrap modulo 256. Two different seeds differ at each position, so digests of different
// seeds cannot match even in part.
Digest digest(uint8_t seed) {
    Digest d;
    for (int i = 0; i < AUTH_DIGEST_LEN; i++) d.b[i] = uint8_t(seed + i * 7);
    return d;
}

// Sets the first seven words to -1 and then the session word to the given limit, so that only the
// number of sessions can restrict a user in these tests.
QuotaCtl quota(int sessions) {
    QuotaCtl q{};
    for (int i = 0; i < 7; i++) q.word[i] = -1;
    q.word[QUOTA_SESSION] = sessions;
    return q;
}

uint32_t ip(const char* a) { return uint32_t(inet_addr(a)); }

// The tables are global to the process, so they are set up anew before and after each test. The
// time is taken once per test, which keeps all expiries of one test relative to the same instant.
struct AuthCacheTest : ::testing::Test {
    int64_t now = get_sys_time();
    void SetUp() override { init_auth_mgr(32, 32, 32, 32); }
    void TearDown() override { init_auth_mgr(32, 32, 32, 32); }

    // A user admitted for a day, with password seed and quota.
    void add_user(const char* name, const char* alias, int id, uint8_t seed = 1, int sessions = -1,
                  const uint32_t* ranges = nullptr) {
        Digest d = digest(seed);
        QuotaCtl q = quota(sessions);
        cache_add_user(DB, name, alias, id, 2, d.b, now + 24 * HOUR, ranges, &q, false);
    }
    // A role is an entry in the same table as the users, with the role flag set and without
    // digest, expiry, address ranges or quota.
    void add_role(const char* name, int id) {
        cache_add_user(DB, name, nullptr, id, 0, nullptr, 0, nullptr, nullptr, true);
    }
    // Answers the user's id on success, 0 when the entry exists but the login is refused, -1 when
    // the name is not cached and -2 when the password is right but the entry has expired. Without
    // an address it passes 0, which skips the range check.
    int login(const char* name, uint8_t seed = 1, const char* from = nullptr) {
        Digest d = digest(seed);
        return cache_check_login(DB, name, d.b, from ? ip(from) : 0, nullptr, nullptr);
    }
    // Copies the list into a vector so that tests can compare whole lists, order included. A
    // member without a list gives a count of 0 and a null pointer, which makes an empty vector.
    std::vector<int> roles_of(int member) {
        int* ids = nullptr;
        int n = get_user_roles(DB, member, &ids);
        std::vector<int> v(ids, ids + n);
        return v;
    }
    // The number of the error f raised, 0 when none.
    static int raised(const std::function<void()>& f) {
        try {
            f();
        } catch (const OMEx& e) {
            return e.number;
        }
        return 0;
    }
};

// The hash decides buckets and the login lock ids that every node must agree on: upper-
// cased bytes taken as signed bytes, h = h * 37 ^ c in wrapping 32-bit arithmetic.
// One bucket lock at a time (I2): the guard gives its lock back before the next is
// taken, and taking a second while one is held ends the process.
TEST(AuthBucketLock, SecondLockWhileOneIsHeldEndsTheProcess) {
    pthread_rwlock_t a = PTHREAD_RWLOCK_INITIALIZER, b = PTHREAD_RWLOCK_INITIALIZER;
    {
        // The first guard is still in scope when the second takes its lock, so this passes only if
        // unlock() itself lowers the count of held locks.
        AuthLockGuard g(&a, true);
        g.unlock();
        AuthLockGuard h(&b, false);  // after an early unlock
    }
    { AuthLockGuard g(&a, false); }
    // A count of 0 also shows that the destructor of a guard unlocked early does not count its
    // lock down a second time.
    EXPECT_EQ(auth_bucket_locks_held, 0);
    // The statement runs in a child process, so the failed assertion ends that one and not the
    // test run. Two different locks are used, so the stop comes from the count and not from a
    // deadlock on one lock.
    EXPECT_DEATH(
        {
            AuthLockGuard g(&a, false);
            AuthLockGuard h(&b, false);
        },
        "assertion failed: auth_bucket_locks_held == 0");
}

// The expected numbers are fixed because another node must reach the same ones. Traced for the
// accented text: the first byte is -61, then -61 * 37 ^ -87 = 2182, then the letter t is folded to
// 84 and gives 2182 * 37 ^ 84 = 80650. Unsigned bytes would lead elsewhere.
TEST_F(AuthCacheTest, NameHashFoldsAsciiCaseAndTakesBytesAsSigned) {
    EXPECT_EQ(auth_name_hash("SYSDBA"), 1289768774);
    EXPECT_EQ(auth_name_hash("sysdba"), 1289768774);
    EXPECT_EQ(auth_name_hash("USER_WITH_A_LONG_NAME_0123456789"), -1210686911) << "wraps to negative";
    EXPECT_EQ(auth_name_hash("\xC3\xA9t\xC3\xA9"), 110408508) << "bytes above 0x7F count as negative";
    EXPECT_EQ(auth_name_hash(""), 0);
}

TEST_F(AuthCacheTest, AUserIsFoundUnderNameAndAliasAndDropByNameRemovesBoth) {
    add_user("ALICE", "AL", 101);
    EXPECT_EQ(login("alice"), 101) << "names compare without regard to ASCII case";
    EXPECT_EQ(login("Al"), 101);
    EXPECT_EQ(get_user_id(DB, "AL"), 101);
    EXPECT_EQ(get_role_id(DB, "ALICE"), 0) << "a user's name is no role";
    EXPECT_EQ(login("ALICE", 1, nullptr), 101);
    EXPECT_EQ(get_user_id(DB + 1, "ALICE"), 0) << "entries belong to their database";

    // A former alias still cached (ALTER USER renamed it on another path) goes too.
    add_user("AL_OLD", nullptr, 101);
    cache_del_user(DB, "ALICE", nullptr, true);
    for (const char* n : {"ALICE", "AL", "AL_OLD"}) EXPECT_EQ(login(n), -1) << n;

    // Without links only the named entries go.
    add_user("BOB", "BO", 102);
    add_user("BO_OLD", nullptr, 102);
    cache_join_role(DB, 102, 201);
    // With the last argument false the entries are removed by the two names alone: another name of
    // id 102 and its role list survive.
    cache_del_user(DB, "BOB", "BO", false);
    EXPECT_EQ(login("BO_OLD"), 102);
    EXPECT_EQ(roles_of(102), std::vector<int>{201});
    cache_del_user(DB, "BO_OLD", nullptr, true);
    EXPECT_TRUE(roles_of(102).empty()) << "with links the member's own list goes";
}

TEST_F(AuthCacheTest, RolesAreFoundByNameOnlyAndDroppingOneLeavesNoListNamingIt) {
    add_role("R1", 201);
    add_role("R2", 202);
    EXPECT_EQ(get_role_id(DB, "r1"), 201);
    EXPECT_EQ(get_user_id(DB, "R1"), 0) << "a role's name is no user";
    EXPECT_EQ(login("R1"), 0) << "nobody logs in as a role";
    EXPECT_EQ(get_role_id(DB, "NOSUCH"), 0);

    cache_join_role(DB, 101, 201);
    cache_join_role(DB, 102, 201);
    cache_join_role(DB, 102, 202);
    // Dropping a role also takes its id out of the lists of all its members: 101 loses its only
    // role, while 102 held 201 and 202 and keeps 202.
    cache_del_user(DB, "R1", nullptr, true);
    EXPECT_EQ(get_role_id(DB, "R1"), 0);
    EXPECT_TRUE(roles_of(101).empty()) << "a list left empty is freed";
    EXPECT_EQ(roles_of(102), std::vector<int>{202});
    EXPECT_FALSE(is_role_member(DB, 201, 102));
}

TEST_F(AuthCacheTest, RoleListsHoldNoDuplicatesGrowPastTenAndVanishWhenEmpty) {
    cache_join_role(DB, 101, 201);
    cache_join_role(DB, 101, 201);
    EXPECT_EQ(roles_of(101), std::vector<int>{201}) << "a role already held is not added twice";

    std::vector<int> want{201};
    // Ten more roles after 201 make eleven, one more than a list holds before it must be enlarged;
    // the comparison shows that the old ids were carried over in order.
    for (int r = 202; r <= 211; r++) {
        cache_join_role(DB, 101, r);
        want.push_back(r);
    }
    EXPECT_EQ(roles_of(101), want) << "the eleventh and later roles make the list grow";
    EXPECT_TRUE(is_role_member(DB, 211, 101));
    EXPECT_FALSE(is_role_member(DB, 101, 211)) << "membership has a direction";

    cache_disjoin_role(DB, 101, 205);
    // The list starts at 201, so index 4 is role 205. Once that is erased, 206 has moved to index
    // 4, which is why the next erase uses the same index.
    want.erase(want.begin() + 4);
    EXPECT_EQ(roles_of(101), want) << "the others keep their order";
    // Takes the role out of the lists of its members without being told who they are, unlike
    // cache_disjoin_role, which names one member.
    cache_rmv_usr_roles(DB, 206);
    want.erase(want.begin() + 4);
    EXPECT_EQ(roles_of(101), want);
    for (int r : want) cache_disjoin_role(DB, 101, r);
    // Starts from a pointer that is not null, to prove that the call sets it to null for a member
    // without a list instead of leaving it untouched.
    int* ids = reinterpret_cast<int*>(1);
    EXPECT_EQ(get_user_roles(DB, 101, &ids), 0);
    EXPECT_EQ(ids, nullptr);
    cache_disjoin_role(DB, 101, 201);  // no list: nothing happens
}

// The catalog context's allocator, counted on this thread, with one allocation refused.
struct CataAllocSpy {
    // The state is static because the allocator hooks are plain function pointers without room for
    // an object; hence only one spy may be active at a time.
    static inline MemAllocFn real_alloc = nullptr;
    static inline MemFreeFn real_free = nullptr;
    static inline std::thread::id me;
    // Live is blocks taken less blocks returned while the spy is active. Calls counts from 1, so
    // refuse_at 1 refuses the first allocation and 2 the second.
    static inline int live = 0, calls = 0, refuse_at = 0;
    static void* alloc(MemCtx* c, size_t n) {
        // Allocations by other threads go straight to the real allocator, so background work can
        // neither use up the refusal nor disturb the counts.
        if (std::this_thread::get_id() != me) return real_alloc(c, n);
        if (++calls == refuse_at) return nullptr;
        void* p = real_alloc(c, n);
        if (p) live++;
        return p;
    }
    static void release(MemCtx* c, void* p) {
        if (std::this_thread::get_id() == me) live--;
        real_free(c, p);
    }
    explicit CataAllocSpy(int refuse) {
        me = std::this_thread::get_id();
        live = calls = 0;
        refuse_at = refuse;
        // The real functions must be saved before the hooks are replaced; the other way round the
        // spy would save itself and call itself without end.
        real_alloc = cata_mem_ctx.alloc;
        real_free = cata_mem_ctx.free;
        cata_mem_ctx.alloc = alloc;
        cata_mem_ctx.free = release;
    }
    // Restoring in the destructor puts the real allocator back also when an exception leaves the
    // block.
    ~CataAllocSpy() {
        cata_mem_ctx.alloc = real_alloc;
        cata_mem_ctx.free = real_free;
    }
};

// A membership whose memory cannot be had raises and keeps nothing of what it took: a new
// list (list and ids), and a full list that must grow.
TEST_F(AuthCacheTest, AFailedRoleJoinKeepsNoMemoryAndChangesNothing) {
    // Ten roles fill the list of 102 exactly, so the next join has to enlarge it, which the third
    // case below then refuses.
    for (int r = 201; r <= 210; r++) cache_join_role(DB, 102, r);
    const std::vector<int> full = roles_of(102);
    struct Case {
        int member;
        // For 101, which has no list, refusal 1 hits the list itself and refusal 2 its array of
        // ids, when the list has already been taken. For 102 the one allocation refused is that of
        // the larger array.
        int refuse_at;
    } cases[] = {{101, 1}, {101, 2}, {102, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.member << " refused at " << c.refuse_at);
        int number = 0;
        {
            // The spy lives only in this block, so the clean-up and the checks after it already
            // run on the real allocator.
            CataAllocSpy spy(c.refuse_at);
            try {
                cache_join_role(DB, c.member, 300);
            } catch (const OMEx& e) {
                number = e.number;
            }
            EXPECT_EQ(spy.live, 0) << "memory taken before the failure is given back";
        }
        clear_error_slot();
        EXPECT_NE(number, 0) << "the failure is raised";
        EXPECT_FALSE(is_role_member(DB, 300, c.member));
    }
    EXPECT_EQ(roles_of(102), full);
    EXPECT_TRUE(roles_of(101).empty());
    // The same joins must succeed once memory is there again, which shows that the failures left
    // no half-made list behind.
    cache_join_role(DB, 101, 300);
    cache_join_role(DB, 102, 300);
    EXPECT_TRUE(is_role_member(DB, 300, 101));
    EXPECT_TRUE(is_role_member(DB, 300, 102));
}

// The answer is whether the last id can be reached from the member by following roles of roles.
// The chain is 101 to 201 to 202 to 203, so 203 is reachable from 101 but not the other way round;
// granting a role can be refused on that ground.
TEST_F(AuthCacheTest, CircleTestFollowsRolesOfRoles) {
    cache_join_role(DB, 101, 201);
    cache_join_role(DB, 201, 202);
    cache_join_role(DB, 202, 203);
    EXPECT_TRUE(cache_check_circle(DB, 101, 201));
    EXPECT_TRUE(cache_check_circle(DB, 101, 203));
    EXPECT_FALSE(cache_check_circle(DB, 203, 101));
    EXPECT_FALSE(cache_check_circle(DB, 999, 201)) << "no list: nothing reachable";
}

// An entry is identified by database, grantee, object and type. The bits go 1 | 6 = 7, less 3
// leaves 4, and less 4 leaves 0, at which point the entry itself is removed and not kept with an
// empty mask.
TEST_F(AuthCacheTest, PrivilegeEntriesOrTheirBitsAndGoWithTheLastOne) {
    cache_add_auth(DB, 101, 5000, 5, 0x1);
    cache_add_auth(DB, 101, 5000, 5, 0x6);
    EXPECT_EQ(get_auth_mask(DB, 101, 5000, 5), 0x7u);
    EXPECT_EQ(get_auth_mask(DB, 101, 5000, 9), 0u) << "the type is part of the key";
    cache_add_auth(DB, 101, -3, 0, 0x80);
    EXPECT_EQ(get_auth_mask(DB, 101, -3, 0), 0x80u) << "a schema's entry has the negated schema id";

    cache_revoke_auth(DB, 101, 5000, 5, 0x3);
    EXPECT_EQ(get_auth_mask(DB, 101, 5000, 5), 0x4u);
    cache_revoke_auth(DB, 101, 5000, 5, 0x4);
    EXPECT_EQ(get_auth_mask(DB, 101, 5000, 5), 0u);
    EXPECT_FALSE(cache_check_any_auth(DB, 101, 5000, 5)) << "the emptied entry is gone";
    cache_add_auth(DB, 101, 5000, 5, 0);
    EXPECT_FALSE(cache_check_any_auth(DB, 101, 5000, 5)) << "no entry with an empty mask";
    cache_revoke_auth(DB, 101, 4242, 5, 0x1);  // nothing to revoke
}

// Bits may come from the user's own entry, a role of a role and PUBLIC at once; the bits
// found stay cleared when the answer is no, so the caller sees what is missing.
TEST_F(AuthCacheTest, CheckCollectsBitsDirectlyThroughRolesOfRolesAndPublic) {
    cache_join_role(DB, 101, 201);
    cache_join_role(DB, 201, 202);
    cache_add_auth(DB, 101, 5000, 5, 0x1);
    cache_add_auth(DB, 202, 5000, 5, 0x2);
    cache_add_auth(DB, AUTH_PUBLIC_ROLE, 5000, 5, 0x4);

    // The mask is both input and output: the bits asked for go in and the bits not found come out.
    // Of 7, bit 1 comes from the user's own entry, 2 from role 202 through 201, and 4 from PUBLIC,
    // which leaves 0.
    int64_t mask = 0x7;
    EXPECT_TRUE(cache_check_auth(DB, 101, 5000, 5, &mask));
    EXPECT_EQ(mask, 0);
    mask = 0xF;
    EXPECT_FALSE(cache_check_auth(DB, 101, 5000, 5, &mask));
    EXPECT_EQ(mask, 0x8) << "the bits found stay cleared";
    mask = 0x4;
    // User 999 has neither an entry nor a role, so the bit can have come from PUBLIC only.
    EXPECT_TRUE(cache_check_auth(DB, 999, 5000, 5, &mask)) << "PUBLIC reaches every user";

    EXPECT_TRUE(cache_check_any_auth(DB, 101, 5000, 5));
    EXPECT_TRUE(cache_check_any_auth(DB, 201, 5000, 5)) << "through the role's own role";
    EXPECT_FALSE(cache_check_any_auth(DB, 999, 5000, 5)) << "PUBLIC does not count for any-privilege";

    // More roles than the check copies onto its stack: the last one holds the bit.
    for (int r = 301; r <= 308; r++) cache_join_role(DB, 102, r);
    cache_add_auth(DB, 308, 6000, 9, 0x1);
    mask = 0x1;
    EXPECT_TRUE(cache_check_auth(DB, 102, 6000, 9, &mask));
    EXPECT_TRUE(cache_check_any_auth(DB, 102, 6000, 9));
}

// A cycle must never exist (memberships refuse it), but if one slipped in the checks
// still end.
TEST_F(AuthCacheTest, ACycleOfRolesDoesNotHangTheChecks) {
    // Roles 201 and 202 hold each other and no privilege exists, so the search cannot stop early
    // on a hit and has to end by its own limit.
    cache_join_role(DB, 201, 202);
    cache_join_role(DB, 202, 201);
    int64_t mask = 0x1;
    EXPECT_FALSE(cache_check_auth(DB, 201, 5000, 5, &mask));
    EXPECT_FALSE(cache_check_any_auth(DB, 201, 5000, 5));
    EXPECT_FALSE(cache_check_circle(DB, 201, 999));
}

TEST_F(AuthCacheTest, LoginComparesThePasswordBeforeTheAccountsState) {
    // Ranges are pairs of low and high address, both inclusive; a single address is a pair with
    // equal ends. The four words not given are 0 and admit nobody here, as the address outside
    // both ranges shows.
    uint32_t ranges[8] = {ip("10.0.0.0"), ip("10.0.255.255"), ip("192.168.1.7"), ip("192.168.1.7")};
    add_user("U1", nullptr, 101, 1, -1, ranges);
    Digest d = digest(1);
    QuotaCtl old = quota(3);
    // LATE expired one microsecond before the test's time, yet stays in the table: expiry is
    // judged at login, after the password.
    cache_add_user(DB, "LATE", nullptr, 102, 3, d.b, now - 1, nullptr, &old, false);

    struct Case {
        const char* name;
        uint8_t seed;
        const char* from;
        int want;
    } cases[] = {
        {"U1", 1, "10.0.1.5", 101},   // inside the first range
        {"U1", 1, "10.1.0.1", 0},     // outside every range
        {"U1", 1, "192.168.1.7", 101},
        {"U1", 1, nullptr, 101},      // an address of 0 is not checked
        {"U1", 2, "10.0.1.5", 0},     // wrong password
        {"LATE", 1, nullptr, -2},     // right password, entry past its expiry
        {"LATE", 2, nullptr, 0},      // wrong password: the expiry is not told
        {"NOBODY", 1, nullptr, -1},   // not cached
    };
    for (const Case& c : cases) EXPECT_EQ(login(c.name, c.seed, c.from), c.want) << c.name << " " << int(c.seed);
    EXPECT_EQ(cache_check_login(DB, "U1", nullptr, 0, nullptr, nullptr), 0) << "no digest never matches";

    signed char prio = 0;
    QuotaCtl q{};
    // The 77 must be overwritten: the block handed out reports the sessions counted in the cache
    // and does not keep what the caller had in it.
    q.word[QUOTA_SESSIONS_OPEN] = 77;
    EXPECT_EQ(cache_check_login(DB, "U1", d.b, 0, &prio, &q), 101);
    EXPECT_EQ(prio, 2);
    EXPECT_EQ(q.word[QUOTA_MEMORY], -1);
    EXPECT_EQ(q.word[QUOTA_SESSIONS_OPEN], 0) << "no session open yet";

    // A refresh without a digest or ranges keeps them; a new expiry and quota replace.
    cache_add_user(DB, "LATE", nullptr, 999, 1, nullptr, now + HOUR, nullptr, nullptr, true);
    EXPECT_EQ(login("LATE"), 102) << "name, id and role flag of a cached entry stay";
}

// Each login here answers 0 and not -1: the entry is found, but without a stored digest there is
// nothing that could match.
TEST_F(AuthCacheTest, AnEntryWithoutPasswordAdmitsNoDigest) {
    QuotaCtl q = quota(-1);
    cache_add_user(DB, "NOPASS", nullptr, 103, 2, nullptr, now + HOUR, nullptr, &q, false);
    for (uint8_t seed : {0, 1, 0xA5}) EXPECT_EQ(login("NOPASS", seed), 0);
    uint8_t filler[AUTH_DIGEST_LEN];
    memset(filler, 0, sizeof filler);
    EXPECT_EQ(cache_check_login(DB, "NOPASS", filler, 0, nullptr, nullptr), 0);
}

// A name may have at most 127 characters. Both names are checked before either entry is made,
// since otherwise a refused alias would leave the user cached under the name alone.
TEST_F(AuthCacheTest, NamesTooLongForAnEntryAreRefusedBeforeAnythingChanges) {
    const std::string long_name(128, 'N');
    EXPECT_EQ(raised([&] { add_user(long_name.c_str(), nullptr, 104); }), ERR_NAME_TOO_LONG);
    EXPECT_EQ(raised([&] { add_user("SHORT", long_name.c_str(), 104); }), ERR_NAME_TOO_LONG);
    EXPECT_EQ(login("SHORT"), -1) << "the name's entry is not made when the alias is refused";
    EXPECT_EQ(login(long_name.c_str()), -1) << "a lookup of a long name finds nothing";
    add_user(std::string(127, 'N').c_str(), nullptr, 104);
    EXPECT_EQ(login(std::string(127, 'n').c_str()), 104);
}

// One counter per user: sessions under the name and under the alias count together; a
// quota rewrite keeps the count; dropping the user forgets it.
TEST_F(AuthCacheTest, SessionQuotaCountsNameAndAliasTogether) {
    // The limit is two sessions, and each successful check_session_quota also counts one as open.
    // One under the name and one under the alias use it up, so the third is refused under either.
    add_user("Q1", "Q1A", 105, 1, 2);
    ASSERT_TRUE(check_session_quota(DB, "Q1"));
    ASSERT_TRUE(check_session_quota(DB, "q1a"));
    EXPECT_EQ(test_auth_open_sessions(DB, 105), 2);
    // The error slot is emptied first, so that the number and level read below belong to this
    // refusal. It is reported as a notice with a false result and does not raise.
    clear_error_slot();
    EXPECT_FALSE(check_session_quota(DB, "Q1A")) << "the alias does not double the quota";
    EXPECT_EQ(_curr_thd->err_no, ERR_USER_CONN_QUOTA);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);

    QuotaCtl q{};
    Digest d = digest(1);
    EXPECT_EQ(cache_check_login(DB, "Q1", d.b, 0, nullptr, &q), 105);
    EXPECT_EQ(q.word[QUOTA_SESSIONS_OPEN], 2) << "the handed-out block tells the open sessions";

    add_user("Q1", "Q1A", 105, 1, 2);  // ALTER USER rewrote the quota block
    EXPECT_FALSE(check_session_quota(DB, "Q1")) << "the open sessions are not forgotten";
    // The count runs 2, 1 here, back to 2 with the next check, then 1 and 0, and the third
    // decrement leaves it at 0. Each successful check needs its own dec_session_num when the
    // session ends.
    dec_session_num(DB, 105);
    EXPECT_TRUE(check_session_quota(DB, "Q1"));
    dec_session_num(DB, 105);
    dec_session_num(DB, 105);
    dec_session_num(DB, 105);  // never below 0
    EXPECT_EQ(test_auth_open_sessions(DB, 105), 0);

    clear_error_slot();
    // A name that is not cached is refused with the same error as a used-up quota, so the error
    // alone does not tell the two apart.
    EXPECT_FALSE(check_session_quota(DB, "NOBODY"));
    EXPECT_EQ(_curr_thd->err_no, ERR_USER_CONN_QUOTA);
    dec_session_num(DB, 999);  // nothing counted: nothing changes

    add_user("FREE", nullptr, 106, 1, -1);
    for (int i = 0; i < 5; i++) EXPECT_TRUE(check_session_quota(DB, "FREE")) << "a negative quota is unlimited";
    cache_del_user(DB, "FREE", nullptr, true);
    EXPECT_EQ(test_auth_open_sessions(DB, 106), 0) << "the dropped user's count goes with it";
}

// The policy value packs the level into the top 16 bits and the categories into the low 48. Level
// 5 with category bits 0xFFFF000000000003 gives 0x0005000000000003, as the high bits of the
// categories are masked off before they could spoil the level.
TEST_F(AuthCacheTest, LabelAndEncryptorAccessorsReadTheCachedEntry) {
    Digest d = digest(1);
    cache_add_user(DB, "L1", "L1A", 107, 2, d.b, now + HOUR, nullptr, nullptr, false, 3, 5, 0xFFFF000000000003ull, 9);
    EXPECT_EQ(cache_get_usr_policy(DB, "L1"), int64_t(5) << 48 | 3) << "only the low 48 category bits";
    EXPECT_EQ(cache_get_usr_encry_id(DB, "l1a"), 9);
    cache_add_user(DB, "L2", nullptr, 108, 2, d.b, now + HOUR, nullptr, nullptr, false, 3, -1, 0, 0);
    EXPECT_EQ(cache_get_usr_policy(DB, "L2"), int64_t(0xFFFF000000000000ull)) << "the level is sign-extended";
    EXPECT_EQ(cache_get_usr_policy(DB, "NOBODY"), 0);
    EXPECT_EQ(cache_get_usr_encry_id(DB, "NOBODY"), 0);
}

// Both databases hold the same name and ids on purpose, so only the database part of each key can
// keep the second one's entries from being removed. The session counter goes along with the
// entries.
TEST_F(AuthCacheTest, DatabaseRemovalTakesOnlyThatDatabasesEntries) {
    add_user("U1", nullptr, 101);
    cache_add_user(DB + 1, "U1", nullptr, 101, 2, digest(1).b, now + HOUR, nullptr, nullptr, false);
    cache_join_role(DB, 101, 201);
    cache_join_role(DB + 1, 101, 201);
    cache_add_auth(DB, 101, 0, 0, 0x1);
    cache_add_auth(DB + 1, 101, 0, 0, 0x1);
    ASSERT_TRUE(check_session_quota(DB, "U1"));
    cache_remove_all_auths(DB);
    EXPECT_EQ(login("U1"), -1);
    EXPECT_TRUE(roles_of(101).empty());
    EXPECT_EQ(get_auth_mask(DB, 101, 0, 0), 0u);
    EXPECT_EQ(test_auth_open_sessions(DB, 101), 0);
    Digest d = digest(1);
    EXPECT_EQ(cache_check_login(DB + 1, "U1", d.b, 0, nullptr, nullptr), 101);
    EXPECT_TRUE(is_role_member(DB + 1, 201, 101));
    EXPECT_EQ(get_auth_mask(DB + 1, 101, 0, 0), 0x1u);
}

TEST_F(AuthCacheTest, TablesHaveAtLeastOneBucketPerPartition) {
    // In these cases the bucket count is the larger of the size asked for and the partition count,
    // after the latter is brought into 1 to 256. So 8 buckets with 999 partitions become 256 of
    // each, and a partition lock is not left without a bucket.
    struct Case {
        int size, parts;
        uint32_t buckets;
        int locks;
    } cases[] = {
        {1024 / 32, 32, 32, 32},
        {1024 / 256, 256, 256, 256},
        {1024, 1, 1024, 1},
        {8, 0, 8, 1},      // partitions below 1 count as 1
        {8, 999, 256, 256},  // and above 256 as 256
    };
    for (const Case& c : cases) {
        init_auth_mgr(c.size, c.size, c.size, c.parts);
        uint32_t u = 0, r = 0, a = 0;
        int p = 0;
        test_auth_sizes(&u, &r, &a, &p);
        EXPECT_EQ(u, c.buckets) << c.parts;
        EXPECT_EQ(r, c.buckets);
        EXPECT_EQ(a, c.buckets);
        EXPECT_EQ(p, c.locks);
        // every bucket is reachable and locked: one user per bucket-ish load works
        add_user("SOMEONE", nullptr, 101);
        EXPECT_EQ(login("SOMEONE"), 101);
    }
}

TEST_F(AuthCacheTest, AllowedAddressTexts) {
    // Parsing and validity are checked separately because the parser fills in what it can even
    // from a bad text: of five items the first four are still stored. Code that accepts such a
    // text from outside needs the answer of check_ip_areas and not just the words.
    struct Case {
        const char* text;
        std::vector<const char*> pairs;  // low, high, ...
        bool valid;
    } cases[] = {
        {"10.0.0.1-10.0.0.9,10.0.1.5", {"10.0.0.1", "10.0.0.9", "10.0.1.5", "10.0.1.5"}, true},
        {"any", {}, true},
        {"ANY", {}, true},
        {"", {}, true},
        {"10.0.0.1,", {"10.0.0.1", "10.0.0.1"}, true},
        {"10.0.0.1,ab", {"10.0.0.1", "10.0.0.1"}, true},
        {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4",
         {"1.1.1.1", "1.1.1.1", "2.2.2.2", "2.2.2.2", "3.3.3.3", "3.3.3.3", "4.4.4.4", "4.4.4.4"},
         true},
        {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5",
         {"1.1.1.1", "1.1.1.1", "2.2.2.2", "2.2.2.2", "3.3.3.3", "3.3.3.3", "4.4.4.4", "4.4.4.4"},
         false},  // a fifth item has no room
        {"10.0.0.256", {"255.255.255.255", "255.255.255.255"}, false},
        {"10.0.0.1-nohost", {"10.0.0.1", "255.255.255.255"}, false},
        // a lone short item names no range at all: kept, it would admit every address
        {"1", {}, false},
        {"10", {}, false},
        {"1,", {"0.0.0.1", "0.0.0.1"}, true},  // with a comma it is an item (as inet_addr reads it)
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        uint32_t r[8];
        // The words start with a pattern that is neither 0 nor an expected address, so a word the
        // parser failed to write is noticed; words without an item must come out as 0.
        memset(r, 0x5A, sizeof r);
        parse_ip_areas(r, text.data());
        // The parser receives a writable buffer, so this makes sure that any separator it may
        // overwrite while splitting is put back.
        EXPECT_EQ(text, c.text) << "the text is left as given";
        for (int i = 0; i < 8; i++) {
            uint32_t want = i < int(c.pairs.size()) ? ip(c.pairs[size_t(i)]) : 0;
            EXPECT_EQ(r[i], want) << c.text << " word " << i;
        }
        EXPECT_EQ(check_ip_areas(c.text), c.valid) << c.text;
    }
    uint32_t r[8];
    parse_ip_areas(r, nullptr);
    for (uint32_t w : r) EXPECT_EQ(w, 0u);
    EXPECT_TRUE(check_ip_areas(nullptr));
    EXPECT_FALSE(check_ip_areas(",")) << "an item with no address";
}

// Readers and writers on the same buckets (one partition, so every table is one lock):
// no torn list, no lost entry, and the counts end where they started.
TEST_F(AuthCacheTest, ReadersAndWritersShareBucketsSafely) {
    // With a single bucket and lock for each table, all threads meet on the same locks although
    // they mostly work on different users.
    init_auth_mgr(1, 1, 1, 1);
    // The limit of 1000 sessions is far above the two that the writers can hold at once, so a
    // refusal below would mean a wrong count.
    add_user("STAY", nullptr, 101, 1, 1000);
    cache_add_auth(DB, 101, 5000, 5, 0x1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            Digest d = digest(1);
            while (!stop.load()) {
                // The wanted bits are set again in each round because a successful check clears
                // them, and a mask of 0 would ask for nothing.
                int64_t m = 0x1;
                if (!cache_check_auth(DB, 101, 5000, 5, &m)) bad++;
                if (cache_check_login(DB, "STAY", d.b, 0, nullptr, nullptr) != 101) bad++;
                // The answer is not looked at, as the writers add and revoke this entry all the
                // time and either result is right; the call only walks the list while it changes.
                cache_check_any_auth(DB, 102, 6000, 5);
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; t++)
        writers.emplace_back([&, t] {
            // Each writer has its own member id and name, so it knows what its own entries must
            // end as, while it shares buckets and locks with the other.
            const int member = 102 + t;
            const std::string name = "W" + std::to_string(t);
            Digest d = digest(1);
            for (int i = 0; i < 3000; i++) {
                cache_add_user(DB, name.c_str(), nullptr, member, 2, d.b, now + HOUR, nullptr, nullptr, false);
                cache_join_role(DB, member, 200 + i % 13);
                cache_add_auth(DB, member, 6000, 5, int64_t(1) << (i % 40));
                if (!check_session_quota(DB, "STAY")) bad++;
                // Pairs with the check above, so the count of user 101 must be 0 at the end; a
                // lost update would leave it off.
                dec_session_num(DB, 101);
                // Takes back exactly the bit added in this round. Bits and roles vary from round
                // to round, so a revoke lost once would remain visible in the final checks.
                cache_revoke_auth(DB, member, 6000, 5, int64_t(1) << (i % 40));
                cache_disjoin_role(DB, member, 200 + i % 13);
                // Every second round drops without the linked entries, among them the last one
                // (2999), so the empty role list at the end depends on the disjoin and not on the
                // drop.
                cache_del_user(DB, name.c_str(), nullptr, i % 2 == 0);
            }
        });
    // The writers are joined before the readers are told to stop, so that reading goes on for as
    // long as anything is being changed.
    for (std::thread& w : writers) w.join();
    stop = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(test_auth_open_sessions(DB, 101), 0);
    for (int m : {102, 103}) {
        EXPECT_TRUE(roles_of(m).empty()) << m;
        EXPECT_EQ(get_auth_mask(DB, m, 6000, 5), 0u) << m;
    }
}

// ---------------------------------------------------------------- loaders

struct AuthLoadTest : CataTest {
    const int64_t now = get_sys_time();
    static constexpr int64_t HOUR_US = 3600000000LL;
    // The digest is a member because the row fields hold only a pointer to its bytes, which must
    // stay valid until the row is inserted.
    Digest pass = digest(1);

    // Inserts a row with the common password, after edit has changed what a test needs different.
    // Edit is a plain function pointer, so lambdas given to it cannot capture; tests that need a
    // computed time pass it through a static local.
    void user(int id, const char* name, void (*edit)(UserRowFields&) = nullptr) {
        UserRowFields u;
        u.id = id;
        u.name = name;
        u.digest = pass.b;
        if (edit) edit(u);
        insert_user_row(u);
    }
    void role(int id, const char* name) {
        UserRowFields u;
        u.id = id;
        u.name = name;
        u.is_role = true;
        insert_user_row(u);
    }
    // Writes the membership as a row only. The cache does not learn of it until a loader reads the
    // table, which is what these tests rely on.
    static void member(int user, int role) {
        Table* t = sys_tables[SYSTAB_ROLE_MEMBERS];
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "USER_ID", user);
        set_field_i4(r, t, "ROLE_ID", role);
        insert_table_row(t, r, 0);
    }
    static void acl(int grantor, int grantee, int object, int type, int64_t bits) {
        insert_acl_row(1, grantor, grantee, object, type, bits);
    }
    int login(const char* name, const Digest& d, const char* from = nullptr) {
        return cache_check_login(1, name, d.b, from ? ip(from) : 0, nullptr, nullptr);
    }
};

TEST_F(AuthLoadTest, AUserLoadedByAliasIsCachedWithItsRolesPrivilegesAndQuota) {
    // The row carries values that the loader has to change (priority 7, a negative session quota)
    // beside ones it must hand on as they are (label, encryptor, address range).
    user(110, "CAROL", [](UserRowFields& u) {
        u.alias = "CA";
        u.trust_ip = "10.0.0.0-10.0.255.255";
        u.priority = 7;
        u.session_quota = -1;
        u.ols_pid = 4;
        u.ols_lid = 9;
        u.ols_cids = 0x5;
        u.encry_id = 3;
    });
    member(110, 201);
    acl(1, 110, 5000, 5, 0x3);
    acl(2, 110, 5000, 5, 0x4);  // a second grantor's row
    // Two grantors gave user 110 different bits, so the cached entry must join both rows: 3 | 4 =
    // 7. Bit 8 belongs to another grantee and must stay out.
    acl(1, 111, 5000, 5, 0x8);  // another grantee's
    commit_trans(nullptr);

    signed char prio = 0;
    QuotaCtl q{};
    // One load by alias, in lower case, is expected to cache the user under both names together
    // with roles and privileges; the checks below use the cache without another load.
    EXPECT_EQ(load_user_info(1, "ca", pass.b, &prio, &q), 110);
    EXPECT_EQ(prio, 2) << "a priority outside 1 to 3 counts as 2";
    EXPECT_EQ(q.word[QUOTA_SESSION], g_session_per_user) << "a negative quota takes the setting";
    for (int w : {QUOTA_MEMORY, QUOTA_UNDO_SPACE, QUOTA_PROC, QUOTA_TEMP_SPACE}) EXPECT_EQ(q.word[w], -1) << w;
    EXPECT_EQ(q.word[QUOTA_SESSIONS_OPEN], 0);

    EXPECT_EQ(login("CAROL", pass, "10.0.3.4"), 110);
    EXPECT_EQ(login("CA", pass, "10.1.0.1"), 0) << "the allowed range came from TRUST_IP";
    EXPECT_TRUE(is_role_member(1, 201, 110));
    EXPECT_EQ(get_auth_mask(1, 110, 5000, 5), 0x7u) << "the OR of the grantee's rows, whoever granted";
    EXPECT_EQ(get_auth_mask(1, 111, 5000, 5), 0u);
    EXPECT_EQ(cache_get_usr_policy(1, "CA"), int64_t(9) << 48 | 5);
    EXPECT_EQ(cache_get_usr_encry_id(1, "CAROL"), 3);
    EXPECT_EQ(get_user_id(1, "CAROL"), 110);

    // The label and encryptor setters find both names through the user's row.
    cache_alt_user_policy(1, 110, 6, uint64_t(2) << 48 | 0x30);
    EXPECT_EQ(cache_get_usr_policy(1, "CAROL"), int64_t(2) << 48 | 0x30);
    EXPECT_EQ(cache_get_usr_policy(1, "CA"), int64_t(2) << 48 | 0x30);
    on_ddl_notify(1, 110, DDL_SET_ENCRY, 8, nullptr);
    EXPECT_EQ(cache_get_usr_encry_id(1, "CA"), 8) << "the encryptor notice reaches the cache";
    cache_set_user_encry(1, 4242, 9);  // no such user: nothing
}

// What a load by name answers for each state of the row. The password is judged before
// any state: a wrong one is -1 also for an expired account.
TEST_F(AuthLoadTest, LoadByNameAnswersEachAccountState) {
    user(120, "NOPASS", [](UserRowFields& u) { u.digest = nullptr; });
    user(121, "LOCKED", [](UserRowFields& u) { u.locked = true; });
    user(122, "EXPIRED", [](UserRowFields& u) { u.expired = true; });
    const int64_t now = get_sys_time(), hour = HOUR_US;
    // Static so that the lambdas below, which may not capture, can read them.
    static int64_t soon, half_ago, two_ago, later;
    // The four times lie half an hour and two hours off, either side of the one hour of tolerance
    // that a load by name allows at both ends: the half-hour ones are admitted and the two-hour
    // ones refused.
    soon = now + hour / 2;
    later = now + 2 * hour;
    half_ago = now - hour / 2;
    two_ago = now - 2 * hour;
    user(123, "STARTS_SOON", [](UserRowFields& u) { u.start = soon; });
    user(124, "STARTS_LATER", [](UserRowFields& u) { u.start = later; });
    user(125, "ENDED_HALF", [](UserRowFields& u) { u.until = half_ago; });
    user(126, "ENDED_TWO", [](UserRowFields& u) { u.until = two_ago; });
    role(127, "A_ROLE");
    commit_trans(nullptr);

    Digest wrong = digest(2);
    struct Case {
        const char* name;
        bool right;
        int want;
    } cases[] = {
        {"NOSUCH", true, 0},       {"A_ROLE", true, 0},        {"NOPASS", true, -1},
        {"LOCKED", true, -1},      {"LOCKED", false, -1},      {"EXPIRED", false, -1},
        {"EXPIRED", true, -2},     {"STARTS_LATER", true, -1}, {"ENDED_TWO", true, -1},
        {"STARTS_SOON", false, -1}, {"STARTS_SOON", true, 123}, {"ENDED_HALF", true, 125},
    };
    // The answer is the user's id, 0 for a name that is no user, -2 for an expired account with
    // the right password, and -1 for the other refusals. EXPIRED gives -1 or -2 depending on the
    // password alone.
    for (const Case& c : cases)
        EXPECT_EQ(load_user_info(1, c.name, c.right ? pass.b : wrong.b, nullptr, nullptr), c.want) << c.name;

    EXPECT_EQ(login("ENDED_HALF", pass), 125) << "admitted until an hour after UNTIL_TIME";
    // The answer is 0 and not -1 because the successful load above cached the user, so now only
    // the password is wrong.
    EXPECT_EQ(login("STARTS_SOON", wrong), 0);
    EXPECT_EQ(login("LOCKED", pass), -1) << "a refused load caches nothing";
    // A failed lookup can be negative as well as 0, since the refusal of the load is passed on;
    // only a positive result is an id.
    EXPECT_EQ(get_user_id(1, "LOCKED"), -1);
    EXPECT_EQ(get_user_id(1, "EXPIRED"), -2);
    EXPECT_EQ(get_user_id(1, "A_ROLE"), 0) << "a role's name is no user";
    EXPECT_EQ(get_user_id(1, "NOSUCH"), 0);
    EXPECT_EQ(load_user_info(1, "ENDED_TWO", nullptr, nullptr, nullptr), -1);
}

// A load by id is stricter than one by name: it allows no hour of tolerance, so a user who ended
// half an hour ago is not cached, while the same state is admitted by name.
TEST_F(AuthLoadTest, LoadByIdCachesOnlyAUserInsideItsValidity) {
    static int64_t half_ago;
    half_ago = get_sys_time() - HOUR_US / 2;
    user(130, "ENDED", [](UserRowFields& u) {
        u.until = half_ago;
        u.alias = "END_A";
    });
    user(131, "OWNER", [](UserRowFields& u) {
        u.alias = "OWN_A";
        u.session_quota = -5;
    });
    user(132, "NO_PW", [](UserRowFields& u) { u.digest = nullptr; });
    member(131, 201);
    acl(1, 131, 0, 5, 0x80);
    commit_trans(nullptr);

    load_user_auth_by_id(1, 130);
    EXPECT_EQ(login("ENDED", pass), -1) << "by id a user past UNTIL_TIME is not cached at all";
    load_user_auth_by_id(1, 131);
    QuotaCtl q{};
    EXPECT_EQ(cache_check_login(1, "OWN_A", pass.b, 0, nullptr, &q), 131);
    // The two loads differ here too: by name a negative session quota is replaced by the setting,
    // by id it is cached as stored.
    EXPECT_EQ(q.word[QUOTA_SESSION], -5) << "by id the stored quota stays";
    EXPECT_TRUE(is_role_member(1, 201, 131));
    EXPECT_EQ(get_auth_mask(1, 131, 0, 5), 0x80u);
    load_user_auth_by_id(1, 132);
    EXPECT_EQ(login("NO_PW", pass), 0) << "cached for its owner's code, but no password matches";
    load_user_auth_by_id(1, 4242);  // no row: nothing
}

// Opening a database loads its roles (with their memberships and grants) and built-in
// users; a missing built-in user is harmless, and dropping the database clears it all.
TEST_F(AuthLoadTest, OpeningADatabaseLoadsItsRolesAndBuiltInUsers) {
    // The rows below replace the accounts the database was made with.
    drop_all_auths(1);
    // The rows and the cache are separate, so both have to be cleared; entries left from the
    // database's creation would hide what opening it loads.
    cache_remove_all_auths(1);
    user(1, "SYSDBA", [](UserRowFields& u) { u.alias = "SYSDBA"; });
    user(4, "GUEST", nullptr);
    role(5, "DB_ADMIN");
    role(10, "PUBLIC");
    role(11, "NESTED");
    // The memberships form the chain 1 to 5 to 11, so a user's check has to go through a role of a
    // role, both of which must have been loaded.
    member(1, 5);
    member(5, 11);
    member(4, 10);
    acl(-1, 5, 0, 0, 0x7FFFFF);
    acl(-1, 11, 0, 0, 0x10000000);
    commit_trans(nullptr);
    ASSERT_EQ(get_role_id(1, "DB_ADMIN"), 0) << "nothing cached before the database is opened";

    // Without this notice load_db_info could answer from the descriptor it already holds, and the
    // loading of roles and users would not be run.
    on_ddl_notify(1, 0, DDL_ALTER_DB, 0, nullptr);  // the descriptor is read again
    DBInfo info{};
    ASSERT_TRUE(load_db_info(1, info));
    EXPECT_EQ(get_role_id(1, "DB_ADMIN"), 5);
    EXPECT_EQ(get_role_id(1, "public"), 10);
    EXPECT_TRUE(is_role_member(1, 11, 5)) << "a role's memberships come with it";
    EXPECT_EQ(login("SYSDBA", pass), 1);
    EXPECT_EQ(login("GUEST", pass), 4);
    // Asks at once for the bits of role 5 and the one bit of role 11; user 1 has no privilege row
    // of its own, so the check succeeds only if both roles and both memberships are cached.
    int64_t mask = 0x7FFFFF | 0x10000000;
    EXPECT_TRUE(cache_check_auth(1, 1, 0, 0, &mask)) << "SYSDBA holds DB_ADMIN's bits and its role's";
    // No row was inserted for this built-in name, and opening the database still succeeded,
    // leaving it simply uncached.
    EXPECT_EQ(login("SYSSSO", pass), -1);

    cache_del_user(1, "NESTED", nullptr, true);
    EXPECT_FALSE(is_role_member(1, 11, 5));
    // Brings the dropped role back from its rows by id alone, including its grant, without opening
    // the database again.
    load_role_info(1, 11);
    EXPECT_EQ(get_role_id(1, "NESTED"), 11);
    EXPECT_EQ(get_auth_mask(1, 11, 0, 0), 0x10000000u);

    // Another database's drop notice removes only its own entries.
    cache_add_user(2, "SYSDBA", nullptr, 1, 1, pass.b, now + HOUR_US, nullptr, nullptr, false);
    cache_add_auth(2, 1, 0, 0, 0x1);
    on_ddl_notify(2, 0, DDL_DROP_DB, 0, nullptr);
    EXPECT_EQ(cache_check_login(2, "SYSDBA", pass.b, 0, nullptr, nullptr), -1);
    EXPECT_EQ(get_auth_mask(2, 1, 0, 0), 0u);
    EXPECT_EQ(login("SYSDBA", pass), 1);
}

}  // namespace
