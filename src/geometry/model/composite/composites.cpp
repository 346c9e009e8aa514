/*
** Groups (kind 9) and instances (kind 10): primitives whose "prefs" (292)
** share member primitives, never own them. Their kind expander gives the
** members (a group), placed copies or shared references (an instance),
** or, for render lists, one lightweight instance per leaf whose tags are
** numbered from the current render-list record and whose transforms are
** accumulated rather than baked.
**
** Runs under the expansion lock. A member ring that reaches its owner
** again (a group holding itself) is refused with a diagnostic instead of
** recursing without end.
**
** Arrays (the grid interfaces' expansion): an instance over placed
** instances of one fresh copy, which it owns through its "owned" list, so
** each array lives exactly as long as its top instance, whatever the
** shader that made it does next.
*/
#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/transform_calls.h"
#include "ki/transform_ids.h"

namespace {

KtNat32 kind_of(KtPrim p) noexcept { return KI_PRIM_KIND(p->flags); }
KtPrimRef members_of(KtPrim p) noexcept { return kv_pg_prim_word<KtPrimRef>(p, KI_PROP_PRIM_PREFS); }

// The member list is copied, so the caller keeps its own. Null members give a composite without
// members, not a failure.
KtPrim create_composite(KtPrimRef members, KtNat32 kind) noexcept {
  KtPrim p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(kind), kind);
  if (!p || !members) return p;
  KtPrimRef own = KiPrimitiveReferenceCopy(members, 0);
  // Until the property takes the list it belongs to this function, so a failed store frees the
  // list and the primitive separately.
  if (!own || kv_pg_prim_set_pointer(p, KI_PROP_PRIM_PREFS, own) != KI_STATUS_OK) {
    KiPrimitiveReferenceDestroy(own, 0);
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

// Callers OR these module defaults into their own flags, so a default that is on cannot be turned
// off by the flags of one call.
KtNat32 defaults() noexcept { return kv_pg_with_defaults(0); }

// Null means there is nothing to hand down: either neither flag is on or the primitive has no
// material. The texture space below follows the same rule.
KtMaterial pg_material_for_expansion(KtPrim p, KtNat32 flags) noexcept {
  return ((flags | defaults()) & (KI_EXPAND_INHERIT_MATERIAL | KI_EXPAND_FORCE_MATERIAL))
             ? kv_pg_prim_word<KtMaterial>(p, KI_PROP_PRIM_MATERIAL)
             : nullptr;
}

KtShader pg_texture_for_expansion(KtPrim p, KtNat32 flags) noexcept {
  return ((flags | defaults()) & (KI_EXPAND_INHERIT_TEXTURE_SPACE | KI_EXPAND_FORCE_TEXTURE_SPACE))
             ? kv_pg_prim_word<KtShader>(p, KI_PROP_PRIM_TEXTURE_SPACE)
             : nullptr;
}

// Tests the layout, not the value: a primitive with room for a material counts as having its own
// even while that material is null.
bool lacks(KtPrim p, KtNat32 id) noexcept { return kv_pg_prim_offset(p, id) < 0; }

// The inherited material and texture space: forced, or where the target has none of its own.
void inherit(KtPrim target, KtPrim own_of, KtMaterial material, KtShader texture, KtNat32 flags) noexcept {
  // The value is stored on target but the test looks at own_of. An expanded instance passes the
  // new copy and the original member, so it is the member's layout that decides.
  const KtNat32 all = flags | defaults();
  if (material && ((all & KI_EXPAND_FORCE_MATERIAL) || lacks(own_of, KI_PROP_PRIM_MATERIAL)))
    kv_pg_set_shading(target, KI_PROP_PRIM_MATERIAL, material);
  if (texture && ((all & KI_EXPAND_FORCE_TEXTURE_SPACE) || lacks(own_of, KI_PROP_PRIM_TEXTURE_SPACE)))
    kv_pg_set_shading(target, KI_PROP_PRIM_TEXTURE_SPACE, texture);
}

KtStatus pg_pass_on_render_list_flags(KtPrim dst, KtPrim src, bool flatten, bool copy_shadow) noexcept {
  constexpr KtNat32 shadow = KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE;
  if (flatten) dst->flags |= KI_PRIM_FLAG_FLATTENED;
  // Both shadow bits are replaced, not merged: a src with neither bit clears them on dst. The
  // local-transform bit below is only ever added.
  if (copy_shadow) dst->flags = (dst->flags & ~shadow) | (src->flags & shadow);
  dst->flags |= src->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
  return KI_STATUS_OK;
}

// A group's transform lands on the group itself only while the transform
// module's group switch is on.
KtStatus pg_composite_primitive_set_transform(KtPrim p, KtTransform t) noexcept {
  if (kind_of(p) != KI_PRIM_KIND_GROUP) return kv_pg_primitive_set_transform(p, t);
  KtData saved{}, on{};
  // The switch is module-wide, so its former value is saved here and put back after the one call
  // that needs it. The statuses are ORed instead of returned early, so that the restoring call
  // runs even when setting the transform failed.
  KtStatus status = KiControlGet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &saved);
  on.type = KI_TYPE_BOOLEAN;
  on.value.n32 = 1;
  status |= KiControlSet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &on);
  status |= kv_pg_primitive_set_transform(p, t);
  status |= KiControlSet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &saved);
  return status;
}

KtPrim pg_copy_primitive(KtPrim member) noexcept {
  if (kind_of(member) != KI_PRIM_KIND_GROUP) return KiPrimitiveCopy(member, nullptr);
  // A group is not duplicated with its contents: it is replaced by an instance holding a copy of
  // its reference list, so the members themselves stay shared.
  KtPrim copy = KiPrimitiveCreate(member->contents, KI_PRIM_KIND_INSTANCE);
  if (!copy) return nullptr;
  KtPrimRef own = KiPrimitiveReferenceCopy(members_of(member), 0);
  if (own && kv_pg_prim_set_pointer(copy, KI_PROP_PRIM_PREFS, own) != KI_STATUS_OK) {
    KiPrimitiveReferenceDestroy(own, 0);
    KiPrimitiveDestroy(copy);
    return nullptr;
  }
  // The group's tag is carried over only when the new instance has none yet.
  if (!KiPrimitiveGetTag(copy)) KiPrimitiveSetTag(copy, KiPrimitiveGetTag(member));
  return copy;
}

// A member placed under transform, combined with its own when it has one.
KtPrimRef pg_transform_sub_primitive(KtPrim member, KtContents contents, KtNat32 flags, KtTransform transform) noexcept {
  // Holds only a product made here. The caller's transform is never stored in it, so the destroy
  // at the end cannot free something the caller still uses.
  KtTransform combined = nullptr;
  const KtTransform own = kv_pg_transform_of(member);
  if (kv_pg_transform_moves(own) && (combined = kv_pg_transform_combine(own, transform))) transform = combined;
  KtPrimRef result = nullptr;
  // Kinds 1 to 4 go through the mesh expander, which is handed the transform. Other kinds are
  // copied and the transform is set on the copy, so the member keeps its own placement.
  if (kind_of(member) >= 1 && kind_of(member) <= 4) {
    result = kv_pg_expand_mesh(member, (flags & KI_EXPAND_INSTANCE_LIST) ? nullptr : contents, flags, member->flags,
                               transform);
  } else if (KtPrim copy = pg_copy_primitive(member)) {
    pg_composite_primitive_set_transform(copy, transform);
    // Without a reference nothing else would hold the copy, so it is destroyed here.
    if (!(result = kv_pg_ref(copy))) KiPrimitiveDestroy(copy);
  }
  kv_pg_transform_destroy(combined);
  return result;
}

void share_group_tag(KtPrim group, KtPrim member) noexcept {
  const kv_pg_vars *v = kv_pg_module();
  if (v->tag_share) KiPrimitiveSetTag(member, KiPrimitiveGetTag(group));
}

// Under a moving transform each member is replaced by a placed version. Otherwise the result
// refers to the members themselves, uncopied, and whoever changes a primitive in the returned list
// changes the group's own member.
KtPrimRef expand_group(KtPrim group, KtPrimRef members, KtContents contents, KtNat32 flags,
                       KtTransform transform) noexcept {
  KtPrimRef result = nullptr;
  kv_pg_each_prim(members, [&](KtPrim m) {
    if (kv_pg_transform_moves(transform)) {
      KtPrimRef r = pg_transform_sub_primitive(m, contents, flags, transform);
      if (r && r->primitive) {
        KiPrimitiveExpandUpdate(m, r->primitive, 1);
        share_group_tag(group, m);
      }
      result = KiPrimitiveReferenceAppend(result, r);
    } else if (KtPrimRef r = kv_pg_ref(m)) {
      result = KiPrimitiveReferenceAppend(result, r);
      KiPrimitiveExpandUpdate(group, m, 0);
      share_group_tag(group, m);
    }
  });
  return result;
}

// Puts a node for member just after the ancestors' node of the instance.
void insert_after_instance(KtPrim copy, KtPrim instance, KtPrim member) noexcept {
  KtPrimRef list = KiPrimitiveGetAncestors(copy, 0);
  if (!list) return;
  // The ancestor list is circular, so the search stops at the node whose next is the head. If the
  // instance is not among the ancestors the list is left alone.
  KtPrimRef at = list;
  while (at->primitive != instance && at->next != list) at = at->next;
  if (at->primitive != instance) return;
  KtPrimRef node = kv_pg_ref(member);
  if (!node) return;
  // The new node takes over the successor before it is linked in; the other order would lose the
  // rest of the ring.
  node->next = at->next;
  at->next = node;
}

// Each member ends up in one of three forms: placed when the transform moves, the member itself
// when sharing is on, or a plain copy. The transform is tested first, so a moved member is placed
// anew even with sharing on.
KtPrimRef expand_instance(KtPrim instance, KtPrimRef members, KtContents contents, KtNat32 flags,
                          KtTransform transform) noexcept {
  const KtNat32 all = flags | defaults();
  const bool share = all & KI_EXPAND_SHARE_MEMBERS;
  const KtMaterial material = pg_material_for_expansion(instance, flags);
  const KtShader texture = pg_texture_for_expansion(instance, flags);
  KtPrimRef result = nullptr;
  kv_pg_each_prim(members, [&](KtPrim m) {
    KtPrimRef r = nullptr;
    KtPrim c = nullptr;
    if (kv_pg_transform_moves(transform)) {
      r = pg_transform_sub_primitive(m, contents, flags, transform);
      c = r ? r->primitive : nullptr;
    } else if (share) {
      r = kv_pg_ref(c = m);
    } else if ((c = pg_copy_primitive(m)) && !(r = kv_pg_ref(c))) {
      KiPrimitiveDestroy(c);
      c = nullptr;
    }
    // A member that could not be placed, copied or referenced is left out, and the remaining ones
    // are still expanded.
    if (!r) return;
    if (c) {
      if (share) {
        KiPrimitiveExpandUpdate(instance, c, 0);
      } else {
        KiPrimitiveExpandUpdate(instance, c, 1);
        if (all & KI_EXPAND_ANCESTORS) insert_after_instance(c, instance, m);
      }
      inherit(c, m, material, texture, flags);
      if (all & KI_EXPAND_PASS_FLAGS) pg_pass_on_render_list_flags(c, instance, false, true);
    }
    result = KiPrimitiveReferenceAppend(result, r);
  });
  return result;
}

// ---- render-list flattening ----

KvPgRenderList *record() noexcept { return kv_pg_module()->render_record; }

namespace {

// The layout of the render list's instances, with room for the transform
// once the transform module has declared it (after this module started),
// so that placing an instance never moves it to a wider record.
KtContents flat_instance_contents() noexcept {
  kv_pg_vars *v = kv_pg_module();
  KtContents c = v->flat_instance_contents;
  const KtNat32 transform = KI_PROP_PRIM_TRANSFORM;
  // The wider layout is stored back in the module, so the union is made once and later calls find
  // the transform already there. If the union fails the narrower layout stays in use.
  if (c && kv_pg_find_offset(c, transform) < 0 && kv_pg_descriptor_of(transform))
    if (KtContents wider = KiContentsUnion(c, 1, &transform)) v->flat_instance_contents = c = wider;
  return c;
}

}  // namespace

KtPrimRef kv_pg_create_instance_for_render_list(KtPrim leaf, KtTransform transform, KtMaterial material, KtShader texture,
                                          KtNat32 flags, KtNat32 group_tag) noexcept {
  // Laid out for what is stored next, so that nothing widens it record by record.
  KtPrim instance = KiPrimitiveCreate(flat_instance_contents(), KI_PRIM_KIND_INSTANCE);
  if (!instance) return nullptr;
  KiPrimitiveExpandUpdate(leaf, instance, 0);
  if (KvPgRenderList *r = record()) {
    KtNat32 tag;
    // Numbering for one record: the first instance takes kKvFirstRenderTag and later ones count up
    // by one. A record with a first tag of 10 and a last tag of 0 starts at 10 and goes on with
    // 11. While tag_share is on the last number is repeated instead, and the group's tag, if not
    // zero, is written to the leaf itself.
    if (!r->first_tag) {
      r->first_tag = r->last_tag = tag = kKvFirstRenderTag;
    } else if (r->tag_share) {
      if (!r->last_tag) r->last_tag = r->first_tag;
      tag = r->last_tag;
      if (group_tag) KiPrimitiveSetTag(leaf, reinterpret_cast<void *>(uintptr_t(group_tag)));
    } else {
      r->last_tag = r->last_tag ? r->last_tag + 1 : r->first_tag;
      tag = r->last_tag;
    }
    KiPrimitiveSetTag(instance, reinterpret_cast<void *>(uintptr_t(tag)));
  }
  KtPrimRef own = kv_pg_ref(instance);
  KtPrimRef member = kv_pg_ref(leaf);
  // Two separate failures: without own the instance is destroyed and null returned; without only
  // member the instance is still returned, but with no leaf in it.
  if (!own || !member) {
    KiPrimitiveReferenceDestroy(member, 0);
    if (!own) KiPrimitiveDestroy(instance);
    return own;
  }
  if (kv_pg_transform_moves(transform)) pg_composite_primitive_set_transform(instance, transform);
  if (kv_pg_prim_set_pointer(instance, KI_PROP_PRIM_PREFS, member) != KI_STATUS_OK) KiPrimitiveReferenceDestroy(member, 0);
  const KtNat32 all = flags | defaults();
  // The instance gets the material that is to apply to the leaf: the inherited one when forced or
  // when the leaf has no room for its own, else the leaf's. A leaf with room but a null material
  // gets none unless the inherited one is forced. The texture space below is chosen in the same
  // way.
  if (material && ((all & KI_EXPAND_FORCE_MATERIAL) || lacks(leaf, KI_PROP_PRIM_MATERIAL)))
    kv_pg_set_shading(instance, KI_PROP_PRIM_MATERIAL, material);
  else if (KtMaterial own_material = kv_pg_prim_word<KtMaterial>(leaf, KI_PROP_PRIM_MATERIAL))
    kv_pg_set_shading(instance, KI_PROP_PRIM_MATERIAL, own_material);
  if (texture && ((all & KI_EXPAND_FORCE_TEXTURE_SPACE) || lacks(leaf, KI_PROP_PRIM_TEXTURE_SPACE)))
    kv_pg_set_shading(instance, KI_PROP_PRIM_TEXTURE_SPACE, texture);
  else if (KtShader own_texture = kv_pg_prim_word<KtShader>(leaf, KI_PROP_PRIM_TEXTURE_SPACE))
    kv_pg_set_shading(instance, KI_PROP_PRIM_TEXTURE_SPACE, own_texture);
  pg_pass_on_render_list_flags(instance, leaf, true, true);
  return own;
}

KtPrimRef pg_flatten_expand_instance(KtPrim instance, KtPrimRef members, KtNat32 flags, KtContents contents,
                                  KtTransform transform, KtMaterial material, KtShader texture,
                                  KtNat32 group_tag) noexcept {
  const KtNat32 all = flags | defaults();
  // The instance's own material wins over the one from outside unless forcing is on. Through
  // nested instances the one nearest the leaf therefore applies by default, and the outermost one
  // when forced.
  KtMaterial m = pg_material_for_expansion(instance, flags);
  if (material && (!m || (all & KI_EXPAND_FORCE_MATERIAL))) m = material;
  KtShader t = pg_texture_for_expansion(instance, flags);
  if (texture && (!t || (all & KI_EXPAND_FORCE_TEXTURE_SPACE))) t = texture;
  if (!members) return nullptr;
  if (all & KI_EXPAND_ANCESTORS) kv_pg_each_prim(members, [&](KtPrim p) { KiPrimitiveExpandUpdate(instance, p, 0); });
  KtPrimRef r = kv_pg_create_instances_from_pref(members, transform, m, t, flags, contents, group_tag);
  // This runs as the recursion unwinds, inner instances first. With KI_EXPAND_PASS_FLAGS on, the
  // shadow bits of the outermost instance are written last and so prevail over those of inner
  // instances and of the leaf.
  kv_pg_each_prim(r, [&](KtPrim p) { pg_pass_on_render_list_flags(p, instance, false, all & KI_EXPAND_PASS_FLAGS); });
  return r;
}

// Made while flattening; the render-list build destroys them afterwards.
void keep_temporary(KtTransform t) noexcept {
  kv_pg_vars *v = kv_pg_module();
  _gref *node = KiGenericReferenceCreate(t);
  if (!node) return;
  v->temporary_transforms = kv_pg_node_join(v->temporary_transforms, node);
}

}  // namespace

// Walks down to the leaves, carrying transform, material, texture space and group tag along.
// Instances and groups recurse, complex procedurals are expanded, and any other kind becomes one
// render-list instance. The results are joined in member order.
KtPrimRef kv_pg_create_instances_from_pref(KtPrimRef members, KtTransform transform, KtMaterial material,
                                           KtShader texture, KtNat32 flags, KtContents contents,
                                           KtNat32 group_tag) noexcept {
  KtPrimRef result = nullptr;
  kv_pg_each_prim(members, [&](KtPrim m) {
    KtPrimRef r = nullptr;
    const KtNat32 kind = kind_of(m);
    if (kind == KI_PRIM_KIND_INSTANCE) {
      // Which transform goes down: the incoming one if the member has none or its own does not
      // move, the member's own if the incoming one does not move, and their product if both do.
      // The product is a new transform, so it is put on the temporary list; the other two belong
      // to someone else.
      KtTransform placed = transform;
      const KtTransform own = (m->flags & KI_PRIM_FLAG_TRANSFORMED) ? kv_pg_transform_of(m) : nullptr;
      if (own && !kv_pg_transform_moves(transform)) {
        placed = own;
      } else if (own && kv_pg_transform_moves(own)) {
        if (!(placed = kv_pg_transform_combine(own, transform))) return;
        keep_temporary(placed);
      }
      // Tested before each descent, since the recursion has no depth limit of its own.
      if (KtPrimRef inner = members_of(m); inner && !kv_pg_composite_cycles(m))
        r = pg_flatten_expand_instance(m, inner, flags, contents, placed, material, texture, group_tag);
    } else if (kind == KI_PRIM_KIND_PROCEDURAL && (m->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)) {
      KtPrim p = m;
      KtPrimRef placed = nullptr;
      if (kv_pg_transform_moves(transform) && (placed = pg_transform_sub_primitive(m, contents, flags, transform)) &&
          placed->primitive)
        p = placed->primitive;
      r = kv_pg_expand_procedural(p, contents, flags, nullptr, material, texture, group_tag);
      KiPrimitiveReferenceDestroy(placed, 0);
    } else if (kind == KI_PRIM_KIND_GROUP) {
      KtPrimRef inner = members_of(m);
      if (!inner || kv_pg_composite_cycles(m)) return;
      KvPgRenderList *rec = record();
      // Tag sharing applies just to the leaves below this group. The former value is put back
      // afterwards, so that siblings, or the rest of an enclosing group, are numbered as before.
      const KtNat32 saved = rec ? rec->tag_share : 0;
      const KtNat32 share = kv_pg_module()->tag_share;
      if (rec) rec->tag_share = share;
      // The outermost group tag that is not zero wins: for a group tagged 9 inside one tagged 7,
      // with sharing on, the leaves get 7. The tag is a pointer-sized value cut to 32 bits.
      const KtNat32 tag = group_tag ? group_tag : (share ? KtNat32(uintptr_t(KiPrimitiveGetTag(m))) : 0);
      r = kv_pg_create_instances_from_pref(inner, transform, material, texture, flags, contents, tag);
      if (rec) rec->tag_share = saved;
    } else {
      r = kv_pg_create_instance_for_render_list(m, transform, material, texture, flags, group_tag);
    }
    result = KiPrimitiveReferenceAppend(result, r);
  });
  return result;
}

// Entry for both composite kinds. With no members, or with a cycle, it returns a reference made
// for a null primitive instead of a null list. The instance-list flag matters only to instances; a
// group is expanded the same way with or without it.
KtPrimRef kv_pg_expand_composite(KtPrim prim, KtContents contents, KtNat32 flags, KtInt32 is_instance) noexcept {
  KtPrimRef members = members_of(prim);
  if (!members) return kv_pg_ref(nullptr);
  if (kv_pg_composite_cycles(prim)) return kv_pg_ref(nullptr);
  const KtTransform transform = (prim->flags & KI_PRIM_FLAG_TRANSFORMED) ? kv_pg_transform_of(prim) : nullptr;
  if (!is_instance) return expand_group(prim, members, contents, flags, transform);
  if ((flags | defaults()) & KI_EXPAND_INSTANCE_LIST)
    return pg_flatten_expand_instance(prim, members, flags, contents, transform, nullptr, nullptr, 0);
  return expand_instance(prim, members, contents, flags, transform);
}

bool kv_pg_composite_cycles(KtPrim composite) noexcept {
  // Depth-first over composite members; a composite met again on the
  // current path is a cycle.
  std::vector<KtPrim> path, pending{composite};
  // Runs parallel to pending: the path length at which each waiting composite belongs.
  std::vector<size_t> depth{0};
  bool cycle = false;
  while (!pending.empty() && !cycle) {
    KtPrim p = pending.back();
    const size_t d = depth.back();
    pending.pop_back();
    depth.pop_back();
    // Cuts the path back to the ancestors of p. If A holds B and C and both hold D, D is met under
    // [A, C] and again under [A, B], which is no cycle; if D held A, A would be found in [A, C,
    // D]. A set of all visited composites would wrongly refuse the shared D.
    path.resize(d);
    if (std::find(path.begin(), path.end(), p) != path.end()) {
      cycle = true;
      break;
    }
    path.push_back(p);
    kv_pg_each_prim(members_of(p), [&](KtPrim m) {
      const KtNat32 k = kind_of(m);
      if (k != KI_PRIM_KIND_GROUP && k != KI_PRIM_KIND_INSTANCE) return;
      pending.push_back(m);
      depth.push_back(d + 1);
    });
  }
  if (cycle) {
    // Names the composite that was asked about, which need not be the member where the ring
    // closes.
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_COMPOSITE_CYCLE, KI_MODULE_GEOMETRY);
    KiDiagnosticGenericPtr(composite);
    KiDiagnosticEnd();
  }
  return cycle;
}

// The box is stored as minimum and maximum per axis, in pairs. A composite without members, or one
// in a cycle, gives a box of zeros and KI_STATUS_BAD_ARGUMENT.
KtStatus kv_pg_composite_get_bounds(KtPrim prim, KtFloat out[6]) noexcept {
  KtFloat box[6] = {0, 0, 0, 0, 0, 0};
  bool first = true;
  KtStatus status = KI_STATUS_OK;
  if (!kv_pg_composite_cycles(prim))
    kv_pg_each_prim(members_of(prim), [&](KtPrim m) {
      KtFloat b[6];
      status |= kv_pg_get_prim_bounds(m, b);
      for (int a = 0; a < 3; ++a) {
        // The first member's box is taken as it is. Merging it with the initial zeros would pull
        // the origin in: a member from 5 to 6 would give 0 to 6.
        box[2 * a] = first ? b[2 * a] : std::min(box[2 * a], b[2 * a]);
        box[2 * a + 1] = first ? b[2 * a + 1] : std::max(box[2 * a + 1], b[2 * a + 1]);
      }
      first = false;
    });
  std::memcpy(out, box, sizeof box);
  return first ? KI_STATUS_BAD_ARGUMENT : status;
}

KtPrim KiPrimitiveCreateGroup(KtPrimRef members) noexcept { return create_composite(members, KI_PRIM_KIND_GROUP); }
KtPrim KiPrimitiveCreateInstance(KtPrimRef members) noexcept { return create_composite(members, KI_PRIM_KIND_INSTANCE); }

// ---- arrays ----

namespace {

// One instance of the copy in `contents` (laid out with room for the
// transform, so that placing it never moves it to a wider record), moved
// by `at`; null when a step fails.
KtPrim placed_instance(KtContents contents, KtPrim copy, const KtDouble at[3], const KvTransformCalls &t) noexcept {
  KtPrim instance = KiPrimitiveCreate(contents, KI_PRIM_KIND_INSTANCE);
  if (!instance) return nullptr;
  KtPrimRef one = KiPrimitiveReferenceCreate(copy);
  if (!one || kv_pg_prim_set_pointer(instance, KI_PROP_PRIM_PREFS, one) != KI_STATUS_OK) {
    KiPrimitiveReferenceDestroy(one, 0);
    KiPrimitiveDestroy(instance);
    return nullptr;
  }
  KtTransform move = t.create();
  // The steps stop at the first failure, and a null move is never passed on. The transform made
  // here is released either way.
  const bool ok = move && !KI_FAILED(t.translate(move, at)) && !KI_FAILED(t.set_on(instance, move));
  if (move) t.destroy(move);  // the instance keeps its own use
  if (!ok) KiPrimitiveDestroy(instance), instance = nullptr;
  return instance;
}

}  // namespace

KtPrim KvPrimitiveCreateArray(KtPrim primitive, const KtNat32 counts[3], const KtDouble start[3],
                              const KtDouble step[3]) noexcept {
  if (!primitive || !counts || !start || !step) return nullptr;
  const KvTransformCalls t = KvTransformCalls::fetch();
  // Checked before anything is made, so a missing call needs no undoing.
  if (!t.create || !t.translate || !t.set_on || !t.destroy) return nullptr;
  // Counts come from stored scenes: their product is taken in 64 bits and
  // the copies capped, so a huge array cannot exhaust memory.
  const std::uint64_t asked = std::uint64_t(counts[0]) * counts[1] * counts[2];
  const std::uint64_t made_at_most = std::min<std::uint64_t>(asked, KI_GEOMETRY_MOST_ARRAY_COPIES);
  if (asked > made_at_most) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_ARRAY_CAPPED, KI_MODULE_GEOMETRY);
    KiDiagnosticDouble(static_cast<KtDouble>(asked));
    KiDiagnosticEnd();
  }
  const KtNat32 owned_id = KI_PROP_PRIM_OWNED;
  // The default instance layout is widened by the owned list, which the last step stores on the
  // top instance.
  KtContents contents = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_INSTANCE), 1, &owned_id);
  KtPrim top = contents ? KiPrimitiveCreate(contents, KI_PRIM_KIND_INSTANCE) : nullptr;
  if (!top) return nullptr;
  // A zero count on one axis is a valid, empty array: an instance without members, not null.
  if (made_at_most == 0) return top;
  KtContents placed = KiPrimTypeGetDefaultContents(KI_PRIM_KIND_INSTANCE);
  const KtNat32 transform_id = KI_PROP_PRIM_TRANSFORM;
  if (placed && kv_pg_find_offset(placed, transform_id) < 0 && kv_pg_descriptor_of(transform_id))
    if (KtContents wider = KiContentsUnion(placed, 1, &transform_id)) placed = wider;
  // One copy serves all the instances, so a larger array adds instances and not geometry.
  KtPrim copy = placed ? KiPrimitiveCopy(primitive, nullptr) : nullptr;
  KtPrimRef members = nullptr, owned = nullptr;
  bool failed = !copy;
  std::uint64_t made = 0;
  // The first axis runs fastest: with counts 3, 2, 2 the copy numbered 7 has i = 1, j = 0, k = 1.
  // When the number is capped, the copies left out are therefore the last ones in this order,
  // mostly along the third axis.
  for (KtNat32 k = 0; k < counts[2] && !failed && made < made_at_most; ++k)
    for (KtNat32 j = 0; j < counts[1] && !failed && made < made_at_most; ++j)
      for (KtNat32 i = 0; i < counts[0] && !failed && made < made_at_most; ++i, ++made) {
        const KtDouble at[3] = {start[0] + i * step[0], start[1] + j * step[1], start[2] + k * step[2]};
        KtPrim p = placed_instance(placed, copy, at, t);
        KtPrimRef member = p ? KiPrimitiveReferenceCreate(p) : nullptr;
        // Each instance is referenced twice, once as a member of the top instance and once in its
        // owned list. Failing either, the instance belongs to no list yet and is destroyed on the
        // spot.
        KtPrimRef mine = member ? KiPrimitiveReferenceCreate(p) : nullptr;
        if (!mine) {
          KiPrimitiveReferenceDestroy(member, 0);
          if (p) KiPrimitiveDestroy(p);
          failed = true;
          break;
        }
        members = KiPrimitiveReferenceAppend(members, member);
        owned = KiPrimitiveReferenceAppend(owned, mine);
      }
  KtPrimRef last = failed ? nullptr : KiPrimitiveReferenceCreate(copy);  // the copy goes after its instances
  if (!last || kv_pg_prim_set_pointer(top, KI_PROP_PRIM_PREFS, members) != KI_STATUS_OK) {
    KiPrimitiveReferenceDestroy(members, 0);
    // The owned list is released together with its primitives, while the member list gives up only
    // its references, so no instance is destroyed twice. The copy is not in the owned list yet and
    // needs its own destroy.
    KiPrimitiveReferenceDestroy(owned, 1);
    KiPrimitiveReferenceDestroy(last, 0);
    if (copy) KiPrimitiveDestroy(copy);
    KiPrimitiveDestroy(top);
    return nullptr;
  }
  // From here on the copy is covered by the owned list, so the failure path below does not name
  // it.
  owned = KiPrimitiveReferenceAppend(owned, last);
  if (kv_pg_prim_set_pointer(top, KI_PROP_PRIM_OWNED, owned) != KI_STATUS_OK) {
    // By now the member list belongs to the top instance, which goes first because it still refers
    // to the instances in the owned list.
    KiPrimitiveDestroy(top);
    KiPrimitiveReferenceDestroy(owned, 1);
    return nullptr;
  }
  return top;
}
