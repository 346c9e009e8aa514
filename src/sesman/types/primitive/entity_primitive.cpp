/*
** The entity primitive: the procedural primitive that stands for a
** primitive entity in the geometry model. It is made on the first read of
** the entity's primitive variable, holds one use of the type data, carries
** the content's bounds, and expands into one instance of the entity's
** geometry (the predefined list, the primitive, the list or the enabled
** children's entity primitives) with the entity's transform and
** associations. Also the release of the type data's last use.
**
** Runs inside the session manager's serialised operations and under the
** geometry model's expansion lock (the expand call-back).
*/
#include <algorithm>
#include <cstring>

#include "ki/entity_masks.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/types/primitive/primitive.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kChildExpand = 0x4000001u;
constexpr KtNat32 kUpdateAll = 5, kUpdateInterest = 0xFFu;
constexpr KtNat32 kKindBits = 0xFu;

KvSnPrimData *of(void *data) noexcept { return static_cast<KvSnPrimData *>(data); }

void *prim_word(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  if (!p || KiContentsFindOffset(KiPrimitiveGetContents(p), id) < 0 || KI_FAILED(KiPrimitiveGetProperty(p, id, &cell)) ||
      !cell.value.ptr)
    return nullptr;
  return *static_cast<void **>(cell.value.ptr);
}

void set_flags(KtPrim p, KtNat32 on, KtNat32 off = 0) noexcept {
  if (p) KiPrimitiveSetFlags(p, (KiPrimitiveGetFlags(p) | on) & ~off);
}

// A list holding one null reference: what an expansion without geometry yields.
KtPrimRef nothing() noexcept { return KiPrimitiveReferenceCreate(nullptr); }

// The enabled children of a directory entity whose entity primitives can be had.
template <class Visit>
void each_enabled_child(const KvSnPrimData *t, Visit visit) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  auto *d = static_cast<KvSnDirectory *>(t->content);
  if (!s || !d) return;
  KtEntityRef children = nullptr;
  if (kv_sn_dir_expand(d, s->prim_mask, kChildExpand, &children) < 0) return;
  for (KtEntityRef r = children; r; r = r->next) {
    KtData flags{};
    if (KI_FAILED(kv_sn_entity_get_variable(r->entity, KI_PRIMITIVE_VAR_FLAGS, &flags)) ||
        (flags.value.n32 & KI_PRIMITIVE_ENTITY_DISABLED))
      continue;
    visit(r->entity);
  }
  if (children) kv_sn_entity_ref_destroy(children);
}

// Each primitive of a list gets its associations re-applied and, while the
// geometry model shares members, the protection of an entity's own.
void prepare(KtPrimRef list, KtEntity session) noexcept {
  sn_primitive_list_update(list, session, kUpdateAll, kUpdateInterest);
  if (kv_sn_prim_share_members()) kv_sn_prim_list_flags(list, KI_PRIM_FLAG_PROTECTED, 0);
}

KtPrimRef entity_expand(KtPrim self, void *data, KtContents, KtNat32) noexcept {
  KvSnPrimData *t = of(data);
  if (!t) return nothing();
  KtEntity session = t->owner ? kv_sn_entity_get_ancestor(t->owner, KI_ENTITY_TYPE_SESSION) : nullptr;
  KtPrimRef source = nullptr;
  bool temporary = false;
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE:
      source = t->content ? KiPrimitiveReferenceCreate(static_cast<KtPrim>(t->content)) : nullptr;
      temporary = true;
      break;
    case KI_PRIMITIVE_ENTITY_LIST: source = static_cast<KtPrimRef>(t->content); break;
    case KI_PRIMITIVE_ENTITY_PREDEFINED: source = kv_sn_prim_cached(t->geom_id); break;
    case KI_PRIMITIVE_ENTITY_DIRECTORY:
      temporary = true;
      each_enabled_child(t, [&](KtEntity child) {
        KtData cell{};
        if (KI_FAILED(kv_sn_entity_get_variable(child, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &cell)) || !cell.value.ptr)
          return;
        if (KtPrimRef node = KiPrimitiveReferenceCreate(static_cast<KtPrim>(cell.value.ptr)))
          source = KiPrimitiveReferenceAppend(source, node);
      });
      break;
    default: break;
  }
  if (!source) return nothing();
  prepare(source, session);
  KtPrim instance = KiPrimitiveCreateInstance(source);
  if (temporary) KiPrimitiveReferenceDestroy(source, 0);
  if (!instance) return nothing();
  const KtNat32 own = KiPrimitiveGetFlags(self);
  if (own & KI_PRIM_FLAG_TRANSFORMED) {
    const KvSnPrimState *s = kv_sn_prim_state();
    if (s && s->transforms.prim_set && s->transforms.prim_get)
      s->transforms.prim_set(instance, s->transforms.prim_get(self));
  }
  const KtNat32 flags = KiPrimitiveGetFlags(instance);
  KiPrimitiveSetFlags(instance, (flags & kKindBits) | (own & ~kKindBits & ~KI_PRIM_FLAG_PROTECTED) |
                                    (flags & KI_PRIM_FLAG_TRANSFORMED));
  kv_sn_prim_apply_entities(instance, t);
  KiPrimitiveExpandUpdate(self, instance, 1);
  KiPrimitiveExpandUpdateProcedural(self, instance, t->owner, 0);
  if (own & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM) set_flags(instance, KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
  KtPrimRef result = KiPrimitiveReferenceCreate(instance);
  if (!result) KiPrimitiveDestroy(instance);
  return result;
}

// The geometry model gives back the primitive's use of the data.
KtStatus entity_destroy(KtPrim, void *data) noexcept {
  KvSnPrimData *t = of(data);
  if (t) t->entity_primitive = nullptr;
  return t ? kv_sn_prim_data_release(t, 0x80000000u) : KtStatus(KI_STATUS_OK);
}

// A copied entity primitive shares the data.
void *entity_copy(KtPrim, void *data) noexcept {
  if (KvSnPrimData *t = of(data)) ++t->uses;
  return data;
}

KtStatus entity_debug(KtPrim, void *) noexcept { return KI_STATUS_OK; }

KtStatus bounds_of_list(KtPrimRef list, KtBounds *out) noexcept { return kv_sn_prim_list_get_bounds(list, out); }

void widen(KtBounds &into, const KtBounds &by) noexcept {
  for (int axis = 0; axis < 3; ++axis) {
    into.v[2 * axis] = std::min(into.v[2 * axis], by.v[2 * axis]);
    into.v[2 * axis + 1] = std::max(into.v[2 * axis + 1], by.v[2 * axis + 1]);
  }
}

// Takes a primitive's protection off, as the last owner's destroy needs.
void unprotect(KtPrim p) noexcept { set_flags(p, 0, KI_PRIM_FLAG_PROTECTED); }

KtStatus destroy_content(KvSnPrimData *t, KtNat32 flags) noexcept {
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PRIMITIVE: {
      auto *p = static_cast<KtPrim>(t->content);
      if (!p || kv_sn_prim_unshare(p)) return KI_STATUS_OK;
      unprotect(p);
      return kv_sn_prim_destroy_all(p);
    }
    case KI_PRIMITIVE_ENTITY_LIST: {
      auto *list = static_cast<KtPrimRef>(t->content);
      if (!list || kv_sn_prim_unshare(kv_sn_prim_list_handle(list))) return KI_STATUS_OK;
      if (!list->primitive) return KiPrimitiveReferenceDestroy(list, 0);
      kv_sn_prim_list_flags(list, 0, KI_PRIM_FLAG_PROTECTED);
      return kv_sn_prim_list_destroy_all(list);
    }
    case KI_PRIMITIVE_ENTITY_DIRECTORY:
      return t->content ? kv_sn_dir_destroy(static_cast<KvSnDirectory *>(t->content), flags) : KtStatus(KI_STATUS_OK);
    default: return KI_STATUS_OK;
  }
}

}  // namespace

KvSnPrimData *kv_sn_prim_entity_data(KtPrim primitive) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  if (!s || !primitive || KI_PRIM_KIND(KiPrimitiveGetFlags(primitive)) != KI_PRIM_KIND_PROCEDURAL ||
      prim_word(primitive, KI_PROP_PRIM_PROCCLASS) != s->entity_class)
    return nullptr;
  return of(prim_word(primitive, KI_PROP_PRIM_PROCDATA));
}

KtStatus kv_sn_prim_entity_classes_create(KvSnPrimState *s) noexcept {
  s->entity_class = KiProceduralClassCreate();
  if (!s->entity_class) return KI_STATUS_NO_MEMORY;
  KiProceduralClassSetCallBack(s->entity_class, KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(entity_destroy));
  KiProceduralClassSetCallBack(s->entity_class, KI_PROCEDURAL_SLOT_COPY, reinterpret_cast<void *>(entity_copy));
  KiProceduralClassSetCallBack(s->entity_class, KI_PROCEDURAL_SLOT_EXPAND, reinterpret_cast<void *>(entity_expand));
  KiProceduralClassSetCallBack(s->entity_class, KI_PROCEDURAL_SLOT_DEBUG, reinterpret_cast<void *>(entity_debug));
  s->predefined_class = KiProceduralClassCreate();
  if (!s->predefined_class) {
    KiProceduralClassDestroy(s->entity_class);
    s->entity_class = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  KiProceduralClassSetCallBack(s->predefined_class, KI_PROCEDURAL_SLOT_EXPAND,
                               reinterpret_cast<void *>(kv_sn_prim_predefined_expand));
  return KI_STATUS_OK;
}

KtStatus kv_sn_prim_content_bounds(const KvSnPrimData *t, KtBounds *out) noexcept {
  switch (t->kind) {
    case KI_PRIMITIVE_ENTITY_PREDEFINED: {
      KtPrimRef list = sn_primitive_get_pre_defined_geometry(t->geom_id);
      return list ? bounds_of_list(list, out) : KtStatus(KI_STATUS_BAD_ARGUMENT);
    }
    case KI_PRIMITIVE_ENTITY_PRIMITIVE: return kv_sn_prim_get_bounds(static_cast<KtPrim>(t->content), out);
    case KI_PRIMITIVE_ENTITY_LIST: return bounds_of_list(static_cast<KtPrimRef>(t->content), out);
    case KI_PRIMITIVE_ENTITY_DIRECTORY: {
      bool any = false;
      each_enabled_child(t, [&](KtEntity child) {
        KtData cell{};
        if (kv_sn_entity_get_variable(child, KI_PRIMITIVE_VAR_BOUNDS, &cell) != KI_STATUS_OK) return;
        KtBounds b;
        std::memcpy(&b, &cell.value, sizeof b);
        if (!any) *out = b;
        else widen(*out, b);
        any = true;
      });
      return any ? KtStatus(KI_STATUS_OK) : KtStatus(2);
    }
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtPrim kv_sn_prim_entity_primitive(KtEntity owner, KvSnPrimData *t) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (t->entity_primitive || !s) return t->entity_primitive;
  KtPrim p = KiPrimitiveCreateProcedural(s->entity_class, t);
  if (!p) return nullptr;
  set_flags(p, KI_PRIM_FLAG_PROTECTED);
  if (t->transform && s->transforms.prim_set) s->transforms.prim_set(p, t->transform);
  set_flags(p, KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  ++t->uses;
  t->entity_primitive = p;
  KtBounds b{};
  // Content without bounds still has its primitive: the read answers it.
  if (kv_sn_prim_content_bounds(t, &b) == KI_STATUS_OK) {
    KiPrimitiveSetBounds(p, b.v);
    kv_sn_prim_apply_entities(p, t);
  }
  (void)owner;
  return p;
}

KtStatus kv_sn_prim_data_release(KvSnPrimData *t, KtNat32 flags) noexcept {
  if (!t) return KI_STATUS_OK;
  if (t->uses > 1) {
    --t->uses;
    return KI_STATUS_OK;
  }
  KtStatus s = KI_STATUS_OK;
  if (t->unknown) s |= kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  const KvSnPrimState *state = kv_sn_prim_state();
  // The entity is one holder of its transform (an assigned one is its
  // creator's too): it gives up its own use, which a creator's destroy would
  // refuse once the creator has released it.
  if (t->transform && state && state->transforms.assign) s |= state->transforms.assign(&t->transform, nullptr);
  const KtStatus content = destroy_content(t, flags);
  if (!KI_FAILED(content)) t->content = nullptr;
  s |= content;
  for (KtEntity *e : {&t->material, &t->texture_space, &t->radiosity_ref}) {
    if (!*e) continue;
    const KtStatus gone = kv_sn_entity_destroy(*e, flags);
    if (!KI_FAILED(gone)) *e = nullptr;
    s |= gone;
  }
  if (KI_FAILED(s)) return s;  // the record stays with what did not go
  *t = {};
  return kv_sn_type_data_free(kv_sn_entity_type_get_class(KI_ENTITY_TYPE_PRIMITIVE), t);
}
