/*
** The action dispatcher: the checks of the variable paths (deferred read,
** class default entity, type match with reference following, disinherit,
** rights, header-only refusal, update), the common actions it serves
** itself (typed variable shortcuts, the inherited flag, image loading,
** enabling) and the class's action callback for all others.
**
** Arguments come as a va_list (a double is one argument); the dispatcher
** reads them through copies and hands each class call a fresh copy, so
** the caller's list is never advanced. Safe form: setting or clearing the
** inherited flag needs write right, since a cleared flag lets writes reach
** the item shared with another entity.
**
** Caller's thread, inside the guard; no lock.
*/
#include <cstring>

#include "ki/image.h"
#include "ki/journal.h"
#include "ki/sesman_files.h"
#include "ki/sesman_strings.h"
#include "sesman/core/sesman_entity.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kOpenImage = 0x51A01u;
constexpr size_t kPathBytes = 12288;

// Actions 6-8 and 0x8003-0x8005.
KtStatus typed_shortcut(KtEntity e, KtNat32 action, va_list args) noexcept {
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  const bool journal = action & KI_ENTITY_ID_JOURNAL;
  va_list a;
  va_copy(a, args);
  const KtNat32 variable = va_arg(a, KtNat32);
  if (journal) KiJournalBitfield(variable);
  const KtNat32 key = kv_sn_id_key(action);
  KtStatus s = KI_STATUS_OK;
  if (key <= KI_ENTITY_ACTION_GET_POINTER) {
    void *out = va_arg(a, void *);
    KtData cell{};
    if (!out && !kv_sn_id_probe(variable)) s = KI_STATUS_BAD_ARGUMENT;
    else s = kv_sn_entity_get_variable(e, variable, &cell);
    if (!KI_FAILED(s) && !kv_sn_id_probe(variable)) {
      if (key == KI_ENTITY_ACTION_GET_INT) *static_cast<KtInt32 *>(out) = cell.value.i32;
      if (key == KI_ENTITY_ACTION_GET_DOUBLE) *static_cast<double *>(out) = cell.value.f64;
      if (key == KI_ENTITY_ACTION_GET_POINTER) *static_cast<void **>(out) = cell.value.ptr;
    }
    if (!KI_FAILED(s)) s = KI_STATUS_OK;
    if (journal && s == KI_STATUS_OK) {
      if (key == KI_ENTITY_ACTION_GET_INT) KiJournalInt32(out ? *static_cast<KtInt32 *>(out) : 0);
      if (key == KI_ENTITY_ACTION_GET_DOUBLE) KiJournalDouble(out ? *static_cast<double *>(out) : 0.0);
      if (key == KI_ENTITY_ACTION_GET_POINTER) KiJournalGenericPtr(out ? *static_cast<void **>(out) : nullptr);
      KiJournalEnd();
    }
  } else {
    KtData cell{};
    if (key == KI_ENTITY_ACTION_SET_INT) {
      cell = kv_cell_int32(va_arg(a, KtInt32));
      if (journal) KiJournalInt32(cell.value.i32);
    } else if (key == KI_ENTITY_ACTION_SET_DOUBLE) {
      cell = kv_cell_double(va_arg(a, double));
      if (journal) KiJournalDouble(cell.value.f64);
    } else {
      cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, va_arg(a, void *));
      if (journal) KiJournalGenericPtr(cell.value.ptr);
    }
    if (journal) KiJournalEnd();
    s = kv_sn_entity_set_variable(e, variable, &cell);
  }
  va_end(a);
  return s;
}

// Action 0x8002: the class first, then the core reads the image file.
KtStatus load_image(KtEntity e, KtNat32 action, va_list args, bool *by_class) noexcept {
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  const KtStatus asked = kv_sn_class_action(e, action | KI_ENTITY_ID_PROBE, args);
  if (kv_sn_id_probe(action)) return asked;
  if (asked == KI_STATUS_OK) {
    *by_class = true;
    return kv_sn_class_action(e, action, args);
  }
  if (asked != KI_STATUS_OK && !KI_FAILED(asked)) return asked;
  va_list a;
  va_copy(a, args);
  const char *name = va_arg(a, const char *);
  FILE *file = va_arg(a, FILE *);
  va_end(a);
  if (!file && (!name || !*name)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_entity_set_variable(e, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_IMAGE, nullptr);
  if (KI_FAILED(s)) return s;
  const char *path = name;
  FILE *opened = nullptr;
  if (!file) {
    KtNat32 out_flags = 0;
    if (KI_FAILED(kv_sn_file_open(name, kOpenImage, &out_flags, &opened, &path)) || !opened || !path)
      return KI_STATUS_BAD_ARGUMENT;
  }
  char ascii[kPathBytes];
  const bool converted = path && kv_sn_string_ascii_convert(ascii, sizeof ascii, path) == KI_STATUS_OK;
  if (opened) kv_sn_file_close(name, opened);
  // The imaging layer reads images by path; an open file without a path cannot be read.
  KtImage *image = converted ? KiImageRead(ascii) : nullptr;
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  return kv_sn_entity_set_variable(e, KI_ENTITY_VAR_IMAGE, &cell);
}

}  // namespace

KtStatus kv_sn_entity_action(KtEntity e, KtNat32 action, va_list args) noexcept {
  if (!kv_sn_tree()) return KI_STATUS_BAD_ARGUMENT;
  if (e && (kv_sn_dead(e) || !e->item)) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  const KtNat32 key = kv_sn_id_key(action), type = kv_sn_id_type(action);
  const bool writing = action & KI_ENTITY_ID_WRITABLE;
  if (type == 0 && ((key >= KI_ENTITY_ACTION_GET_INT && key <= KI_ENTITY_ACTION_GET_POINTER) ||
                    (key >= KI_ENTITY_ACTION_SET_INT && key <= KI_ENTITY_ACTION_SET_POINTER)))
    return typed_shortcut(e, action, args);
  if (!e && !(e = kv_sn_entity_default_of(action))) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 mode = action & (KI_ENTITY_ID_PROBE | KI_ENTITY_ID_OWNER);

  if (key == KI_ENTITY_ACTION_INHERITED) {
    va_list a;
    va_copy(a, args);
    const void *child = va_arg(a, void *);
    const KtNat32 on = va_arg(a, KtNat32);
    va_end(a);
    if (!child) {  // the entity's own flag; a child asks the parent's class
      if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
      if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_WRITE, mode) & KI_ENTITY_RIGHT_WRITE))
        return kv_sn_id_probe(action) ? KI_STATUS_ACCESS_DENIED : sn_entity_access_failure(e, KI_ENTITY_RIGHT_WRITE);
      if (kv_sn_id_probe(action)) return KI_STATUS_OK;
      if (on) e->item->flags |= KI_ENTITY_INHERITED;
      else e->item->flags &= ~KI_ENTITY_INHERITED;
      return KI_STATUS_OK;
    }
  }
  if (writing && !kv_sn_id_probe(action) && (e->item->flags & KI_ENTITY_INHERITED) && KI_FAILED(sn_entity_disinherit(e)))
    return KI_STATUS_BAD_ARGUMENT;
  const bool enable = type == 0 && key == KI_ENTITY_ACTION_ENABLE;
  if (!enable && type != e->item->entity_class->type && !(action & KI_ENTITY_ID_NO_FOLLOW)) {
    if (kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;
    if (kv_sn_entity_is_reference(e)) {
      KtEntity t = kv_sn_entity_follow(nullptr, e, 1, nullptr);
      if (!t || kv_sn_dead(t) || !t->item) return KI_STATUS_BAD_ARGUMENT;
      e = t;
    }
    if (type != 0 && type != e->item->entity_class->type) return KI_STATUS_BAD_ARGUMENT;
  }

  if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_EXPAND, mode) & KI_ENTITY_RIGHT_EXPAND))
    return kv_sn_id_probe(action) ? KI_STATUS_ACCESS_DENIED : sn_entity_access_failure(e, KI_ENTITY_RIGHT_EXPAND);
  const KtNat32 right = writing ? KI_ENTITY_RIGHT_WRITE : KI_ENTITY_RIGHT_READ;
  if (!(kv_sn_entity_get_access(e, right, mode) & right))
    return kv_sn_id_probe(action) ? KI_STATUS_ACCESS_DENIED : sn_entity_access_failure(e, right);
  KtNat32 pass = action & ~(KI_ENTITY_ID_OWNER | KI_ENTITY_ID_JOURNAL);
  if (!writing && !(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_WRITE, KI_ENTITY_ACCESS_QUIET) & KI_ENTITY_RIGHT_WRITE))
    pass |= KI_ENTITY_ID_OWNER;
  if (e->item->flags & KI_ENTITY_HEADER) return kv_sn_entity_header_refusal(e, "KiEntityAction");
  if (!kv_sn_id_probe(action) && (action & ~KI_ENTITY_ID_MODIFIERS) != KI_ENTITY_ACTION_RENDER)
    kv_sn_entity_update_state(e, 0, nullptr);

  KtStatus r;
  bool by_class = false;
  if (enable) {
    va_list a;
    va_copy(a, args);
    const KtNat32 level = va_arg(a, KtNat32);
    va_end(a);
    r = kv_sn_entity_enable_logic(e, pass, level);
  } else if (type == 0 && key == KI_ENTITY_ACTION_LOAD_IMAGE) {
    r = load_image(e, pass, args, &by_class);
  } else {
    if (!kv_sn_callback<KtEntityActionFunc>(e->item->entity_class, kAction)) return KI_STATUS_BAD_ARGUMENT;
    r = kv_sn_class_action(e, pass, args);
  }
  // The core's own image write marked the entity already.
  if (r == KI_STATUS_OK && writing && !kv_sn_id_probe(action) && (by_class || (key != KI_ENTITY_ACTION_LOAD_IMAGE)))
    kv_sn_entity_set_modified(e);
  return r & ~KI_ENTITY_UNCHANGED;
}

KtStatus kv_sn_class_action(KtEntity e, KtNat32 action, va_list args) noexcept {
  auto act = kv_sn_callback<KtEntityActionFunc>(e->item->entity_class, kAction);
  if (!act) return KI_STATUS_FAIL;
  va_list copy;
  va_copy(copy, args);
  const KtStatus s = act(e, e->item->data, action, copy);
  va_end(copy);
  return s;
}

KtStatus kv_sn_entity_action_call(KtEntity e, KtNat32 action, ...) noexcept {
  va_list args;
  va_start(args, action);
  const KtStatus s = kv_sn_entity_action(e, action, args);
  va_end(args);
  return s;
}
