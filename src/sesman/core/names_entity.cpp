/*
** Names and paths of entities: an entity's name resolved or printed, a new
** name assigned, a message-id name replaced by its text, the two name
** comparisons that searches and sorted listings use, and an entity's path
** from its topmost ancestor down.
**
** A path is built backwards in an area of 2047 characters; a longer one is
** refused (KI_STATUS_INVALID), since a path cut at its top names another
** entity. The copy into the caller's buffer is cut to fit. For the files of
** src/sesman that handle entities and their tests; runs on the thread that
** owns the tree.
*/
#include <cstring>

#include "ki/sesman_strings.h"
#include "ki/status.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/tree.h"

namespace {

bool ne_alive(KtEntity e) noexcept { return e && !kv_sn_dead(e); }

const KtGStringFuncs *ne_table() noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  return t ? t : KvGStringGetFuncs(KI_GSTRING_ASCII);
}

// The component of e in a path: its stored name, or its text (the stored
// name when that cannot be resolved).
const char *ne_component(KtEntity e, KtNat32 raw, char *text, size_t size) noexcept {
  if (raw || !e->name || KI_FAILED(kv_sn_name_resolve(e->name, text, size))) return e->name ? e->name : "";
  return text;
}

}  // namespace

KtStatus kv_sn_entity_get_name(KtEntity entity, KtGString buffer, size_t size) noexcept {
  if (!ne_alive(entity) || !buffer) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_name_resolve(entity->name, buffer, size);
}

KtConstGString kv_sn_entity_get_name_for_output(KtEntity entity) noexcept {
  if (!entity) return "<null>";
  if (kv_sn_dead(entity) || !entity->name) return "<unknown>";
  return kv_sn_name_for_output(entity->name);
}

KtStatus kv_sn_entity_assign_name(KtEntity entity, KtConstGString name) noexcept {
  if (!ne_alive(entity) || !name) return KI_STATUS_BAD_ARGUMENT;
  KtGString copy = ne_table()->new_string(name);
  if (!copy) return KI_STATUS_NO_MEMORY;  // the old name stays
  ne_table()->dealloc(entity->name);
  entity->name = copy;
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_zero_name_id(KtEntity entity) noexcept {
  if (!ne_alive(entity)) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *t = ne_table();
  KtConstGString marker = kv_sn_string_get_special(KI_SESMAN_SPECIAL_NAME_ID_MARKER);
  if (!entity->name || !marker || t->get_char(entity->name) != t->get_char(marker)) return KI_STATUS_OK;
  char text[KI_SESMAN_NAME_BUFFER];
  KtStatus status = kv_sn_name_resolve(entity->name, text, sizeof text);
  return KI_FAILED(status) ? status : kv_sn_entity_assign_name(entity, text);
}

KtNat32 kv_sn_entity_compare_name(KtEntity entity, KtConstGString name) noexcept {
  if (!ne_alive(entity) || !entity->name || !name) return 2;
  const KtGStringFuncs *t = ne_table();
  if (t->are_equal(entity->name, name)) return 0;
  char own[KI_SESMAN_NAME_BUFFER], other[KI_SESMAN_NAME_BUFFER];
  if (KI_FAILED(kv_sn_name_resolve(entity->name, own, sizeof own))) return 2;
  if (t->are_equal(own, name)) return 0;
  if (KI_FAILED(kv_sn_name_resolve(name, other, sizeof other))) return 2;
  return t->are_equal(own, other) ? 1 : 2;
}

KtInt32 kv_sn_entity_name_before(KtEntity a, KtEntity b) noexcept {
  char text_a[KI_SESMAN_NAME_BUFFER], text_b[KI_SESMAN_NAME_BUFFER];
  if (KI_FAILED(kv_sn_entity_get_name(a, text_a, sizeof text_a))) return 1;
  if (KI_FAILED(kv_sn_entity_get_name(b, text_b, sizeof text_b))) return 0;
  return ne_table()->compare(text_a, text_b, -1) < 0 ? 1 : 0;
}

KtStatus kv_sn_entity_get_path(KtEntity entity, KtNat32 raw, char *out, size_t size) noexcept {
  const KtGStringFuncs *t = ne_table();
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  KtConstGString separator = kv_sn_string_get_special(KI_SESMAN_SPECIAL_PATH_SEPARATOR);
  if (!separator) return KI_STATUS_NO_MEMORY;
  if (!entity) return kv_sn_string_copy_bounded(t, out, size, separator);
  if (kv_sn_dead(entity)) return KI_STATUS_BAD_ARGUMENT;
  char area[KI_SESMAN_PATH_CHARACTERS + 1];
  size_t start = KI_SESMAN_PATH_CHARACTERS;
  area[start] = '\0';
  char text[KI_SESMAN_NAME_BUFFER];
  bool archive_root = false;
  for (KtEntity e = entity; e; e = e->parent) {
    KtEntity component = e;
    if (!e->parent) {
      uintptr_t archive = kv_sn_entity_get_archive(e, 0);
      archive_root = archive > KI_ENTITY_NO_ARCHIVE;  // a number up to 1 is no handle
      if (archive_root) component = reinterpret_cast<KtEntity>(archive);
    }
    KtStatus status = kv_sn_path_prepend(area, KI_SESMAN_PATH_CHARACTERS, &start,
                                         ne_component(component, raw, text, sizeof text));
    if (KI_FAILED(status)) {
      out[0] = '\0';
      return status;
    }
  }
  return kv_sn_string_copy_bounded(t, out, size, area + start + (archive_root ? 0 : 1));
}
