/*
** Repairs of primitives read from older session files, each primitive once
** per pass (the visited set): entity paths stored in the primitive become
** links to the material and texture-space entities (a missing entity is
** made again from the primitive's own material or texture space), texture
** coordinates that are all (0, 0) or out of range on the first ten
** vertices go, and empty bounds of meshes are recomputed. Groups pass their
** children on.
**
** The visited set lives between the empty calls that open and close a
** pass; one pass at a time, on the application's thread.
*/
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/notify.h"
#include "ki/sesman_kga.h"
#include "ki/shader.h"
#include "sesman/core/public_api.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kKindGroup = 9, kKindList = 10;
constexpr KtNat32 kPropChildren = 0x124u, kPropLinked = 0x14Au;
constexpr KtNat32 kVarMaterial = 66, kVarTextureSpace = 67;
constexpr KtNat32 kMaterialType = 3;
constexpr KtNat32 kFindFlags = 2;
constexpr KtNat32 kMovePlace = 0x30000u;
constexpr KtNat32 kActionDefine = 0x8001u;
constexpr KtNat32 kNotifyWarning = 2, kMessageNotFound = 4;
constexpr KtNat32 kVerticesLooked = 10;
constexpr float kCoordinateLimit = 10000.0f;
constexpr size_t kPathBytes = KV_SN_ENTITY_PATHS_BYTES / 2;

std::set<KtPrim> g_visited;  // one repair pass; emptied before and after

bool has(KtPrim p, KtNat32 id) noexcept { return KiContentsFindOffset(KiPrimitiveGetContents(p), id) >= 0; }

void remove_property(KtPrim p, KtNat32 id) noexcept {
  KiPrimitiveSetContents(p, KiContentsSubtract(KiPrimitiveGetContents(p), 1, &id));
}

_KtMask *type_mask(KtNat32 type) noexcept { return KiMaskFlagOperation(nullptr, 1, type); }

KtEntity find_one(KtEntity root, const char *name, const _KtMask *mask) noexcept {
  KtEntityRef found = nullptr;
  KtEntity e = nullptr;
  if (KiEntityFind(root, name, mask, nullptr, 0, kFindFlags, 1, &found) > 0 && found) e = found->entity;
  kv_sn_entity_ref_destroy(found);
  return e;
}

// Type 3 (material) or 13 (texture space): an entity of the path's name
// below the session, made again from the primitive when there is none.
KtStatus restore_entity(KtEntity session, KtPrim p, const std::string &path, KtNat32 type) noexcept {
  if (type != kMaterialType && type != KI_ENTITY_TYPE_TEXTURE_SPACE) return KI_STATUS_BAD_ARGUMENT;
  const size_t slash = path.rfind('/');
  const bool split = slash != std::string::npos && slash != 0;
  const std::string parent = split ? path.substr(0, slash) : std::string();
  const std::string name = split ? path.substr(slash + 1) : path;
  if (find_one(session, name.c_str(), type_mask(type))) return KI_STATUS_OK;
  const bool material = type == kMaterialType;
  auto not_found = [&] {
    // Formatted here, every "%" of the path doubled: handlers see the text itself.
    std::string text = std::string("Could not find ") + (material ? "material" : "texture-space") + " for \"";
    for (char c : parent) text += c == '%' ? std::string("%%") : std::string(1, c);
    text += "\"\n";
    KiSessionNotify(nullptr, kNotifyWarning, kMessageNotFound, nullptr, text.c_str());
    return KtStatus(KI_STATUS_FAIL);
  };
  // Only what the primitive holds itself: the getters answer the shading
  // defaults for a primitive without its own, which no entity may take.
  // The entity holds a reference of its own (a material) or a copy (a
  // shader): the primitive keeps what it holds, and destroying either
  // leaves the other's.
  KtEntity made = nullptr;
  if (material) {
    KtMaterial m = has(p, KI_PROP_PRIM_MATERIAL) ? KiPrimitiveGetMaterial(p) : nullptr;
    if (!m) return not_found();
    KiMaterialIncrementReferenceCount(m);
    made = KiEntityCreateMaterial(name.c_str(), m);
    if (!made) KiMaterialDecrementReferenceCount(m);  // a creator that fails leaves it the caller's
  } else {
    KtShader s = has(p, KI_PROP_PRIM_TEXTURE_SPACE) ? KiPrimitiveGetTextureSpace(p) : nullptr;
    KtShader copy = s ? KiShaderCopy(s) : nullptr;
    if (!copy) return not_found();
    made = KiEntityCreateTextureSpace(name.c_str(), copy);
    if (!made) KiShaderDestroy(copy);
  }
  if (!made) return not_found();
  KiEntityAction(made, kActionDefine);
  KtEntity owner = parent.empty() ? session : find_one(nullptr, parent.c_str(), reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES));
  if (!owner) owner = session;
  if (KI_FAILED(KiEntitySetEntity(owner, made, nullptr, kMovePlace))) {
    KiEntityDestroy(made);
    return not_found();
  }
  return KI_STATUS_OK;
}

void link_one(KtEntity session, KtPrim p, const char *text, KtNat32 type) noexcept {
  const std::string path(text, strnlen(text, kPathBytes));
  if (path.empty()) return;
  KtEntity hit = find_one(nullptr, path.c_str(), type_mask(type));
  if (hit)
    KiPrimitiveSetEntity(p, type, hit);
  else
    restore_entity(session, p, path, type);
}

// Bit 0x1: stored paths become links; without them, linked entities give
// the primitive their material and texture space.
void repair_links(KtEntity session, KtPrim p) noexcept {
  if (has(p, KV_SN_ENTITY_PATHS)) {
    KtData cell{};
    if (KiPrimitiveGetProperty(p, KV_SN_ENTITY_PATHS, &cell) == KI_STATUS_OK && cell.value.ptr) {
      char paths[KV_SN_ENTITY_PATHS_BYTES];
      std::memcpy(paths, cell.value.ptr, sizeof paths);  // the record changes below
      link_one(session, p, paths, kMaterialType);
      link_one(session, p, paths + kPathBytes, KI_ENTITY_TYPE_TEXTURE_SPACE);
    }
    remove_property(p, KV_SN_ENTITY_PATHS);
    return;
  }
  if (!has(p, kPropLinked)) return;
  KtData value{};
  if (KtEntity m = KiPrimitiveGetEntity(p, kMaterialType);
      m && KiEntityGetVariable(m, kVarMaterial, &value) == KI_STATUS_OK)
    KiPrimitiveSetMaterial(p, static_cast<KtMaterial>(value.value.ptr));
  if (KtEntity t = KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_TEXTURE_SPACE);
      t && KiEntityGetVariable(t, kVarTextureSpace, &value) == KI_STATUS_OK)
    KiPrimitiveSetTextureSpace(p, static_cast<KtShader>(value.value.ptr));
}

// Bit 0x2: texture coordinates stay when one of the first ten vertices
// has a pair other than (0, 0) inside the range.
void repair_texture(KtPrim p) noexcept {
  if (!has(p, KI_PROP_VERT_TEXTURE)) return;
  const KtContents contents = KiPrimitiveGetContents(p);
  const KtInt32 uv_at = KiContentsFindOffset(contents, KI_PROP_VERT_TEXTURE);
  const KtInt32 next_at = KiContentsFindOffset(contents, KI_PROP_VERT_NEXT);
  KtData first{};
  void *v = KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &first) == KI_STATUS_OK && first.value.ptr
                ? *static_cast<void **>(first.value.ptr)
                : nullptr;
  for (KtNat32 k = 0; v && k < kVerticesLooked; ++k) {
    float uv[2];
    std::memcpy(uv, static_cast<unsigned char *>(v) + uv_at, sizeof uv);
    const bool in_range = uv[0] > -kCoordinateLimit && uv[0] < kCoordinateLimit && uv[1] > -kCoordinateLimit &&
                          uv[1] < kCoordinateLimit;
    if (in_range && (uv[0] != 0.0f || uv[1] != 0.0f)) return;
    if (next_at < 0) break;
    std::memcpy(&v, static_cast<unsigned char *>(v) + next_at, sizeof v);
  }
  remove_property(p, KI_PROP_VERT_TEXTURE);
}

// Bit 0x4: a mesh whose six bounds are all zero has them recomputed.
void repair_bounds(KtPrim p) noexcept {
  if (KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_MESH) return;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &cell) != KI_STATUS_OK || !cell.value.ptr) return;
  float bounds[6];
  std::memcpy(bounds, cell.value.ptr, sizeof bounds);
  for (float b : bounds)
    if (b != 0.0f) return;
  KiPrimitiveResetProperty(p, KI_PROP_PRIM_BOUNDS);
}

void repair_list(KtEntity session, KtPrimRef list, KtNat32 bits) noexcept;

void repair_one(KtEntity session, KtPrim p, KtNat32 bits) noexcept {
  if (!p || !KvSessionUniquePrim(p)) return;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (kind != kKindGroup) {
    if (bits & KI_SESSION_REPAIR_LINKS) repair_links(session, p);
    if (bits & KI_SESSION_REPAIR_TEXTURE) repair_texture(p);
    if (bits & KI_SESSION_REPAIR_BOUNDS) repair_bounds(p);
  }
  if (kind != kKindGroup && kind != kKindList) return;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, kPropChildren, &cell) == KI_STATUS_OK && cell.value.ptr)
    repair_list(session, *static_cast<KtPrimRef *>(cell.value.ptr), bits);
}

void repair_list(KtEntity session, KtPrimRef list, KtNat32 bits) noexcept {
  KtPrimRef node = list;
  while (node) {
    repair_one(session, node->primitive, bits);
    node = node->next;
    if (node == list) break;
  }
}

}  // namespace

KtInt32 KvSessionUniquePrim(KtPrim primitive) noexcept {
  if (!primitive) {
    g_visited.clear();
    return 1;
  }
  return g_visited.insert(primitive).second ? 1 : 0;
}

KtStatus kv_sn_session_repair_primitives(KtEntity session, KtPrimRef list, KtNat32 bits) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  KvSessionUniquePrim(nullptr);
  repair_list(session, list, bits);
  KvSessionUniquePrim(nullptr);
  return KI_STATUS_OK;
}
