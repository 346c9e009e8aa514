/*
** The pre-defined directory tree of a set of entity types: a directory
** that admits only directories, holding one directory for each type of the
** mask, which admits only that type and is named by the type's user
** message, so that it shows in the user's language and the pre-defined
** archive test recognises it.
**
** The tree is made whole or not at all: a step that fails destroys what
** was made. Runs on the caller's thread inside the interface guard.
*/
#include "ki/sesman_messages.h"
#include "sesman/core/merge/merge.h"
#include "sesman/types/types_private.h"

namespace {

constexpr KtNat32 kTypeNameBase = 3100;  // user message 3100 + type names the type's directory
constexpr KtNat32 kPlace = KI_ENTITY_EXCHANGE_SHADER_CHILD;  // quiet, take out and add

// Types that get no directory of their own.
bool left_out(KtNat32 type) noexcept {
  return type == 0 || type == KI_ENTITY_TYPE_DIRECTORY || type == KI_ENTITY_TYPE_REFERENCE ||
         type == KI_ENTITY_TYPE_ARCHIVE || type == KI_ENTITY_TYPE_UNKNOWN;
}

// The types of the mask: listed when the mask is a
// plain set, else (every flag, or a complement) the types that have a class.
KtInt32 types_of(const _KtMask *mask, KtNat32 *out) noexcept {
  KtNat32 *listed = out;
  const KtInt32 n = kv_sn_mask_get_flags(mask, &listed);
  if (n > 0 || reinterpret_cast<uintptr_t>(mask) == KV_SN_MASK_NONE) return n;
  KtInt32 count = 0;
  for (KtNat32 type = 0; type < KV_SN_MASK_FLAGS; ++type)
    if (kv_sn_mask_flag_in_mask(mask, type) && kv_sn_entity_type_get_class(type)) out[count++] = type;
  return count;
}

}  // namespace

KtEntity KvEntityCreatePreDefined(const char *name, const _KtMask *mask) noexcept {
  _KtMask *directories = kv_sn_mask(KI_ENTITY_TYPE_DIRECTORY);
  if (KI_FAILED(kv_sn_mask_status())) return nullptr;
  KtEntity top = kv_sn_directory_create(name, directories);
  if (!top) return nullptr;
  KtNat32 types[KV_SN_MASK_FLAGS];
  const KtInt32 n = types_of(mask, types);
  for (KtInt32 k = 0; k < n; ++k) {
    if (left_out(types[k])) continue;
    char text[KI_SESMAN_NAME_BUFFER];
    const KtStatus named =
        kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, KV_SN_MESSAGE_USER + kTypeNameBase + types[k], text, sizeof text);
    if (named != KI_STATUS_OK) {
      if (!KI_FAILED(named)) return top;  // the tree made so far
      kv_sn_entity_destroy(top, KV_SN_DESTROY_MADE);
      return nullptr;
    }
    _KtMask *only = kv_sn_mask(types[k]);
    KtEntity d = KI_FAILED(kv_sn_mask_status()) ? nullptr : kv_sn_directory_create(text, only);
    if (!d || KI_FAILED(kv_sn_entity_exchange(d, top, nullptr, kPlace))) {
      if (d) kv_sn_entity_destroy(d, KV_SN_DESTROY_MADE);
      kv_sn_entity_destroy(top, KV_SN_DESTROY_MADE);
      return nullptr;
    }
  }
  return top;
}
