/*
** Stored shaders of the model state: a copy of a shader with copies of its
** shader-valued arguments (flat, for foregrounds, lights and tones; as a
** tree of nested records, for backgrounds), their release, and the two
** comparisons of stored shaders (flat children matched by id; background
** trees matched by id, recursively).
**
** Child copies carry the id of the argument shader they were made from, so
** two stores of one scene match children by id. Records come from the
** model state's shader-copy free list. Between renders, one thread.
*/
#include "kishader/model_state/model_state_private.h"
#include "kishader/model_state/model_state_shaders.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kChildFlagWord = 4;
constexpr KtNat32 kHasShaderArgs = 0x10;  // flag word 4: arguments may hold shaders

void destroy_shader(void *s) { KiShaderDestroy(static_cast<KtShader>(s)); }

}  // namespace

KtStatus kv_si_shader_children(KtShader shader, std::vector<KtShader> &out) noexcept {
  out.clear();
  KtNat32 flags = 0;
  if (KiShaderGetFlags(shader, kChildFlagWord, &flags) || !(flags & kHasShaderArgs)) return KI_STATUS_OK;
  try {
    KtData v{};
    for (KtNat32 i = 0; KvShaderGetArgByIndex(shader, i, &v) == KI_STATUS_OK; ++i, v = KtData{})
      if (v.type == KI_TYPE_SHADER && v.value.ptr) out.push_back(static_cast<KtShader>(v.value.ptr));
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtShader kv_si_copy_with_id(KtShader source, KtNat32 id) noexcept {
  KtShader copy = KiShaderCopy(source);
  if (copy) KiShaderSetId(copy, id);
  return copy;
}

KtModelStateShaderCopy *kv_si_shader_copy_create(KtShader shader, KtShader copy, bool nested) noexcept {
  auto *r = static_cast<KtModelStateShaderCopy *>(KiFreeListAllocate(kv_si_item_list(kKvSiListShaderCopy)));
  if (!r) return nullptr;
  *r = KtModelStateShaderCopy{copy, nullptr, nullptr};
  std::vector<KtShader> children;
  if (kv_si_shader_children(shader, children)) {
    kv_si_shader_copy_destroy(r, false);
    return nullptr;
  }
  for (KtShader child : children) {
    if (nested) {  // a failing nested copy ends the copy, with everything below it released
      KtShader cc = kv_si_copy_with_id(child, KiShaderGetId(child));
      KtModelStateShaderCopy *n = cc ? kv_si_shader_copy_create(child, cc, true) : nullptr;
      _gref *ref = n ? KiGenericReferenceCreate(n) : nullptr;
      if (!ref) {
        if (n) kv_si_shader_copy_destroy(n, true);
        else if (cc) KiShaderDestroy(cc);
        kv_si_shader_copy_destroy(r, false);
        return nullptr;
      }
      r->nested = KiGenericReferenceAppend(r->nested, ref);
    } else {
      KtShader cc = kv_si_copy_with_id(child, KiShaderGetId(child));
      _gref *ref = cc ? KiGenericReferenceCreate(cc) : nullptr;
      if (!ref) {
        if (cc) KiShaderDestroy(cc);
        kv_si_shader_copy_destroy(r, false);
        return nullptr;
      }
      r->children = KiGenericReferenceAppend(r->children, ref);
    }
  }
  return r;
}

void kv_si_shader_copy_destroy(KtModelStateShaderCopy *r, bool release_copy) noexcept {
  if (!r) return;
  if (release_copy && r->copy) KiShaderDestroy(r->copy);
  KiGenericReferenceDestroy(r->children, destroy_shader);
  kv_si_ring(r->nested, [](_gref *n) {
    kv_si_shader_copy_destroy(static_cast<KtModelStateShaderCopy *>(n->item), true);
    return true;
  });
  KiGenericReferenceDestroy(r->nested, nullptr);
  KiFreeListDeallocate(kv_si_item_list(kKvSiListShaderCopy), r);
}

KtStatus kv_si_shader_copy_compare(const KtModelStateShaderCopy *l, const KtModelStateShaderCopy *r,
                                   KtNat32 *answer) noexcept {
  *answer = KI_MODEL_STATE_UNDECIDED;
  if (!l->copy || !r->copy) {
    *answer = !l->copy && !r->copy ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT;
    return KI_STATUS_OK;
  }
  KtNat32 differs = 0;
  if (KtStatus s = KiShaderCompare(l->copy, r->copy, &differs, nullptr)) return s;
  if (differs) {
    *answer = KI_MODEL_STATE_DIFFERENT;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  KtNat32 value = KI_MODEL_STATE_SAME;
  kv_si_ring(l->children, [&](_gref *ln) {
    auto *lc = static_cast<KtShader>(ln->item);
    KtShader match = nullptr;
    kv_si_ring(r->children, [&](_gref *rn) {
      if (KiShaderGetId(static_cast<KtShader>(rn->item)) != KiShaderGetId(lc)) return true;
      match = static_cast<KtShader>(rn->item);
      return false;
    });
    if (!match) {
      value = KI_MODEL_STATE_DIFFERENT;
      return false;
    }
    KtNat32 d = 0;
    if ((status = KiShaderCompare(lc, match, &d, nullptr))) return false;  // answer stays "same"
    if (d) value = KI_MODEL_STATE_DIFFERENT;
    return !d;
  });
  *answer = value;
  return status;
}

// Background trees: {6, 1} for a difference. A failing shader comparison
// counts as equal; only left nested records are looked up.
KtStatus si_recursively_compare_shader_states(const KtModelStateShaderCopy *l, const KtModelStateShaderCopy *r,
                                              KtData *result) noexcept {
  *result = KtData{};
  result->type = KI_TYPE_BOOLEAN;
  KtNat32 differs = 0;
  if (KiShaderCompare(l->copy, r->copy, &differs, nullptr) == KI_STATUS_OK && differs) {
    result->value.n32 = 1;
    return KI_STATUS_OK;
  }
  if (!l->nested || !r->nested) {
    result->value.n32 = (l->nested || r->nested) ? 1 : 0;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  kv_si_ring(l->nested, [&](_gref *ln) {
    auto *lr = static_cast<KtModelStateShaderCopy *>(ln->item);
    const KtModelStateShaderCopy *match = nullptr;
    kv_si_ring(r->nested, [&](_gref *rn) {
      auto *rr = static_cast<KtModelStateShaderCopy *>(rn->item);
      if (KiShaderGetId(rr->copy) != KiShaderGetId(lr->copy)) return true;
      match = rr;
      return false;
    });
    if (!match) {
      result->value.n32 = 1;
      return false;
    }
    KtData sub{};
    if ((status = si_recursively_compare_shader_states(lr, match, &sub))) return false;
    result->value.n32 = sub.value.n32;
    return sub.value.n32 == 0;
  });
  return status;
}
