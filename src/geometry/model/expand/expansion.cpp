/*
** Primitive expansion: the public expansion calls, the kind dispatcher,
** the bookkeeping every kind expander does on the primitives it makes,
** retained expansions and contraction, and the ancestors of results.
**
** An expansion answers one of three things: null (the primitive does not
** expand; the caller uses it), a list whose only node holds no primitive
** (it expands to nothing), or a list of primitives.
**
** Locks: KiPrimitiveExpand and retained releases hold the expansion lock
** for their whole run. It is recursive, so a procedural's expander that
** expands again on the same thread completes instead of hanging. The
** current expansion flags live in the thread's geometry context.
*/
#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"
#include "ki/diagnostics.h"
#include "ki/control.h"

namespace {

// Any of these bits makes from_retained visit the results it hands out; without them the copied
// list goes back untouched.
constexpr KtNat32 kParentFlags = KI_EXPAND_PARENT | KI_EXPAND_ROOT_ANCESTOR | KI_EXPAND_ANCESTORS;

KtNat32 kind_of(KtPrim p) noexcept { return KI_PRIM_KIND(p->flags); }

void no_memory_diagnostic() noexcept {
  KiDiagnosticBegin(KI_STATUS_NO_MEMORY, KI_GEOMETRY_MSG_NO_MEMORY, KI_MODULE_GEOMETRY);
  KiDiagnosticString("KiPrimitiveExpand");
  KiDiagnosticEnd();
}

// p may be null here: KiPrimitiveExpandBase reports its null argument through this call too.
void not_expandable(KtPrim p) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, KI_GEOMETRY_MSG_NOT_EXPANDABLE, KI_MODULE_GEOMETRY);
  KiDiagnosticGenericPtr(p);
  KiDiagnosticEnd();
}

// Null from here means that the node could not be made. The diagnostic is then the sole sign of
// it, since callers read null as "does not expand".
KtPrimRef nothing_node() noexcept {
  KtPrimRef n = kv_pg_ref(nullptr);
  if (!n) no_memory_diagnostic();
  return n;
}

// The ancestor list's handle holds the root; a node put before the handle
// ends the walk from it.
KtPrimRef insert_before_handle(KtPrimRef list, KtPrimRef node) noexcept {
  // Example: a ring root, A with P inserted becomes root, A, P, back to root. The handle stays at
  // root, which KiPrimitiveGetRootParent relies on when it takes the first node's primitive as the
  // root. An empty list makes the node itself the handle.
  if (!list) return node;
  KtPrimRef before = list;
  while (before->next != list) before = before->next;
  before->next = node;
  node->next = list;
  return list;
}

// Working contents: the request, the extra contents, and room for the
// parent and ancestors the flags will record.
KtContents working_contents(KtContents contents, KtNat32 &flags) noexcept {
  const kv_pg_vars *v = kv_pg_module();
  if (contents && v->expansion_contents)
    contents = KiContentsUnionContents(contents, static_cast<KtContents>(v->expansion_contents), KI_CONTENTS_ALL_RECORDS);
  // flags is a reference, so the caller sees the added parent bit. Asking for ancestors thereby
  // also records parents, even when contents is null and no property is added.
  if (flags & (KI_EXPAND_ROOT_ANCESTOR | KI_EXPAND_ANCESTORS)) {
    flags |= KI_EXPAND_PARENT;
    const KtNat32 id = KI_PROP_PRIM_ANCESTORS;
    if (contents) contents = kv_pg_contents_change(contents, 1, &id, true);
  }
  if (contents && (flags & KI_EXPAND_PARENT)) {
    const KtNat32 id = KI_PROP_PRIM_PARENT;
    contents = kv_pg_contents_change(contents, 1, &id, true);
  }
  return contents;
}

// The results of a retained primitive: its stored list, shared or copied.
KtPrimRef from_retained(KtPrim prim, KtNat32 flags) noexcept {
  // The stored list stays with the primitive; callers get a list of their own. With
  // KI_EXPAND_RETAIN the request counts as one more hold, to be given back through
  // KiPrimitiveContractRetained, and the list shares the stored primitives. Without it the count
  // stays as it is and the primitives are copied.
  const KtPrimRef stored = kv_pg_prim_word<KtPrimRef>(prim, KI_PROP_PRIM_RETAINED);
  KtPrimRef result;
  if (flags & KI_EXPAND_RETAIN) {
    ++prim->retain;
    result = KiPrimitiveReferenceCopy(stored, 0);
  } else {
    result = KiPrimitiveReferenceCopy(stored, 1);
  }
  if (!result || !(flags & kParentFlags)) return result;
  kv_pg_each_prim(result, [&](KtPrim r) {
    // Parents and ancestors are filled in just where a result's layout lacks the property, so what
    // an earlier expansion recorded is kept.
    if ((flags & KI_EXPAND_PARENT) && kv_pg_prim_offset(r, KI_PROP_PRIM_PARENT) < 0)
      kv_pg_prim_set_pointer(r, KI_PROP_PRIM_PARENT, prim);
    if (kv_pg_prim_offset(r, KI_PROP_PRIM_ANCESTORS) >= 0) return;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    // The list form wins when both ancestor bits are set. The list made here names prim alone. It
    // belongs to r once KvPrimitiveSetAncestors answers OK; otherwise it is still ours and must be
    // destroyed.
    if (flags & KI_EXPAND_ANCESTORS) {
      if (!(cell.value.ptr = kv_pg_ref(prim))) return;
      if (KvPrimitiveSetAncestors(r, &cell, 1) != KI_STATUS_OK) KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(cell.value.ptr), 0);
    } else if (flags & KI_EXPAND_ROOT_ANCESTOR) {
      cell.value.ptr = prim;
      KvPrimitiveSetAncestors(r, &cell, 0);
    }
  });
  return result;
}

// Expands until nothing is left to expand. What a primitive expands to goes back into work, and a
// primitive that answers null is finished, so its own node moves to out. The dispatcher is called
// directly, so a retained member met on the way is not answered from its stored list here.
KtPrimRef expand_recursively(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  KtPrimRef work = kv_pg_ref(prim);
  if (!work) return nullptr;
  KtPrimRef out = nullptr;
  bool met_nothing = false;
  while (work) {
    KtPrimRef node = nullptr;
    work = KiPrimitiveReferenceRemove(work, &node);
    KtPrim p = node->primitive;
    // A node without a primitive is an "expands to nothing" answer. It is dropped but remembered,
    // since it decides between null and nothing_node at the end.
    if (!p) {
      KiPrimitiveReferenceDestroy(node, 0);
      met_nothing = true;
      continue;
    }
    KtPrimRef expanded = kv_pg_primitive_expand(p, contents, flags);
    if (expanded) {
      work = KiPrimitiveReferenceAppend(work, expanded);
      // The node is given up only after p has been expanded, because the expander still reads p.
      KiPrimitiveReferenceContract(node);
    } else if (kind_of(p) == KI_PRIM_KIND_PROCEDURAL) {
      KiPrimitiveReferenceContract(node);
    } else {
      out = KiPrimitiveReferenceAppend(out, node);
    }
  }
  // Null would tell the caller to use prim itself, so an expansion that ended empty through a
  // "nothing" answer must say so with a node. If other results exist, the empty answers simply
  // vanish.
  if (met_nothing && !out) return nothing_node();
  // The dispatcher leaves the results of a complex procedural untagged by prim; here the finished
  // results all take its tag. One "nothing" answer on the way is enough to skip this.
  if (!met_nothing && out && (prim->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)) {
    void *tag = KiPrimitiveGetTag(prim);
    kv_pg_each_prim(out, [&](KtPrim r) { KiPrimitiveSetTag(r, tag); });
  }
  return out;
}

// Flattens down to instance results and no further. Groups are opened and their members go back
// into work, while what an instance expands to goes straight to out. Meshes, and procedurals
// without the complex flag, are kept unexpanded. If the first node cannot be made, the loop is not
// entered and the answer is null.
KtPrimRef expand_instance_list(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  KtPrimRef work = kv_pg_ref(prim);
  KtPrimRef out = nullptr;
  while (work) {
    KtPrimRef node = nullptr;
    work = KiPrimitiveReferenceRemove(work, &node);
    KtPrim p = node->primitive;
    const KtNat32 kind = p ? kind_of(p) : 0;
    if (!p) {
      KiPrimitiveReferenceContract(node);
    } else if (kind == KI_PRIM_KIND_INSTANCE) {
      if (KtPrimRef r = kv_pg_primitive_expand(p, contents, flags)) out = KiPrimitiveReferenceAppend(out, r);
      KiPrimitiveReferenceContract(node);
    } else if (kind == KI_PRIM_KIND_GROUP) {
      if (KtPrimRef r = kv_pg_primitive_expand(p, contents, flags)) work = KiPrimitiveReferenceAppend(work, r);
      KiPrimitiveReferenceContract(node);
    } else if (kind == KI_PRIM_KIND_PROCEDURAL && (p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)) {
      KtPrimRef r = kv_pg_primitive_expand(p, contents, flags | KI_EXPAND_PASS_FLAGS);
      // A complex procedural may return a mixture: results flagged as flattened are finished, the
      // others still need a pass through work, and empty nodes are dropped.
      while (r) {
        KtPrimRef taken = nullptr;
        r = KiPrimitiveReferenceRemove(r, &taken);
        if (!taken->primitive)
          KiPrimitiveReferenceDestroy(taken, 0);
        else if (taken->primitive->flags & KI_PRIM_FLAG_FLATTENED)
          out = KiPrimitiveReferenceAppend(out, taken);
        else
          work = KiPrimitiveReferenceAppend(work, taken);
      }
      KiPrimitiveReferenceContract(node);
    } else {
      out = KiPrimitiveReferenceAppend(out, node);
    }
  }
  return out;
}

using KvPgFilter = KtInt32 (*)(KtPrim);
using KvPgSurfaceExpander = KtPrimRef (*)(KtPrim, KtContents, KtNat32);
using KvPgProceduralHook = KtStatus (*)(KtPrim, KtPrim, void *, KtInt32);

void set_tags(KtPrimRef list, void *tag) noexcept {
  kv_pg_each_prim(list, [&](KtPrim r) { KiPrimitiveSetTag(r, tag); });
}

}  // namespace

// The status of the call is the answer; the execute value it fills in is not used.
bool kv_pg_in_execute() noexcept {
  KtNat32 execute = 0;
  return KiExecuteGet(&execute) == KI_STATUS_OK;
}

// Storage the layout already has is written in place. Otherwise the general setter is used, and
// its cell carries the address of value, not value itself; that address is good only until this
// call returns.
KtStatus kv_pg_prim_set_pointer(KtPrim p, KtNat32 id, void *value) noexcept {
  if (kv_pg_prim_put(p, id, value)) return KI_STATUS_OK;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &value;
  return kv_pg_primitive_set_property(p, id, &cell);
}

// Needs a non-null prim and a running module, both of which KiPrimitiveExpand tests first. The
// flags are left in the thread's context for KiPrimitiveExpandUpdate to read, and are not put back
// here.
KtPrimRef kv_pg_primitive_expand(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  kv_pg_vars *v = kv_pg_module();
  // A filtered primitive answers with the empty node, not null, since null would make the caller
  // use the primitive after all.
  if (auto filter = reinterpret_cast<KvPgFilter>(v->expansion_filter); filter && filter(prim)) return nothing_node();
  if (KtGeometryContext *c = kv_pg_context()) c->expansion_flags = flags;
  if (prim->flags & KI_PRIM_FLAG_TRANSFORMED) kv_pg_transform_update(kv_pg_transform_of(prim));
  switch (kind_of(prim)) {
    case 1: case 2: case 3: case 4:
      return kv_pg_expand_mesh(prim, contents, flags, prim->flags, nullptr);
    case KI_PRIM_KIND_LINE: case KI_PRIM_KIND_LINE_SET: {
      const KtNat32 plane = KI_PROP_POLY_PLANE;
      KtContents lines = contents ? KiContentsSubtract(contents, 1, &plane) : nullptr;
      // Ribbons are tried only when the mesh expander has no copy to offer and the flags do not
      // forbid them.
      if (KtPrimRef copy = kv_pg_expand_mesh(prim, lines, flags, prim->flags, nullptr)) return copy;
      return flags & KI_EXPAND_NO_RIBBONS ? nullptr : kv_pg_expand_poly_line(prim, lines, flags);
    }
    case KI_PRIM_KIND_GROUP:
      return kv_pg_expand_composite(prim, contents, flags, 0);
    case KI_PRIM_KIND_INSTANCE:
      return kv_pg_expand_composite(prim, contents, flags, 1);
    case 11:
      return kv_pg_expand_procedural(prim, contents ? contents : v->kind11_contents, flags, nullptr, nullptr, nullptr, 0);
    case KI_PRIM_KIND_SURFACE: {
      // With the surface function not fetched, the surface answers null, that is, it counts as not
      // expandable.
      auto surface = reinterpret_cast<KvPgSurfaceExpander>(v->fetched.expand_surface);
      return surface ? surface(prim, contents ? contents : v->surface_contents, flags) : nullptr;
    }
    case 14:
      return kv_pg_expand_procedural(prim, contents, flags, nullptr, nullptr, nullptr, 0);
    case KI_PRIM_KIND_PROCEDURAL: {
      KtPrimRef r = kv_pg_expand_procedural(prim, contents, flags, nullptr, nullptr, nullptr, 0);
      // Results of a complex procedural are left alone here; expand_recursively tags them once
      // they are fully expanded.
      if (r && !(prim->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL)) set_tags(r, KiPrimitiveGetTag(prim));
      return r;
    }
    default:
      return nullptr;
  }
}

KtPrimRef KiPrimitiveExpand(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!prim || !v) return nullptr;
  // Of the module's default flags only the ancestors bit is taken over here. Callers that want the
  // rest go through kv_pg_with_defaults.
  flags |= v->expansion_flags & KI_EXPAND_ANCESTORS;
  std::lock_guard<std::recursive_mutex> hold(v->expansion_lock);
  // An expansion nested in a kind expander (a procedural's) leaves the
  // outer expander's flags as it found them.
  KtGeometryContext *c = kv_pg_context();
  // The dispatcher overwrites the context's flags, so they are put back by a destructor that
  // covers each return below. It is declared after the lock and therefore runs before the lock is
  // released.
  struct Restore {
    KtGeometryContext *c;
    KtNat32 flags;
    ~Restore() {
      if (c) c->expansion_flags = flags;
    }
  } restore{c, c ? c->expansion_flags : 0};
  if (flags & KI_EXPAND_RENDER) flags |= kv_pg_requires_uv(prim);
  // Must come before sub is formed, as it may add the parent bit to flags.
  contents = working_contents(contents, flags);
  // Stored results are answered as they were made: the contents asked for now are not applied to
  // them.
  if (prim->flags & KI_PRIM_FLAG_RETAINED) return from_retained(prim, flags);
  const bool retain = flags & KI_EXPAND_RETAIN;
  // The kind expanders never see the retain bit from here. KiPrimitiveExpandUpdate therefore marks
  // their results temporary unless KI_EXPAND_PERMANENT is set, which the retain branch below takes
  // back.
  const KtNat32 sub = flags & ~KI_EXPAND_RETAIN;
  KtPrimRef result;
  if (flags & KI_EXPAND_RECURSE)
    result = expand_recursively(prim, contents, sub);
  else if (flags & KI_EXPAND_INSTANCE_LIST)
    result = expand_instance_list(prim, contents, sub);
  else
    result = kv_pg_primitive_expand(prim, contents, sub);
  // An empty instance list is not retained. In the other modes a null result is, and
  // KiPrimitiveExpandBase undoes that for procedurals.
  if (!result && (flags & KI_EXPAND_INSTANCE_LIST)) return nullptr;
  if (retain) {
    // The original list goes to prim and the caller receives new nodes for the same primitives, so
    // destroying the caller's nodes leaves the stored list whole. The count covers this caller's
    // hold.
    kv_pg_prim_set_pointer(prim, KI_PROP_PRIM_RETAINED, result);
    ++prim->retain;
    prim->flags |= KI_PRIM_FLAG_RETAINED;
    result = KiPrimitiveReferenceCopy(result, 0);
    // Without the temporary bit KiPrimitiveContract leaves the shared results alone; they live
    // until KiPrimitiveContractRetained lets go of them.
    kv_pg_each_prim(result, [](KtPrim r) { r->flags &= ~(KI_PRIM_FLAG_MARKED | KI_PRIM_FLAG_TEMPORARY); });
  } else {
    kv_pg_each_prim(result, [](KtPrim r) { r->flags &= ~KI_PRIM_FLAG_MARKED; });
  }
  if (!KiPrimitiveGetVisibility(prim)) kv_pg_each_prim(result, [](KtPrim r) { KiPrimitiveSetVisibility(r, 0); });
  return result;
}

KtStatus KiPrimitiveExpandUpdate(KtPrim source, KtPrim result, KtInt32 set_parent) noexcept {
  if (!source || !result) return KI_STATUS_BAD_ARGUMENT;
  const KtGeometryContext *c = kv_pg_context();
  const KtNat32 f = c ? c->expansion_flags : 0;
  // Intermediate results may be contracted during the same expansion, so they must not be recorded
  // as parents. Example: P expands to Q, which is marked and has parent P; Q then expands to R. Q
  // is marked, so R gets parent P. KiPrimitiveExpand clears the mark at the end, so a later
  // expansion of Q names Q itself.
  KtPrim parent = source;
  if ((f & KI_EXPAND_PARENT) && (source->flags & KI_PRIM_FLAG_MARKED)) {
    if (KtPrim above = kv_pg_prim_word<KtPrim>(source, KI_PROP_PRIM_PARENT)) parent = above;
  }
  KtStatus status = KI_STATUS_OK;
  if (set_parent) {
    if (f & KI_EXPAND_PARENT) {
      status = kv_pg_prim_set_pointer(result, KI_PROP_PRIM_PARENT, parent);
      result->flags |= KI_PRIM_FLAG_MARKED;
    }
    // Records which side made the result. KiPrimitiveContractRetained compares this bit with its
    // own situation before it destroys anything.
    result->flags |= kv_pg_in_execute() ? KI_PRIM_FLAG_COPIED_INTERNAL : KI_PRIM_FLAG_COPIED;
    if (!(f & (KI_EXPAND_RETAIN | KI_EXPAND_PERMANENT))) result->flags |= KI_PRIM_FLAG_TEMPORARY;
    result->flags |= source->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
    // Instances and groups have tag rules of their own. A procedural is passed over because its
    // results are tagged elsewhere, and other kinds hand down their tag unless it is null.
    const KtNat32 kind = kind_of(source);
    if (kind == KI_PRIM_KIND_INSTANCE)
      kv_pg_set_instance_expansion_tag(source, result);
    else if (kind == KI_PRIM_KIND_GROUP)
      kv_pg_set_group_expansion_tag(source, result);
    else if (kind != KI_PRIM_KIND_PROCEDURAL)
      if (void *tag = KiPrimitiveGetTag(source)) KiPrimitiveSetTag(result, tag);
  }
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  if (f & KI_EXPAND_ANCESTORS) {
    KtPrimRef node = kv_pg_ref(parent);
    if (!node) return status | KI_STATUS_NO_MEMORY;
    KtPrimRef list = node;
    // The list of the parent is only borrowed, so it is copied before it is extended. The result
    // then owns a list running from the root down to parent, with parent last.
    if (KtPrimRef above = KiPrimitiveGetAncestors(parent, 0)) {
      KtPrimRef copy = KiPrimitiveReferenceCopy(above, 0);
      if (copy) {
        list = insert_before_handle(copy, node);
      } else {
        status |= KI_STATUS_NO_MEMORY;
        KiPrimitiveReferenceDestroy(node, 0);
        list = nullptr;
      }
    }
    cell.value.ptr = list;
    const KtStatus stored = KvPrimitiveSetAncestors(result, &cell, 1);
    // Ownership passes to result only on success.
    if (stored != KI_STATUS_OK) KiPrimitiveReferenceDestroy(list, 0);
    return status | stored;
  }
  if (f & KI_EXPAND_ROOT_ANCESTOR) {
    // Null means that parent has no recorded root, which makes parent the root. The property then
    // holds the bare primitive, not a list.
    KtPrim root = KiPrimitiveGetRootParent(parent);
    cell.value.ptr = root ? root : parent;
    status |= KvPrimitiveSetAncestors(result, &cell, 0);
  }
  return status;
}

KtStatus KiPrimitiveExpandUpdateProcedural(KtPrim source, KtPrim result, void *data, KtInt32 kind) noexcept {
  if (!source || !result || !data) return KI_STATUS_BAD_ARGUMENT;
  // The value of the pointer serves as the key, cut to 32 bits: 0x100000005 gives key 5.
  kv_pg_set_procedural_expansion_tag(source, result, KtNat32(reinterpret_cast<uintptr_t>(data)), kind);
  const kv_pg_vars *v = kv_pg_module();
  auto hook = reinterpret_cast<KvPgProceduralHook>(v ? v->procedural_update : nullptr);
  return hook ? hook(result, result, data, kind) : KI_STATUS_OK;
}

KtPrimRef KiPrimitiveExpandBase(KtPrim prim, KtContents contents, KtNat32 flags) noexcept {
  if (!prim) {
    not_expandable(prim);
    return nullptr;
  }
  // Retaining is forced, so a successful expansion through KiPrimitiveExpand adds a hold on prim
  // that the caller must give back.
  flags |= KI_EXPAND_RECURSE | KI_EXPAND_RETAIN;
  const KtNat32 kind = kind_of(prim);
  KtPrimRef result = nullptr;
  // An untransformed polygon or mesh is its own base. It is answered in a fresh node, with no
  // expansion and no hold taken.
  if ((kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH) && !(prim->flags & KI_PRIM_FLAG_TRANSFORMED)) {
    result = kv_pg_ref(prim);
    if (!result) {  // null alone reads as "nothing to draw": the word says why
      no_memory_diagnostic();
      kv_pg_status_word_or(KI_STATUS_NO_MEMORY);
      return nullptr;
    }
  } else if (kind == KI_PRIM_KIND_GROUP) {
    not_expandable(prim);  // callers expand a group's members
    return nullptr;
  } else if (kind == KI_PRIM_KIND_INSTANCE) {
    result = KiPrimitiveExpand(prim, contents, flags);
    // Any bit in the engine status word discards the result, even though a list came back.
    if (result && kv_pg_status_word() != 0) {
      KiPrimitiveReferenceDestroy(result, 0);
      result = nullptr;
    }
    if (!result) {
      not_expandable(prim);
      return nullptr;
    }
    set_tags(result, KiPrimitiveGetTag(prim));
  } else if (kind == KI_PRIM_KIND_PROCEDURAL) {
    // Read before the call, because the call itself sets the flag.
    const bool was_retained = prim->flags & KI_PRIM_FLAG_RETAINED;
    result = KiPrimitiveExpand(prim, contents, flags);
    if (!result) {
      if (was_retained) {
        not_expandable(prim);
      } else {
        // The call has just retained a null list. Taking back the flag and the hold lets the next
        // request run the procedural again instead of reading the stored null.
        prim->flags &= ~KI_PRIM_FLAG_RETAINED;
        if (prim->retain) --prim->retain;
      }
      return nullptr;
    }
  } else {
    result = KiPrimitiveExpand(prim, contents, flags);
    if (!result) {
      not_expandable(prim);
      return nullptr;
    }
  }
  if (contents && kv_pg_find_offset(contents, KI_PROP_POLY_CLIPPED) >= 0)
    kv_pg_each_prim(result, [](KtPrim r) { KvPrimitiveExpandContents(r); });
  return result;
}

// Primitives without the temporary bit are left alone and answer OK, so this may be called on
// results and originals alike.
KtStatus KiPrimitiveContract(KtPrim prim) noexcept {
  return prim && (prim->flags & KI_PRIM_FLAG_TEMPORARY) ? KiPrimitiveDestroy(prim) : KI_STATUS_OK;
}

KtStatus KiPrimitiveContractRetained(KtPrim prim) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!prim || !v) return KI_STATUS_OK;
  std::lock_guard<std::recursive_mutex> hold(v->expansion_lock);
  if (!(prim->flags & KI_PRIM_FLAG_RETAINED)) return KI_STATUS_OK;
  // Example: with two holds the first call leaves 1 and returns; the second reaches 0 and goes on.
  // A count already at 0 is not decremented, so it cannot wrap.
  if (prim->retain && --prim->retain) return KI_STATUS_OK;
  // With contract_geometry off the hold is still given back, but the flag and the stored list
  // stay, and the next expansion is answered from them.
  if (!v->contract_geometry) return KI_STATUS_OK;
  prim->flags &= ~KI_PRIM_FLAG_RETAINED;
  // Only what this situation made is ours to destroy: results made inside
  // an execute belong to it, the others to the application's side.
  const KtNat32 made_here = kv_pg_in_execute() ? KI_PRIM_FLAG_COPIED_INTERNAL : KI_PRIM_FLAG_COPIED;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef list = kv_pg_prim_word<KtPrimRef>(prim, KI_PROP_PRIM_RETAINED);
  // The list is taken apart node by node because each result decides for itself whether its
  // primitive goes with its node.
  while (list) {
    KtPrimRef node = nullptr;
    list = KiPrimitiveReferenceRemove(list, &node);
    const bool ours = node->primitive && (node->primitive->flags & made_here);
    status |= KiPrimitiveReferenceDestroy(node, ours);
  }
  kv_pg_prim_put<void *>(prim, KI_PROP_PRIM_RETAINED, nullptr);
  return status;
}

// One property holds either an owned list or a bare root primitive, and
// KI_PRIM_FLAG_EXPANDED_ANCESTORS tells which. On failure nothing changes: the old value stays and
// the caller still owns the new list.
KtStatus KvPrimitiveSetAncestors(KtPrim prim, const KtData *value, KtNat32 is_list) noexcept {
  if (!prim || !value) return KI_STATUS_BAD_ARGUMENT;
  // Read as a list only when the flag says so; a bare primitive must not reach the list destroy
  // below.
  const KtPrimRef previous =
      (prim->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS) ? kv_pg_prim_word<KtPrimRef>(prim, KI_PROP_PRIM_ANCESTORS) : nullptr;
  const KtStatus status = kv_pg_prim_set_pointer(prim, KI_PROP_PRIM_ANCESTORS, value->value.ptr);
  if (status != KI_STATUS_OK) return status;
  // The old list goes only after the new value is stored, and not when the same list is set again.
  if (previous && previous != value->value.ptr) KiPrimitiveReferenceDestroy(previous, 0);
  if (is_list)
    prim->flags |= KI_PRIM_FLAG_EXPANDED_ANCESTORS;
  else
    prim->flags &= ~KI_PRIM_FLAG_EXPANDED_ANCESTORS;
  return KI_STATUS_OK;
}

// With copy 0 the list still belongs to prim and must not be destroyed by the caller. A primitive
// that recorded just its root answers null.
KtPrimRef KiPrimitiveGetAncestors(KtPrim prim, KtNat32 copy) noexcept {
  if (!prim || !(prim->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS)) return nullptr;
  const KtPrimRef list = kv_pg_prim_word<KtPrimRef>(prim, KI_PROP_PRIM_ANCESTORS);
  return copy ? KiPrimitiveReferenceCopy(list, 0) : list;
}

// Null when no ancestors were recorded; callers then treat the primitive as its own root.
KtPrim KiPrimitiveGetRootParent(KtPrim prim) noexcept {
  if (!prim || kv_pg_prim_offset(prim, KI_PROP_PRIM_ANCESTORS) < 0) return nullptr;
  if (prim->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS) {
    const KtPrimRef list = kv_pg_prim_word<KtPrimRef>(prim, KI_PROP_PRIM_ANCESTORS);
    return list ? list->primitive : nullptr;
  }
  return kv_pg_prim_word<KtPrim>(prim, KI_PROP_PRIM_ANCESTORS);
}

KtStatus KiPrimitiveIsAncestor(KtPrim candidate, KtPrim prim, KtInt32 *out) noexcept {
  // Cleared before the arguments are checked, so a failed call also leaves a definite 0.
  // Primitives that hold a bare root instead of a list are answered with the error.
  if (out) *out = 0;
  if (!candidate || !prim || !out || !(prim->flags & KI_PRIM_FLAG_EXPANDED_ANCESTORS))
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_pg_each_prim(kv_pg_prim_word<KtPrimRef>(prim, KI_PROP_PRIM_ANCESTORS), [&](KtPrim a) {
    if (a == candidate) *out = 1;
  });
  return KI_STATUS_OK;
}

KtStatus KvPrimitiveExpandContents(KtPrim prim) noexcept {
  kv_pg_vars *v = kv_pg_module();
  // Storage that already exists ends the call here, so repeating it for the same primitive does
  // not widen the layout again.
  if (!prim || !v || kv_pg_layout_stores(kv_pg_layout(prim, kKvPgPolygon), kv_pg_index_of(KI_PROP_POLY_CLIPPED)))
    return KI_STATUS_OK;
  const KtNat32 id = KI_PROP_POLY_CLIPPED;
  KtContents wider = kv_pg_contents_change(prim->contents, 1, &id, true);
  if (!wider) return KI_STATUS_OK;
  // This is a plain mutex, unlike the expansion lock, so the calling thread must not hold it
  // already.
  std::lock_guard<std::mutex> hold(v->relayout_lock);
  return kv_pg_augment_geometry(prim, wider);
}

// Builds the contents the dispatcher falls back on when a surface or a kind 11 primitive is
// expanded with null contents, and those for flattened instances. If one of the three cannot be
// made, the whole start reports no memory.
KtStatus kv_pg_init_expansion() noexcept {
  kv_pg_vars *v = kv_pg_module();
  const KtNat32 surface[] = {KI_PROP_PRIM_BOUNDS, KI_PROP_POLY_CLIPPED, KI_PROP_POLY_PLANE, KI_PROP_VERT_SCREEN};
  const KtNat32 kind11[] = {KI_PROP_PRIM_BOUNDS, KI_PROP_VERT_SCREEN};
  v->surface_contents = KiContentsMatch(KtNat32(std::size(surface)), surface);
  v->kind11_contents = KiContentsMatch(KtNat32(std::size(kind11)), kind11);
  const KtNat32 flat[] = {KI_PROP_PRIM_PREFS, KI_PROP_PRIM_PARENT, KI_PROP_PRIM_ANCESTORS};
  const KtContents instances = KiPrimTypeGetDefaultContents(KI_PRIM_KIND_INSTANCE);
  v->flat_instance_contents = instances ? KiContentsUnion(instances, KtNat32(std::size(flat)), flat) : nullptr;
  return v->surface_contents && v->kind11_contents && v->flat_instance_contents ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_pg_term_expansion() noexcept { return KI_STATUS_OK; }
