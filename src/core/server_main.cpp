// server_main.cpp: the sarvik program; everything else lives in the libraries.
#include "core/process_entry.h"

int main(int argc, char** argv) { return process_entry(argc, argv); }
