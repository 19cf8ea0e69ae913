// ej_spill_fixture.h: ejector tests that need work memory and spill files: the operators'
// spill fixture (a temporary space, the SGA pool) with the ejector environment of
// ej_fixture.h inside it.
#pragma once
#include "ej_fixture.h"
#include "spill_fixture.h"

namespace {

struct EjSpillTest : OpSpillFixture {
    struct Env : ejtest::EjTest {
        void TestBody() override {}
    } env;
    void SetUp() override {
        OpSpillFixture::SetUp();
        env.SetUp();
    }
    void TearDown() override {
        env.TearDown();
        OpSpillFixture::TearDown();
    }
    template <class T>
    T* keep(T* e) {
        return env.keep(e);
    }
};

}  // namespace
