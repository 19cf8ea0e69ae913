// auth_drop.h: DROP USER, which drops or gives away the user's objects and so sits above
// the object catalogs. Design: catalog/DESIGN-drops.md ("Dropping schemas and users").
#pragma once

// DROP USER: 161 SYSDBA, 272 / 273 a holder of the security / audit bit (directly or by
// role), 158 no such user, 274 a built-in user but GUEST, 1263 open sessions, 276 objects
// of others depending on the user's (without cascade or giving), all before any change;
// then the user's objects (dropped or given to SYSDBA with its schemas), rows, grants
// and cache entries; notices at commit.
void sys_drop_user(int db, const char* name, bool give_objects_to_sysdba, bool cascade);
