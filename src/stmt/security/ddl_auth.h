// ddl_auth.h: the security statements: users, roles and privileges (CREATE and ALTER
// USER, CREATE ROLE, GRANT and REVOKE of roles, of object, schema, system and column
// privileges), AUDIT, DROP SESSION, ENCRYPT and the policies; and the rules applied before
// the security catalog is touched: the allowed-address text, the quota options, the
// separation of the administrator, security and audit duties, and the privilege masks each
// object kind accepts. Design: stmt/security/DESIGN-security.md ("Users and grants").
#pragma once
#include <stdint.h>

struct List;
struct Node;
struct QuotaCtl;

// The handlers, each run in the DDL frame (registered by init_ddl_handlers).
void ddl_cre_user(Node* stmt);     // CreateUserStmt
void ddl_alt_user(Node* stmt);     // AlterUserStmt
void ddl_cre_role(Node* stmt);     // CreateRoleStmt
void ddl_alt_role(Node* stmt);     // AlterRoleStmt (GRANT ROLE / REVOKE ROLE)
void ddl_grant(Node* stmt);        // ChangeACLStmt
void ddl_field_grant(Node* stmt);  // ChangeAttrACLStmt
// The other security statements, in the DDL frame too.
void ddl_audit(Node* stmt);           // AuditStmt (AUDIT, NOAUDIT)
void ddl_kill_session(Node* stmt);    // DropSessionStmt (DROP SESSION)
void ddl_abort_session(Node* stmt);   // AbortSessionStmt: refused (ERR_NO_SUPPORT), naming DROP SESSION
// EncryptStmt: ENCRYPT DATABASE / USER / TABLE, by the statement's kind.
void ddl_encrypt(Node* stmt);
void ddl_cre_policy(Node* stmt);      // CreatePolicyStmt
void ddl_alt_policy(Node* stmt);      // AlterPolicyStmt
void ddl_set_user_policy(Node* stmt);  // AlterUserPolicyStmt
void ddl_set_tab_policy(Node* stmt);   // AlterTabPolicyStmt

// 1 when text is an acceptable allowed-address text, else 0: "ANY" (any case), or at
// most four items separated by ',' (empty items are skipped), each an IPv4 address or a
// range "a-b" whose ends parse as dotted addresses (one to four decimal, octal or
// hexadecimal parts; 255.255.255.255 does not count as an address) with a <= b in
// address order. The text may be cut while it is read; it is put back before returning.
int check_ipstr_format(char* text);

// The quota limit word an option name sets ("MEMORY", "TEMP_SPACE", "UNDO_SPACE",
// "CURSOR", "IO", "PROC", "SESSION", ASCII case ignored), -1 for any other name.
int quota_option_word(const char* name);
// Fills the seven limits with limit_default (-1 for CREATE USER: no limit; -2 for ALTER
// USER: unchanged) and the seven counters with 0, then applies the options (UserQuota
// nodes) in order: a later option of a word overwrites an earlier one, unknown names are
// ignored.
void fill_user_quota(QuotaCtl* quota, List* options, int32_t limit_default);

// Object privilege bits of GRANT ... ON and the system-privilege bits of the duty rules.
constexpr int64_t ACL_SELECT = 1, ACL_UPDATE = 2, ACL_INSERT = 4, ACL_DELETE = 8, ACL_REFERENCES = 16,
                  ACL_EXECUTE = 32, ACL_INDEX = 64, ACL_ALTER = 128, ACL_DROP = 256, ACL_TRIGGER = 512,
                  ACL_VACUUM = 1024;
constexpr int BUILTIN_ID_MAX = 99;  // ids up to here are the built-in accounts and roles

// The mask that ALL grants on an object type: tables 2015, views 399, sequences 387,
// procedures, packages and types 416; -1 for any other type.
int64_t acl_all_mask(int obj_type);
// Whether every set bit of mask is accepted on obj_type by one of the three tables.
enum class AclTab { OBJECT, SCHEMA, SYSTEM };
bool acl_mask_fits(AclTab tab, int64_t mask, int obj_type);
