/*
** Shade contexts: their free lists (module initialise to terminate,
** thread-safe because render threads share them through their context
** copies), the completion steps the accessors run, the vertex set-up, the
** displaced normal, the copy into a globals block and the rings of
** polygon corners.
**
** Completion reads the calling thread's globals. The texture-space shader
** runs between a push and a pop of the environment, so after completion
** no global points into the context (a context may be destroyed at once).
** A field the primitive's contents lack is not found, and its value keeps
** its default.
*/
#include <cstring>

#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "ki/free_list.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/never.h"

namespace {

using kv_si::V3;

constexpr KtNat32 kMaxCorners = 20;
constexpr KtInt32 kEyeSample = 5;

KtShadingModuleContext *owner_of(KtShaderGlobals *g) noexcept {
  return g ? static_cast<KtShadingModuleContext *>(g->owner) : nullptr;
}

KtInt32 cached_offset(const KtShaderGlobals *g, KvSiVertexField field) noexcept {
  return static_cast<KtInt32>(g->vertex_offsets[field]);
}

// Offset of a field in the records of the globals' current primitive,
// whatever the set-up last cached: the cache answers only when it was
// built for the primitive's contents (which never change once made).
KtInt32 current_offset(KtShaderGlobals *g, KvSiVertexField field, KtNat32 id) noexcept {
  if (!g || !g->prim) return -1;
  const KtContents contents = KiPrimitiveGetContents(static_cast<KtPrim>(g->prim));
  return contents && contents == g->vertex_cache ? cached_offset(g, field) : KiContentsFindOffset(contents, id);
}

const KtFloat *field_at(KtShadeContext c, KtInt32 offset) noexcept {
  if (!c->vert || offset < 0) return nullptr;
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const unsigned char *>(c->vert) + offset);
}

// The world or normal field of the context's vertex record; no offset is
// sought for a context without one.
const KtFloat *vertex_field(KtShadeContext c, KtShaderGlobals *g, KvSiVertexField field, KtNat32 id) noexcept {
  return c->vert ? field_at(c, current_offset(g, field, id)) : nullptr;
}

// The vertex normal (negated under "reverse"); false when the layout has none.
bool vertex_normal(KtShadeContext c, KtShaderGlobals *g, KtFloat out[3]) noexcept {
  const KtFloat *n = vertex_field(c, g, KV_SI_FIELD_NORMAL, KI_PROP_VERT_NORMAL);
  if (!n) return false;
  const KtFloat sign = g->reverse ? -1.0f : 1.0f;
  kv_si::set3(out, sign * n[0], sign * n[1], sign * n[2]);
  return true;
}

// Pw from the vertex record, P through the primitive's transform.
void take_world_point(KtShadeContext c, KtShaderGlobals *g) noexcept {
  if (const KtFloat *w = vertex_field(c, g, KV_SI_FIELD_WORLD, KI_PROP_VERT_WORLD)) kv_si::copy3(c->Pw, w);
  kv_si::copy3(c->P, c->Pw);
  c->st_present = 0;
  if (g->transform) kv_si::store(kv_si::inverse_point(g->transform, kv_si::load(c->Pw)), c->P);
}

void unit_from(KtShadeContext c, V3 incident) noexcept {
  kv_si::store(incident, c->I);
  const double m = kv_si::length(incident);
  c->modI = static_cast<KtFloat>(m);
  if (m > 0.0)
    kv_si::store(incident * (1.0 / m), c->unitI);
  else
    kv_si::set3(c->unitI, 0.0f, 0.0f, 0.0f);  // a point at the ray origin
}

bool perspective(KtShaderGlobals *g) noexcept {
  KtShadingModuleContext *m = owner_of(g);
  return m && m->pixel_ray_direction;
}

KtStatus call_slot(KtShaderGlobals *g, KvSiSlot slot) noexcept {
  const KtShaderSlot &s = g->slots[slot];
  return reinterpret_cast<KtShaderShadingFunc>(s.entry)(s.prototype, g, static_cast<KtShaderData *>(s.data), nullptr);
}

KtFreeList make_list(KtNat32 size) noexcept {
  KtFreeList list = KiFreeListCreate(KI_FREE_LIST_SHADING_CONTEXTS, size);
  if (list) KiFreeListThreadSafetySet(list, 0);  // render threads share the application thread's lists
  return list;
}

}  // namespace

void kv_si_sc_vertex_normal(KtShadeContext c, KtShaderGlobals *g, KtFloat out[3]) noexcept {
  if (!vertex_normal(c, g, out)) kv_si::copy3(out, g->Ng);
}

void kv_si_sc_complete_point(KtShadeContext c) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g) return;
  take_world_point(c, g);
  if (perspective(g)) unit_from(c, kv_si::load(c->Pw) - kv_si::load(g->E));
  kv_si::copy3(c->Ng, g->Ng);
  kv_si_sc_vertex_normal(c, g, c->N);
  c->point_present = 1;
}

void kv_si_sc_complete_parametric(KtShadeContext c) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g) return;
  if (const KtFloat *uv = field_at(c, cached_offset(g, KV_SI_FIELD_PARAMETRIC_COORDS))) {
    c->u = uv[0];
    c->v = uv[1];
  } else {
    c->u = c->v = 0.0f;
  }
  if (const KtFloat *d = field_at(c, cached_offset(g, KV_SI_FIELD_PARAMETRIC_CHANGE))) {
    c->du = d[0];
    c->dv = d[1];
  } else {
    c->du = c->dv = 1.0f;
  }
  if (const KtFloat *d = field_at(c, cached_offset(g, KV_SI_FIELD_PARAMETRIC_DERIVS))) {
    kv_si::copy3(c->dPdu, d);
    kv_si::copy3(c->dPdv, d + 3);
  } else {
    kv_si::set3(c->dPdu, 1.0f, 0.0f, 0.0f);
    kv_si::set3(c->dPdv, 0.0f, 1.0f, 0.0f);
  }
  c->uv_present = 1;
}

void kv_si_sc_complete_texture(KtShadeContext c) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g) return;
  if (g->dPds) kv_si::copy3(c->dPds, g->dPds);
  if (g->dPdt) kv_si::copy3(c->dPdt, g->dPdt);
  if (const KtFloat *st = field_at(c, cached_offset(g, KV_SI_FIELD_TEXCOORDS))) {
    c->s = st[0];
    c->t = st[1];
    c->ds = g->ds;
    c->dt = g->dt;
  } else {
    c->ds = c->dt = 1.0f;
    c->s = c->P[0];
    c->t = -c->P[1];
  }
  KtShadingModuleContext *m = owner_of(g);
  if (g->slots[KV_SI_SLOT_TEXTURE_SPACE].entry && m && !KI_FAILED(kv_si_push_environment(m))) {
    if (cached_offset(g, KV_SI_FIELD_PARAMETRIC_COORDS) >= 0 && c->vert) {
      if (!c->uv_present) kv_si_sc_complete_parametric(c);
      g->u = c->u;
      g->v = c->v;
      g->du = c->du;
      g->dv = c->dv;
      g->dPdu = c->dPdu;
      g->dPdv = c->dPdv;
    }
    kv_si::copy3(g->P, c->P);
    kv_si::copy3(g->Pw, c->Pw);
    kv_si_sc_vertex_normal(c, g, c->N);
    g->N = c->N;
    call_slot(g, KV_SI_SLOT_TEXTURE_SPACE);
    c->s = g->s;
    c->t = g->t;
    c->ds = g->ds;
    c->dt = g->dt;
    kv_si::copy3(c->dPds, g->dPds);
    kv_si::copy3(c->dPdt, g->dPdt);
    kv_si_derivatives_transform(g->texture_space, g->transform, g->N, m, c->dPds, c->dPdt, &c->ds, &c->dt);
    kv_si_pop_environment(m);  // N, dPdu and dPdv point back at the block
    KV_HOT_ASSERT(g->N != c->N && g->dPdu != c->dPdu && g->dPdv != c->dPdv);  // no global points into c
  }
  c->st_present = 1;
}

void kv_si_sc_complete_unit_incident(KtShadeContext c) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g) return;
  const V3 pw = kv_si::load(c->Pw);
  const V3 g_pw = g->Pw ? kv_si::load(g->Pw) : V3{};
  if (perspective(g)) {
    const V3 origin =
        g->sample_type == kEyeSample ? kv_si::load(g->E) : g_pw - kv_si::load(g->unitI) * g->ray_length;
    unit_from(c, pw - origin);
  } else {
    kv_si::copy3(c->unitI, g->unitI);
    c->modI = static_cast<KtFloat>(kv_si::dot(pw - (g_pw - kv_si::load(g->I)), kv_si::load(g->unitI)));
  }
  c->unitI_present = 1;
}

namespace {

// The copy into a globals block: the getters' work in their order, each
// group completed (when Complete) just before its first value is read,
// without a call through the interface per value (this runs once per
// sample).
template <bool Complete>
void copy_to_globals(KtShadeContext c, KtShaderGlobals *g) noexcept {
  const auto complete = [c](KvScGroup group) {
    if constexpr (Complete) kv_si_sc_complete(c, group);
  };
  complete(KvScGroup::point);
  kv_si::copy3(g->Pw, c->Pw);
  kv_si::copy3(g->P, c->P);  // P wins where the two share storage
  kv_si::copy3(g->I, c->I);
  complete(KvScGroup::unit_incident);
  kv_si::copy3(g->unitI, c->unitI);
  g->modI = c->modI;
  kv_si::copy3(g->Ng, c->Ng);
  complete(KvScGroup::point);
  kv_si::copy3(g->N, c->N);
  complete(KvScGroup::texture);
  g->s = c->s;
  g->t = c->t;
  complete(KvScGroup::parametric);
  g->u = c->u;
  g->v = c->v;
  kv_si::copy3(g->Co, c->Co);
  if (KtShaderGlobals *mine = kv_si_sc_globals(); mine && mine != g) kv_si::copy3(g->To, mine->To);
}

}  // namespace

KtStatus kv_si_init_shade_context() noexcept {
  KtShadingModuleContext *m = kv_si_context();
  if (!m) return KI_STATUS_NO_MEMORY;
  m->shade_contexts = make_list(sizeof(struct _KtShadeContext));
  m->shade_context_refs = make_list(sizeof(struct _KtSCref));
  return m->shade_contexts && m->shade_context_refs ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_si_term_shade_context() noexcept {
  KtShadingModuleContext *m = kv_si_context();
  if (!m) return KI_STATUS_OK;
  KtStatus status = 0;
  for (KtFreeList *list : {&m->shade_contexts, &m->shade_context_refs}) {
    if (*list) status |= KiFreeListDestroy(*list);
    *list = nullptr;
  }
  return status;
}

extern "C" {

KtShadeContext KiShadeContextCreate(void) noexcept {
  KtShadingModuleContext *m = kv_si_context();
  auto *c = m && m->shade_contexts ? static_cast<KtShadeContext>(KiFreeListAllocate(m->shade_contexts)) : nullptr;
  if (c) std::memset(c, 0, sizeof *c);  // the flags clear; the values are undefined to callers
  return c;
}

KtStatus KiShadeContextDestroy(KtShadeContext c) noexcept {
  KtShadingModuleContext *m = kv_si_context();
  return c && m && m->shade_contexts ? KiFreeListDeallocate(m->shade_contexts, c) : KI_STATUS_OK;
}

KtStatus KiShadeContextClear(KtShadeContext c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  std::memset(c, 0, sizeof *c);
  c->st_present = c->unitI_present = c->uv_present = c->alpha_present = c->point_present = 1;
  return KI_STATUS_OK;
}

KtSCref KiShadeContextReferenceCreate(void) noexcept {
  KtShadingModuleContext *m = kv_si_context();
  auto *r = m && m->shade_context_refs ? static_cast<KtSCref>(KiFreeListAllocate(m->shade_context_refs)) : nullptr;
  if (r) r->next = nullptr, r->shade = nullptr;
  return r;
}

KtStatus KiShadeContextReferenceDestroy(KtSCref r, KtInt32 destroy_context) noexcept {
  KtShadingModuleContext *m = kv_si_context();
  if (!r || !m || !m->shade_context_refs) return KI_STATUS_OK;
  KtStatus status = destroy_context && r->shade ? KiShadeContextDestroy(r->shade) : KI_STATUS_OK;
  return status | KiFreeListDeallocate(m->shade_context_refs, r);
}

KtStatus KiShadeContextPolygonDestroy(KtSCref ring) noexcept {
  if (!ring) return KI_STATUS_OK;
  KtStatus status = 0;
  KtSCref r = ring;
  do {
    KtSCref next = r->next;
    status |= KiShadeContextReferenceDestroy(r, 1);
    r = next;
  } while (r && r != ring);
  return status;
}

KtStatus KiShadeContextSetVert(KtShadeContext c, KtVert vert) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->vert = vert;
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  take_world_point(c, g);
  vertex_normal(c, g, c->N);
  return KI_STATUS_OK;
}

KtStatus KiShadingInitialiseShadeContext(KtShadeContext c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  kv_si_sc_complete_point(c);
  return KI_STATUS_OK;
}

KtStatus KiShadeContextGetDisplacedN(KtShadeContext c, KtFloat *out) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!c || !out || !g) return KI_STATUS_BAD_ARGUMENT;
  kv_si_sc_complete(c, KvScGroup::point);
  kv_si::copy3(out, c->N);
  KtShadingModuleContext *m = owner_of(g);
  const KtFunc entry = g->slots[KV_SI_SLOT_DISPLACEMENT].entry;
  if (!entry || !m) return KI_STATUS_OK;
  kv_si_default_material(m);  // it names the "none" displacement
  if (entry == m->shared->none_displacement) return KI_STATUS_OK;
  kv_si_sc_complete(c, KvScGroup::texture);
  if (KI_FAILED(kv_si_push_environment(m))) return KI_STATUS_OK;
  kv_si::copy3(g->N, out);
  kv_si::copy3(g->P, c->P);
  kv_si::copy3(g->Pw, c->Pw);
  g->s = c->s;
  g->t = c->t;
  g->ds = c->ds;
  g->dt = c->dt;
  kv_si::copy3(g->dPds, c->dPds);
  kv_si::copy3(g->dPdt, c->dPdt);
  call_slot(g, KV_SI_SLOT_DISPLACEMENT);
  kv_si::copy3(out, g->N);
  kv_si_pop_environment(m);
  return KI_STATUS_OK;
}

KtStatus KiShadeContextToGlobals(KtShadeContext c, KtShaderGlobals *g) noexcept {
  if (!c || !g || !g->P || !g->Pw || !g->N) return KI_STATUS_BAD_ARGUMENT;
  // One test for a context every group of which stands (each flag is
  // non-zero when set, so a zero AND only sends it the longer way).
  if (c->point_present & c->unitI_present & c->st_present & c->uv_present)
    copy_to_globals<false>(c, g);  // every group stands: nothing to derive
  else
    copy_to_globals<true>(c, g);
  return KI_STATUS_OK;
}

KtSCref KiShadeContextPolygonCreate(KtPrim primitive, KtPoly polygon) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  KtShadingModuleContext *m = owner_of(g);
  if (!polygon || !primitive || !g || !m) return nullptr;
  const KtContents contents = KiPrimitiveGetContents(primitive);
  const KtInt32 plane_at = KiContentsFindOffset(contents, KI_PROP_POLY_PLANE);
  const KtInt32 ring_at = KiContentsFindOffset(contents, KI_PROP_POLY_VREFS);
  const KtInt32 screen_at = KiContentsFindOffset(contents, KI_PROP_VERT_SCREEN);
  if (ring_at < 0 || screen_at < 0) return nullptr;
  auto *record = reinterpret_cast<unsigned char *>(polygon);
  KtVref corners;
  std::memcpy(&corners, record + ring_at, sizeof corners);
  if (!corners) return nullptr;
  corners = corners->next;  // a ring is held by its last corner
  KtNat32 count = 0;
  for (KtVref v = corners; count <= kMaxCorners; v = v->next) {
    if (!v->vertex) return nullptr;
    ++count;
    if (!v->next || v->next == corners) break;
  }
  if (count > kMaxCorners) return nullptr;
  const auto *size = static_cast<const KtNat32 *>(m->view[4]);  // the image resolution
  const KtFloat width = size ? static_cast<KtFloat>(size[0]) : 0.0f;
  const KtFloat height = size ? static_cast<KtFloat>(size[1]) : 0.0f;
  const KtFloat *plane = plane_at >= 0 ? reinterpret_cast<const KtFloat *>(record + plane_at) : g->Ng;
  KtSCref first = nullptr, last = nullptr;
  KtVref v = corners;
  for (KtNat32 i = 0; i < count; ++i, v = v->next) {
    KtSCref r = KiShadeContextReferenceCreate();
    KtShadeContext c = r ? KiShadeContextCreate() : nullptr;
    if (!c) {  // no half-built ring is left behind
      if (r) KiShadeContextReferenceDestroy(r, 0);
      if (last) last->next = first;
      KiShadeContextPolygonDestroy(first);
      return nullptr;
    }
    r->shade = c;
    const auto *screen = reinterpret_cast<const KtFloat *>(reinterpret_cast<unsigned char *>(v->vertex) + screen_at);
    KtFloat x = screen[0], y = screen[1];
    if (screen[3] != 1.0f && screen[3] != 0.0f) {
      x /= screen[3];
      y /= screen[3];
    }
    c->prim = primitive;
    KiShadeContextSetVert(c, v->vertex);
    kv_si::copy3(c->Ng, plane);
    c->Xo = x * width - static_cast<KtFloat>(g->xp);
    c->Yo = y * height - static_cast<KtFloat>(g->yp);
    if (last) last->next = r;
    else first = r;
    last = r;
  }
  last->next = first;
  return first;
}

}  // extern "C"
