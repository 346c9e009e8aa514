// A stand-in faceter with the signatures of the faceter's create and
// detach call-backs (facets only), for tests of what the surfaces module does with facets
// before the faceter is built: "faceting" makes an empty polygon primitive
// of the contents asked for and holds it in the "facets" property; one
// primitive may be named to fail. Needs the faceter module's layer
// installed (it declares the property); that layer answers those
// call-backs null and takes no set, so a test puts these where its module
// keeps what it fetched.
//
// Limits: header only; the counters are atomic, so faceting workers may
// call it at once.
#ifndef VELUM_TEST_FAKE_FACETER_H
#define VELUM_TEST_FAKE_FACETER_H

#include <atomic>

#include "ki/faceter_ids.h"
#include "ki/geometry.h"
#include "ki/status.h"

namespace fake_faceter {

inline std::atomic<KtPrim> g_fail{nullptr};  // faceting this one fails
inline std::atomic<int> g_calls{0};

inline KtPrim Held(KtPrim p) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == 0 && cell.value.ptr
             ? *static_cast<KtPrim *>(cell.value.ptr)
             : nullptr;
}
inline KtStatus Hold(KtPrim p, KtPrim facets) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &facets;
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_FACETS, &cell);
}
inline KtStatus CreateFacets(KtPrim p, KtContents contents) noexcept {
  ++g_calls;
  if (p == g_fail.load()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtPrim facets = KiPrimitiveCreate(contents ? contents : KiContentsGetDefault(), KI_PRIM_KIND_POLYGON);
  if (!facets) return KI_STATUS_FATAL_NO_MEMORY;
  if (KtPrim old = Held(p)) KiPrimitiveDestroy(old);
  return Hold(p, facets);
}
inline KtPrim DetachFacets(KtPrim p) noexcept {
  KtPrim facets = Held(p);
  if (facets) Hold(p, nullptr);
  return facets;
}

}  // namespace fake_faceter

#endif
