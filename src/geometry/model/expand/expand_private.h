/*
** What the expanders share: the kind expanders the dispatcher calls, the
** transform module's functions as fetched at update (identity stands in
** while it is absent), reference-list walks and the render-list record
** that flattening numbers its instances from. C++ only; included by the
** files of src/geometry/model/ and by no other module.
**
** Every function here runs under the expansion lock unless it says not.
*/
#ifndef KV_PG_EXPAND_PRIVATE_H
#define KV_PG_EXPAND_PRIVATE_H

#include "geometry/model/model_private.h"
#include <algorithm>
#include <initializer_list>
#include <cstddef>
#include <vector>

#include "ki/handles.h"

// The first tag of a render list's flattened instances.
constexpr KtNat32 kKvFirstRenderTag = 2000000000u;
// Transform type bits: 0-1 the kind (0 identity), 0x1000 reflection.
constexpr KtNat32 kKvTransformKindMask = 0x3, kKvTransformReflects = 0x1000;

// The render-list record: five lists and three tag words, in this order.
struct KvPgRenderList {
  KtPrimRef render, render_temporaries, input_temporaries, instances, procedural_members;
  KtNat32 tag_share, last_tag, first_tag;
};
static_assert(offsetof(KvPgRenderList, procedural_members) == 4 * sizeof(KtPrimRef) &&
                  offsetof(KvPgRenderList, tag_share) == 5 * sizeof(KtPrimRef) &&
                  offsetof(KvPgRenderList, first_tag) == 5 * sizeof(KtPrimRef) + 2 * sizeof(KtNat32),
              "five list words, then the three tag words");

// ---- reference lists ----

// A list of one node holding p (null p: the "expands to nothing" node).
inline KtPrimRef kv_pg_ref(KtPrim p) noexcept { return KiPrimitiveReferenceCreate(p); }

// ---- the primitive's own words ----

template <class T>
inline T kv_pg_prim_word(KtPrim p, KtNat32 id) noexcept {
  const KtInt32 offset = p ? kv_pg_prim_offset(p, id) : -1;
  return offset < 0 ? T{} : kv_rec_load<T>(p->record, offset);
}
// Stores into storage the layout has; false when it has none.
template <class T>
inline bool kv_pg_prim_put(KtPrim p, KtNat32 id, const T &value) noexcept {
  const KtInt32 offset = kv_pg_prim_offset(p, id);
  if (offset < 0) return false;
  kv_rec_store(p->record, offset, value);
  return true;
}
// The same, widening the layout first when it lacks the property.
KtStatus kv_pg_prim_set_pointer(KtPrim p, KtNat32 id, void *value) noexcept;

// A procedural class's call-back in slot n (1-11), or null.
void *kv_pg_procedural_slot(const KtProceduralClass *c, KtNat32 n) noexcept;

// One call-back of a class the model makes for itself.
struct KvPgClassSlot {
  KtNat32 slot;
  void *function;
  template <class F>
  KvPgClassSlot(KtNat32 n, F f) noexcept : slot(n), function(reinterpret_cast<void *>(f)) {}
};
// A named class with the given call-backs; null when it cannot be made.
KtProceduralClass *kv_pg_procedural_class_make(const char *name, std::initializer_list<KvPgClassSlot> slots) noexcept;

// The material (271) or texture space (272) of a primitive, through the
// shading module's setters: the property holds one use of what it names,
// which its destroy call-back gives back. Without the shading module no one
// counts uses, and the pointer is stored as it is.
KtStatus kv_pg_set_shading(KtPrim p, KtNat32 id, void *value) noexcept;

// Gives a primitive a material (when there is one) and a texture space
// (also a null one, where the primitive can hold it).
inline KtStatus kv_pg_give_shading(KtPrim p, KtMaterial material, KtShader texture) noexcept {
  KtStatus status = material ? kv_pg_set_shading(p, KI_PROP_PRIM_MATERIAL, material) : KI_STATUS_OK;
  if (texture || kv_pg_prim_offset(p, KI_PROP_PRIM_TEXTURE_SPACE) >= 0)
    status |= kv_pg_set_shading(p, KI_PROP_PRIM_TEXTURE_SPACE, texture);
  return status;
}

// ---- the transform module, fetched ----

// A function fetched from another module at update, as its type; null
// while that module is absent.
template <class F>
F kv_pg_fetched(void *KvPgFetched::*slot) noexcept {
  const kv_pg_vars *v = kv_pg_module();
  return v ? reinterpret_cast<F>(v->fetched.*slot) : nullptr;
}

KtTransform kv_pg_transform_of(KtPrim p) noexcept;  // property 291, or null
KtNat32 kv_pg_transform_type(KtTransform t) noexcept;
inline bool kv_pg_transform_moves(KtTransform t) noexcept {
  return t && (kv_pg_transform_type(t) & kKvTransformKindMask) != 0;
}
KtStatus kv_pg_transform_point(KtFloat out[3], const KtFloat point[3], KtTransform t) noexcept;
KtStatus kv_pg_transform_normal(KtFloat out[3], const KtFloat point[3], const KtFloat normal[3],
                                KtTransform t) noexcept;
KtStatus kv_pg_transform_bounds(KtFloat out[6], const KtFloat bounds[6], KtTransform t) noexcept;
void kv_pg_transform_update(KtTransform t) noexcept;
// A copy of first followed by second; null on failure.
KtTransform kv_pg_transform_combine(KtTransform first, KtTransform second) noexcept;
KtStatus kv_pg_transform_destroy(KtTransform t) noexcept;
KtStatus kv_pg_primitive_set_transform(KtPrim p, KtTransform t) noexcept;
// The shading module's parametric needs of the primitive's shaders.
KtNat32 kv_pg_requires_uv(KtPrim p) noexcept;
KtStatus kv_pg_shader_reset(KtShader shader) noexcept;
// The engine status word (system control 0x10007): ORed atomically, read.
void kv_pg_status_word_or(KtStatus status) noexcept;
KtNat32 kv_pg_status_word() noexcept;

// ---- expansion ----

// The kind dispatcher: one expansion of one primitive (no retention).
KtPrimRef kv_pg_primitive_expand(KtPrim prim, KtContents contents, KtNat32 flags) noexcept;
// Whether an execute is running (results made now are COPIED_INTERNAL).
bool kv_pg_in_execute() noexcept;
// Applies f to every primitive of a list.
template <class F>
void kv_pg_each_prim(KtPrimRef list, F &&f) noexcept {
  kv_pg_each_ref(list, [&](KtPrimRef n) {
    if (n->primitive) f(n->primitive);
  });
}

// ---- the kind expanders ----

KtPrimRef kv_pg_expand_mesh(KtPrim prim, KtContents contents, KtNat32 flags, KtNat32 prim_flags,
                            KtTransform transform) noexcept;
// Ribbons of a poly-line for shaded rendering: a one-node list holding the
// ribbon mesh, a one-node list without primitive, or null.
KtPrimRef kv_pg_expand_poly_line(KtPrim line, KtContents contents, KtNat32 flags) noexcept;
KtPrimRef kv_pg_expand_composite(KtPrim prim, KtContents contents, KtNat32 flags, KtInt32 is_instance) noexcept;
KtPrimRef kv_pg_expand_procedural(KtPrim prim, KtContents contents, KtNat32 flags, KtTransform transform,
                                  KtMaterial material, KtShader texture, KtNat32 group_tag) noexcept;
// The instance-list flattening of a list of members (render lists).
KtPrimRef kv_pg_create_instances_from_pref(KtPrimRef members, KtTransform transform, KtMaterial material,
                                           KtShader texture, KtNat32 flags, KtContents contents,
                                           KtNat32 group_tag) noexcept;
// The default expansion flags (control 0x20009) ORed with flags.
inline KtNat32 kv_pg_with_defaults(KtNat32 flags) noexcept {
  const kv_pg_vars *v = kv_pg_module();
  return flags | (v ? v->expansion_flags : 0);
}

// The tags of expansion results (kept per outer primitive).
KtStatus kv_pg_set_instance_expansion_tag(KtPrim instance, KtPrim copy) noexcept;
KtStatus kv_pg_set_group_expansion_tag(KtPrim group, KtPrim member) noexcept;
KtStatus kv_pg_set_procedural_expansion_tag(KtPrim procedural, KtPrim generated, KtNat32 key, KtInt32 reset) noexcept;

KtStatus kv_pg_init_expansion() noexcept;
KtStatus kv_pg_init_poly_line() noexcept;
KtStatus kv_pg_term_poly_line() noexcept;
KtStatus kv_pg_init_procedural() noexcept;
KtStatus kv_pg_term_procedural() noexcept;
// Runs the class's bounds slot of a procedural whose bounds are not valid.
void kv_pg_procedural_bounds(KtPrim p) noexcept;
KtStatus kv_pg_term_expansion() noexcept;

#endif
