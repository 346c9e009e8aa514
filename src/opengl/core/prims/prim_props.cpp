/*
** The renderer's record on each primitive it has converted: primitive
** property 322 ("kiopengl:gl_prim_props:322", one generic pointer) holds
** a KtGLPrimProps from free list 0x6F0001. Its call-backs: the default is
** a null record; a copied primitive gets a null value (it makes its own
** record at its first conversion, so two primitives never share one); the
** primitive's destruction releases the record with its GL primitive; the
** debug call-back reports 958 for a primitive that holds one.
**
** Invalidation (record, primitive with its procedural expansion, list)
** empties parts of the record without freeing it. The module keeps its
** live records on a list of its own, so that terminate gives back every
** display list while its context still exists and detaches the records
** from their primitives (a primitive destroyed after the module finds no
** record). Procedural classes are here too. Runs on the thread of the
** current GL context, without locks.
*/
#include <cstdio>
#include <cstring>

#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/opengl_ids.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/prims/gl_prims.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kStale = 0x1, kTransformStale = 0x4, kMaterialStale = 0x2 | 0x10, kRelease = 0x80;
constexpr KtInt32 kDiagHasRecord = 958;

KtGLPrimProps *stored(KtPrim p) noexcept {
  KtData cell{};
  const KtGLModule *g = kv_gl();
  if (!g || !g->prim_props_id || KiPrimitiveGetProperty(p, KI_PROP_PRIM_GL_PROPS, &cell) != KI_STATUS_OK ||
      !cell.value.ptr)
    return nullptr;
  return *static_cast<KtGLPrimProps **>(cell.value.ptr);
}

KtStatus store(KtPrim p, KtGLPrimProps *record) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &record);
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_GL_PROPS, &cell);
}

void unlink(KtGLModule *g, KtGLPrimProps *r) noexcept {
  (r->live_prev ? r->live_prev->live_next : reinterpret_cast<KtGLPrimProps *&>(g->live_props)) = r->live_next;
  if (r->live_next) r->live_next->live_prev = r->live_prev;
  r->live_prev = r->live_next = nullptr;
}

// The geometry part of the record (bit 0x1): expansion, kept members,
// inverse transform, extra primitive.
void forget_geometry(KtGLPrimProps *r) noexcept {
  r->spare_2 = 0;
  if (r->kept) {
    KtPrimRef k = r->kept;
    do {
      k = k->next;
      KiPrimitiveSetFlags(k->primitive, KiPrimitiveGetFlags(k->primitive) | KI_PRIM_FLAG_TEMPORARY);
    } while (k != r->kept);
    KiPrimitiveReferenceDestroy(r->kept, 0);
    r->kept = nullptr;
  }
  if (r->expansion) KiPrimitiveReferenceContract(r->expansion);
  r->expansion = nullptr, r->expanded = 0;
  if (r->inverse) KiTransformDestroy(r->inverse);
  r->inverse = nullptr, r->inverse_computed = 0;
  if (r->extra) KiPrimitiveDestroy(r->extra);
  r->extra = nullptr;
}

// The four property call-backs, in the forms the geometry model calls.
extern "C" KtStatus gl_prop_default(KtPrim, KtData *cell) noexcept {
  static KtGLPrimProps *const none = nullptr;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<KtGLPrimProps **>(&none);
  return KI_STATUS_OK;
}
extern "C" KtStatus gl_prop_copy(KtPrim, KtPrim, KtPrim, KtPrim, void *, void *to, KtInt32, KtInt32 to_at) noexcept {
  if (to && to_at >= 0) std::memset(static_cast<char *>(to) + to_at, 0, sizeof(KtGLPrimProps *));
  return KI_STATUS_OK;
}
extern "C" KtStatus gl_prop_destroy(KtPrim p, void *, KtNat32, KtNat32) noexcept { return kv_gl_prop_destroy(p); }
extern "C" KtStatus gl_prop_debug(KtPrim p, void *) noexcept {
  if (kv_gl_get_props(p)) kv_gl_report(KI_SEVERITY_DEBUG, kDiagHasRecord, nullptr);
  return KI_STATUS_OK;
}

// The record's GL objects and expansion, and its class's data.
KtStatus release(KtGLPrimProps *r, KtPrim p) noexcept {
  KvGLPrimitiveDestroy(r->gl_prim);
  r->gl_prim = nullptr;
  KtStatus status = kv_gl_invalidate(p, 0xFF);
  if (r->proc_class && r->proc_class->slots[2])
    status |= reinterpret_cast<KvGLProcDestroy>(r->proc_class->slots[2])(p, r->proc_data);
  r->proc_class = nullptr, r->proc_data = nullptr;
  KiDeallocate(r->heap_block);
  r->heap_block = nullptr;
  return status;
}

}  // namespace

KtStatus kv_gl_init_gl_prim_props(KtGLModule *g) noexcept {
  if (!g->prim_props_list &&
      !(g->prim_props_list = KiFreeListCreate(KI_FREE_LIST_OPENGL_PRIM_PROPS, sizeof(KtGLPrimProps))))
    return KI_STATUS_NO_MEMORY;
  char name[40];
  std::snprintf(name, sizeof name, "kiopengl:gl_prim_props:%d", int(KI_PROP_PRIM_GL_PROPS));
  if (KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1) != KI_PROP_PRIM_GL_PROPS) return KI_STATUS_FAIL;
  KtStatus status = KiPropertySetCallBack(KI_PROP_PRIM_GL_PROPS, KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(gl_prop_default));
  status |= KiPropertySetCallBack(KI_PROP_PRIM_GL_PROPS, KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(gl_prop_destroy));
  status |= KiPropertySetCallBack(KI_PROP_PRIM_GL_PROPS, KI_PROPERTY_SLOT_DEBUG, reinterpret_cast<KtFunc>(gl_prop_debug));
  status |= KiPropertySetCallBack(KI_PROP_PRIM_GL_PROPS, KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(gl_prop_copy));
  if (!status) g->prim_props_id = KI_PROP_PRIM_GL_PROPS;
  return status;
}

void kv_gl_release_gl_prim_props(KtGLModule *g) noexcept {
  while (auto *r = static_cast<KtGLPrimProps *>(g->live_props)) {
    KtPrim p = r->owner;
    release(r, p);
    unlink(g, r);
    store(p, nullptr);
    KiFreeListDeallocate(static_cast<KtFreeList>(g->prim_props_list), r);
  }
}

KtGLPrimProps *kv_gl_get_props(KtPrim p) noexcept {
  KtGLPrimProps *r = p ? stored(p) : nullptr;
  return r && r->owner == p ? r : nullptr;
}

KtGLPrimProps *kv_gl_create_props(KtPrim p) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !g->prim_props_id || !p) return nullptr;
  auto *r = static_cast<KtGLPrimProps *>(KiFreeListAllocate(static_cast<KtFreeList>(g->prim_props_list)));
  if (!r) return nullptr;
  *r = {};
  r->owner = p, r->references = 1;
  if (store(p, r) != KI_STATUS_OK) {
    KiFreeListDeallocate(static_cast<KtFreeList>(g->prim_props_list), r);
    return nullptr;
  }
  r->live_next = static_cast<KtGLPrimProps *>(g->live_props);
  if (r->live_next) r->live_next->live_prev = r;
  g->live_props = r;
  return r;
}

KtStatus kv_gl_prop_destroy(KtPrim p) noexcept {
  KtGLModule *g = kv_gl();
  KtGLPrimProps *r = kv_gl_get_props(p);
  if (!g || !r) return KI_STATUS_OK;
  if (--r->references > 0) return KI_STATUS_OK;
  const KtStatus status = release(r, p);
  unlink(g, r);
  KiFreeListDeallocate(static_cast<KtFreeList>(g->prim_props_list), r);
  store(p, nullptr);
  return status;
}

// One primitive's record.
KtStatus kv_gl_invalidate(KtPrim p, KtNat32 flags) noexcept {
  KtGLPrimProps *r = kv_gl_get_props(p);
  if (!r) return KI_STATUS_OK;
  KtStatus status = KvGLPrimitiveInvalidate(r->gl_prim, flags);
  if (flags & 0xFF) r->cached_word = 0;
  if (flags & kStale) forget_geometry(r);
  if ((flags & kTransformStale) && r->inverse) {
    KiTransformDestroy(r->inverse);
    r->inverse = nullptr, r->inverse_computed = 0;
  }
  if (flags & (kMaterialStale | kRelease)) {
    const bool keep = !(flags & kMaterialStale);  // 0x80 alone lets go without deleting
    status |= kv_gl_material_release(static_cast<KtOpenGLMaterial *>(r->material_element), false, keep);
    status |= kv_gl_material_release(static_cast<KtOpenGLMaterial *>(r->material_element_2), true, keep);
    r->material_element = r->material_element_2 = nullptr;
  }
  if (r->proc_class && r->proc_class->slots[1])
    status |= reinterpret_cast<KvGLProcInvalidate>(r->proc_class->slots[1])(p, r->proc_data, flags);
  return status;
}

namespace {

// With the members a procedural primitive expanded to.
KtStatus primitive_invalidate(KtPrim p, KtNat32 flags) noexcept {
  KtGLPrimProps *r = KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == 15 ? kv_gl_get_props(p) : nullptr;
  KtStatus status = KI_STATUS_OK;
  if (r && r->expansion) {
    if (flags & (0x2 | kRelease)) {
      KtPrimRef m = r->expansion;
      do {
        m = m->next;
        const KtGLPrimProps *own = kv_gl_get_props(m->primitive);
        if (own && !own->expansion) {
          flags |= kStale;
          break;
        }
      } while (m != r->expansion);
    }
    status |= kv_gl_primitive_list_invalidate(r->expansion, flags);
    if (flags & (kStale | 0x10)) forget_geometry(r);
  }
  return status | kv_gl_invalidate(p, flags);
}

KtPrimRef members_of(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtPrimRef *>(cell.value.ptr);
}

}  // namespace

KtStatus kv_gl_primitive_list_invalidate(KtPrimRef list, KtNat32 flags) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef r = list;
  do {
    r = r->next;
    status |= primitive_invalidate(r->primitive, flags);
    const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(r->primitive));
    if (kind == 9 || kind == 10) status |= kv_gl_primitive_list_invalidate(members_of(r->primitive), flags);
  } while (r != list);
  return status;
}

KtStatus kv_gl_primitive_invalidate(KtPrim p, KtNat32 flags) noexcept {
  return p ? primitive_invalidate(p, flags) : KtStatus(KI_STATUS_OK);
}

extern "C" KtStatus KiOpenGLPrimitiveListInvalidate(KtPrimRef list, KtNat32 flags) noexcept {
  if (!kv_gl()) return KI_STATUS_OK;
  return kv_gl_primitive_list_invalidate(list ? list : KiPrimitiveListGet(), flags);
}

extern "C" KtOpenGLProceduralClass *KiOpenGLProceduralClassCreate(void) noexcept {
  auto *c = static_cast<KtOpenGLProceduralClass *>(KiAllocate(sizeof(KtOpenGLProceduralClass)));
  if (c) *c = {};
  return c;
}

extern "C" KtStatus KiOpenGLProceduralClassDestroy(KtOpenGLProceduralClass *c) noexcept {
  KiDeallocate(c);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLProceduralClassSetCallback(KtOpenGLProceduralClass *c, KtNat32 slot, KtFunc f) noexcept {
  if (!c || slot > 3) return KI_STATUS_FAIL;
  c->slots[slot] = reinterpret_cast<void *>(f);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLPrimitiveSetProceduralClass(KtPrim p, KtOpenGLProceduralClass *c, void *data) noexcept {
  if (!p) return KI_STATUS_FAIL;
  KtGLPrimProps *r = kv_gl_get_props(p);
  KtStatus status = KI_STATUS_OK;
  if (r && r->proc_data && r->proc_class && r->proc_class->slots[2])
    status |= reinterpret_cast<KvGLProcDestroy>(r->proc_class->slots[2])(p, r->proc_data);
  if (!r && !(r = kv_gl_create_props(p))) return status | KI_STATUS_NO_MEMORY;  // another's record stays with it
  r->proc_class = c, r->proc_data = data;
  return status;
}
