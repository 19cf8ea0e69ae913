// process_entry.h: the program's entry: command line, run modes and the worker.
#pragma once

// Runs the server program with its command line; returns the process exit status
// when it returns at all.
int process_entry(int argc, char** argv);
