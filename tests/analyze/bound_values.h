// bound_values.h: BoundTest, the analysis fixture with a request's bound values on the
// thread (4-byte cells of a type, optionally named, in one or more groups), taken off
// again after each test.
#pragma once
#include "anal_fixture.h"
#include "types/param.h"

namespace {

struct BoundTest : AnalTest {
    OMParam bound[4] = {};
    int n_bound = 0;
    // Appends a value and publishes the array with one group.
    void bind(TypeID type, int32_t value, const char* name = nullptr) {
        OMParam& p = bound[n_bound++];
        p = OMParam{};
        p.type = type;
        var_set_fixed(&p.value, 4);
        p.value.val.i4 = value;
        p.name = const_cast<char*>(name);
        publish();
    }
    // Replaces the values by INTEGER ones, in that many groups.
    void bind_ints(std::initializer_list<int32_t> values, int groups = 1) {
        n_bound = 0;
        for (int32_t v : values) bind(TYPE_I4, v);
        publish(groups);
    }
    void publish(int groups = 1) {
        thd->params = bound;
        thd->n_params = n_bound;
        thd->n_param_rows = groups;
    }
    void TearDown() override {
        if (thd) {
            thd->params = nullptr;
            thd->n_params = 0;
            thd->n_param_rows = 0;
        }
        AnalTest::TearDown();
    }
};

}  // namespace
