/*
** The session manager's application object: users and groups with the
** current identity the access rights are tested against, logins, the
** locale and main message catalogue, customisation, and the loads of the
** application's archives at start-up. Valid while the session manager is
** initialised, except KvSesmanSetAdministratorPassword, which is a
** process-wide setting given before it. Called on the thread that starts
** the session manager and by logins; no lock.
**
** Passwords are kept as salted PBKDF2-HMAC-SHA-512 digests and compared in
** constant time; the clear text is never stored, logged or journalled.
*/
#ifndef KI_SESMAN_APPLICATION_H
#define KI_SESMAN_APPLICATION_H

#include <stddef.h>
#include <stdint.h>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KV_SN_APPL_SALT_BYTES 16
#define KV_SN_APPL_DIGEST_BYTES 64
#define KV_SN_APPL_DIGEST_ROUNDS 210000u /* PBKDF2 iteration count of stored passwords */

/* Kinds of a password digest: the empty text, a salted digest, or one that
   no text matches (user 0 without a configured password). */
#define KV_SN_APPL_DIGEST_EMPTY 0u
#define KV_SN_APPL_DIGEST_SALTED 1u
#define KV_SN_APPL_DIGEST_LOCKED 2u

typedef struct KtApplDigest {
  KtNat32 kind;
  uint8_t salt[KV_SN_APPL_SALT_BYTES];
  uint8_t hash[KV_SN_APPL_DIGEST_BYTES];
} KtApplDigest;

typedef struct KtApplUser {
  KtApplDigest digest;
  KtNat32 id;
  KtNat32 group; /* default group */
  char *name;
} KtApplUser;

typedef struct KtApplGroup {
  KtApplDigest digest;
  KtNat32 id;
  char *name;
} KtApplGroup;

/* Built-in identities. */
#define KV_SN_APPL_ADMINISTRATOR 0u
#define KV_SN_APPL_GUEST 1u
#define KV_SN_APPL_MANAGER 2u
#define KV_SN_APPL_SYSTEM_CREDENTIALS 0x800002u /* user 2 in group 2 */

/* The initial password of user 0 for every later initialise of the
   session manager (null: none, and nobody can log in as user 0). Only its
   digest is kept. 0, or KI_STATUS_FAIL when no salt could be drawn. */
KI_API KtStatus KvSesmanSetAdministratorPassword(const char *text) KI_NOEXCEPT;

/* PBKDF2-HMAC-SHA-512 of the text (null: empty) with the salt and round
   count into out[KV_SN_APPL_DIGEST_BYTES]; 0 or KI_STATUS_FAIL. */
KI_API KtStatus kv_sn_appl_password_digest(const char *text, const uint8_t *salt, size_t salt_size, KtNat32 rounds,
                                           uint8_t *out) KI_NOEXCEPT;

/* Users, groups and logins: 0, KI_STATUS_BAD_ARGUMENT (exists, or no such
   id) or KI_STATUS_ACCESS_DENIED (wrong password). */
KI_API KtStatus kv_sn_appl_create_user(KtNat32 id, KtNat32 group, const char *name) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_create_group(KtNat32 id, const char *name) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_set_user(KtNat32 id, const char *password) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_set_group(KtNat32 id, const char *password) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_set_user_passwd(KtNat32 id, const char *old_password, const char *password) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_set_group_passwd(KtNat32 id, const char *old_password, const char *password) KI_NOEXCEPT;
KI_API const KtApplUser *sn_appl_find_user(KtNat32 id) KI_NOEXCEPT;
KI_API const KtApplGroup *sn_appl_find_group(KtNat32 id) KI_NOEXCEPT;
/* (current group << 22) | current user; 0 before initialise. */
KI_API KtNat32 kv_sn_appl_get_credentials(void) KI_NOEXCEPT;

/* Locale, messages and customisation. */
KI_API KtStatus kv_sn_appl_set_locale(const char *name) KI_NOEXCEPT;
KI_API const char *kv_sn_appl_get_locale(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_load_messages(void) KI_NOEXCEPT;
/* "group name:user id:group id:password:locale:string type". */
KI_API KtStatus kv_sn_appl_customise(const char *text) KI_NOEXCEPT;
/* The group the last customisation named (1 at start). */
KI_API KtNat32 kv_sn_appl_get_customised_group(void) KI_NOEXCEPT;

/* Application archives: 0, 2 (not made) or KI_STATUS_BAD_ARGUMENT (made
   already); the pre-defined load takes the start flags. */
KI_API KtStatus kv_sn_appl_load_defaults_archive(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_load_templates_archive(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_load_pre_defined_archive(KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_appl_load_previews_archive(void) KI_NOEXCEPT;
/* The entity class images of "kventycl.lob"; a failure is also reported
   as a warning (message 52). */
KI_API KtStatus kv_sn_appl_load_entity_class_images(void) KI_NOEXCEPT;

/* The application's archive entities (null when not made). */
#define KV_SN_APPL_PRE_DEFINED 0u
#define KV_SN_APPL_TEMPLATES 1u
#define KV_SN_APPL_DEFAULTS 2u
#define KV_SN_APPL_PLUGINS 3u
#define KV_SN_APPL_PREVIEWS 4u
KI_API KtEntity kv_sn_appl_get_archive(KtNat32 which) KI_NOEXCEPT;

KI_END_DECLS

#endif
