/*
** The entity-paths primitive property that older session files carry: two
** texts of up to 256 bytes each, the path of the primitive's material
** entity and then that of its texture-space entity, which the session
** reader turns into entity links. Declared once in the geometry model under
** the fixed id 355 with its create, default, copy and debug call-backs.
**
** The session file reader and writer declare it, on the application's
** thread.
*/
#include <cstdio>
#include <cstring>

#include "ki/geometry_services.h"
#include "ki/notify.h"
#include "ki/session.h"
#include "ki/sesman_messages.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"


namespace {

// Call-back slots of a primitive property in the geometry model.
constexpr KtNat32 kSlotCopy = 1, kSlotCreate = 2, kSlotDebug = 3, kSlotDefault = 4;

constexpr char kName[] = "kisesman:%s:%d";
constexpr char kStoredName[] = "kisesman:%s";
constexpr KtNat32 kPathBytes = 256;
constexpr KtNat32 kElements = KV_SN_ENTITY_PATHS_BYTES / sizeof(KtNat32);

// The value a primitive without the property reads.
const unsigned char g_zeroes[KV_SN_ENTITY_PATHS_BYTES] = {};

// The property's bytes in the primitive's record, null when its layout
// lacks the property.
unsigned char *value_of(KtPrim primitive) noexcept {
  if (!primitive || KiContentsFindOffset(KiPrimitiveGetContents(primitive), KV_SN_ENTITY_PATHS) < 0) return nullptr;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(primitive, KV_SN_ENTITY_PATHS, &cell))) return nullptr;
  return static_cast<unsigned char *>(cell.value.ptr);
}

// The call-backs take the forms the geometry model calls them with.
KtStatus paths_create(KtPrim primitive, void *, KtNat32, KtNat32) noexcept {
  if (unsigned char *value = value_of(primitive)) std::memset(value, 0, KV_SN_ENTITY_PATHS_BYTES);
  return KI_STATUS_OK;
}

KtStatus paths_default(KtPrim, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_NAT32_PTR;
  cell->value.ptr = const_cast<unsigned char *>(g_zeroes);
  return KI_STATUS_OK;
}

KtStatus paths_copy(KtPrim source, KtPrim target, KtPrim, KtPrim, void *, void *, KtInt32, KtInt32) noexcept {
  const unsigned char *from = value_of(source);
  unsigned char *to = value_of(target);
  if (!to) return KI_STATUS_OK;
  std::memcpy(to, from ? from : g_zeroes, KV_SN_ENTITY_PATHS_BYTES);
  return KI_STATUS_OK;
}

KtStatus paths_debug(KtPrim primitive, void *) noexcept {
  const unsigned char *value = value_of(primitive);
  if (!value) value = g_zeroes;
  const char *material = reinterpret_cast<const char *>(value);
  const char *texture_space = material + kPathBytes;
  // A text that fills its half without a terminator ends at the half.
  char lines[2 * kPathBytes + 40];
  std::snprintf(lines, sizeof lines, "   Material:  \"%.*s\"\n   Tex-Space: \"%.*s\"\n",
                static_cast<int>(strnlen(material, kPathBytes)), material,
                static_cast<int>(strnlen(texture_space, kPathBytes)), texture_space);
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, KV_SN_MSG_DEBUG, nullptr, "%s", lines);
  return KI_STATUS_OK;
}

template <class F>
KtFunc as_call_back(F *function) noexcept {
  return reinterpret_cast<KtFunc>(function);
}

}  // namespace

KtStatus kv_sn_declare_primitive_property(const char *property, KtNat32 id, KtNat32 type, KtNat32 count,
                                          bool *fresh) noexcept {
  *fresh = false;
  char name[64], stored_name[64];
  std::snprintf(name, sizeof name, kName, property, static_cast<int>(id));
  std::snprintf(stored_name, sizeof stored_name, kStoredName, property);
  // Declared with our layout already (by an earlier start, kept by the
  // model across our restart): the model stores the name without its id.
  const char *stored = nullptr;
  KtNat32 stored_type = 0, stored_count = 0;
  KtNat16 size = 0;
  if (KiPropertyEnquire(id, &stored, &stored_type, &stored_count, &size) == KI_STATUS_OK && stored &&
      std::strcmp(stored, stored_name) == 0 && stored_type == type && stored_count == count)
    return KI_STATUS_OK;
  // Another property holding the fixed id leaves ours undeclared.
  if (KiPrimitiveDeclareProperty(name, type, count) != id) return KI_STATUS_BAD_ARGUMENT;
  *fresh = true;
  return KI_STATUS_OK;
}

KI_API KtStatus kv_sn_entity_paths_declare() noexcept {
  bool fresh = false;
  const KtStatus status =
      kv_sn_declare_primitive_property("entity-paths", KV_SN_ENTITY_PATHS, KI_TYPE_NAT32, kElements, &fresh);
  if (status != KI_STATUS_OK || !fresh) return status;
  const struct {
    KtNat32 slot;
    KtFunc function;
  } rows[] = {{kSlotCreate, as_call_back(&paths_create)},
              {kSlotDefault, as_call_back(&paths_default)},
              {kSlotCopy, as_call_back(&paths_copy)},
              {kSlotDebug, as_call_back(&paths_debug)}};
  for (const auto &row : rows)
    if (KiPropertySetCallBack(KV_SN_ENTITY_PATHS, row.slot, row.function) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}
