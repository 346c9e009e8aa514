/*
** The application object's identity: the built-in and created users and
** groups, salted password digests, logins and the current identity, the
** start-up choice of user from KI_APPL_USER, the locale with its main
** message catalogue, customisation, the engine diagnostic handler, and the
** sub-module's life. The archives it loads are in archives.cpp.
**
** Passwords: PBKDF2-HMAC-SHA-512 (libcrypto) with a 16-byte salt from
** getrandom and KV_SN_APPL_DIGEST_ROUNDS rounds, compared in constant
** time. A password-less user keeps the empty kind, which only the empty
** text matches; user 0 without a configured password keeps the locked
** kind, which nothing matches. The configured administrator digest is the
** one process-wide setting here.
**
** Ids that do not fit the credentials word are refused where they enter.
** Logins from outside (the environment, customisation, set user and set
** group) never take the system identity, user 2 "Manager", which owns the
** application's own content: only the engine's archive loads take it
** (archives.cpp). The system groups 0 and 2 are joined only by user 0;
** other groups without a password stay open, and customisation asks a
** group's password before it logs in the group's companion user.
**
** Runs on the thread that starts the session manager and on logins; no lock.
*/
#include <sys/random.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/entity_variables.h"
#include "ki/sesman_files.h"
#include "ki/sesman_strings.h"
#include "ki/system_ids.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/sesman_entity.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kTableStep = 32;
constexpr KtNat32 kGroupShift = KV_SN_GROUP_SHIFT;
constexpr KtNat32 kUserBits = KV_SN_USER_BITS;
constexpr KtNat32 kCompanionShift = 12;
constexpr KtNat32 kMsgDiagnostic = 16;  // class 0: status, module, number, text
constexpr KtNat32 kFileModeRouted = 0x8u;

// Set before initialise; every initialise copies it to user 0.
KtApplDigest g_administrator = {KV_SN_APPL_DIGEST_LOCKED, {}, {}};

bool draw_salt(uint8_t *salt) noexcept {
  size_t got = 0;
  while (got < KV_SN_APPL_SALT_BYTES) {
    const ssize_t n = getrandom(salt + got, KV_SN_APPL_SALT_BYTES - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

KtStatus digest_make(const char *text, KtApplDigest *out) noexcept {
  KtApplDigest d{};
  if (text && *text) {
    d.kind = KV_SN_APPL_DIGEST_SALTED;
    if (!draw_salt(d.salt) ||
        KI_FAILED(kv_sn_appl_password_digest(text, d.salt, sizeof d.salt, KV_SN_APPL_DIGEST_ROUNDS, d.hash)))
      return KI_STATUS_FAIL;
  }
  *out = d;
  return KI_STATUS_OK;
}

bool digest_matches(const KtApplDigest &d, const char *text) noexcept {
  if (d.kind == KV_SN_APPL_DIGEST_EMPTY) return !text || !*text;
  if (d.kind != KV_SN_APPL_DIGEST_SALTED) return false;
  uint8_t hash[KV_SN_APPL_DIGEST_BYTES];
  if (KI_FAILED(kv_sn_appl_password_digest(text, d.salt, sizeof d.salt, KV_SN_APPL_DIGEST_ROUNDS, hash)))
    return false;
  const bool same = CRYPTO_memcmp(hash, d.hash, sizeof hash) == 0;
  OPENSSL_cleanse(hash, sizeof hash);
  return same;
}

KtApplUser *find_user(KvSnApplSlot *a, KtNat32 id) noexcept {
  for (KtNat32 i = 0; a && i < a->user_count; ++i)
    if (a->users[i].id == id) return &a->users[i];
  return nullptr;
}

KtApplGroup *find_group(KvSnApplSlot *a, KtNat32 id) noexcept {
  for (KtNat32 i = 0; a && i < a->group_count; ++i)
    if (a->groups[i].id == id) return &a->groups[i];
  return nullptr;
}

// Makes room for one more record of a table that grows by kTableStep.
template <class T>
bool table_room(T *&table, KtNat32 count, KtNat32 &capacity) noexcept {
  if (count < capacity) return true;
  auto *grown = static_cast<T *>(KiAllocate(sizeof(T) * (capacity + kTableStep)));
  if (!grown) return false;
  if (count) std::memcpy(static_cast<void *>(grown), table, sizeof(T) * count);
  KiDeallocate(table);
  table = grown;
  capacity += kTableStep;
  return true;
}

// Groups 0 "System" and 2 "Kavrin Staff", which own the system's content.
bool system_group(KtNat32 id) noexcept { return id == KV_SN_APPL_ADMINISTRATOR || id == KV_SN_APPL_MANAGER; }

// A login that would make a system group current for anyone but user 0.
bool joins_system_group(KtNat32 user, KtNat32 group) noexcept {
  return system_group(group) && user != KV_SN_APPL_ADMINISTRATOR;
}

KtStatus user_add(KvSnApplSlot *a, KtNat32 id, KtNat32 group, const char *name, const KtApplDigest &digest) noexcept {
  if (!kv_sn_user_fits(id) || !kv_sn_group_fits(group) || find_user(a, id)) return KI_STATUS_BAD_ARGUMENT;
  char *copy = kv_ss_text_copy(name ? name : "");
  if (!copy || !table_room(a->users, a->user_count, a->user_capacity)) {
    KiDeallocate(copy);
    return KI_STATUS_NO_MEMORY;
  }
  a->users[a->user_count++] = KtApplUser{digest, id, group, copy};
  return KI_STATUS_OK;
}

KtStatus group_add(KvSnApplSlot *a, KtNat32 id, const char *name) noexcept {
  if (!kv_sn_group_fits(id) || find_group(a, id)) return KI_STATUS_BAD_ARGUMENT;  // companions then fit too
  char *copy = kv_ss_text_copy(name ? name : "");
  if (!copy || !table_room(a->groups, a->group_count, a->group_capacity)) {
    KiDeallocate(copy);
    return KI_STATUS_NO_MEMORY;
  }
  a->groups[a->group_count++] = KtApplGroup{KtApplDigest{}, id, copy};
  if (id <= KV_SN_APPL_MANAGER) return KI_STATUS_OK;
  const KtStatus status = user_add(a, (id << kCompanionShift) + 1, id, name, KtApplDigest{});
  return status == KI_STATUS_BAD_ARGUMENT ? KI_STATUS_OK : status;  // a user of that id stays
}

template <class R>
KtStatus change_password(R *record, const char *old_password, const char *password) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  if (!digest_matches(record->digest, old_password)) return KI_STATUS_ACCESS_DENIED;
  KtApplDigest d;
  const KtStatus status = digest_make(password, &d);
  if (!KI_FAILED(status)) record->digest = d;
  return status;
}

// A decimal field: its value, 0 for anything that is not all digits, and
// one past 32 bits (which no id fits) for a number beyond them.
uint64_t decimal(const char *begin, const char *end) noexcept {
  uint64_t value = 0;
  if (begin == end) return 0;
  for (const char *p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = std::min<uint64_t>(value * 10 + uint64_t(*p - '0'), uint64_t(1) << 32);
  }
  return value;
}

// Logs in as a user with a password, unless that is the system identity
// or puts anyone but user 0 in a system group.
KtStatus login(KvSnApplSlot *a, KtNat32 id, const char *password) noexcept {
  const KtApplUser *u = find_user(a, id);
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  if (id == KV_SN_APPL_MANAGER || joins_system_group(id, u->group)) return KI_STATUS_ACCESS_DENIED;
  if (!digest_matches(u->digest, password)) return KI_STATUS_ACCESS_DENIED;
  kv_sn_appl_set_identity(a, id, u->group);
  return KI_STATUS_OK;
}

constexpr const char *kStringTypes[] = {"ascii", "single-byte", "unicode", "wchar", "multi-byte", "utf-8"};

}  // namespace

void kv_sn_appl_set_identity(KvSnApplSlot *a, KtNat32 user, KtNat32 group) noexcept {
  assert(kv_sn_user_fits(user) && kv_sn_group_fits(group));
  a->current_user = user & kUserBits;
  a->current_group = group;
  kv_sn_vars()->credentials = (group << kGroupShift) | (user & kUserBits);
}

extern "C" KtStatus KvSesmanSetAdministratorPassword(const char *text) noexcept {
  KtApplDigest d;
  if (!text) {
    g_administrator = KtApplDigest{KV_SN_APPL_DIGEST_LOCKED, {}, {}};
    return KI_STATUS_OK;
  }
  const KtStatus status = digest_make(text, &d);
  if (!KI_FAILED(status)) g_administrator = d;
  return status;
}

extern "C" KtStatus kv_sn_appl_password_digest(const char *text, const uint8_t *salt, size_t salt_size,
                                               KtNat32 rounds, uint8_t *out) noexcept {
  if (!salt || !out || rounds == 0 || salt_size > 1024) return KI_STATUS_FAIL;
  const char *t = text ? text : "";
  return PKCS5_PBKDF2_HMAC(t, int(std::strlen(t)), salt, int(salt_size), int(rounds), EVP_sha512(),
                           KV_SN_APPL_DIGEST_BYTES, out) == 1
             ? KI_STATUS_OK
             : KI_STATUS_FAIL;
}

extern "C" KtStatus kv_sn_appl_create_user(KtNat32 id, KtNat32 group, const char *name) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  return a ? user_add(a, id, group, name, KtApplDigest{}) : KI_STATUS_BAD_ARGUMENT;
}

extern "C" KtStatus kv_sn_appl_create_group(KtNat32 id, const char *name) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  return a ? group_add(a, id, name) : KI_STATUS_BAD_ARGUMENT;
}

extern "C" KtStatus kv_sn_appl_set_user(KtNat32 id, const char *password) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  return a ? login(a, id, password) : KI_STATUS_BAD_ARGUMENT;
}

extern "C" KtStatus kv_sn_appl_set_group(KtNat32 id, const char *password) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  const KtApplGroup *g = find_group(a, id);
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  if (joins_system_group(a->current_user, id)) return KI_STATUS_ACCESS_DENIED;
  if (!digest_matches(g->digest, password)) return KI_STATUS_ACCESS_DENIED;
  kv_sn_appl_set_identity(a, a->current_user, id);
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_sn_appl_set_user_passwd(KtNat32 id, const char *old_password, const char *password) noexcept {
  if (id == KV_SN_APPL_GUEST) return KI_STATUS_OK;  // the guest never gets a password
  return change_password(find_user(kv_sn_appl(), id), old_password, password);
}

extern "C" KtStatus kv_sn_appl_set_group_passwd(KtNat32 id, const char *old_password, const char *password) noexcept {
  if (id == KV_SN_APPL_GUEST) return KI_STATUS_OK;
  return change_password(find_group(kv_sn_appl(), id), old_password, password);
}

extern "C" const KtApplUser *sn_appl_find_user(KtNat32 id) noexcept { return find_user(kv_sn_appl(), id); }
extern "C" const KtApplGroup *sn_appl_find_group(KtNat32 id) noexcept { return find_group(kv_sn_appl(), id); }

extern "C" KtNat32 kv_sn_appl_get_credentials() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->credentials : 0;
}

extern "C" KtNat32 kv_sn_appl_get_customised_group() noexcept {
  const KvSnApplSlot *a = kv_sn_appl();
  return a ? a->customised_group : 0;
}

// ---- locale and messages ----

KtStatus sn_appl_reset_locale(KvSnApplSlot *a, const char *name) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  char *copy = name ? kv_ss_text_copy(name) : nullptr;
  if (name && !copy) return KI_STATUS_NO_MEMORY;
  KiDeallocate(v->locale);
  v->locale = copy;
  if (copy && a && (v->state & KI_SESMAN_STATE_IN_SERVICE)) return kv_sn_appl_load_messages();
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_sn_appl_set_locale(const char *name) noexcept {
  if (!name || !*name || !kv_sn_vars()) return KI_STATUS_BAD_ARGUMENT;
  return sn_appl_reset_locale(kv_sn_appl(), name);
}

extern "C" const char *kv_sn_appl_get_locale() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->locale : nullptr;
}

extern "C" KtStatus kv_sn_appl_load_messages() noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  if (!a->catalogue) a->catalogue = kv_sn_messages_create(9, 11, 12, nullptr, KV_SN_CATALOGUE_LOCALE);
  if (!a->catalogue) return KI_STATUS_NO_MEMORY;
  return kv_sn_messages_load(a->catalogue, kv_sn_vars()->locale);
}

// The whole text is checked before anything changes; a failed login stops
// before the locale and the string type.
extern "C" KtStatus kv_sn_appl_customise(const char *text) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a || !text || !*text) return KI_STATUS_BAD_ARGUMENT;
  const char *field[6][2];
  const char *p = text;
  for (int i = 0; i < 6; ++i) {
    const char *end = std::strchr(p, ':');
    if (!end) end = p + std::strlen(p);
    field[i][0] = p, field[i][1] = end;
    if (i < 5) {
      if (*end != ':') return KI_STATUS_BAD_ARGUMENT;  // fewer than six fields
      p = end + 1;
    } else if (*end || end == p) {
      return KI_STATUS_BAD_ARGUMENT;  // text after the sixth, or an empty last field
    }
  }
  auto text_of = [&](int i) { return std::string_view(field[i][0], size_t(field[i][1] - field[i][0])); };
  const char *string_type = nullptr;
  for (const char *t : kStringTypes)
    if (text_of(5) == t) string_type = t;
  if (!string_type) return KI_STATUS_BAD_ARGUMENT;
  const uint64_t user_field = decimal(field[1][0], field[1][1]), group_field = decimal(field[2][0], field[2][1]);
  if (user_field > kUserBits || group_field >= KV_SN_GROUP_LIMIT) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 user = KtNat32(user_field), group = KtNat32(group_field);
  std::string group_name(text_of(0)), password(text_of(3)), locale(text_of(4));
  if (user == 0) {
    if (group != 0 && group != a->current_group) {
      const KtApplGroup *g = find_group(a, group);
      // the companion's login is the group's: its password first
      if (g && group > KV_SN_APPL_MANAGER && !digest_matches(g->digest, password.c_str()))
        return KI_STATUS_ACCESS_DENIED;
      if (!g) {
        const KtStatus status = group_add(a, group, group_name.c_str());
        if (KI_FAILED(status)) return status;
      }
      a->customised_group = group;
      if (group > KV_SN_APPL_MANAGER) {
        const KtStatus status = login(a, (group << kCompanionShift) + 1, nullptr);
        if (KI_FAILED(status)) return status;
      }
    }
  } else if (user != a->current_user) {
    const KtStatus status = login(a, user, password.c_str());
    if (KI_FAILED(status)) return status;
  }
  if (!locale.empty()) {
    const KtStatus status = sn_appl_reset_locale(a, locale.c_str());
    if (KI_FAILED(status)) return status;
  }
  kv_sn_messages_set_string_type(string_type);
  return KI_STATUS_OK;
}

// ---- the engine diagnostic handler ----

void sn_appl_kero_diagnostic_handler(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count,
                                     const KtData *cells) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnApplSlot *a = kv_sn_appl();
  if (!v || !a || !(v->state & KI_SESMAN_STATE_INITIALISED)) {
    const uintptr_t saved = a ? a->saved_handler : 0;
    if (saved > KV_SN_APPL_HANDLER_LEFT_ALONE)
      reinterpret_cast<KtDiagnosticHandler>(saved)(status, number, module, count, cells);
    return;
  }
  char text[KI_DIAGNOSTIC_TEXT_SIZE];
  char converted[KI_DIAGNOSTIC_TEXT_SIZE * 4];
  const char *shown = "Unknown KERO diagnostic!";
  const bool formatted = !KI_FAILED(KvDiagnosticFormat(text, sizeof text, status, number, module, count, cells));
  // An empty text is one the severity mask hides: the system's own handler
  // leaves no mark of it, and neither does this one.
  if (formatted && !text[0]) return;
  if (formatted && !KI_FAILED(kv_sn_string_ascii_convert(converted, sizeof converted, text))) shown = converted;
  kv_sn_entity_notify(KI_NOTIFY_INFORMATION, kMsgDiagnostic, status, module, KtNat32(number), shown);
}

// ---- sub-module ----

KtStatus kv_sn_appl_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->appl) return KI_STATUS_BAD_ARGUMENT;
  auto *a = kv_sn_record_new<KvSnApplSlot>();
  if (!a) return KI_STATUS_NO_MEMORY;
  v->appl = a;
  a->saved_handler = KV_SN_APPL_HANDLER_NOT_CAPTURED;
  a->update_pending = 1;
  v->version = 0x8030300u;
  struct BuiltIn {
    KtNat32 id;
    const char *group, *user;
  };
  constexpr BuiltIn kBuiltIn[] = {{0, "System", "Administrator"}, {1, "Guests", "Guest"}, {2, "Kavrin Staff", "Manager"}};
  KtStatus status = KI_STATUS_OK;
  for (const BuiltIn &b : kBuiltIn) status |= group_add(a, b.id, b.group);
  for (const BuiltIn &b : kBuiltIn)
    status |= user_add(a, b.id, b.id, b.user, b.id == KV_SN_APPL_ADMINISTRATOR ? g_administrator : KtApplDigest{});
  a->customised_group = 1;
  if (!KI_FAILED(status)) status = sn_appl_reset_locale(a, "english_uk");
  if (KI_FAILED(status)) {
    kv_sn_appl_terminate();
    return status;
  }
  KtNat32 user = 0;
  const char *chosen = std::getenv("KI_APPL_USER");
  if (chosen && *chosen) {
    const unsigned long asked = std::strtoul(chosen, nullptr, 0);  // 0x hexadecimal, 0 octal
    user = asked <= kUserBits ? KtNat32(asked) : 0;                // no id fits a larger one
  }
  if (user == 0 || KI_FAILED(login(a, user, nullptr))) login(a, KV_SN_APPL_GUEST, nullptr);
  v->access_override = 0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_appl_update(KtNat32 start_flags) noexcept {
  KvSnApplSlot *a = kv_sn_appl();
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  if (start_flags & 0x100u) a->saved_handler = KV_SN_APPL_HANDLER_LEFT_ALONE;
  if (!a->update_pending) return KI_STATUS_OK;
  a->default_view = KiViewCreate();
  if (!a->default_view) return KI_STATUS_NO_MEMORY;
  if (a->saved_handler == KV_SN_APPL_HANDLER_NOT_CAPTURED) {
    a->saved_handler = reinterpret_cast<uintptr_t>(KiCallBackGet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER));
    KtDiagnosticHandler ours = sn_appl_kero_diagnostic_handler;
    KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(ours));
  }
  kv_sn_file_set_mode(KI_ENTITY_ADD_FLAGS | kFileModeRouted);
  a->update_pending = 0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_appl_purge() noexcept { return kv_sn_appl() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_appl_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnApplSlot *a = kv_sn_appl();
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < a->user_count; ++i) KiDeallocate(a->users[i].name);
  for (KtNat32 i = 0; i < a->group_count; ++i) KiDeallocate(a->groups[i].name);
  OPENSSL_cleanse(a->users, sizeof(KtApplUser) * a->user_count);
  OPENSSL_cleanse(a->groups, sizeof(KtApplGroup) * a->group_count);
  KiDeallocate(a->users);
  KiDeallocate(a->groups);
  KiDeallocate(v->locale);
  v->locale = nullptr;
  if (a->default_view) KiViewDestroy(a->default_view);
  if (!a->update_pending) {
    if (a->saved_handler != KV_SN_APPL_HANDLER_LEFT_ALONE && a->saved_handler != KV_SN_APPL_HANDLER_NOT_CAPTURED)
      KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(a->saved_handler));
    kv_sn_file_set_mode(KI_ENTITY_REMOVE_FLAGS | kFileModeRouted);
  }
  KiDeallocate(a);
  v->appl = nullptr;
  return KI_STATUS_OK;
}
