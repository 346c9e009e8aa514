// C++ only.
/*
** Bytecode's way into the shade-context accessors of three floats. The
** engine functions take a bare float pointer, of which the guest would map
** a single element; these take a pointer to three floats, so the guest maps
** all twelve bytes before the call, and hand them on. Made from the
** accessor table (context/accessors.inc); the one-element accessors are
** bound as they are. Included by bindings.cpp only.
*/
#ifndef KV_SI_SHADE_CONTEXT_TRIPLES_H
#define KV_SI_SHADE_CONTEXT_TRIPLES_H

#include "ki/shading_context.h"

namespace kv_si_sc_triple {

#define KV_SC_TRIPLE_PAIR_FLOAT(Name)
#define KV_SC_TRIPLE_PAIR_INT(Name)
#define KV_SC_TRIPLE_PAIR_NAT(Name)
#define KV_SC_TRIPLE_PAIR_TRIPLE(Name)                                                        \
  inline KtStatus KiShadeContextGet##Name(KtShadeContext c, KtFloat (*out)[3]) noexcept {     \
    return ::KiShadeContextGet##Name(c, out ? *out : nullptr);                                \
  }                                                                                           \
  inline KtStatus KiShadeContextSet##Name(KtShadeContext c, const KtFloat (*in)[3]) noexcept { \
    return ::KiShadeContextSet##Name(c, in ? *in : nullptr);                                  \
  }
#define KV_SC_CONTEXT(Name, Kind, field, group, rule) KV_SC_TRIPLE_PAIR_##Kind(Name)
#define KV_SC_GLOBAL(Name, Kind, member) KV_SC_TRIPLE_PAIR_##Kind(Name)
#define KV_SC_POINTED(Name, member) KV_SC_TRIPLE_PAIR_TRIPLE(Name)
#include "kishader/context/accessors.inc"
#undef KV_SC_CONTEXT
#undef KV_SC_GLOBAL
#undef KV_SC_POINTED
#undef KV_SC_TRIPLE_PAIR_FLOAT
#undef KV_SC_TRIPLE_PAIR_INT
#undef KV_SC_TRIPLE_PAIR_NAT
#undef KV_SC_TRIPLE_PAIR_TRIPLE

}  // namespace kv_si_sc_triple

#endif
