/*
** The shade context's completion steps and the vertex-field reads they
** share with the generated accessors. Every step works on the calling
** thread's globals block. Included by the module's own files only.
*/
#ifndef KV_SI_SHADE_CONTEXT_PRIVATE_H
#define KV_SI_SHADE_CONTEXT_PRIVATE_H

#include "kishader/shading_private.h"
#include "ki/shading_context.h"

// Positions in the globals' vertex-field offset cache (the polygon set-up
// fills it; -1 where the layout lacks the field).
enum KvSiVertexField : KtNat32 {
  KV_SI_FIELD_WORLD = 0,
  KV_SI_FIELD_COLOUR,
  KV_SI_FIELD_TRANSPARENCY,
  KV_SI_FIELD_NORMAL,
  KV_SI_FIELD_TEXCOORDS,
  KV_SI_FIELD_PARAMETRIC_COORDS,
  KV_SI_FIELD_PARAMETRIC_CHANGE,
  KV_SI_FIELD_PARAMETRIC_DERIVS,
};

// The slots of the globals' shader table.
enum KvSiSlot : KtNat32 {
  KV_SI_SLOT_COLOUR = 0,
  KV_SI_SLOT_TRANSPARENCY,
  KV_SI_SLOT_REFLECTANCE,
  KV_SI_SLOT_DISPLACEMENT,
  KV_SI_SLOT_FOREGROUND,
  KV_SI_SLOT_TEXTURE_SPACE,
  KV_SI_SLOT_PIPELINE,
  KV_SI_SLOT_VERTEX,
};

// Completion groups: what a getter derives first when its flag is clear.
enum class KvScGroup { none, point, texture, parametric, unit_incident };

// The calling thread's block, or null.
inline KtShaderGlobals *kv_si_sc_globals() noexcept { return kv_si_thread_block(); }
// Each derives its group whatever the flag says and sets the flag.
void kv_si_sc_complete_point(KtShadeContext c) noexcept;
void kv_si_sc_complete_texture(KtShadeContext c) noexcept;
void kv_si_sc_complete_parametric(KtShadeContext c) noexcept;
void kv_si_sc_complete_unit_incident(KtShadeContext c) noexcept;

inline void kv_si_sc_complete(KtShadeContext c, KvScGroup group) noexcept {
  switch (group) {
    case KvScGroup::none: break;
    case KvScGroup::point: if (!c->point_present) kv_si_sc_complete_point(c); break;
    case KvScGroup::texture: if (!c->st_present) kv_si_sc_complete_texture(c); break;
    case KvScGroup::parametric: if (!c->uv_present) kv_si_sc_complete_parametric(c); break;
    case KvScGroup::unit_incident: if (!c->unitI_present) kv_si_sc_complete_unit_incident(c); break;
  }
}

// Whether the group's values stand (its flag is set).
inline bool kv_si_sc_stands(KtShadeContext c, KvScGroup group) noexcept {
  switch (group) {
    case KvScGroup::none: return true;
    case KvScGroup::point: return c->point_present;
    case KvScGroup::texture: return c->st_present;
    case KvScGroup::parametric: return c->uv_present;
    case KvScGroup::unit_incident: return c->unitI_present;
  }
  return false;
}

// The normal of the context's vertex record (negated under "reverse"), or
// the globals' Ng when the layout has none.
void kv_si_sc_vertex_normal(KtShadeContext c, KtShaderGlobals *g, KtFloat out[3]) noexcept;

#endif
