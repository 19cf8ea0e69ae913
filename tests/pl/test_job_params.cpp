// test_job_params.cpp: the packed argument form of a job: a round trip of values of
// several types with a NULL and gaps, the length limits, and malformed stored bytes read
// without going past them.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "core/base/error.h"
#include "pl/job/job_params.h"

namespace {

struct Params {
    JobParam p[JOB_PARAM_SLOTS] = {};
    ~Params() { free_job_params(p, JOB_PARAM_SLOTS); }
};

int raised(void (*f)()) {
    try {
        f();
    } catch (OMEx& e) {
        clear_error_slot();
        return e.number;
    }
    return 0;
}

TEST(JobParams, PackedFormRoundTrips) {
    Params in;
    in.p[0].type_id = TYPE_I4;
    var_set_fixed(&in.p[0].value, 4);
    in.p[0].value.val.i4 = -5;
    in.p[2].type_id = TYPE_CHAR;
    SetStr(&in.p[2].value, "a longer text value", 19);
    in.p[3].type_id = TYPE_DT;  // a NULL of its type
    OMVar packed{};
    pack_job_params(4, in.p, &packed);
    const auto* b = static_cast<const uint8_t*>(var_data(&packed));
    ASSERT_EQ(var_len(&packed), 1u + 3 + 4 + 3 + 19 + 3);
    EXPECT_EQ(b[0], 3);                       // three present arguments
    EXPECT_EQ(b[1], 0);                       // position 0
    EXPECT_EQ(b[2], TYPE_I4);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(b[8], 2);                       // position 2 follows (1 is absent)
    EXPECT_EQ(b[1 + 7 + 3 + 19 + 2], 0);      // the NULL has length 0

    Params out;
    ASSERT_TRUE(unpack_job_params0(out.p, b, int(var_len(&packed))));
    EXPECT_EQ(out.p[0].type_id, TYPE_I4);
    EXPECT_EQ(out.p[0].value.val.i4, -5);
    EXPECT_EQ(out.p[1].type_id, 0);
    ASSERT_EQ(var_len(&out.p[2].value), 19u);
    EXPECT_EQ(memcmp(var_data(&out.p[2].value), "a longer text value", 19), 0);
    EXPECT_EQ(out.p[3].type_id, TYPE_DT);
    EXPECT_TRUE(var_is_null(&out.p[3].value));
    var_clear(&packed);
}

TEST(JobParams, LengthLimitsAreRefused) {
    // one value over 127 bytes
    EXPECT_EQ(raised([] {
                  Params in;
                  std::vector<char> big(128, 'x');
                  in.p[0].type_id = TYPE_CHAR;
                  SetStr(&in.p[0].value, big.data(), 128);
                  OMVar out{};
                  pack_job_params(1, in.p, &out);
              }),
              ERR_JOB_21037);
    // 127 bytes is accepted; five of them pass the column's 512 bytes
    EXPECT_EQ(raised([] {
                  Params in;
                  std::vector<char> v(127, 'y');
                  for (int i = 0; i < 5; i++) {
                      in.p[i].type_id = TYPE_CHAR;
                      SetStr(&in.p[i].value, v.data(), 127);
                  }
                  OMVar out{};
                  pack_job_params(3, in.p, &out);
                  var_clear(&out);
                  pack_job_params(5, in.p, &out);
              }),
              ERR_BAD_PARAMETER);
}

TEST(JobParams, MalformedStoredBytesStopWithinThem) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {{}, false},
        {{0}, true},
        {{1, 0, TYPE_I4, 4, 1, 0, 0, 0}, true},
        {{2, 0, TYPE_I4, 4, 1, 0, 0, 0}, false},          // announces an entry it lacks
        {{1, 0, TYPE_I4, 4, 1, 0}, false},                // value cut short
        {{1, 0, TYPE_I4, 200, 1, 0, 0, 0}, false},        // length over 127
        {{1, 150, TYPE_I4, 4, 1, 0, 0, 0}, false},        // position past 100
        {{1, 0, 0, 4, 1, 0, 0, 0}, false},                // no type
    };
    for (const Case& c : cases) {
        Params out;
        EXPECT_EQ(unpack_job_params0(out.p, c.bytes.data(), int(c.bytes.size())), c.ok) << c.bytes.size();
    }
}

}  // namespace
