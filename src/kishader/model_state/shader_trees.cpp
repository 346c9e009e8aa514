/*
** Stored shader trees of materials: for each material part, a container
** of the part's shader with containers of its shader-valued arguments by
** part, built from a stored material copy, released with it, and compared
** to find differences a top-level comparison cannot see.
**
** Mask requests answer which parts differ; list requests (reflectance
** classes and ray kinds) run the material probe on scratch materials
** holding the paired shaders. Top shaders belong to the material copy and
** are not released with the tree. Between renders, one thread.
*/
#include <algorithm>
#include <vector>

#include "kishader/model_state/model_state_trees.h"
#include "kishader/model_state/model_state_shaders.h"
#include "kishader/shading_private.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// Part numbers as kv_si_part_of_class returns them. Under a list request
// si_recursively_compare_shader_lists probes and descends only for these two parts; for the others
// it reports nothing beyond a container missing on one side.
constexpr KtNat32 kReflectancePart = 4, kTransparencyPart = 0;

KtModelStateShaderContainer *new_container(KtShader shader) noexcept {
  auto *c = static_cast<KtModelStateShaderContainer *>(kv_si_zeroed(sizeof(KtModelStateShaderContainer)));
  if (c) c->shader = shader;
  return c;
}

KtModelStateShaderContainer *at(_gref *n) noexcept { return static_cast<KtModelStateShaderContainer *>(n->item); }

// The containers of a list, in order.
std::vector<KtModelStateShaderContainer *> items(_gref *list) noexcept {
  std::vector<KtModelStateShaderContainer *> out;
  try {
    kv_si_ring(list, [&](_gref *n) {
      out.push_back(at(n));
      return true;
    });
  } catch (...) {
    out.clear();
  }
  return out;
}

bool tspace_request(KtNat32 r) noexcept {
  return r == KI_MODEL_STATE_REQUEST_CLASSES_CHANGED || r == KI_MODEL_STATE_REQUEST_CLASSES_LEFT_CHANGED;
}

bool mask_request(KtNat32 r) noexcept {
  return r == KI_MODEL_STATE_REQUEST_FULL || r == KI_MODEL_STATE_REQUEST_COMMON ||
         r == KI_MODEL_STATE_REQUEST_PART_MASK;
}

// Child part q of two containers under a mask request: 1 when they differ.
bool children_differ_mask(KtModelStateShaderContainer *l, KtModelStateShaderContainer *r, KtNat32 q,
                          KtData *request) noexcept {
  if (!l->children[q] && !r->children[q]) return false;
  if (si_shader_lists_differ(l->children[q], r->children[q], false)) return true;
  KtData sub{};
  return si_recursively_compare_shader_lists(l->children[q], r->children[q], request, nullptr, nullptr, q, &sub) ==
             KI_STATUS_OK &&
         sub.value.n32 != 0;
}

// Ids of a list answer as a mask; every id when the list is missing.
KtNat32 mask_of_list(const KtData &cell) noexcept {
  const auto *ids = static_cast<const KtNat32 *>(cell.value.ptr);
  if (!ids) return 0;
  KtNat32 mask = 0;
  // The walk stops at the end mark or after kKvSiListWords words, whichever comes first. Ids 1 and
  // 3, both below kKvSiProbeClasses, give 2 | 8 = 10; ids at or above that bound are skipped.
  for (KtNat32 n = 0; n < kKvSiListWords && ids[n] != KI_MODEL_STATE_LIST_END; ++n)
    if (ids[n] < kKvSiProbeClasses) mask |= 1u << ids[n];
  return mask;
}

}  // namespace

// These numbers index the containers and children arrays and are also the bit positions in part
// masks, so changing one changes both. Minus one marks a class that has no part; callers must test
// for it before indexing.
int kv_si_part_of_class(KtNat32 class_id) noexcept {
  switch (class_id) {
    case KI_SHADER_CLASS_TRANSPARENCY: return 0;
    case KI_SHADER_CLASS_DISPLACEMENT: return 1;
    case KI_SHADER_CLASS_COLOUR: return 2;
    case KI_SHADER_CLASS_TEXTURE_SPACE: return 3;
    case KI_SHADER_CLASS_REFLECTANCE: return 4;
    default: return -1;
  }
}

// Attaches a copy of the argument under the given part, then descends into the copy's own
// arguments. The copy belongs to the child container and is destroyed with it.
KtStatus si_store_child_shader(KtModelStateShaderContainer *c, KtNat32 part, KtShader shader) noexcept {
  KtShader copy = kv_si_copy_with_id(shader, KiShaderGetId(shader));
  KtModelStateShaderContainer *child = copy ? new_container(copy) : nullptr;
  _gref *ref = child ? KiGenericReferenceCreate(child) : nullptr;
  // A failure before the append leaves c untouched, so child and copy are released here. Once
  // appended, the child stays in the tree even if the descent fails, and goes when the tree is
  // released.
  if (!ref) {
    if (child) KiDeallocate(child);
    if (copy) KiShaderDestroy(copy);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  c->children[part] = KiGenericReferenceAppend(c->children[part], ref);
  // Marks the parent, not the texture-space child. The OR after the descent carries the mark
  // upwards: when the texture-space shader sits two levels down, the middle container is marked
  // first and the top one receives the mark from it.
  if (part == 3) c->flags |= kKvSiBelowTextureSpace;
  KtStatus s = si_shader_recursively_store_shaders(child);
  c->flags |= child->flags;
  return s;
}

KtStatus si_shader_recursively_store_shaders(KtModelStateShaderContainer *c) noexcept {
  std::vector<KtShader> args;
  if (KtStatus s = kv_si_shader_children(c->shader, args)) return s;
  for (KtShader a : args) {
    const int part = kv_si_part_of_class(kv_si_shader_get_class(a));
    if (part < 0) continue;  // arguments of other classes are not stored
    if (KtStatus s = si_store_child_shader(c, static_cast<KtNat32>(part), a)) return s;
  }
  return KI_STATUS_OK;
}

KtStatus si_material_recursively_store_shaders(KtModelStateMaterialRecord *r) noexcept {
  if (!r || !r->copy) return KI_STATUS_OK;
  KtStatus status = 0;
  const KtShader shaders[] = {KiMaterialGetShader(r->copy, KI_SHADER_CLASS_COLOUR),
                              KiMaterialGetShader(r->copy, KI_SHADER_CLASS_REFLECTANCE),
                              KiMaterialGetShader(r->copy, KI_SHADER_CLASS_TRANSPARENCY),
                              KiMaterialGetShader(r->copy, KI_SHADER_CLASS_DISPLACEMENT),
                              KiMaterialGetTextureSpace(r->copy)};
  for (KtShader s : shaders) {
    if (!s) continue;
    // The index comes from the shader's own class, not from the slot it was read from. The first
    // shader to claim a part keeps it; a later one of the same class is passed over.
    const int part = kv_si_part_of_class(kv_si_shader_get_class(s));
    if (part < 0 || r->containers[part]) continue;
    r->containers[part] = new_container(s);
    if (!r->containers[part]) return status | KI_STATUS_FATAL_NO_MEMORY;  // the partial tree stays attached
    status |= si_shader_recursively_store_shaders(r->containers[part]);
  }
  return status;
}

// A top container is destroyed with release false, since its shader is the material copy's. The
// children below hold their own copies and are always passed true.
KtStatus si_recursively_destroy_shader_container(KtModelStateShaderContainer *c, bool release) noexcept {
  if (!c) return KI_STATUS_OK;
  KtStatus s = release && c->shader ? KiShaderDestroy(c->shader) : KI_STATUS_OK;
  for (_gref *&list : c->children) {
    for (KtModelStateShaderContainer *child : items(list)) s |= si_recursively_destroy_shader_container(child, true);
    KiGenericReferenceDestroy(list, nullptr);
    list = nullptr;
  }
  KiDeallocate(c);
  return s;
}

// Pairs shaders by position in the lists, not by id, so the same shaders in another order can
// count as a difference. With count_only the lengths alone decide: lists of 2 and 3 differ, two
// lists of 2 do not, whatever they hold.
KtNat32 si_shader_lists_differ(_gref *l, _gref *r, bool count_only) noexcept {
  if (!l && !r) return 0;
  if (!l || !r) return 1;
  auto a = items(l), b = items(r);
  if (a.size() != b.size()) return 1;
  if (count_only) return 0;
  for (size_t n = 0; n < a.size(); ++n) {
    KtNat32 d = 0;
    if (KiShaderCompare(a[n]->shader, b[n]->shader, &d, nullptr)) return 0;  // a failing compare ends as same
    if (d) return 1;
  }
  return 0;
}

// Wraps the two containers in one-element lists so that the list comparison can answer a part mask
// for them. A difference among their transparency, displacement or texture-space children turns
// into every id; without one, the mask is left as it was.
KtStatus si_include_tspace_diffs(KtModelStateShaderContainer *l, KtModelStateShaderContainer *r, KtNat32 part,
                                 KtNat32 *mask) noexcept {
  _gref *lw = KiGenericReferenceCreate(l);
  _gref *rw = lw ? KiGenericReferenceCreate(r) : nullptr;
  KtStatus s = rw ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
  if (!s) {
    KtData req{}, cell{};
    req.type = KI_TYPE_ENUM;
    req.value.n32 = KI_MODEL_STATE_REQUEST_PART_MASK;
    // No materials are passed because a part-mask request returns before they are used.
    s = si_recursively_compare_shader_lists(lw, rw, &req, nullptr, nullptr, part, &cell);
    if (!s && (cell.value.n32 & (KI_MATERIAL_PART_TRANSPARENCY | KI_MATERIAL_PART_DISPLACEMENT |
                                 KI_MATERIAL_PART_TEXTURE_SPACE)))
      *mask |= kKvSiEveryId;
  }
  KiGenericReferenceDestroy(lw, nullptr);
  KiGenericReferenceDestroy(rw, nullptr);
  return s;
}

// Works in one of two ways. Mask requests set a bit for each child part that differs at any depth;
// list requests gather class or ray ids, with ls and rs as scratch materials. In both cases the
// result cell holds a plain mask, and si_recursively_compare_materials turns the ids into a list
// at the end.
KtStatus si_recursively_compare_shader_lists(_gref *l, _gref *r, KtData *request, KtMaterial ls, KtMaterial rs,
                                             KtNat32 part, KtData *result) noexcept {
  const KtNat32 req = kv_si_request_of(request);
  auto a = items(l), b = items(r);
  const size_t n = std::max(a.size(), b.size());
  KtNat32 mask = 0;
  KtStatus status = 0;
  if (mask_request(req)) {
    for (size_t k = 0; k < n; ++k) {
      KtModelStateShaderContainer *x = k < a.size() ? a[k] : nullptr, *y = k < b.size() ? b[k] : nullptr;
      if (!x || !y) {
        mask |= 1u << part;
        continue;
      }
      for (KtNat32 q = 0; q < kKvSiMaterialParts; ++q)
        if (children_differ_mask(x, y, q, request)) mask |= 1u << q;
    }
    kv_si_set_mask(result, mask);
    return KI_STATUS_OK;
  }
  for (size_t k = 0; k < n; ++k) {
    KtModelStateShaderContainer *x = k < a.size() ? a[k] : nullptr, *y = k < b.size() ? b[k] : nullptr;
    if (!x || !y) {
      mask |= kKvSiEveryId;
      continue;
    }
    if (part != kTransparencyPart && part != kReflectancePart) continue;
    bool ok = ls && rs;
    if (ok) {
      KtStatus s = KiMaterialSetShader(ls, x->shader);
      if (!s) s = KiMaterialSetShader(rs, y->shader);
      KtData cell{};
      if (!s) s = KiMaterialCompare(ls, rs, request, &cell);
      const KtNat32 found = s ? 0 : mask_of_list(cell);
      if (!s) s = KiMaterialSetShader(rs, x->shader);  // drops the scratch's hold on the right shader
      status |= s;
      ok = s == KI_STATUS_OK;
      // Found ids count only if resetting the scratch shader worked too. After a failure ok stays
      // false and the ids from the children are dropped as well, leaving the status to tell the
      // caller.
      if (ok) mask |= found;
    }
    for (KtNat32 q = 0; q < kKvSiMaterialParts; ++q) {
      if (!x->children[q] && !y->children[q]) continue;
      if (si_shader_lists_differ(x->children[q], y->children[q], true)) {
        mask |= kKvSiEveryId;
        continue;
      }
      KtData sub{};
      KtStatus s = si_recursively_compare_shader_lists(x->children[q], y->children[q], request, ls, rs, q, &sub);
      status |= s;
      if (!s && ok) mask |= sub.value.n32;
    }
    // The mask gathers over every pair so far, so this check is skipped once any id has been
    // found.
    if (mask == 0 && tspace_request(req)) status |= si_include_tspace_diffs(x, y, part, &mask);
  }
  kv_si_set_mask(result, mask);
  return status;
}

// Compares only what lies below the top shaders, not the top shaders themselves. For a mask
// request the bit names the top part, unlike the nested comparison, which names the child part: a
// changed texture under the colour shader sets bit 2.
KtStatus si_recursively_compare_materials(const KtModelStateMaterialRecord *l, const KtModelStateMaterialRecord *r,
                                          KtData *request, KtData *result) noexcept {
  const KtNat32 req = kv_si_request_of(request);
  if (mask_request(req)) {
    KtNat32 mask = 0;
    for (KtNat32 p = 0; p < kKvSiMaterialParts; ++p) {
      KtModelStateShaderContainer *x = l->containers[p], *y = r->containers[p];
      if (!x && !y) continue;
      if (!x || !y) {
        mask |= 1u << p;
        continue;
      }
      for (KtNat32 q = 0; q < kKvSiMaterialParts; ++q)
        if (children_differ_mask(x, y, q, request)) mask |= 1u << p;
    }
    kv_si_set_mask(result, mask);
    return KI_STATUS_OK;
  }
  if (!kv_si_is_list_request(req)) return KI_STATUS_OK;
  KtMaterial ls = KiMaterialCreate(), rs = ls ? KiMaterialCreate() : nullptr;
  if (!rs) {
    if (ls) KiMaterialDestroy(ls);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KtNat32 mask = 0;
  KtStatus status = 0;
  bool failed = false;
  for (KtNat32 p = 0; p < kKvSiMaterialParts; ++p) {
    KtModelStateShaderContainer *x = l->containers[p], *y = r->containers[p];
    if (!x && !y) continue;
    if (!x || !y) {
      mask |= kKvSiEveryId;
      continue;
    }
    for (KtNat32 q = 0; q < kKvSiMaterialParts; ++q) {
      if (!x->children[q] && !y->children[q]) continue;
      if (si_shader_lists_differ(x->children[q], y->children[q], true)) {
        mask |= kKvSiEveryId;
        continue;
      }
      KtData sub{};
      if (KtStatus s = si_recursively_compare_shader_lists(x->children[q], y->children[q], request, ls, rs, q, &sub)) {
        status |= s;
        // One failed descent suppresses the id list, so the result stays unwritten and the status
        // reports the failure.
        failed = true;
        mask |= kKvSiEveryId;
      } else {
        mask |= sub.value.n32;
      }
    }
    if (p == kReflectancePart && mask == 0 && tspace_request(req)) status |= si_include_tspace_diffs(x, y, p, &mask);
  }
  if (!failed) status |= kv_si_write_id_list(mask, kv_si_is_ray_request(req) ? kKvSiRayKinds : kKvSiProbeClasses, result);
  status |= KiMaterialDestroy(ls);
  status |= KiMaterialDestroy(rs);
  return status;
}
