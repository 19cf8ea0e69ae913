// synonym.h: synonyms (SYS_SYNONYMS): creating or replacing one, dropping one, and
// dropping those of a dropped object (resolving one is the registry's get_synonym). A
// private synonym hides a public one of the same name. Design: catalog/schema_objects/DESIGN-schema-objects.md
// ("Synonyms").
#pragma once

// Creates a synonym, or with or_replace replaces the target of an existing one (its id
// and row stay). name and target may carry a schema prefix ("schema.name"; a public
// synonym takes none). Errors (level 3): 279 a second dot, 280 an unknown schema, 505 a
// public synonym with a schema, 305 a name over 128 bytes, 191 no SYS_SYNONYMS table,
// 876/877 the synonym exists (public/private) without or_replace, 364 an object of that
// name in the schema, 438 no such target, 245 a trigger as the target.
void reg_synonym(int db, const char* name, const char* target, bool is_public, bool or_replace);

// Drops one synonym (name with an optional schema prefix for a private one) after the
// DROP privilege check on it; tells the other nodes and hands the statement to the
// modify log when the schema is captured. Errors: 279, 280, 878/879 no such synonym
// (public/private), 168 refused.
void drop_synonym(int db, const char* name, bool is_public);

// Drops every synonym whose target is that schema and name, private and public alike.
// ERR_TAB_NO_EXIST when there is no SYS_SYNONYMS table.
void drop_synonym_of(int db, int target_schema, const char* target_name);

// Points DROP [PUBLIC] SYNONYM (named_drop_ops) and the object drops' synonym sweep
// (table_drop_ops) at the routines above; run at start.
void install_synonym_ops();
