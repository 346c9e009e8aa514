/*
** Access rights of the current user on entities, and the small services
** every path of the entity semantics shares: the refusal reports, the
** notification call, printable names, the class default entity and the
** deferred-read step.
**
** The rights are owner / group / everybody x read / write / expand in the
** item's flag word, with destroy, owner, private-argument and the two
** derived read rights computed here. Right 0x20 (private shader
** arguments) is granted only to the owner and user 0: granting it to
** everybody would make "private" mean nothing.
**
** The answer depends on the current credentials and the override word of
** the module record; no lock (caller's thread, inside the guard).
*/
#include <cstdarg>

#include "ki/notify.h"
#include "ki/sesman_strings.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"

namespace {

constexpr KtNat32 kUserBits = 0x3FFFFFu;
constexpr KtNat32 kGroupShift = 22;
constexpr KtNat32 kChanging = KI_ENTITY_RIGHT_WRITE | KI_ENTITY_RIGHT_DESTROY | KI_ENTITY_RIGHT_READ_IN_WRITABLE;
constexpr KtNat32 kArchiveReadOnly = 0x1;
constexpr KtNat32 kNotifyInformation = 0;

bool covers(KtNat32 granted, KtNat32 asked) noexcept { return (granted & asked) == asked; }

// The parent's write right under the same mode, or true without parent.
bool parent_writable(KtEntity e, KtNat32 mode) noexcept {
  return !e->parent || (kv_sn_entity_get_access(e->parent, KI_ENTITY_RIGHT_WRITE, mode) & KI_ENTITY_RIGHT_WRITE);
}

}  // namespace

KtNat32 kv_sn_entity_get_access(KtEntity e, KtNat32 requested, KtNat32 mode) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  if (!v || !e || !e->item) return 0;
  KtNat32 r = requested & KI_ENTITY_RIGHTS_ALL;
  if (!r) return 0;
  if ((r & kChanging) && !(v->access_override & KI_ENTITY_OVERRIDE_READ_ONLY) && sn_entity_is_in_read_only_archive(e)) {
    r &= ~kChanging;
    if (!r) return 0;
  }
  const KtEntityItem *i = e->item;
  const KtNat32 user = v->credentials & kUserBits, group = v->credentials >> kGroupShift;
  const bool owner = (i->owner & kUserBits) == user;
  if ((mode & KI_ENTITY_ACCESS_OWNER) && (user == 0 || owner)) return r;

  const KtNat32 p = (v->access_override & KI_ENTITY_OVERRIDE_RIGHTS) | (i->flags & KI_ENTITY_OVERRIDE_RIGHTS);
  KtNat32 g = (p >> 6) & 7;
  if (covers(g, r)) return r;
  if ((i->owner >> kGroupShift) == group) {
    g |= (p >> 3) & 7;
    if (covers(g, r)) return r;
  }
  if (owner) {
    g |= (p & 7) | KI_ENTITY_RIGHT_OWNER | KI_ENTITY_RIGHT_PRIVATE;
    if (covers(g, r)) return r;
  }
  if ((r & KI_ENTITY_RIGHT_READ_IN_WRITABLE) && (g & KI_ENTITY_RIGHT_READ) && parent_writable(e, mode)) {
    g |= KI_ENTITY_RIGHT_READ_IN_WRITABLE;
    if (covers(g, r)) return r;
  }
  if ((r & KI_ENTITY_RIGHT_READ_DERIVED) && (g & KI_ENTITY_RIGHT_READ)) {
    g |= KI_ENTITY_RIGHT_READ_DERIVED;
    if (covers(g, r)) return r;
  }
  if ((r & KI_ENTITY_RIGHT_DESTROY) && parent_writable(e, mode) &&
      ((g & KI_ENTITY_RIGHT_WRITE) || !(i->flags & KI_ENTITY_MODIFIED))) {
    g |= KI_ENTITY_RIGHT_DESTROY;
    if (covers(g, r)) return r;
  }
  if (user == 0) g |= KI_ENTITY_RIGHT_OWNER | KI_ENTITY_RIGHT_PRIVATE;
  return r & g;
}

KtStatus sn_entity_access_failure(KtEntity e, KtNat32 rights) noexcept {
  kv_sn_entity_notify(kNotifyInformation, KV_SN_MSG_ACCESS_DENIED, rights, kv_sn_entity_printable(e), e);
  return KI_STATUS_ACCESS_DENIED;
}

// A damaged read can leave a parent chain that closes on itself: the walk
// stops where the chain meets itself again (the faster of two walkers
// catches the slower only on a cycle).
KtInt32 sn_entity_is_in_read_only_archive(KtEntity e) noexcept {
  for (KtEntity fast = e; e; e = e->parent) {
    if (kv_sn_archive_root_get_flags(e) & kArchiveReadOnly) return 1;
    fast = fast && fast->parent ? fast->parent->parent : nullptr;
    if (fast == e->parent && fast) return 0;
  }
  return 0;
}

KtStatus kv_sn_entity_set_identity(KtNat32 user, KtNat32 group) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !kv_sn_user_fits(user) || !kv_sn_group_fits(group)) return KI_STATUS_BAD_ARGUMENT;
  v->credentials = (group << kGroupShift) | user;
  return KI_STATUS_OK;
}

KtNat32 kv_sn_entity_set_access_override(KtNat32 word) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return 0;
  const KtNat32 old = v->access_override;
  v->access_override = word & KI_ENTITY_OVERRIDE_ALL;
  return old;
}

// ---- shared services ----

KtNat32 kv_sn_entity_notify(KtNat32 notification_class, KtNat32 message, ...) noexcept {
  KtData reply{};
  va_list args;
  va_start(args, message);
  const KtNat32 answer = kv_sn_session_notify(nullptr, notification_class, message, &reply, args);
  va_end(args);
  return answer;
}

const char *kv_sn_entity_printable(KtEntity e) noexcept {
  return kv_sn_entity_get_name_for_output(e);
}

KtStatus kv_sn_entity_header_refusal(KtEntity e, const char *function) noexcept {
  kv_sn_entity_notify(kNotifyInformation, KV_SN_MSG_HEADER_ONLY, kv_sn_entity_printable(e), e, function);
  return KI_STATUS_BAD_ARGUMENT;
}

KtEntity kv_sn_entity_default_of(KtNat32 id) noexcept {
  const KtNat32 type = id >> KI_ENTITY_ID_TYPE_SHIFT;
  if (type == 0) return nullptr;
  auto fallback = kv_sn_callback<KtEntityDefaultFunc>(kv_sn_entity_type_get_class(type), kDefault);
  return fallback ? fallback() : nullptr;
}

bool kv_sn_entity_is_reference(const KtEntity e) noexcept {
  const KtEntityItem *i = e ? e->item : nullptr;
  return i && kv_sn_callback<KtEntityFollowFunc>(i->entity_class, kFollow) && (i->data || i->deferred);
}

// A pending deferred read is completed here, by the disk layer reading the
// item's proxy; one that fails leaves the item "unknown" and answers
// KI_STATUS_INVALID, so the caller's operation is refused.
KtStatus kv_sn_entity_complete_read(KtEntity e) noexcept {
  return kv_sn_defio_proxy_remove(e) == KI_STATUS_OK ? KI_STATUS_OK : KI_STATUS_INVALID;
}
