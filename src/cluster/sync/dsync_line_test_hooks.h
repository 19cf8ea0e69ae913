// dsync_line_test_hooks.h: test-only stop of the data-sync lines. The lines never stop in
// the server; a test that started them stops them before its fixture rewrites the
// transaction table and the node facts their threads work in.
#pragma once

// Ends every line thread (each gives its own transaction back as it leaves), waits until
// none runs, frees what was still queued and sets the line count back to 0, so that
// start_dsync_server starts the lines again. Does nothing while no line was started.
void test_dsync_stop();
