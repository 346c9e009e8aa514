/*
** The shade-context accessors, generated from the table in accessors.inc:
** a getter completes its group when the group's flag is clear, then
** copies the value out; a setter stores the value under its rule. Values
** kept in the globals are read and written on the calling thread's block,
** whatever context is given.
**
** Accessors never fail on good input; a null context or out pointer, or a
** thread without a globals block, answers KI_STATUS_BAD_ARGUMENT and
** changes nothing.
*/
#include <type_traits>

#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "ki/status.h"
#include "system/kit/never.h"

namespace {

// What a setter does besides storing: clears_texture makes the texture group due again,
// world_point does that and also overwrites P, and alpha marks the context's own alpha as present.
// Only alpha changes a getter as well.
enum class Rule { plain, clears_texture, world_point, alpha };

template <class M>
constexpr bool kTriple = std::is_array_v<M>;

template <KvScGroup G, Rule R, class M, class Out>
KtStatus get(KtShadeContext c, Out *out, M _KtShadeContext::*field) noexcept {
  if (!c || !out) return KI_STATUS_BAD_ARGUMENT;
  // Completion must come before the copy, since it may write the very field being read.
  kv_si_sc_complete(c, G);
  KV_HOT_ASSERT(kv_si_sc_stands(c, G) || !kv_si_sc_globals());  // a completion sets its group's flag
  if constexpr (R == Rule::alpha) {
    // Without its own alpha the context answers with the globals' value. A context fresh from
    // KiShadeContextCreate has the flag at 0 and reads g->alpha; after KiShadeContextClear the
    // flag is 1 and it reads its own 0.
    if (!c->alpha_present) {
      KtShaderGlobals *g = kv_si_sc_globals();
      if (!g) return KI_STATUS_BAD_ARGUMENT;
      *out = g->alpha;
      return KI_STATUS_OK;
    }
  }
  if constexpr (kTriple<M>)
    kv_si::copy3(out, c->*field);
  else
    *out = c->*field;
  return KI_STATUS_OK;
}

template <Rule R, class M, class In>
KtStatus set(KtShadeContext c, In value, M _KtShadeContext::*field) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if constexpr (kTriple<M>) {
    // For a triple, value is a pointer, so it is tested before anything is written; a scalar has
    // no bad value.
    if (!value) return KI_STATUS_BAD_ARGUMENT;
    kv_si::copy3(c->*field, value);
  } else {
    c->*field = value;
  }
  // P takes the given numbers as they are, whereas KiShadeContextSetVert takes P through the
  // inverse of the primitive's transform.
  if constexpr (R == Rule::world_point) kv_si::copy3(c->P, value);
  // s and t can depend on P, so they must be derived again. With no texture coordinates in the
  // vertex and no texture-space shader, storing (2, 3, 0) makes the next completion give s = 2 and
  // t = -3.
  if constexpr (R == Rule::world_point || R == Rule::clears_texture) c->st_present = 0;
  if constexpr (R == Rule::alpha) c->alpha_present = 1;
  return KI_STATUS_OK;
}

template <class M, class Out>
KtStatus get_global(Out *out, M KtShaderGlobals::*member) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g || !out) return KI_STATUS_BAD_ARGUMENT;
  if constexpr (kTriple<M>)
    kv_si::copy3(out, g->*member);
  else
    *out = g->*member;
  return KI_STATUS_OK;
}

template <class M, class In>
KtStatus set_global(In value, M KtShaderGlobals::*member) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  if constexpr (kTriple<M>) {
    if (!value) return KI_STATUS_BAD_ARGUMENT;
    kv_si::copy3(g->*member, value);
  } else {
    g->*member = value;
  }
  return KI_STATUS_OK;
}

// For members that are themselves pointers: get_global would see a scalar and copy the address, so
// the three floats are read through the pointer here, and a null one is refused.
KtStatus get_pointed(KtFloat *out, KtFloat *KtShaderGlobals::*member) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g || !out || !(g->*member)) return KI_STATUS_BAD_ARGUMENT;
  kv_si::copy3(out, g->*member);
  return KI_STATUS_OK;
}

// Writes through the pointer and never redirects it, so other globals that share the storage
// change too.
KtStatus set_pointed(const KtFloat *value, KtFloat *KtShaderGlobals::*member) noexcept {
  KtShaderGlobals *g = kv_si_sc_globals();
  if (!g || !value || !(g->*member)) return KI_STATUS_BAD_ARGUMENT;
  kv_si::copy3(g->*member, value);
  return KI_STATUS_OK;
}

}  // namespace

#define KV_SC_OUT_FLOAT KtFloat
#define KV_SC_OUT_TRIPLE KtFloat
#define KV_SC_OUT_INT KtInt32
#define KV_SC_OUT_NAT KtNat32
#define KV_SC_IN_FLOAT KtFloat
#define KV_SC_IN_TRIPLE const KtFloat *
#define KV_SC_IN_INT KtInt32
#define KV_SC_IN_NAT KtNat32

// One table row makes a getter and a setter. The group matters only to the getter, as a setter
// completes nothing.
#define KV_SC_CONTEXT(Name, Kind, field, group, rule)                                                 \
  extern "C" KtStatus KiShadeContextGet##Name(KtShadeContext c, KV_SC_OUT_##Kind *out) noexcept {    \
    return get<KvScGroup::group, Rule::rule>(c, out, &_KtShadeContext::field);                        \
  }                                                                                                   \
  extern "C" KtStatus KiShadeContextSet##Name(KtShadeContext c, KV_SC_IN_##Kind value) noexcept {    \
    return set<Rule::rule>(c, value, &_KtShadeContext::field);                                        \
  }
// The context parameter is unnamed because it is ignored, so a null context is accepted here.
#define KV_SC_GLOBAL(Name, Kind, member)                                                              \
  extern "C" KtStatus KiShadeContextGet##Name(KtShadeContext, KV_SC_OUT_##Kind *out) noexcept {      \
    return get_global(out, &KtShaderGlobals::member);                                                 \
  }                                                                                                   \
  extern "C" KtStatus KiShadeContextSet##Name(KtShadeContext, KV_SC_IN_##Kind value) noexcept {      \
    return set_global(value, &KtShaderGlobals::member);                                               \
  }
#define KV_SC_POINTED(Name, member)                                                                   \
  extern "C" KtStatus KiShadeContextGet##Name(KtShadeContext, KtFloat *out) noexcept {               \
    return get_pointed(out, &KtShaderGlobals::member);                                                \
  }                                                                                                   \
  extern "C" KtStatus KiShadeContextSet##Name(KtShadeContext, const KtFloat *value) noexcept {       \
    return set_pointed(value, &KtShaderGlobals::member);                                              \
  }
#include "kishader/context/accessors.inc"
#undef KV_SC_CONTEXT
#undef KV_SC_GLOBAL
#undef KV_SC_POINTED

extern "C" {

KtStatus KiShadeContextGetPrim(KtShadeContext c, KtPrim *out) noexcept {
  if (!c || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = c->prim;
  return KI_STATUS_OK;
}

// Changes no flag and derives nothing: completion takes its primitive from the globals, not from
// this field.
KtStatus KiShadeContextSetPrim(KtShadeContext c, KtPrim prim) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->prim = prim;
  return KI_STATUS_OK;
}

// The matching setter is in shade_context.cpp, because storing a vertex also derives the world
// point and normal.
KtStatus KiShadeContextGetVert(KtShadeContext c, KtVert *out) noexcept {
  if (!c || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = c->vert;
  return KI_STATUS_OK;
}

// Zero makes the texture group due again, and non-zero keeps the current values. The number is
// stored unchanged: 2 ANDed with flags of 1 in KiShadeContextToGlobals gives 0, which merely takes
// the longer path.
KtStatus KiShadeContextSetTexValid(KtShadeContext c, KtInt32 value) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->st_present = static_cast<KtNat32>(value);
  return KI_STATUS_OK;
}

// Null answers null, but a polygon's corners form a closed ring, so a walk must stop on returning
// to its first reference.
KtSCref KiShadeContextReferenceGetNext(KtSCref r) noexcept { return r ? r->next : nullptr; }
KtShadeContext KiShadeContextReferenceGetShade(KtSCref r) noexcept { return r ? r->shade : nullptr; }

// Only relinks; the old successor is not freed. KiShadeContextPolygonDestroy follows these links,
// so they decide what it frees.
KtStatus KiShadeContextReferenceSetNext(KtSCref r, KtSCref next) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  r->next = next;
  return KI_STATUS_OK;
}

// The context held before is not destroyed. Two references in one ring must not hold the same
// context, since KiShadeContextPolygonDestroy frees the context of each reference.
KtStatus KiShadeContextReferenceSetShade(KtSCref r, KtShadeContext shade) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  r->shade = shade;
  return KI_STATUS_OK;
}

}  // extern "C"
