// cata_cache_test_hooks.h: test-only entry points of the catalog cache.
#pragma once

// Forgets every entry and every table being opened (the objects are not freed), so
// that each test starts with an empty cache.
void cata_cache_test_reset();
