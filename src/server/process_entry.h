// process_entry.h: the program's entry: command line, run modes and the worker.
#pragma once

// Runs the server program with its command line; returns the process exit status
// when it returns at all.
int process_entry(int argc, char** argv);

// Called by the worker once it knows its node id (after loading the cluster setup): the
// watchdog's events then name that node. Does nothing without a watchdog.
void tell_watchdog_node_id(int node_id);
