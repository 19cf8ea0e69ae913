// dist_calls.h: the distributed forms of the operators (their `run`) place ejectors on
// other processing elements through the ejector-creation calls; until ejectors exist
// every such form refuses with a clear level-3 error rather than doing nothing. A single
// server never plans for distribution.
#pragma once

// Raises (3, 245); declared to return so a `run` can end with it.
int dist_not_built();
