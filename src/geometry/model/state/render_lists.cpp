/*
** The input, render and shadow lists: the three standard query classes
** of a geometry state, and the public list calls over them. The render
** list is the input list with every group, instance and complex
** procedural expanded into renderable primitives (one flattened instance
** per leaf); the shadow list is the render list without the primitives
** that cast no shadow.
**
** Input primitives are never destroyed with a render list: those marked
** temporary lose the mark while the list lives and get it back after.
**
** Locks: requests, releases and input-list changes hold the module's
** state lock, so render threads may ask for and release lists together.
*/
#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"
#include "geometry/model/state/state_private.h"
#include "ki/diagnostics.h"

namespace {

constexpr KtNat32 kProceduralMade = 0x4;  // internal flag of what procedural expansions make

KtNat32 kind_of(KtPrim p) noexcept { return KI_PRIM_KIND(p->flags); }

// What one build makes and owns until the record takes it or release_built gives it up.
// destroy_record fills this struct by position, and the five rings have the same type, so
// reordering them would compile and silently mix up their owners.
struct Built {
  KtPrimRef render = nullptr, render_temporaries = nullptr, input_temporaries = nullptr, instances = nullptr,
            procedural_members = nullptr;
  // Instance nodes in the render list; it sizes the tag table of pg_push_to_render_list.
  KtNat32 instance_count = 0;
};

// References to the temporaries of a list, the mark cleared; on a failed
// reference the list made so far is dropped and comes back empty.
KtPrimRef gather_temporaries(KtPrimRef list) noexcept {
  KtPrimRef out = nullptr;
  bool failed = false;
  kv_pg_each_prim(list, [&](KtPrim p) {
    if (!(p->flags & KI_PRIM_FLAG_TEMPORARY)) return;
    // Clearing the mark here also keeps a primitive that is listed twice from being gathered
    // twice.
    p->flags &= ~KI_PRIM_FLAG_TEMPORARY;
    if (failed) return;
    if (KtPrimRef n = kv_pg_ref(p)) out = KiPrimitiveReferenceAppend(out, n);
    else failed = true;
  });
  if (failed) {
    KiPrimitiveReferenceDestroy(out, 0);
    out = nullptr;
  }
  return out;
}

void restore_temporaries(KtPrimRef &list) noexcept {
  kv_pg_each_prim(list, [](KtPrim p) { p->flags |= KI_PRIM_FLAG_TEMPORARY; });
  KiPrimitiveReferenceDestroy(list, 0);
  list = nullptr;
}

void destroy_temporary_transforms() noexcept {
  kv_pg_vars *v = kv_pg_module();
  // The ring is walked as primitive references, but its primitive slots hold transforms, hence the
  // casts. The transforms go first, while the nodes that lead to them still exist.
  kv_pg_each_ref(reinterpret_cast<KtPrimRef>(v->temporary_transforms),
                 [](KtPrimRef n) { kv_pg_transform_destroy(reinterpret_cast<KtTransform>(n->primitive)); });
  KiGenericReferenceDestroy(v->temporary_transforms, nullptr);
  v->temporary_transforms = nullptr;
}

// Makes the render list in three passes: expand or reference the input primitives, sort out null
// nodes and instances, then clear the temporary marks. On failure b holds a partial result, which
// the caller must hand to release_built.
KtStatus build(KtPrimRef input, Built &b) noexcept {
  KtStatus status = KI_STATUS_OK;
  kv_pg_each_ref(input, [&](KtPrimRef node) {
    KtPrim p = node->primitive;
    // After a failure the walk still runs to its end, but the remaining nodes do nothing.
    if (!p || status != KI_STATUS_OK) return;
    const KtNat32 kind = kind_of(p);
    const bool complex = kind == KI_PRIM_KIND_PROCEDURAL && (p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
    KtPrimRef add;
    if (kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE || complex) {
      // An expansion that gives nothing is not an error; the failure tested for in this loop is
      // that of a plain reference.
      add = KiPrimitiveExpand(p, nullptr, KI_EXPAND_RENDER_LIST | kv_pg_requires_uv(p));
      if (complex)
        kv_pg_each_prim(add, [&](KtPrim r) {
          if (kind_of(r) != KI_PRIM_KIND_INSTANCE || !(r->flags & KI_PRIM_FLAG_FLATTENED)) return;
          kv_pg_each_prim(kv_pg_prim_word<KtPrimRef>(r, KI_PROP_PRIM_PREFS), [&](KtPrim m) {
            // Both tests must hold: a member that is not temporary, or that no procedural
            // expansion made, is not the list's to destroy and is left out of procedural_members.
            if ((m->flags & KI_PRIM_FLAG_TEMPORARY) && (KiPrimitiveGetInternalFlags(m) & kProceduralMade))
              if (KtPrimRef n = kv_pg_ref(m)) b.procedural_members = KiPrimitiveReferenceAppend(b.procedural_members, n);
          });
        });
    } else if (!(add = kv_pg_ref(p))) {
      status = KI_STATUS_NO_MEMORY;
    }
    b.render = KiPrimitiveReferenceAppend(b.render, add);
  });
  // Runs before the status test, so that a failed build leaves no temporary transforms behind
  // either.
  destroy_temporary_transforms();
  if (status != KI_STATUS_OK) return status;
  // Instances are counted and listed; nodes without a primitive go.
  KtPrimRef kept = nullptr;
  while (b.render) {
    KtPrimRef n = nullptr;
    // Remove returns the rest of the ring and hands out the detached node in n. That node must
    // then be destroyed or appended to kept, or it would be lost.
    b.render = KiPrimitiveReferenceRemove(b.render, &n);
    if (!n->primitive) {
      KiPrimitiveReferenceDestroy(n, 0);
      continue;
    }
    if (kind_of(n->primitive) == KI_PRIM_KIND_INSTANCE) {
      // Counted even if the reference below cannot be made, so the count follows the render list
      // and not the length of b.instances.
      ++b.instance_count;
      if (KtPrimRef i = kv_pg_ref(n->primitive)) b.instances = KiPrimitiveReferenceAppend(b.instances, i);
    }
    kept = KiPrimitiveReferenceAppend(kept, n);
  }
  b.render = kept;
  // The input must be gathered before the render list. A temporary input primitive that is also in
  // the render list then loses its mark here and lands in input_temporaries, not in
  // render_temporaries; release_built depends on that split.
  b.input_temporaries = gather_temporaries(input);
  b.render_temporaries = gather_temporaries(b.render);
  return KI_STATUS_OK;
}

// Gives up what a build made: the temporaries' marks back, the render
// references (with the temporary primitives they hold), and the flattened
// instances and procedural members, which are the list's own.
void release_built(Built &b) noexcept {
  // The order matters. Render temporaries get their mark back before the contraction, so that it
  // takes them along; input temporaries get theirs after it, so that they survive.
  restore_temporaries(b.render_temporaries);
  KiPrimitiveReferenceContract(b.render);
  b.render = nullptr;
  restore_temporaries(b.input_temporaries);
  // These two rings are destroyed with 1, unlike the plain reference rings in this file, because
  // their primitives belong to the list.
  KiPrimitiveReferenceDestroy(b.instances, 1);
  KiPrimitiveReferenceDestroy(b.procedural_members, 1);
  b.instances = b.procedural_members = nullptr;
}

// Hands the material and texture space of a retained primitive on to the primitives of its
// retained list. A null list is a bad argument, so callers test for it first.
KtStatus pg_push_from_pref_to_retained(KtPrimRef list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  kv_pg_each_prim(list, [&](KtPrim p) {
    if (!(p->flags & KI_PRIM_FLAG_RETAINED) || status != KI_STATUS_OK) return;
    KtMaterial m = kv_pg_prim_word<KtMaterial>(p, KI_PROP_PRIM_MATERIAL);
    KtShader t = kv_pg_prim_word<KtShader>(p, KI_PROP_PRIM_TEXTURE_SPACE);
    // Errors are or-ed together within one retained list, which is walked to its end; the
    // primitives after it are then skipped.
    kv_pg_each_prim(kv_pg_prim_word<KtPrimRef>(p, KI_PROP_PRIM_RETAINED),
                    [&](KtPrim r) { status |= kv_pg_give_shading(r, m, t); });
  });
  return status;
}

// Materials of freshly built instances onto the record's, matched by tag.
KtStatus pg_push_to_render_list(KvPgRenderList *record, KtNat32 count, KtPrimRef instances) noexcept {
  if (!count) return KI_STATUS_OK;
  auto *table = static_cast<KtPrim *>(KiAllocate(count * sizeof(KtPrim)));
  if (!table) return KI_STATUS_NO_MEMORY;
  // Slots that no fresh instance fills must read as null, since the second pass skips those.
  std::memset(table, 0, count * sizeof(KtPrim));
  kv_pg_each_prim(instances, [&](KtPrim p) {
    // The tag's distance from first_tag is the slot. With first_tag 100, tag 103 gives slot 3,
    // while tag 98 wraps round to a huge unsigned value and fails the range test below.
    const KtNat32 at = KtNat32(uintptr_t(KiPrimitiveGetTag(p))) - record->first_tag;
    if (at < count) table[at] = p;
  });
  KtStatus status = KI_STATUS_OK;
  // Second pass: the kept instances look up their fresh counterpart by the same slot and take over
  // its shading.
  kv_pg_each_prim(record->render, [&](KtPrim p) {
    if (status != KI_STATUS_OK || kind_of(p) != KI_PRIM_KIND_INSTANCE) return;
    const KtNat32 at = KtNat32(uintptr_t(KiPrimitiveGetTag(p))) - record->first_tag;
    KtPrim fresh = at < count ? table[at] : nullptr;
    if (!fresh) return;
    KtMaterial m = kv_pg_prim_word<KtMaterial>(fresh, KI_PROP_PRIM_MATERIAL);
    KtShader t = kv_pg_prim_word<KtShader>(fresh, KI_PROP_PRIM_TEXTURE_SPACE);
    auto give = [&](KtPrim to) { status |= kv_pg_give_shading(to, m, t); };
    // The instance gets the shading itself, and if it is retained, so do the primitives of its
    // retained list.
    give(p);
    if (p->flags & KI_PRIM_FLAG_RETAINED) kv_pg_each_prim(kv_pg_prim_word<KtPrimRef>(p, KI_PROP_PRIM_RETAINED), give);
    if (t) status |= kv_pg_shader_reset(t);
  });
  KiDeallocate(table);
  return status;
}

// Accepts null. Gives up the rings through release_built, as for a build that was never kept, and
// then frees the record.
void destroy_record(KvPgRenderList *r) noexcept {
  if (!r) return;
  Built b{r->render, r->render_temporaries, r->input_temporaries, r->instances, r->procedural_members, 0};
  release_built(b);
  kv_pg_vars *v = kv_pg_module();
  // The module must not go on pointing at a freed record.
  if (v->render_record == r) v->render_record = nullptr;
  KiDeallocate(r);
}

_KtGeometryState *current() noexcept { return kv_pg_state_or_current(nullptr); }

// ---- class 1 ----

KtStatus pg_primitive_list_get(KtGeometryQuery *q, void *, KtQueryResult *r) noexcept {
  // The input list is handed out as it stands, with no copy and no references of its own.
  r->value = q->element ? q->element->data : nullptr;
  return KI_STATUS_OK;
}

// ---- class 2 ----

KtStatus pg_render_primitive_list_get(KtGeometryQuery *q, void *, KtQueryResult *r) noexcept {
  kv_pg_vars *v = kv_pg_module();
  auto *record = static_cast<KvPgRenderList *>(r->value);
  if (!record) {
    if (!(record = static_cast<KvPgRenderList *>(KiAllocate(sizeof(KvPgRenderList))))) return KI_STATUS_NO_MEMORY;
    // A zeroed record has null rings, so it can be destroyed before any build has filled it.
    std::memset(record, 0, sizeof *record);
    r->value = record;
  }
  v->render_record = record;
  auto input = static_cast<KtPrimRef>(q->element ? q->element->data : nullptr);
  // No input is a success, not an error: the result then has a record, and a new one has a null
  // render list.
  if (!input) return KI_STATUS_OK;
  record->last_tag = 0;
  if (!(r->flags & KI_QUERY_RESULT_VALID)) {
    Built b;
    KtStatus status = build(input, b);
    if (status != KI_STATUS_OK) {  // no half list is kept as if whole, nor an empty record
      // Nothing has moved into the record yet, so what was built is released on its own before the
      // record goes.
      release_built(b);
      destroy_record(record);
      r->value = nullptr;
      return status;
    }
    // From here the record owns the rings; b must not be released as well.
    record->render = b.render;
    record->render_temporaries = b.render_temporaries;
    record->input_temporaries = b.input_temporaries;
    record->instances = b.instances;
    record->procedural_members = b.procedural_members;
    if (status == KI_STATUS_OK && !v->contract_geometry && record->render)
      status = pg_push_from_pref_to_retained(record->render);
    if (status == KI_STATUS_OK && v->tag_share) status = pg_push_to_render_list(record, b.instance_count, b.instances);
    r->flags |= KI_QUERY_RESULT_ALWAYS;
    return status;
  }
  _KtGeometryState *state = current();
  if (state && state->context == kKvPgContextNoRefresh) return KI_STATUS_OK;
  // A valid list is kept; a fresh expansion only refreshes its materials.
  Built fresh;
  // Input temporaries lost their mark when the record was built, so this build does not gather
  // them again, and releasing it leaves alone the marks the record has yet to give back.
  KtStatus status = build(state ? state->input : input, fresh);
  if (status == KI_STATUS_OK) {
    if (!v->contract_geometry && fresh.render) status = pg_push_from_pref_to_retained(fresh.render);
    if (status == KI_STATUS_OK && fresh.instances)
      status = pg_push_to_render_list(record, fresh.instance_count, fresh.instances);
  }
  // Reached on success and on failure; the kept list took shading from the fresh one, not its
  // nodes.
  release_built(fresh);
  return status;
}

// Puts the result back to its state before the first request, so that the next one builds anew.
// Outstanding holds do not prevent this: a list handed out earlier must not be used afterwards.
void forget_result(KtGeometryQuery *q) noexcept {
  KtQueryResult *r = q->result;
  if (!r) return;
  destroy_record(static_cast<KvPgRenderList *>(r->value));
  r->value = nullptr;
  r->holds = 0;
  r->flags = 0;
}

KtStatus pg_render_primitive_list_changed(KtGeometryElement *changed, KtGeometryQuery *q, KtNat32, void *,
                                       KtInt32 *) noexcept {
  // The new data goes into the element first, since the next request reads its input from there.
  if (q->element && changed) q->element->data = changed->data;
  forget_result(q);
  return KI_STATUS_OK;
}

KtStatus pg_render_primitive_list_clear(KtGeometryQuery *, void *, void *, KtQueryResult *r) noexcept {
  // While holds remain, the list stays as it is.
  if (r->holds != 0) return KI_STATUS_OK;
  if (!kv_pg_module()->contract_geometry) {
    r->holds = 1;  // kept for the next request
    return KI_STATUS_OK;
  }
  // With contracted geometry the last release frees the list, and the next request allocates a new
  // record.
  destroy_record(static_cast<KvPgRenderList *>(r->value));
  r->value = nullptr;
  return KI_STATUS_OK;
}

// ---- class 3 ----

KtStatus pg_shadow_list_get(KtGeometryQuery *, void *data, KtQueryResult *r) noexcept {
  KtQueryResult *render = nullptr;
  // The shadow list is filtered from the render list, so that one is requested first. The matching
  // clear is the last step of pg_generic_list_clear.
  const KtStatus status = KiGeometryStateQuery(nullptr, kKvPgClassRender, data, &render);
  auto *record = render ? static_cast<KvPgRenderList *>(render->value) : nullptr;
  KtPrimRef shadow = nullptr;
  if (record)
    kv_pg_each_prim(record->render, [&](KtPrim p) {
      if (p->flags & KI_PRIM_FLAG_NO_SHADOW_CAST) return;
      if (KtPrimRef n = kv_pg_ref(p)) shadow = KiPrimitiveReferenceAppend(shadow, n);
    });
  // Stored as the node before the handle, so that the node a request
  // hands out (the stored node's successor) reads like the render list.
  KtPrimRef before = shadow;
  while (before && before->next != shadow) before = before->next;
  // For a ring A, B, C with handle A this stores C, and C's successor is A again. A single node is
  // its own successor, and an empty list stays null.
  r->value = before;
  return status;
}

KtStatus pg_generic_list_changed(KtGeometryElement *, KtGeometryQuery *q, KtNat32, void *, KtInt32 *) noexcept {
  KtQueryResult *r = nullptr;
  const KtStatus status = q->definition->first_result(q, &r);
  if (r) {
    // Drops the references but not the primitives, which the render list shares.
    KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(r->value), 0);
    r->value = nullptr;
  }
  return status;
}

KtStatus pg_generic_list_clear(KtGeometryQuery *, void *data, void *argument, KtQueryResult *r) noexcept {
  if (r->holds != 0) return KI_STATUS_OK;
  if (!kv_pg_module()->contract_geometry) {
    r->holds = 1;
    return KI_STATUS_OK;
  }
  KtStatus status = KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(r->value), 0);
  r->value = nullptr;
  // The render list is released after the shadow references to its primitives are gone. The early
  // returns above skip this, so a kept shadow list keeps its render request too.
  return status | KiGeometryStateQueryClear(nullptr, kKvPgClassRender, data, argument);
}

template <class F>
KtFunc fn(F f) noexcept {
  // The cast removes the signature from the compiler's sight: a call-back must match the type its
  // slot is called with.
  return reinterpret_cast<KtFunc>(f);
}

// Get and release both choose their class here, so the state's context must be the same for both,
// or the release reaches the other class's result.
uintptr_t render_class() noexcept {
  _KtGeometryState *s = current();
  return s && s->context == kKvPgContextShadow ? kKvPgClassShadow : kKvPgClassRender;
}

}  // namespace

// Each step runs only while the status is still zero, and the first error is returned. A class
// must be defined before its call-backs are set.
KtStatus kv_pg_create_plist_state_classes() noexcept {
  KtStatus s = KiGeometryQueryDefinitionCreate(kKvPgClassInput);
  if (!s) s = KiGeometryQuerySetCallBack(kKvPgClassInput, KI_GEOMETRY_QUERY_EXECUTE, fn(pg_primitive_list_get));
  if (!s) s = KiGeometryQueryDefinitionCreate(kKvPgClassRender);
  if (!s) s = KiGeometryQuerySetCallBack(kKvPgClassRender, KI_GEOMETRY_QUERY_EXECUTE, fn(pg_render_primitive_list_get));
  if (!s)
    s = KiGeometryQuerySetCallBack(kKvPgClassRender, KI_GEOMETRY_QUERY_NOTIFY_CHANGE, fn(pg_render_primitive_list_changed));
  if (!s) s = KiGeometryQuerySetCallBack(kKvPgClassRender, KI_GEOMETRY_QUERY_CLEAR, fn(pg_render_primitive_list_clear));
  if (!s) s = KiGeometryQueryDefinitionCreate(kKvPgClassShadow);
  if (!s) s = KiGeometryQuerySetCallBack(kKvPgClassShadow, KI_GEOMETRY_QUERY_EXECUTE, fn(pg_shadow_list_get));
  if (!s) s = KiGeometryQuerySetCallBack(kKvPgClassShadow, KI_GEOMETRY_QUERY_CLEAR, fn(pg_generic_list_clear));
  if (!s) s = KiGeometryQuerySetCallBack(kKvPgClassShadow, KI_GEOMETRY_QUERY_NOTIFY_CHANGE, fn(pg_generic_list_changed));
  return s;
}

// The module must already exist; its pointer is used untested.
KtStatus kv_pg_init_primitive_list() noexcept {
  kv_pg_module()->render_record = nullptr;
  return KI_STATUS_OK;
}

// Null entries are skipped. Null comes back for an empty result and for a failed reference alike,
// and in the second case the partial list is dropped.
KtPrimRef KiPrimitiveListCreate(KtInt32 count, KtPrim const *primitives) noexcept {
  KtPrimRef list = nullptr;
  for (KtInt32 i = 0; primitives && i < count; ++i) {
    if (!primitives[i]) continue;
    KtPrimRef n = kv_pg_ref(primitives[i]);
    if (!n) {
      KiPrimitiveReferenceDestroy(list, 0);
      return nullptr;
    }
    list = KiPrimitiveReferenceAppend(list, n);
  }
  return list;
}

KtPrimRef KiPrimitiveListGet(void) noexcept {
  _KtGeometryState *s = current();
  // This is the state's own ring, not a copy.
  return s ? s->input : nullptr;
}

KtStatus KiPrimitiveListSet(KtPrimRef list) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  bool holes = false;
  // The whole ring is checked before anything changes, so a refused list leaves the current input
  // in place.
  kv_pg_each_ref(list, [&](KtPrimRef n) { holes |= !n->primitive; });
  if (holes) {
    kv_pg_diagnostic(KI_STATUS_BAD_ARGUMENT, KI_GEOMETRY_MSG_LIST_NULL_PRIMITIVE);
    return KI_STATUS_BAD_ARGUMENT;
  }
  std::lock_guard<std::recursive_mutex> hold(v->state_lock);
  KiBoundsReset();
  return KiGeometryStateSetInputList(nullptr, list);
}

KtPrimRef KiPrimitiveListExpandBase(KtPrimRef list, KtContents contents, KtNat32 flags) noexcept {
  if (!list) return nullptr;
  KtPrimRef out = nullptr;
  // The handed node first, then along the ring.
  for (KtPrimRef n = list;;) {
    if (n->primitive) out = KiPrimitiveReferenceAppend(out, KiPrimitiveExpandBase(n->primitive, contents, flags));
    n = n->next;
    // The test comes after the step, so a ring of one node is visited exactly once.
    if (n == list) break;
  }
  return out;
}

KtPrimRef KiRenderPrimitiveListGet(void) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(v->state_lock);
  KtData zero{};
  KtQueryResult *r = nullptr;
  const uintptr_t klass = render_class();
  const KtStatus status = KiGeometryStateQuery(nullptr, klass, &zero, &r);
  // Null is also an empty scene: a list that could not be made says so in the word.
  if (KI_FAILED(status)) kv_pg_status_word_or(status);
  if (status != KI_STATUS_OK || !r || !r->value) return nullptr;
  // The two classes store different things: the render class a record, the shadow class a bare
  // reference node, the one before the handle.
  if (klass == kKvPgClassRender) return static_cast<KvPgRenderList *>(r->value)->render;
  return static_cast<KtPrimRef>(r->value)->next;
}

KtStatus KiRenderPrimitiveListRelease(void) noexcept {
  kv_pg_vars *v = kv_pg_module();
  // With no module there is nothing to release, which counts as success.
  if (!v) return KI_STATUS_OK;
  std::lock_guard<std::recursive_mutex> hold(v->state_lock);
  KtData zero{};
  return KiGeometryStateQueryClear(nullptr, render_class(), &zero, nullptr);
}
