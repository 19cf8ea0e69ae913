// vocable_stmt.h: the statements that load and compile vocable tables (LOAD VOCABLE TABLE,
// RECOMPILE VOCABLE TABLE ... [AUTO LOAD]). Design: stmt/dispatch/DESIGN-dispatch.md ("Entry points in detail").
#pragma once

// Registers the two handlers with the dispatcher. Called once at start.
void init_vocable_handlers();
