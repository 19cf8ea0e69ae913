// trig_compile.h: the procedural compiler's service to the trigger catalog
// (catalog/stored_code/trigger.h trig_compile_ops): a stored CREATE TRIGGER text compiled into its
// trigger, and the analysis told which trigger's rows NEW and OLD name meanwhile.
#pragma once

// Installs the compiler as trig_compile_ops and the analysis's trigger lookup
// (init_pl_seams, after the compiler's own analysis seams).
void install_trig_compile_ops();

struct Ident;
// Whether the host-variable form :NEW.c or :OLD.c (or a REFERENCING name) names a row of
// the trigger this thread compiles; when it does the identifier becomes the plain name
// of that parameter, so variables and SQL resolve it alike.
bool trig_row_ref(Ident* ident);
// A reference to a row of the trigger this thread compiles (NEW, OLD or a REFERENCING
// name, with or without a column part) marks the columns it reads in the trigger's
// table, so that old rows built for a change carry them; other names are left alone.
void trig_mark_row_read(Ident* ident);
