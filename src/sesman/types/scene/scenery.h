/*
** The scenery entity type: up to three parts ("Base", "Sides", "Top"),
** primitive entities of built-in shapes kept in a directory record, placed
** around a model through an orientation record and handed to the
** renderers as one primitive list with one transform. The list is rebuilt
** lazily, when it is read after a change. Like the scene it holds the
** interface shader "scenery" through a descriptor and pushes its settings
** into that shader's arguments.
**
** C++ only; included by the scene sub-module's files, types.cpp and tests.
*/
#ifndef KV_SN_SCENERY_H
#define KV_SN_SCENERY_H

#include <cstddef>

#include "ki/entity_directory.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/types/interface_records.h"
#include "sesman/types/type_module.h"

// Scenery flag bits.
constexpr KtNat32 KV_SN_SCENERY_KIND = 0xFu;
constexpr KtNat32 KV_SN_SCENERY_FIX_BASE = 0x1000u;        // mirrored into KV_SN_ORIENT_LIFT
constexpr KtNat32 KV_SN_SCENERY_FIXED_IN_WORLD = 0x2000u;  // mirrored into KV_SN_ORIENT_NO_FIT
constexpr KtNat32 KV_SN_SCENERY_CAST_SHADOWS = 0x4000u;
constexpr KtNat32 KV_SN_SCENERY_HIDE_BASE = 0x10000u, KV_SN_SCENERY_HIDE_SIDES = 0x20000u,
                  KV_SN_SCENERY_HIDE_TOP = 0x40000u;
constexpr KtNat32 KV_SN_SCENERY_USER_BITS = 0x0FFFF000u;
constexpr KtNat32 KV_SN_SCENERY_REBUILD_LIST = 0x10000000u;
constexpr KtNat32 KV_SN_SCENERY_REBUILD_TRANSFORM = 0x20000000u;
constexpr KtNat32 KV_SN_SCENERY_KINDS = 5;  // kinds 0-4

struct KtSceneryData {
  KtShaderDescriptor *descriptor;  // owned: the scenery interface shader, or null
  KtShader working;                // owned; made by the update
  KtPrimRef primitives;            // owned nodes: the shown parts' primitives
  KtTransform transform;           // owned: the one set on every primitive
  KvSnOrientation orientation;     // axis modes 1 and 2 are its alignment and scale mode
  KtTransform user_transform;      // owned: applied after the orientation's
  KvSnDirectory *directory;        // owned: the parts
  KtImage *image;                  // owned: the icon, or null
  KtNat32 image_state;             // as a scene's
  KtNat32 stamp;                   // the scene module's counter at the last change of the list
  KtNat32 flags;                   // KV_SN_SCENERY_...
  void *unknown;                   // kept unknown archive elements
};
static_assert(offsetof(KtSceneryData, descriptor) == 0, "the descriptor is the first word of the type data");

extern const TypeModuleSpec kv_sn_scenery_type;

// Type data around the descriptor (taken; null: a new default "scenery"),
// or null (a given descriptor then stays the caller's).
KtSceneryData *sn_scenery_create(KtShaderDescriptor *descriptor) noexcept;
// Every step runs and the block always goes back; the first failures are ORed.
KtStatus sn_scenery_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;
// The kind, its parts and axis mode 2 into the scenery; a kind above 4 is
// refused with KI_STATUS_BAD_ARGUMENT and nothing changes.
KtStatus sn_scenery_set_type(KtEntity entity, KtSceneryData *data, KtNat32 kind) noexcept;
// The user bits of the flags (variable 0x90C001): parts hidden or shown,
// the mirrored orientation bits.
KtStatus kv_sn_scenery_set_flags(KtSceneryData *data, KtNat32 flags) noexcept;
// The settings into the descriptor's arguments when it holds the table's
// scenery interface (only: that one argument's index; 0 all of them); the
// statuses ORed.
KtStatus sn_scenery_update_shader_desc(KtEntity entity, KtSceneryData *data, KtNat32 only = 0) noexcept;
// The primitives of the shown parts (rebuilt when a change asked for it)
// as a new shallow list the caller owns; null when there are none.
KtStatus kv_sn_scenery_get_primitives(KtSceneryData *data, KtPrimRef *out) noexcept;
// Renders the scenery's icon through a scene into *slot; the old one stays on failure.
KtStatus sn_scenery_create_image(KtEntity entity, KtImage **slot) noexcept;
// A single-precision triple of the orientation as the KtDoubleVector cell
// its variables and shader arguments take.
inline KtData kv_sn_scenery_triple(const KtFloat *v) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE_VECTOR;
  for (int i = 0; i < 3; ++i) cell.value.d[i] = v[i];
  return cell;
}
// KV_SN_ORIENT_LIFT and KV_SN_ORIENT_NO_FIT from the two mirrored scenery bits.
void kv_sn_scenery_mirror(KtSceneryData *data) noexcept;

#endif
