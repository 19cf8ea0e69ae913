// trans_owed_test_hooks.h: test-only control of the outcomes a root owes (trans_owed.cpp).
#pragma once

// Forgets every outcome owed and leaves their flight, so that a test's log and
// checkpoint positions are not held by an earlier test's.
void test_trans_owed_forget();
