/*
** Radiosity sources: their store, the primary list and its cursor, the
** reference rings the scene build hands over, the energy of a chain, the
** brightest patches and the choice of the next step's sources, and the
** progress weight of a primary's light. Module thread only.
*/
#include <cstring>
#include <new>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/radiosity_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kMsgBadKind = 887, kMsgNoPatchLeft = 508, kMsgSavedPastSources = 1347, kMsgSavedInsideSource = 1310;

// Null means the module state does not exist; callers turn that into a bad-argument status, a null
// result or a zero.
KtRadiositySources *sources() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  return s ? &s->sources : nullptr;
}

bool primary_kind(KtNat32 kind) noexcept { return kind >= KI_RP_SOURCE_AREA && kind <= KV_RP_LAST_SOURCE_KIND; }
bool area_kind(KtNat32 kind) noexcept { return kv_rp_area_source(kind); }
bool light_kind(KtNat32 kind) noexcept {
  return kind == KI_RP_SOURCE_LIGHT || kind == KI_RP_SOURCE_EXTENDED || kind == KI_RP_SOURCE_PORTAL;
}
// Creation allocates and zeroes this many bytes and rp_copy_source copies as many, so each kind
// must map here to the same struct its readers cast data to. A kind that is neither patch nor area
// gets the light layout.
size_t data_size(KtNat32 kind) noexcept {
  return kind == KI_RP_SOURCE_PATCH ? sizeof(KtRadiosityPatchSourceData)
         : area_kind(kind)          ? sizeof(KtRadiosityAreaSourceData)
                                    : sizeof(KtRadiosityLightSourceData);
}

void bad_kind(const KtRadiositySource *source) noexcept {
  kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgBadKind, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, source ? source->light : nullptr)});
}

// The two blocks come from different allocators: data from KiAllocate, the source itself from the
// free list. Data goes first because its pointer lives in the source.
void free_one(KtRadiositySources &r, KtRadiositySource *source) noexcept {
  KiDeallocate(source->data);
  KiFreeListDeallocate(r.blocks, source);
}

// Plain release of storage. Unlike kv_ra_delete_source it leaves the unshot energy of patches
// alone, which suits teardown and reset.
void free_chain(KtRadiositySources &r, KtRadiositySource *chain) noexcept {
  while (chain) {
    KtRadiositySource *next = chain->next;
    free_one(r, chain);
    chain = next;
  }
}

// A patch source for one step, shooting the patch's colour times its unshot.
KtRadiositySource *patch_source(KtRadiosityPatch *patch, const KtFloat *colour, KtNat32 transparent) noexcept {
  KtRadiositySource *source = kv_ra_create_source(KI_RP_SOURCE_PATCH);
  if (!source) return nullptr;
  auto *d = static_cast<KtRadiosityPatchSourceData *>(source->data);
  d->patch = patch, d->transparent = transparent;
  KtFloat c[3];
  // Without a given colour the shot is worked out per channel: a patch colour of 0.5 with 4 unshot
  // shoots 2. A given colour is used as it stands and the patch's unshot is not consulted.
  if (!colour) {
    kv_rp_get_patch_colour(patch, c);
    for (int i = 0; i < 3; ++i) c[i] *= patch->unshot[i];
    colour = c;
  }
  std::memcpy(d->colour, colour, sizeof d->colour);
  return source;
}

// Both references are updated, so the caller starts with two nulls and passes the same pair each
// time. last is read only when the chain already has a head.
void append(KtRadiositySource *&chain, KtRadiositySource *&last, KtRadiositySource *source) noexcept {
  source->next = nullptr;
  (chain ? last->next : chain) = source;
  last = source;
}

}  // namespace

KtStatus kv_ra_init_sources() noexcept {
  KtRadiositySources *r = sources();
  // A second init without a term in between is refused, since clearing the store would lose the
  // lists and the free list it holds.
  if (!r || r->initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *r = KtRadiositySources{};
  r->blocks = KiFreeListCreate(KI_FREE_LIST_RADIOSITY_SOURCES, sizeof(KtRadiositySource));
  // initialised is still false here, so init can be tried again and kv_ra_term_sources refuses to
  // run.
  if (!r->blocks) return KI_STATUS_FATAL_NO_MEMORY;
  r->initialised = true;
  return KI_STATUS_OK;
}

KtStatus kv_ra_term_sources() noexcept {
  KtRadiositySources *r = sources();
  if (!r || !r->initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The chains must be returned before the free list is destroyed, because free_one hands every
  // source back to it.
  free_chain(*r, r->primaries);
  free_chain(*r, r->pending);
  free_chain(*r, r->point_primaries);
  free_chain(*r, r->area_primaries);
  KiFreeListDestroy(r->blocks);
  *r = KtRadiositySources{};
  return KI_STATUS_OK;
}

// Two depths of reset: keeping the mesh only rewinds the cursor and marks all primaries as still
// to go, while any other kind frees the lists as well.
KtStatus kv_ra_reset_sources(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  KtRadiositySources *r = sources();
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  r->cursor = r->primaries;
  if (kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) {
    s->primaries_to_go = r->primary_count;
    return KI_STATUS_OK;
  }
  if (!r->blocks) return KI_STATUS_ERROR_BAD_ARGUMENT;
  free_chain(*r, r->primaries);
  free_chain(*r, r->pending);
  // The lists were just freed, so the cursor set above now dangles and has to be cleared together
  // with them.
  r->primaries = r->cursor = r->pending = nullptr;
  r->primary_count = 0;
  s->primaries_to_go = 0;
  // The free list is purged only when both of these lists were already empty; otherwise they are
  // freed and the blocks stay with the free list.
  if (r->point_primaries || r->area_primaries) {
    free_chain(*r, r->point_primaries);
    free_chain(*r, r->area_primaries);
    r->point_primaries = r->area_primaries = nullptr;
    return KI_STATUS_OK;
  }
  return KiFreeListPurge(r->blocks);
}

extern "C" KI_API KtRadiositySource *kv_ra_init_source_ptr() noexcept {
  KtRadiositySources *r = sources();
  return r ? (r->cursor = r->primaries) : nullptr;
}

// Gives a source with zeroed data, or null with nothing left allocated. Running out of memory also
// raises the mesh's kv_ra_gv_mem_out flag; a kind out of range or a missing free list returns null
// without touching it.
extern "C" KI_API KtRadiositySource *kv_ra_create_source(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->sources.blocks || kind > KV_RP_LAST_SOURCE_KIND) return nullptr;
  auto *source = static_cast<KtRadiositySource *>(KiFreeListAllocate(s->sources.blocks));
  void *data = source ? KiAllocate(data_size(kind)) : nullptr;
  if (!data) {
    if (source) KiFreeListDeallocate(s->sources.blocks, source);
    s->mesh.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  // Zeroed data is relied on later: kv_ra_set_source_arg takes a null entity to mean that no
  // geometry has been given yet.
  std::memset(data, 0, data_size(kind));
  *source = KtRadiositySource{kind, 1, 0, nullptr, data, nullptr};
  return source;
}

// The copy gets its own data block and stays unlinked, so it can join a step's chain and be
// deleted there while the original remains in the primary list.
extern "C" KI_API KtRadiositySource *rp_copy_source(const KtRadiositySource *from) noexcept {
  if (!from || !primary_kind(from->kind)) return nullptr;
  KtRadiositySource *copy = kv_ra_create_source(from->kind);
  if (!copy) return nullptr;
  copy->shadows = from->shadows, copy->negative = from->negative, copy->light = from->light;
  // A bytewise copy: pointers inside the data, such as an area source's entity, still refer to the
  // same objects as the original's.
  std::memcpy(copy->data, from->data, data_size(from->kind));
  return copy;
}

// Deletes everything reachable through next. To delete a single source, cut its next first, as
// kv_rp_destroy_sref and kv_rp_delete_sources do.
extern "C" KI_API void kv_ra_delete_source(KtRadiositySource *chain) noexcept {
  KtRadiositySources *r = sources();
  if (!r || !r->blocks) return;
  while (chain) {
    KtRadiositySource *next = chain->next;
    if (chain->kind == KI_RP_SOURCE_PATCH)  // what it shot is gone from the patch
      if (KtRadiosityPatch *p = static_cast<KtRadiosityPatchSourceData *>(chain->data)->patch)
        p->unshot[0] = p->unshot[1] = p->unshot[2] = 0;
    free_one(*r, chain);
    chain = next;
  }
}

// The argument name decides which member of value is read: a pointer, three floats or an unsigned
// integer. Unknown names, and area arguments on a source that is not an area, are ignored.
extern "C" KI_API void kv_ra_set_source_arg(KtRadiositySource *source, const char *name, const KtData *value) noexcept {
  if (!source || !name || !value || !primary_kind(source->kind)) return;
  auto *area = area_kind(source->kind) ? static_cast<KtRadiosityAreaSourceData *>(source->data) : nullptr;
  if (area && !std::strcmp(name, "geometry")) {
    // Only the first geometry is kept; later ones leave the entity unchanged.
    if (!area->entity) area->entity = static_cast<KtRadiosityEntity *>(value->value.ptr);
  } else if (area && !std::strcmp(name, "unshot")) {
    std::memcpy(area->colour, value->value.f, sizeof area->colour);
    // The flag can only be set once the entity is known, so "geometry" has to be passed before
    // "unshot" for it to take effect.
    if (area->entity) area->entity->flags |= KV_RP_ENT_SHARES_SOURCE;
  } else if (!std::strcmp(name, "shadows")) {
    source->shadows = value->value.n32;
  } else if (!std::strcmp(name, "shader")) {
    source->light = static_cast<KtShader>(value->value.ptr);
  }
}

// A ring of one points at itself, so walks over a ring need no null test and may use do-while.
extern "C" KI_API KtRadiositySourceRef *kv_rp_create_sref(KtRadiositySource *source) noexcept {
  auto *ref = static_cast<KtRadiositySourceRef *>(KiAllocate(sizeof(KtRadiositySourceRef)));
  if (ref) ref->source = source, ref->next = ref;
  return ref;
}

// The ring is named by its last element, whose next is the first. Appending B to A and then C to
// the result returns C, with C->next being A, so the walk from ring->next gives A, B, C. The
// caller must keep the returned pointer as the new ring.
extern "C" KI_API KtRadiositySourceRef *kv_rp_append_sref(KtRadiositySourceRef *ring, KtRadiositySourceRef *ref) noexcept {
  if (!ring || !ref) return ref ? ref : ring;
  ref->next = ring->next;
  ring->next = ref;
  return ref;
}

// Frees the references, and their sources too if remove is set. Sources that have been linked into
// the primary list belong to that list, so remove must be zero for them.
extern "C" KI_API void kv_rp_destroy_sref(KtRadiositySourceRef *ring, KtNat32 remove) noexcept {
  if (!ring) return;
  KtRadiositySourceRef *ref = ring->next;
  ring->next = nullptr;  // opened after the last
  while (ref) {
    KtRadiositySourceRef *next = ref->next;
    if (remove && ref->source) {
      // kv_ra_delete_source follows next, so without this cut it would also delete the sources
      // linked behind this one.
      ref->source->next = nullptr;
      kv_ra_delete_source(ref->source);
    }
    KiDeallocate(ref);
    ref = next;
  }
}

// Adds the ring's sources behind any existing primaries, in ring order, and the list takes them
// over; the references stay with the caller. The cursor is not moved: kv_ra_init_source_ptr puts
// it on the first primary.
extern "C" KI_API KtStatus kv_rp_build_src_list(KtRadiositySourceRef *ring) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!ring) return KI_STATUS_RADIOSITY_NO_SOURCES;
  KtRadiositySources &r = s->sources;
  KtRadiositySource *last = r.primaries;
  while (last && last->next) last = last->next;
  KtRadiositySourceRef *ref = ring->next;
  do {
    KtRadiositySource *src = ref->source;
    // Clears any old link, so that the primary list still ends in null after the last source.
    src->next = nullptr;
    (last ? last->next : r.primaries) = src;
    last = src;
    ++s->primaries_to_go, ++r.primary_count;
    ref = ref->next;
  } while (ref != ring->next);
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_append_sources(KtRadiositySourceRef *ring) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!ring) return KI_STATUS_RADIOSITY_NO_SOURCES;
  KtRadiositySources &r = s->sources;
  // The new sources are first strung into a chain of their own, which is then spliced into the
  // primary list in one go.
  KtRadiositySource *first = nullptr, *last = nullptr;
  KtRadiositySourceRef *ref = ring;  // from the designated element on
  do {
    KtRadiositySource *src = ref->source;
    src->next = nullptr;
    (last ? last->next : first) = src;
    last = src;
    ++s->primaries_to_go, ++r.primary_count;
    ref = ref->next;
  } while (ref != ring);
  // Shot next: before the cursor, or at the end when every primary is shot.
  KtRadiositySource **at = &r.primaries;
  while (*at && *at != r.cursor) at = &(*at)->next;
  // With primaries P1, P2, P3 and the cursor at P2, adding A and B gives P1, A, B, P2, P3 with the
  // cursor at A. If the cursor is null the search stops at the list's end and this stores null.
  last->next = *at;
  *at = first;
  r.cursor = first;
  return KI_STATUS_OK;
}

// Unlinks and deletes each referenced source that is found among the primaries. The ring itself
// survives and must still be freed with kv_rp_destroy_sref.
extern "C" KI_API KtStatus kv_rp_delete_sources(KtRadiositySourceRef *ring) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!ring) return KI_STATUS_OK;
  KtRadiositySources &r = s->sources;
  KtRadiositySourceRef *ref = ring;
  do {
    ref = ref->next;
    KtRadiositySource *src = ref->source;
    KtRadiositySource **at = &r.primaries;
    while (*at && *at != src) at = &(*at)->next;
    // In a do-while, continue goes to the loop test, so the walk still ends at ring. A null source
    // runs the search to the end of the list and is caught here too.
    if (!src || !*at) continue;  // not a primary: nothing to unlink
    // Moves the cursor on before the source is freed, so it never points at a deleted primary.
    if (r.cursor == src) r.cursor = src->next;
    *at = src->next;
    src->next = nullptr;
    kv_ra_delete_source(src);
    // An emptied reference is skipped by a later kv_rp_destroy_sref with remove set, which would
    // otherwise delete the source twice.
    ref->source = nullptr;
    // Both counters are unsigned, so they are tested before being lowered to keep them from
    // wrapping.
    if (s->primaries_to_go) --s->primaries_to_go;
    if (r.primary_count) --r.primary_count;
  } while (ref != ring);
  return KI_STATUS_OK;
}

// Sorts the primaries that carry this light into two rings, those behind the cursor and those from
// it on. The caller owns the references and frees them with kv_rp_destroy_sref, but the sources
// remain primaries.
extern "C" KI_API KtStatus kv_rp_source_from_shader(KtShader light, KtRadiositySourceRef **to_go,
                                                    KtRadiositySourceRef **shot) noexcept {
  if (!to_go || !shot) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *to_go = *shot = nullptr;
  const KtRadiositySources *r = sources();
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 class_id = 0;
  const KtStatus enquiry = KiShaderEnquire(light, &class_id, nullptr, nullptr, nullptr);
  if (class_id != KI_SHADER_CLASS_LIGHT) return (enquiry & 0xFFFF0000u) | 0x12u;
  if (!r->primaries) return KiLightListGet() ? KtStatus(0x8000000u) : enquiry;
  KtStatus status = enquiry;
  bool shot_yet = true;  // until the cursor is passed
  for (KtRadiositySource *p = r->primaries; p; p = p->next) {
    // Tested before the light is compared, since the cursor may stand on a primary of another
    // light. The primary at the cursor counts as still to go; with a null cursor all of them count
    // as shot.
    if (p == r->cursor) shot_yet = false;
    if (p->light != light) continue;
    KtRadiositySourceRef *ref = kv_rp_create_sref(p);
    if (!ref) {
      status |= KI_STATUS_RADIOSITY_NO_SOURCES;  // a primary left out of both rings
      continue;
    }
    KtRadiositySourceRef *&ring = shot_yet ? *shot : *to_go;
    ring = kv_rp_append_sref(ring, ref);
  }
  return status;
}

// Counts from the cursor to the end of the list, plus one for a pending source that carries a
// light.
extern "C" KI_API KtNat32 kv_rp_primaries_2go() noexcept {
  const KtRadiositySources *r = sources();
  if (!r) return 0;
  KtNat32 n = r->pending && r->pending->light ? 1 : 0;
  for (const KtRadiositySource *p = r->cursor; p; p = p->next) ++n;
  return n;
}

// Zero is the error answer, given with a warning for a kind that is not a primary; callers must
// test for it before summing.
extern "C" KI_API KtNat32 kv_rp_its_for_one_primary(const KtRadiositySource *source) noexcept {
  if (!source) return 1;
  if (primary_kind(source->kind)) return 1;
  bad_kind(source);
  return 0;
}

extern "C" KI_API KtStatus kv_rp_its_for_all_primaries(KtNat32 kind, KtNat32 *out) noexcept {
  KtRadiositySources *r = sources();
  if (!r || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 sum = 0;
  for (const KtRadiositySource *p = r->primaries; p; p = p->next) {
    const KtNat32 n = kv_rp_its_for_one_primary(p);
    if (!n) return KI_STATUS_RADIOSITY_NO_SOURCES;
    sum += n;
  }
  *out = sum;
  // An empty primary list is acceptable only for the initial mesh. The zero sum has been stored in
  // out by then, whereas a bad kind returns earlier and leaves out unwritten.
  return sum || kind == KI_EXECUTE_RADIOSITY_INITIAL_MESH ? KI_STATUS_OK : KI_STATUS_RADIOSITY_NO_SOURCES;
}

// Sums the energy of a chain over its three channels. A null chain means the primaries from the
// cursor on, that is, the light not yet shot.
extern "C" KI_API KtFloat kv_rp_source_unshot(const KtRadiositySource *chain) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return 0;
  if (!chain) chain = s->sources.cursor;
  KtFloat sum = 0;
  for (; chain; chain = chain->next) {
    if (light_kind(chain->kind)) {
      const auto *d = static_cast<const KtRadiosityLightSourceData *>(chain->data);
      // KiUnitsSquareScale changes its argument in place, so it is given a local copy and the
      // stored scene area stays unscaled.
      KtFloat area = s->surface_area;
      KiUnitsSquareScale(&area);
      // With the low flag bit set, power already is the total; otherwise it is a value per area
      // and is multiplied by the scaled surface area of the scene.
      sum += (d->flags & 1) ? d->power : d->power * area;
    } else if (area_kind(chain->kind)) {
      const auto *d = static_cast<const KtRadiosityAreaSourceData *>(chain->data);
      sum += d->area * (d->colour[0] + d->colour[1] + d->colour[2]);
    } else if (chain->kind == KI_RP_SOURCE_PATCH) {
      const auto *d = static_cast<const KtRadiosityPatchSourceData *>(chain->data);
      KtFloat area = d->patch ? d->patch->area : 0;
      KiUnitsSquareScale(&area);
      sum += area * (d->colour[0] + d->colour[1] + d->colour[2]);
    } else {
      bad_kind(chain);
    }
  }
  return sum;
}

// Returns a table of n patches, brightest first, with null in unused slots; the caller frees it
// with KiDeallocate. With fewer than two sources per step the table has one slot, whatever k says.
extern "C" KI_API KtRadiosityPatch **rp_find_brightest(KtNat32 k) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return nullptr;
  const KtNat32 n = s->sources_per_step < 2 ? 1 : (k ? k : 1);
  auto *best = static_cast<KtRadiosityPatch **>(KiAllocate(n * sizeof(KtRadiosityPatch *)));
  auto *value = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  if (!best || !value) {
    KiDeallocate(best), KiDeallocate(value);
    return nullptr;
  }
  for (KtNat32 i = 0; i < n; ++i) best[i] = nullptr, value[i] = 0;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    if (e->flags & KV_RP_ENT_NO_BOUNCE) continue;
    for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
      if (p->flags & KV_RP_PAT_NOT_BOUNCING) continue;
      KtFloat c[3];
      kv_rp_get_patch_colour(p, c);
      const KtDouble power = KtDouble(p->area) * (KtDouble(p->unshot[0]) * c[0] + KtDouble(p->unshot[1]) * c[1] +
                                                  KtDouble(p->unshot[2]) * c[2]);
      // Compares against the dimmest slot. Slots start at 0, so patches without positive power
      // never enter, and the negated test turns away NaN as well.
      if (!(power > value[n - 1])) continue;
      // The test above guarantees that the last slot is dimmer, so the search stops inside the
      // table. With 9, 5, 2 and a new power of 5, at becomes 2 and the table 9, 5, 5: equal
      // patches keep the order they were found in.
      KtNat32 at = 0;
      while (value[at] >= power) ++at;  // after every slot at least as bright
      for (KtNat32 i = n - 1; i > at; --i) value[i] = value[i - 1], best[i] = best[i - 1];
      value[at] = power, best[at] = p;
    }
  }
  KiDeallocate(value);
  // No patch has energy left, so the solution counts as done. The table is still returned, with a
  // null first entry, so callers must test that entry too.
  if (!best[0]) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgNoPatchLeft, {});
    s->percent_done = 100;
  }
  return best;
}

// Hands out the sources for one step as a chain the caller owns, or null when there is nothing to
// shoot. Primaries come first, copied and passed by the cursor; patches follow where the kind
// allows them.
extern "C" KI_API void kv_ra_get_next_source(KtRadiositySource **out, KtNat32 kind, KtNat32 budget) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!out) return;
  *out = nullptr;
  if (!s) return;
  KtRadiositySources &r = s->sources;
  KtRadiositySource *chain = nullptr, *last = nullptr;
  if (s->primaries_to_go) {
    // Recounted from the cursor each time. The step that first finds no primaries left runs
    // kv_rp_shoot_indirect for the two kinds below; later calls skip this block, as the count then
    // stays at zero until primaries are added or reset.
    s->primaries_to_go = kv_rp_primaries_2go();
    if (!s->primaries_to_go && (kind == KI_EXECUTE_RADIOSITY_PRE_HYBRID || kind == KI_EXECUTE_RADIOSITY_SECONDARY) &&
        KI_FAILED(kv_rp_shoot_indirect(*s, kind)))
      return;
  }
  KtNat32 n = s->sources_per_step;
  if (n > 1) {
    if (kind == KI_EXECUTE_RADIOSITY_PRE_HYBRID) n = n < budget ? n : budget;
    KtNat32 taken = 0;
    while (r.cursor && taken < n) {
      if (!primary_kind(r.cursor->kind)) {
        bad_kind(r.cursor);
        // Marking the step as full also keeps the patch stage below from running; the sources
        // already in the chain are still returned.
        taken = n;  // blocks every later primary
        break;
      }
      KtRadiositySource *copy = rp_copy_source(r.cursor);
      if (!copy) break;
      append(chain, last, copy);
      // The cursor advances only after a successful copy, so a primary that could not be copied is
      // tried again next time.
      r.cursor = r.cursor->next;
      ++taken;
    }
    // Brightest patches fill the places the primaries left free: with 8 sources per step and 3
    // primaries remaining, up to 5 patches are added. Nothing is added before the first iteration
    // is done.
    if (taken < n && kind != KI_EXECUTE_RADIOSITY_PRIMARY && s->iterations_done != 0) {
      KtRadiosityPatch **table = rp_find_brightest(n - taken);
      if (!table) {
        // The chain holds only copies of primaries at this point, so deleting it clears no patch's
        // unshot energy.
        kv_ra_delete_source(chain);
        return;
      }
      // Filled slots come first in the table, so the first null ends it.
      for (KtNat32 i = 0; i < n - taken && table[i]; ++i)
        if (KtRadiositySource *p = patch_source(table[i], nullptr, 0)) append(chain, last, p);
      KiDeallocate(table);
    }
    *out = chain;
    return;
  }
  if (r.cursor) {
    if (!primary_kind(r.cursor->kind)) {
      bad_kind(r.cursor);
      return;
    }
    if ((*out = rp_copy_source(r.cursor))) r.cursor = r.cursor->next;
    return;
  }
  if (kind == KI_EXECUTE_RADIOSITY_PRIMARY) return;
  // A patch marked for reshooting goes ahead of the brightest one. It is sent with the stored
  // colour instead of its present unshot, and as a negative source.
  if (r.reshoot_patch) {
    if ((*out = patch_source(r.reshoot_patch, r.reshoot_colour, 0))) (*out)->negative = 1;
    return;
  }
  KtRadiosityPatch **table = rp_find_brightest(1);
  if (table && table[0]) *out = patch_source(table[0], nullptr, r.transparent_shadows);
  KiDeallocate(table);
}

// Gives the number of iterations spent on the primaries ahead of this one; with one iteration
// each, the third primary gets 2. The match is by light, not by address, so a copy finds its
// original, and primaries sharing a light all yield the first one's index.
extern "C" KI_API KtStatus kv_rp_src_index(const KtRadiositySource *source, KtNat32 *out) noexcept {
  const KtRadiositySources *r = sources();
  if (!r || !source || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 sum = 0;
  for (const KtRadiositySource *p = r->primaries; p; p = p->next) {
    if (p->light == source->light) {
      if (!primary_kind(p->kind)) {
        bad_kind(p);
        return KI_STATUS_ERROR_INVALID;
      }
      *out = sum;
      return KI_STATUS_OK;
    }
    const KtNat32 n = kv_rp_its_for_one_primary(p);
    if (!n) return KI_STATUS_RADIOSITY_NO_SOURCES;
    sum += n;
  }
  return KI_STATUS_RADIOSITY_NO_SOURCES;
}

// Tells how many iterations a save of the given version spent on this source, which the restore
// functions need to turn saved counts back into list positions. Zero means it cannot be
// determined.
extern "C" KI_API KtNat32 rp_its_per_src_at_save(const KtRadiositySource *source, KtNat32 version) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !source) return 0;
  if (light_kind(source->kind)) return 1;
  if (!area_kind(source->kind)) {
    bad_kind(source);
    return 0;
  }
  const bool whole = source->kind == KI_RP_SOURCE_AREA ? version > 4 : version > 6;
  if (whole) return 1;
  // Older saves counted the light's own entities (kind 1 before version 5: their patches).
  const auto *d = static_cast<const KtRadiosityAreaSourceData *>(source->data);
  const KtRadiosityEntity *e = d->entity;
  if (!e || e->light_source != source) return 0;
  const bool by_patch = source->kind == KI_RP_SOURCE_AREA && version <= 4 && version > 0;
  KtNat32 n = 0;
  // Relies on a light's entities standing next to each other in the list, starting at d->entity.
  // For two entities with 4 and 6 patches, a kind 1 source in version 3 counts 10, while another
  // area kind in version 6 counts 2.
  for (; e && e->light_source == source; e = e->next) {
    if (!by_patch) {
      ++n;
      continue;
    }
    for (const KtRadiosityPatch *p = e->patches; p; p = p->next) ++n;
  }
  return n;
}

// Converts a saved iteration count, in the units of the save's version, into the cursor and a
// count of one iteration per primary. The primaries must already be in the list.
extern "C" KI_API KtStatus kv_rp_restore_src_ptrs(KtNat32 version, KtNat32 done, KtNat32 primary) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiositySources &r = s->sources;
  if (done < primary) {
    r.cursor = r.primaries;
    s->iterations_done = 0;
    KtNat32 sum = 0;
    while (sum < done) {
      if (!r.cursor) {
        kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgSavedPastSources, {});
        return KI_STATUS_RADIOSITY_NO_SOURCES;
      }
      // With counts of 1, 4 and 1, a done of 5 leaves the cursor on the third primary and
      // iterations_done at 2. A done of 3 falls inside the second one, which cannot be resumed
      // halfway, so it is an error.
      sum += rp_its_per_src_at_save(r.cursor, version);
      if (sum > done) {
        kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgSavedInsideSource, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, r.cursor->light)});
        return KI_STATUS_RADIOSITY_NO_SOURCES;
      }
      r.cursor = r.cursor->next;
      ++s->iterations_done;
    }
    s->converged_energy = s->percent_done = 0;
    return r.cursor ? KI_STATUS_OK : KI_STATUS_RADIOSITY_NO_SOURCES;
  }
  // Every primary was shot. Each one's old count shrinks to one: 12 saved iterations with
  // primaries that counted 1 and 4 become 9.
  r.cursor = nullptr;
  for (const KtRadiositySource *p = r.primaries; p; p = p->next) s->iterations_done -= rp_its_per_src_at_save(p, version) - 1;
  // Equality means no patch has been shot yet, so the convergence figures start from zero.
  if (done == primary) s->converged_energy = s->percent_done = 0;
  return KI_STATUS_OK;
}

// Rebuilds the source that was being shot when the save was made. The caller owns the result and
// releases it with kv_ra_delete_source.
extern "C" KI_API KtRadiositySource *kv_rp_restore_source(const KtRadiositySavedSource *record, KtRadiosityPatch *patch,
                                                        KtNat32 version, KtNat32 primary) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !record) return nullptr;
  const KtInt32 *w = record->words;
  if (!primary) {  // a patch's shot: the record's unshot is the patch's again
    if (!patch) return nullptr;
    // The unshot energy has to be back in the patch first, because the null colour on the next
    // line makes the source compute its shot from it.
    std::memcpy(patch->unshot, &w[1], 3 * sizeof(KtFloat));
    return kv_rp_patch_source(patch, nullptr, s->sources.transparent_shadows);
  }
  KtRadiositySources &r = s->sources;
  // Rejected before the conversion to unsigned, where a negative index would become a huge one.
  if (w[4] < 0) return nullptr;
  KtNat32 left = KtNat32(w[4]);
  const KtRadiositySource *p = r.primaries;
  for (; p; p = p->next) {
    const KtNat32 n = rp_its_per_src_at_save(p, version);
    if (!n) return nullptr;
    // left is the iteration offset into the list. With counts of 1 and 4, index 1 ends on the
    // second primary with nothing left over; index 2 leaves 1, inside that light, and is refused
    // below.
    if (left < n) break;
    left -= n;
  }
  if (!p) return nullptr;
  if (left) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, kMsgSavedInsideSource, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, p->light)});
    return nullptr;
  }
  KtRadiositySource *copy = rp_copy_source(p);
  if (!copy) return nullptr;
  // For area kinds the recorded colour replaces the one in the copy only; the primary in the list
  // keeps its own.
  if (copy->kind == KI_RP_SOURCE_AREA || copy->kind == KI_RP_SOURCE_AREA_GONIOMETRIC || copy->kind == KI_RP_SOURCE_AREA_SKY)
    std::memcpy(static_cast<KtRadiosityAreaSourceData *>(copy->data)->colour, &w[1], 3 * sizeof(KtFloat));
  if (r.cursor) r.cursor = r.cursor->next;  // the light being shot is behind the cursor, as when it was taken
  return copy;
}

// Looks the weight up by prototype name first, then by the first two words of the prototype's
// light data; a light that neither identifies, or a null one, weighs 1.
extern "C" KI_API KtDouble kv_rp_light_weight(KtShader light) noexcept {
  static constexpr struct {
    const char *prototype;
    KtDouble weight;
  } kWeights[] = {{"distant", 0.6206},   {"point", 0.6918},           {"spot", 0.4111},
                  {"goniometric", 0.6076}, {"projector", 0.4598},     {"line goniometric", 4.1324},
                  {"area", 10.3017},     {"area goniometric", 11.2651}, {"area sky", 6.8088},
                  {"sky", 30.1345},      {"simple sky", 15.0}};
  const char *name = nullptr;
  if (light && KiShaderEnquire(light, nullptr, &name, nullptr, nullptr) == KI_STATUS_OK && name)
    for (const auto &w : kWeights)
      if (!std::strcmp(name, w.prototype)) return w.weight;
  KtData cell{};
  KtShaderPrototype prototype = light ? KiShaderGetShaderPrototype(light) : nullptr;
  if (!prototype || KiShaderPrototypeGetArg(prototype, "KVD:light data", nullptr, &cell) != KI_STATUS_OK ||
      !cell.value.ptr)
    return 1.0;
  KtLightData data;
  std::memcpy(&data, cell.value.ptr, sizeof data);
  // These pairs repeat weights from the table: 4 with 512 that of "area", and 2 with 32, 64 or 128
  // those of "point", "distant" and "spot". A change to one of those weights has to be made in
  // both places.
  if (data.words[0] == 4 && data.words[1] == 512) return 10.3017;
  if (data.words[0] == 2) {
    if (data.words[1] == 32) return 0.6918;
    if (data.words[1] == 64) return 0.6206;
    if (data.words[1] == 128) return 0.4111;
  }
  return 1.0;
}

extern "C" KI_API KtRadiositySource *kv_rp_patch_source(KtRadiosityPatch *patch, const KtFloat *colour,
                                                      KtNat32 transparent) noexcept {
  // The null test belongs here because patch_source reads the patch without checking it.
  return patch ? patch_source(patch, colour, transparent) : nullptr;
}

