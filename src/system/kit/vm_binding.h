// C++ only.
/*
** Binding engine functions to the bytecode machine, shared by every module
** that offers functions to bytecode. The machine is late-bound: a module
** asks for its registration function through call-back
** KI_CALL_BACK_VM_REGISTER_STUB at each update until one registration of
** all its functions succeeds (kv_functions_register_once, function_table.h).
**
** Stubs are generated from a function's C++ signature (KvVmStubFor), never
** written by hand, except for bindings with no engine function behind
** them. A stub reads the guest cells the machine hands it and converts each
** parameter by its type through the thread's guest (vm_guest.h):
**   - integers, enumerations and booleans from a 32-bit word, 16- and
**     8-bit values from the first bytes, floats from a word, doubles from
**     8 bytes;
**   - `const char *` as a bounded string;
**   - `KtData *` as a 28-byte guest cell converted to a host cell and, when
**     not const, back after the call (or a handle to a host cell);
**   - pointers to plain values and records the guest may hold
**     (KvVmGuestRecord) as regions of sizeof(T), read only for
**     pointer-to-const, with the element count of kKvVmExtents where a
**     function reads more than one;
**   - pointers to pointers and to 64-bit integers through a host copy of
**     the guest's 32-bit words;
**   - everything else (engine objects, FILE, untyped pointers, records
**     holding host pointers) as handles of their type.
** Function pointers go out as handles, and never come back in: a program
** has no function of its own the host could call through a pointer (a
** function of its program reaches the host as a program and an index, the
** `...Bytecode` bindings), so any function it holds is a host function
** taken from elsewhere and would be called with a slot's arguments, not
** its own. A function-typed parameter (or an array of them, or an untyped
** one the holdings call kFunction) makes a row unbindable by KV_FUNCTION:
** it is refused, or takes null only (kNullOnly), or is bound through a
** guard of its module that matches each function to its slot
** (KvVmStubFor::call_vouched). A function in a cell read is refused; in a
** cell or word the function may write (an out value) it goes in as null.
** Objects a function frees (kKvVmHoldings) come only as handles, which die
** with the call, so a second free or a use after it meets no object;
** chains of references to use-counted objects (KvVmUseCounted) are walked
** before a function walks them, each node one the program holds and no
** cycle, and the objects whose last use a call gives up die with it;
** results a function makes go out as handles; a string an object it makes
** keeps is a host copy freed with the object; a cell a function keeps
** beyond the call never points into guest memory (a text only where the
** function copies it); what a container holds (a pool its blocks) loses its
** handles with the container; an array handed back through an out pointer
** is exported as long as its count says.
** Results go back by the same rules (strings exported read only). Too few
** cells, a cell whose type does not fit, an address that maps nothing or a
** forged handle: no call, a fault, and the failure value.
*/
#ifndef KV_SS_VM_BINDING_H
#define KV_SS_VM_BINDING_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ki/clock.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vm_ids.h"
#include "system/kit/vm_guest.h"

using KvVmRegisterStub = KtStatus (*)(const char *name, KvVmStub stub);

constexpr KtNat32 KV_VM_CALL_BACK_REGISTER_STUB = KI_CALL_BACK_VM_REGISTER_STUB;

// A function's name as a template argument.
template <size_t N>
struct KvVmName {
  char text[N];
  constexpr KvVmName(const char (&s)[N]) noexcept {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

constexpr bool kv_bind_name_equal(const char *a, const char *b) noexcept {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr int kv_bind_name_compare(const char *a, const char *b) noexcept {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// Every stub asks the tables below about each of its parameters while it
// compiles; a scan of every row per question made the bindings the
// slowest files of the build. Each table gets an order by (function,
// parameter, row), made once per translation unit, and is searched in it.
template <class Row, size_t N>
constexpr std::array<KtNat16, N> kv_bind_row_order(const Row (&rows)[N]) noexcept {
  static_assert(N <= 0xFFFF);
  std::array<KtNat16, N> order{};
  for (size_t i = 0; i < N; ++i) order[i] = static_cast<KtNat16>(i);
  std::sort(order.begin(), order.end(), [&rows](KtNat16 x, KtNat16 y) {
    const int c = kv_bind_name_compare(rows[x].function, rows[y].function);
    if (c != 0) return c < 0;
    if (rows[x].parameter != rows[y].parameter) return rows[x].parameter < rows[y].parameter;
    return x < y;
  });
  return order;
}

// The first row, in the table's own order, for a function's parameter: its
// index, or N for none (an index, not a pointer, stays a constant
// expression under every sanitizer's checks).
template <class Row, size_t N>
constexpr size_t kv_bind_row_find(const Row (&rows)[N], const std::array<KtNat16, N> &order, const char *function,
                                size_t parameter) noexcept {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const Row &r = rows[order[mid]];
    const int c = kv_bind_name_compare(r.function, function);
    if (c < 0 || (c == 0 && r.parameter < parameter)) lo = mid + 1;
    else hi = mid;
  }
  if (lo == N) return N;
  const Row &r = rows[order[lo]];
  return r.parameter == parameter && kv_bind_name_equal(r.function, function) ? order[lo] : N;
}

// How many elements a pointer parameter covers when it is more than one.
enum class KvVmExtentKind : KtNat8 {
  kElements,      // a fixed element count
  kCount,         // the element count is the value of parameter `a`
  kCountTimes,    // the element count is the value of parameter `a` times `b` (knots of three floats each)
  kBytesProduct,  // the byte count is parameter `a` times parameter `b`
  kOpaque,        // the extent cannot be told from the arguments: a handle only
  kOutCount,      // an array handed back through this out pointer: its count is what parameter `a` holds after the
                  // call, times what parameter `b` holds when `b` is not 0 (a table of rows by columns)
  kCountProduct,  // the element count is the value of parameter `a` times the value of parameter `b`
};

struct KvVmExtent {
  const char *function;
  KtNat8 parameter;
  KvVmExtentKind kind;
  KtNat32 a;
  KtNat32 b;
};

// Pointer parameters that reach further than one element. A function
// reading an array whose length the arguments do not give takes a handle
// there, so bytecode cannot make it read past what it mapped.
inline constexpr KvVmExtent kKvVmExtents[] = {
    // matrices are 16 doubles; points, vectors and homogeneous points 3 or 4
    {"KiMatrixSetZero", 0, KvVmExtentKind::kElements, 16, 0},
    // a pattern's colour, three floats
    {"KiPatternSamplePoint", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPatternSampleArea", 1, KvVmExtentKind::kElements, 3, 0},
    // the sun's colour, three floats
    {"KiSunIntensity", 5, KvVmExtentKind::kElements, 3, 0},
    // a texture sample writes as many floats as its count
    {"KiTextureSamplePoint", 0, KvVmExtentKind::kCount, 1, 0},
    {"KiTextureSampleArea", 0, KvVmExtentKind::kCount, 1, 0},
    // noise and turbulence at a point of three floats
    {"KiNoise3", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTurbulence3", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiNoise3Classic", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTurbulence3Classic", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiNoise3Perlin", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTurbulence3Perlin", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiNoise3SparseConv", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTurbulence3SparseConv", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiIntersectionPickRay", 0, KvVmExtentKind::kElements, 3, 0},  // origin and direction
    {"KiIntersectionPickRay", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiIntersectionPickRay", 3, KvVmExtentKind::kElements, 1, 0},  // the list's handle, out
    {"KiMatrixSetIdentity", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixAssign", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixAssign", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixMultiply", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixMultiply", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixMultiply", 2, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixDeterminant", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixInverse", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixInverse", 2, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixTranspose", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixTranspose", 1, KvVmExtentKind::kElements, 16, 0},
    // analytic primitives: points and axes of three doubles
    {"KiPrimitiveCreateSphere", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateCylinder", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateCylinder", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateCone", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateCone", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateDisk", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateDisk", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateTorus", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateTorus", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateParaboloid", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveCreateParaboloid", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionCylinder", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionCone", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionDisk", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionParaboloid", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionSphere", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionSphere", 4, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSectionTorus", 1, KvVmExtentKind::kElements, 3, 0},
    // surface evaluation: a parameter pair, points and vectors of three doubles, a box of four
    {"KiPrimitiveSurfacePoint", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiPrimitiveSurfacePoint", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceNormal", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiPrimitiveSurfaceNormal", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs1", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiPrimitiveSurfaceDerivs1", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs1", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs1", 4, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs2", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiPrimitiveSurfaceDerivs2", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs2", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs2", 4, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs2", 5, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs2", 6, KvVmExtentKind::kElements, 3, 0},
    {"KiPrimitiveSurfaceDerivs2", 7, KvVmExtentKind::kElements, 3, 0},
    {"KiSurfaceCalculateNormal", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiSurfaceCalculateNormal", 2, KvVmExtentKind::kElements, 4, 0},
    {"KiSurfaceCalculateNormal", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateScale", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateScale", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateScale", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateTranslation", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateTranslation", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateTranslation", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateAxisRotation", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateAxisRotation", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateAxisRotation", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateAxisRotation", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateShear", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateShear", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateShear", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateShear", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateMirror", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateMirror", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiMatrixCreateMirror", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixCreateMirror", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiMatrixMultiplyDoubleHPoint", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiMatrixMultiplyDoubleHPoint", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiMatrixMultiplyDoubleHPoint", 2, KvVmExtentKind::kElements, 16, 0},
    // transforms: matrices of 16 doubles (and the 16 components), points, vectors
    // and normals of three, planes and homogeneous points of four, bounds of six
    {"KiTransformDefine", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiTransformGetMatrix", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiTransformGetComponents", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiTransformCreateLinearMotion", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformTranslate", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformRotateAxis", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformRotateAxis", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformRotateMatrix", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformRotateMatrix", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformRotateMatrix", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformMirror", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformMirror", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformSkew", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformSkew", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformPoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformPoint", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformVector", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformVector", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformNormal", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformNormal", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformPlaneEquation", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformPlaneEquation", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformPlane", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformPlane", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformPlane", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformHPoint", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformHPoint", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformDoublePoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoublePoint", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoubleVector", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoubleVector", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoubleNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoubleNormal", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoubleNormal", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoublePlaneEquation", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformDoublePlaneEquation", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformDoublePlane", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformDoublePlane", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoublePlane", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformDoubleHPoint", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformDoubleHPoint", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiTransformBounds", 0, KvVmExtentKind::kElements, 6, 0},
    {"KiTransformBounds", 1, KvVmExtentKind::kElements, 6, 0},
    {"KiTransformInversePoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInversePoint", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseVector", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseVector", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseDoublePoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseDoublePoint", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseNormal", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseNormal", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseDoubleNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseDoubleNormal", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiTransformInverseDoubleNormal", 2, KvVmExtentKind::kElements, 3, 0},
    // view points 3, homogeneous points 4, matrices 16, rectangles 4, pixels 2
    {"KiViewGetPinhole", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetPinhole", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetPinhole", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetPinhole", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetPinhole", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetPinhole", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetGeneral", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetGeneral", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetGeneral", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetGeneral", 6, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetGeneral", 7, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetGeneral", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetGeneral", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetGeneral", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetGeneral", 6, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetGeneral", 7, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetOpenGLMatrices", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiViewSetOpenGLMatrices", 2, KvVmExtentKind::kElements, 16, 0},
    {"KiViewGetOpenGLMatrices", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiViewGetOpenGLMatrices", 2, KvVmExtentKind::kElements, 16, 0},
    {"KiViewGetMatrices", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiViewGetMatrices", 2, KvVmExtentKind::kElements, 16, 0},
    {"KiViewSetMatrices", 1, KvVmExtentKind::kElements, 16, 0},
    {"KiViewSetMatrices", 2, KvVmExtentKind::kElements, 16, 0},
    {"KiViewProjectWorldToScreen", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiViewProjectWorldToScreen", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiViewProjectScreenToWorld", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiViewProjectScreenToWorld", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiViewProjectScreenToImage", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiViewProjectScreenToImage", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiViewProjectWorldToImage", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiViewProjectWorldToImage", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiViewProjectImageToWorld", 0, KvVmExtentKind::kElements, 2, 0},
    {"KiViewProjectImageToWorld", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiViewProjectImageToWorld", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiViewGetSubImage", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiViewSetSubImage", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiViewGetViewport", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiViewSetViewport", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiViewSetWindow", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiViewSetWindow", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiViewSetViewUp", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiViewProjectBoundsToImage", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiPathPoint3", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPathPoint4", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiViewClassifyScreenPoints", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalMatrix", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiJournalMatrixPtr", 0, KvVmExtentKind::kElements, 16, 0},
    {"KiJournalBounds", 0, KvVmExtentKind::kElements, 6, 0},
    {"KiJournalColour", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiJournalPoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiJournalVector", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiJournalHPoint", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiJournalDoublePoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiJournalDoubleVector", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiJournalDoubleHPoint", 0, KvVmExtentKind::kElements, 4, 0},
    {"KiDriverBGColourRGBNat8", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverIndexFromRGBNat8", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverColourRGBNat8", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverColourRGBFloat", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverBGColourRGBFloat", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverGetColourCell", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverPoint2", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiDriverPoint3", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverPoint4", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiDriverLine2", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiDriverLine2", 2, KvVmExtentKind::kElements, 2, 0},
    {"KiDriverLine3", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverLine3", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiDriverLine4", 1, KvVmExtentKind::kElements, 4, 0},
    {"KiDriverLine4", 2, KvVmExtentKind::kElements, 4, 0},
    {"KiDriverLineClip", 0, KvVmExtentKind::kElements, 2, 0},
    {"KiDriverLineClip", 1, KvVmExtentKind::kElements, 2, 0},
    {"KvMd5GetDigest", 1, KvVmExtentKind::kElements, 16, 0},
    {"KvSha512GetDigest", 1, KvVmExtentKind::kElements, 64, 0},
    {"KiByteOrderEnquire", 2, KvVmExtentKind::kElements, sizeof(KtDouble), 0},
    // arrays and buffers whose length is another argument
    {"KiJournalBitfieldArray", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalDoubleArray", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalFloatArray", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalGenericPtrArray", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalInt16Array", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalInt32Array", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalNat8Array", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalNat16Array", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiJournalNat32Array", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiGenericListCreate", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiGenericGeneratorListCreate", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiCollectionAddList", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiHistoryAddList", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiCollectionCreateIndex", 5, KvVmExtentKind::kCount, 4, 0},
    {"KiDriverLinePattern", 1, KvVmExtentKind::kCountTimes, 2, 2},
    {"KiByteOrderConvert", 0, KvVmExtentKind::kCount, 2, 0},
    {"KiByteOrderConvert", 1, KvVmExtentKind::kCount, 2, 0},
    {"KiByteOrderConvert", 3, KvVmExtentKind::kBytesProduct, 2, 2},
    {"KiByteOrderConvert", 4, KvVmExtentKind::kBytesProduct, 2, 2},
    {"KiMeshSave", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiBase64Encode", 1, KvVmExtentKind::kBytesProduct, 0, 0},
    {"KiDataObjectCompress", 0, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KiDataObjectDecompress", 0, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KiDataObjectDecompress", 2, KvVmExtentKind::kBytesProduct, 3, 3},
    {"KiDataObjectReadBytes", 0, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KiDataObjectWriteBytes", 0, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KvCryptoGenerateKey", 3, KvVmExtentKind::kCount, 2, 0},
    {"KvEncoderGetOutputSize", 2, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KvEncoderProcessMem", 2, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KvEncoderSetInitVector", 2, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KvMd5ProcessPart", 2, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KvSha512ProcessPart", 2, KvVmExtentKind::kBytesProduct, 1, 1},
    {"KiFileRead", 1, KvVmExtentKind::kBytesProduct, 2, 3},
    {"KiFileWrite", 1, KvVmExtentKind::kBytesProduct, 2, 3},
    {"fread", 0, KvVmExtentKind::kBytesProduct, 1, 2},
    {"fwrite", 0, KvVmExtentKind::kBytesProduct, 1, 2},
    {"memcpy", 0, KvVmExtentKind::kBytesProduct, 2, 2},
    {"memcpy", 1, KvVmExtentKind::kBytesProduct, 2, 2},
    {"memcmp", 0, KvVmExtentKind::kBytesProduct, 2, 2},
    {"memcmp", 1, KvVmExtentKind::kBytesProduct, 2, 2},
    {"memset", 0, KvVmExtentKind::kBytesProduct, 2, 2},
    {"strxfrm", 0, KvVmExtentKind::kBytesProduct, 2, 2},
    // reads as far as values inside the data say
    {"KiJournalPropValues", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiJournalPropValuesArray", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiJournalPropValuesArray", 3, KvVmExtentKind::kOpaque, 0, 0},
    {"KiJournalDoubleArrayPtr", 0, KvVmExtentKind::kOpaque, 0, 0},
    {"KiDriverScanRGBANat8", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiDriverScanRGBAFloat", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiDriverScanIndex", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiDriverScanRGBFloat", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiDriverScanRGBNat8", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiShaderExecuteEntry", 2, KvVmExtentKind::kOpaque, 0, 0},
    {"KiParamConstraintModify", 1, KvVmExtentKind::kOpaque, 0, 0},
    // geometry: id lists as long as counted, bounds of six floats, id arrays handed back
    {"KiContentsMatch", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiContentsSubtract", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiContentsUnion", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiSurfContentsMatch", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiSurfContentsSubtract", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiSurfContentsUnion", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiBoundsGet", 0, KvVmExtentKind::kElements, 6, 0},
    {"KiBoundsSet", 0, KvVmExtentKind::kElements, 6, 0},
    {"KiPrimitiveGetBounds", 1, KvVmExtentKind::kElements, 6, 0},
    {"KiPrimitiveSetBounds", 1, KvVmExtentKind::kElements, 6, 0},
    {"KiPropertiesMatch", 2, KvVmExtentKind::kOutCount, 1, 0},
    {"KiSurfPropertiesMatch", 2, KvVmExtentKind::kOutCount, 1, 0},
    // arrays handed back whole
    {"KiBase64Decode", 2, KvVmExtentKind::kOutCount, 1, 0},
    {"KiScreenBufferDataDescEnquire", 2, KvVmExtentKind::kOutCount, 1, 0},
    {"KiScreenBufferDataDescEnquire", 3, KvVmExtentKind::kOutCount, 1, 0},
    {"KiScreenBufferDataDescEnquire", 4, KvVmExtentKind::kOutCount, 1, 0},
    {"KiScreenBufferDataDescEnquire", 5, KvVmExtentKind::kOutCount, 1, 0},
    {"KvCryptoGenerateKeyData", 2, KvVmExtentKind::kOutCount, 1, 0},
    {"KvCryptoGenerateInitVector", 2, KvVmExtentKind::kOutCount, 1, 0},
    {"KiDataObjectCompress", 2, KvVmExtentKind::kOutCount, 3, 0},    // shading: fall-off parameters {scale, range}, single answers, spline knots as many as counted
    {"KiLightExtendedFallOff", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiLightExtendedInverseFallOff", 1, KvVmExtentKind::kElements, 2, 0},
    {"KiShaderEvaluateShadeableColour", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiShaderEvaluateShadeableColour", 2, KvVmExtentKind::kElements, 1, 0},
    {"KiMaterialGetFlags", 2, KvVmExtentKind::kElements, 1, 0},
    {"KiFresnelReflect", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelReflect", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelReflect", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelReflect", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiReflectanceClassGetNextId", 0, KvVmExtentKind::kElements, 1, 0},
    {"KiDropOff", 3, KvVmExtentKind::kElements, 1, 0},
    {"KiMapFloat", 5, KvVmExtentKind::kElements, 1, 0},
    {"KiSplineFloat", 0, KvVmExtentKind::kElements, 1, 0},
    {"KiSplineFloat", 3, KvVmExtentKind::kCount, 2, 0},
    {"KiSplineColour", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSplineColour", 3, KvVmExtentKind::kCountTimes, 2, 3},
    {"KiSplinePoint", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSplinePoint", 3, KvVmExtentKind::kCountTimes, 2, 3},
    // shading: Fresnel factors (one float) with their reflected and transmitted directions (three)
    {"KiFresnelSolidReflect", 0, KvVmExtentKind::kElements, 1, 0},
    {"KiFresnelSolidReflect", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelSolidReflect", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelReflectCoeff", 0, KvVmExtentKind::kElements, 1, 0},
    {"KiFresnelReflectCoeff", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelReflectCoeff", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiFresnelReflectCoeff", 5, KvVmExtentKind::kElements, 1, 0},
    {"KiFresnelReflectCoeff", 6, KvVmExtentKind::kElements, 1, 0},
    {"KiSpecularDiffuseSchlickTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularDiffuseSchlickTerm", 4, KvVmExtentKind::kElements, 1, 0},
    {"KiSpecularDiffuseSchlickTerm", 5, KvVmExtentKind::kElements, 1, 0},
    // shading: colours, points, vectors and normals of three floats
    {"KiShadowTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiShaderLazyEvaluateShadeableColour", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiMaterialGetAverageColour", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiMaterialSetColour", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiAmbientTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiClampNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiClampNormal", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiClampNormal", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiDiffuseScatter", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiDiffuseScatter", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiDiffuseTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiDiffuseTermWithNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiDiffuseTermWithNormal", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiGenericReflectanceTerm", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiMicroFacetSchlick", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiMicroFacetSchlick", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiMicroFacetSchlick", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiPhongTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiReflect", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiReflect", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiReflect", 2, KvVmExtentKind::kElements, 3, 0},
    // environment maps: six face images, centres, colours and directions of 3
    {"KiEnvironmentCreate", 0, KvVmExtentKind::kElements, 6, 0},  // six when the layout is a cube
    {"KiEnvironmentCreateCube", 0, KvVmExtentKind::kElements, 6, 0},
    {"KiEnvironmentCreateFixedCube", 0, KvVmExtentKind::kElements, 6, 0},
    {"KiEnvironmentCreateFixedCube", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentCreateFixedCross", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentCreateFixedHorizontalCross", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentCreateFixedVerticalStrip", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentCreateFixedAngular", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentCreateFixedLatitudeLongitude", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentCreateFixedHemisphereLatitudeLongitude", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentSample", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentSample", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentSample", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiSampleGlobalEnvironment", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSampleGlobalEnvironment", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiAAEnvironmentSample", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiAASampleGlobalEnvironment", 0, KvVmExtentKind::kElements, 3, 0},
    {"KvBackgroundSampleEnvironment", 0, KvVmExtentKind::kElements, 3, 0},
    {"KvBackgroundSampleEnvironment", 2, KvVmExtentKind::kElements, 3, 0},
    {"KvBackgroundSampleEnvironment", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentRenderCube", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiEnvironmentRenderInfiniteCube", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRefract", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRefract", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRefract", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularFresnelTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularFresnelTerm", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularFresnelTerm", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularSolidFresnelTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularSolidTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularTermWithNormal", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiSpecularTermWithNormal", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiTranslucentTerm", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiEyeRayShade", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiEyeRayShade", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRayShade", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRayShade", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTrace", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTrace", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceShadow", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceShadow", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceShadowNext", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceShadowNext", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceReflected", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceReflected", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceRefracted", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiRayTraceRefracted", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiLightIlluminatePoint", 4, KvVmExtentKind::kElements, 3, 0},
    {"KiLightIlluminatePoint", 5, KvVmExtentKind::kElements, 3, 0},
    {"KiLightCalculateShadowType", 1, KvVmExtentKind::kElements, 1, 0},
    {"KiLightCalculateShadowType", 2, KvVmExtentKind::kElements, 1, 0},
    // a patch's vertex records as many as counted, its normal and colour
    {"KiShadingEvalPatchColour", 3, KvVmExtentKind::kCount, 2, 0},
    {"KiShadingEvalPatchColour", 4, KvVmExtentKind::kElements, 3, 0},
    {"KiShadingEvalPatchColour", 5, KvVmExtentKind::kElements, 3, 0},
    {"KiShadeContextGetDisplacedN", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiShadeApplyGamma", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiShadeApplyGlobalGamma", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiPixelSaturationValue", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiCalculateNormal2D", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiCalculateNormal2DBytecode", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiCalculateNormal3D", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiCalculateNormal3D", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiCalculateNormal3DBytecode", 0, KvVmExtentKind::kElements, 3, 0},
    {"KiCalculateNormal3DBytecode", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiShaderEvaluateTone", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiShaderEvaluateInverseTone", 1, KvVmExtentKind::kElements, 3, 0},
    // polygons: property ids and their value cells as many as counted (what
    // each cell's array covers its adapter checks), corner positions of three
    {"KiPrimitiveCreatePolygon", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiPrimitiveCreatePolygon", 3, KvVmExtentKind::kCount, 1, 0},
    {"KiPrimitiveCreatePolyLine", 2, KvVmExtentKind::kCount, 1, 0},
    {"KiPrimitiveCreatePolyLine", 3, KvVmExtentKind::kCount, 1, 0},
    {"KiPrimitiveCreateMesh", 5, KvVmExtentKind::kCount, 4, 0},
    {"KiPrimitiveCreateMesh", 6, KvVmExtentKind::kCount, 4, 0},
    {"KiPrimitiveCreatePolyLineSet", 4, KvVmExtentKind::kCount, 3, 0},
    {"KiPrimitiveCreatePolyLineSet", 5, KvVmExtentKind::kCount, 3, 0},
    {"KiPolygonalSetProperties", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiPolygonalAddNewVertex", 1, KvVmExtentKind::kElements, 3, 0},
    // trees: the type count, a position of three
    {"KiSimpleTreeGetTypes", 0, KvVmExtentKind::kElements, 1, 0},
    {"KiPrimitiveCreateSimpleTree", 3, KvVmExtentKind::kElements, 3, 0},
    // Cobalt: colours, points and directions of three floats, planes of four, single answers
    // (listed, so never none); emission sets' angle lists as many as counted and their
    // values a row per plane
    {"KiLightSkyAppearance", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiLightSkyAppearance", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiFinalGatherIrradiance", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiFinalGatherIrradiance", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiFinalGatherIrradiance", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiFinalGatherIrradiance", 4, KvVmExtentKind::kElements, 1, 0},
    {"KiLightPortalCreateContext", 4, KvVmExtentKind::kElements, 1, 0},
    {"KiDefaultGonioNormaliseFunc", 1, KvVmExtentKind::kElements, 1, 0},
    {"KiDefaultGonioNormaliseFunc", 2, KvVmExtentKind::kElements, 1, 0},
    {"KiEmissionSetEnquire", 1, KvVmExtentKind::kElements, 1, 0},
    {"KiEmissionSetEnquire", 2, KvVmExtentKind::kOutCount, 1, 0},
    {"KiEmissionSetEnquire", 3, KvVmExtentKind::kElements, 1, 0},
    {"KiEmissionSetEnquire", 4, KvVmExtentKind::kOutCount, 3, 0},
    {"KiEmissionSetEnquire", 5, KvVmExtentKind::kOutCount, 1, 3},
    {"KiEmissionSetEnquire", 6, KvVmExtentKind::kElements, 1, 0},
    {"KiEmissionSetCreate", 1, KvVmExtentKind::kCount, 0, 0},
    {"KiEmissionSetCreate", 3, KvVmExtentKind::kCount, 2, 0},
    {"KiEmissionSetCreate", 4, KvVmExtentKind::kCountProduct, 0, 2},
    {"KiGonioLightGetData", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioLightGetData", 2, KvVmExtentKind::kElements, 4, 0},
    {"KiGonioLightGetData", 3, KvVmExtentKind::kElements, 4, 0},
    {"KiGonioLightGetData", 4, KvVmExtentKind::kElements, 1, 0},
    {"KiGonioRadiantIntensity", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioRadiantIntensity", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioLightOrient", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioLightOrient", 2, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioLightOrient", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioLightLoadFromImage", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiGonioLightLoadFromImage", 7, KvVmExtentKind::kElements, 1, 0},
    {"KiGonioLightLoadFromImage", 8, KvVmExtentKind::kElements, 1, 0},
    {"KiGonioLightLoad", 1, KvVmExtentKind::kElements, 3, 0},  // its scale and power, one each, may be none
    {"KiLightLineGonioRefineSolution", 1, KvVmExtentKind::kElements, 1, 0},
    {"KiLightLineGonioRefineSolution", 2, KvVmExtentKind::kElements, 1, 0},
    {"KiLightLineGonioRefineSolution", 3, KvVmExtentKind::kElements, 1, 0},
    {"KiLightLineGonioRefineSolution", 5, KvVmExtentKind::kElements, 1, 0},
    {"KiLightSkyRefineSolution", 5, KvVmExtentKind::kElements, 1, 0},
    {"KiSkyRadiance", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiLightSkyEvaluatePower", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiLightAreaSkyEvaluatePower", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiLightAreaEvaluatePower", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiLightAreaRefineSolution", 1, KvVmExtentKind::kElements, 1, 0},
    {"KiLightAreaRefineSolution", 2, KvVmExtentKind::kElements, 1, 0},
    {"KiLightAreaRefineSolution", 3, KvVmExtentKind::kElements, 1, 0},
    {"KiLightAreaRefineSolution", 5, KvVmExtentKind::kElements, 1, 0},
    {"KiAnisotropicSpecularTerm", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiAnisotropicSpecularTerm", 3, KvVmExtentKind::kElements, 3, 0},
    {"KiAnisotropicDiffuseTerm", 1, KvVmExtentKind::kElements, 3, 0},
    {"KiAnisotropicDiffuseTerm", 3, KvVmExtentKind::kElements, 3, 0},
};
inline constexpr auto kKvVmExtentOrder = kv_bind_row_order(kKvVmExtents);

// What a binding does with the objects it is handed and hands out. A
// parameter the function frees is taken only as a handle (memory the
// guest holds is never the host's to free) and its handles are released
// after the call, so a second use finds no object. Blocks of the
// allocators and untyped objects that are freed get a handle kind of
// their own, so a block of one allocator is never freed by another.
enum class KvVmHold : KtNat8 {
  kTakes,        // a handle of the row's kind only
  kFrees,        // the same, and the object is gone after the call
  kFreesAtZero,  // gone when the function answers 0 (a join, the last reference)
  kMoves,        // gone when the function answers another object (a reallocation), or when parameter `with` is 0
  kEmpties,      // what the object holds is gone, the object stays (a pool made empty)
  kJoins,        // from now on held by parameter `with`, gone with it (a list appended to another)
  kNullOnly,     // an optional call-back of the call itself (a free, a compare, a filter): bytecode passes none
  kFunction,     // an untyped pointer that is a host function: out as a function handle, in as none (see the head)
  kAnswers,      // the result is a host record (a module's context, a table of its functions) handed out
                 // under the row's kind only, so no parameter takes it back
  kMakes,        // the result is a new object: a handle of the row's kind, held by parameter `with` if any
  kKeeps,        // a string the object the function makes holds on to: a host copy, freed with the object
  kStores,       // a cell the function keeps as it is: no guest memory in it
  kStoresText,   // a cell the function keeps, copying its text: no other guest memory in it
  kStoresTyped,  // a cell the function keeps and later reads through: no untyped host pointer in it
  kFreesUnused,  // gone after the call, which is refused while anything else uses the object (KvVmInUse)
  // Chains of references to use-counted objects (KvVmUseCounted): each node
  // names an object and holds one use of it. A chain is walked before the
  // function walks it: every node one the program holds, no cycle, else the
  // call is refused. A node given up gives up its use, and with parameter
  // `flag` non-zero an object left without one is destroyed, its handles
  // with it.
  kChain,        // a chain the function walks
  kChainFrees,   // a chain freed whole
  kNodeFrees,    // one node freed (its successors stay)
  kChainDrops,   // a chain whose first node naming the object of parameter `with` is freed
  kMakesChain,   // the result is a new chain: a handle for every node
  kNodeOf,       // the result is a node of a chain the program holds: its handle, never a new one
};

constexpr KtNat8 KV_VM_RESULT = 0xFF;  // the parameter number of the result
constexpr KtNat8 KV_VM_NONE = 0xFE;    // no parameter

struct KvVmHolding {
  const char *function;
  KtNat8 parameter;
  KvVmHold hold;
  const char *kind;  // a kind of its own, or null for the C++ type's
  KtNat8 with = KV_VM_NONE;
  KtNat8 flag = KV_VM_NONE;  // the parameter that says whether objects go with their last use
};

inline constexpr KvVmHolding kKvVmHoldings[] = {
    {"KiCollectionCreate", 0, KvVmHold::kKeeps, nullptr},
    {"KiAllocate", KV_VM_RESULT, KvVmHold::kMakes, "heap block"},
    {"KiReallocate", 0, KvVmHold::kMoves, "heap block", 1},  // to size 0 the block is freed
    {"KiReallocate", KV_VM_RESULT, KvVmHold::kMakes, "heap block"},
    {"KiDeallocate", 0, KvVmHold::kFrees, "heap block"},
    {"KiFreeListDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiFreeListChildCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},
    {"KiFreeListChildCreateDebug", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},
    {"KiFreeListChildDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiFreeListAppend", 1, KvVmHold::kJoins, nullptr, 0},  // its blocks are the parent's now
    {"KiFreeListAllocate", KV_VM_RESULT, KvVmHold::kMakes, "free-list block", 0},
    {"KiFreeListDeallocate", 1, KvVmHold::kFrees, "free-list block"},
    {"KiMemoryPoolAllocate", KV_VM_RESULT, KvVmHold::kMakes, "pool block", 0},
    {"KiMemoryPoolReallocate", 1, KvVmHold::kMoves, "pool block"},
    {"KiMemoryPoolReallocate", KV_VM_RESULT, KvVmHold::kMakes, "pool block", 0},
    {"KiMemoryPoolFreeAll", 0, KvVmHold::kEmpties, nullptr},
    {"KiMemoryPoolDestroy", 0, KvVmHold::kFrees, nullptr},
    // a list is its chain of nodes: what joins it or is reached from it
    // goes with it
    {"KiGenericReferenceAppend", 1, KvVmHold::kJoins, nullptr, 0},
    {"KiGenericReferenceDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiGenericReferenceDestroy", 1, KvVmHold::kNullOnly, nullptr},
    {"KiGenericReferenceGeneratorDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiGenericReferenceGeneratorAllocate", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 1},
    {"KiGenericReferenceGeneratorDeallocate", 0, KvVmHold::kFrees, nullptr},
    {"KiGenericReferenceGeneratorDeallocate", 1, KvVmHold::kNullOnly, nullptr},
    {"KiRandomGeneratorDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiTraversableDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiDataArrayCreate", KV_VM_RESULT, KvVmHold::kMakes, "data array"},  // an array knows its count; a lone cell does not
    {"KiDataArrayDestroy", 0, KvVmHold::kFrees, "data array"},
    {"KiDataArrayGetElement", 0, KvVmHold::kTakes, "data array"},
    {"KiDataArraySetElement", 0, KvVmHold::kTakes, "data array"},
    // cells kept beyond the call: never a view of guest memory (a text
    // only where the callee copies it)
    {"KiDataArraySetElement", 2, KvVmHold::kStores, nullptr},
    {"KiControlSet", 1, KvVmHold::kStores, nullptr},  // not every control copies what it is set to
    {"KiParameterCreate", 4, KvVmHold::kStoresText, nullptr},
    {"KiParameterClone", 3, KvVmHold::kStoresText, nullptr},
    {"KiParameterOverride", 2, KvVmHold::kStoresText, nullptr},
    {"KiParameterSetArg", 2, KvVmHold::kStoresText, nullptr},
    {"KiParameterSetArg", 3, KvVmHold::kStoresText, nullptr},
    {"KiBinaryTreeCreate", 0, KvVmHold::kNullOnly, nullptr},
    {"KiGenericReferenceCopy", 1, KvVmHold::kNullOnly, nullptr},  // none: the items are shared
    {"KiGenericReferenceGeneratorCopy", 1, KvVmHold::kNullOnly, nullptr},
    {"KiCollectionCreateIndex", 2, KvVmHold::kNullOnly, nullptr},  // only the insertion index goes without
    {"KiCollectionCreateIndex", 3, KvVmHold::kNullOnly, nullptr},
    {"KiCollectionDump", 2, KvVmHold::kNullOnly, nullptr},
    {"KiParameterHistoryDestroy", 1, KvVmHold::kNullOnly, nullptr},
    {"KiJournalFuncPtr", 0, KvVmHold::kNullOnly, nullptr},
    {"KiPlugInsFind", 5, KvVmHold::kNullOnly, nullptr},
    // host code and host records handed out untyped
    {"KiCallBackGet", KV_VM_RESULT, KvVmHold::kFunction, nullptr},
    {"KiObjectGetFunc", KV_VM_RESULT, KvVmHold::kFunction, nullptr},
    {"KiObjectSetFunc", 2, KvVmHold::kFunction, nullptr},
    {"KiContext", KV_VM_RESULT, KvVmHold::kAnswers, "module context"},
    {"KiModuleInterfaceGet", KV_VM_RESULT, KvVmHold::kAnswers, "module interface"},
    {"KiModuleAltInterfaceGet", KV_VM_RESULT, KvVmHold::kAnswers, "module interface"},
    {"KiBinaryTreeDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiHashTableDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiHashTableReset", 0, KvVmHold::kFrees, nullptr},  // the table it replaces
    {"KiTimeDateCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiTimeDateCopy", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiTimeDateDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiSkyTypeCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiSkyTypeDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadJoin", 0, KvVmHold::kFreesAtZero, nullptr},
    {"KiTransformDestroy", 0, KvVmHold::kFrees, nullptr},  // the creator's hold: the handle goes with it
    // the movies close their stream: a registered stream's handle goes with the call
    {"KiQuickTimeVRObjectMovie", 0, KvVmHold::kFrees, nullptr},
    {"KiQuickTimeVRPanoramicMovie", 0, KvVmHold::kFrees, nullptr},
    {"KiRadiosityRefinementCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiRadiosityRefinementCopy", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiRadiosityRefinementDestroy", 0, KvVmHold::kFrees, nullptr},  // the creator's hold: the handle goes with it
    {"KiIIRObjectCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiIIRObjectDestroy", 0, KvVmHold::kFrees, nullptr},  // a second destroy finds no object
    {"KiFacetRefinementCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiFacetRefinementCopy", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiFacetRefinementDestroy", 0, KvVmHold::kFrees, nullptr},  // the creator's hold: the handle goes with it
    {"KiPrimitiveDetachFacets", KV_VM_RESULT, KvVmHold::kMakes, nullptr},  // the caller's from now on
    {"KiPrimitiveDetachGenerators", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiTransformClassDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiViewDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadLockDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadLockRecursiveDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadLockReadWriteDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadSignalDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadSemaphoreDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiThreadSpecificDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiCollectionDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiCollectionDestroy", 1, KvVmHold::kNullOnly, nullptr},
    {"KiHistoryDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiHistoryDestroy", 1, KvVmHold::kNullOnly, nullptr},
    {"KiParameterHistoryDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiParameterDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiParamConstraintDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KvEncoderDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KvSha512Destroy", 0, KvVmHold::kFrees, nullptr},
    {"KvSecureRandomGeneratorDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KvMd5Destroy", 0, KvVmHold::kFrees, nullptr},
    {"KiObjectClose", 0, KvVmHold::kFrees, nullptr},
    {"KiImageDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiDriverDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiDataDictionaryGet", KV_VM_RESULT, KvVmHold::kMakes, "data dictionary"},
    {"KiDataDictionaryAdd", 0, KvVmHold::kTakes, "data dictionary"},
    {"KiDataDictionaryFindDefinition", 0, KvVmHold::kTakes, "data dictionary"},
    {"KiDataDictionaryFindHistory", 0, KvVmHold::kTakes, "data dictionary"},
    {"KiDataDictionaryDestroy", 0, KvVmHold::kFrees, "data dictionary"},
    // a shader argument is read later as its declared kind: an untyped
    // pointer from a program would be read as whatever that kind says
    {"KiShaderSetArg", 2, KvVmHold::kStoresTyped, nullptr},
    {"KiShaderSetArgById", 2, KvVmHold::kStoresTyped, nullptr},
    {"KiShaderSetPredefinedArg", 2, KvVmHold::kStoresTyped, nullptr},
    {"KiShaderDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiShaderDecrementReferenceCount", 0, KvVmHold::kFreesAtZero, nullptr},
    {"KiShaderPrototypeDestroyInstance", 0, KvVmHold::kFrees, nullptr},
    {"KiEntityDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiEntityRefDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiEntityClassDestroy", 0, KvVmHold::kFrees, nullptr},
    // a generic string bytecode makes is a handle, so a text of its own
    // memory never reaches the string allocator's free
    {"KiGStringCreate", KV_VM_RESULT, KvVmHold::kMakes, "generic string"},
    {"KiGStringDestroy", 0, KvVmHold::kFrees, "generic string"},
    {"KiDecalDestroy", 0, KvVmHold::kFrees, nullptr},
    // plug-ins: a destroy gives up the program's use, whoever else holds
    // one; lists are their nodes, as generic references are (under a kind
    // of their own), and never hold their plug-ins; the setters copy every
    // text they keep
    {"KiPlugInCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPlugInDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiPlugInSetArg", 2, KvVmHold::kStoresText, nullptr},
    {"KiPlugInSetArg", 3, KvVmHold::kStoresText, nullptr},
    {"KiPlugInHandlerSetArg", 2, KvVmHold::kStoresText, nullptr},
    {"KiPlugInReferenceCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPlugInReferenceGetNext", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},  // a node of the list goes with it
    // the joined list is answered by the second one's last node: either
    // side's destroy frees both
    {"KiPlugInReferenceAppend", 0, KvVmHold::kJoins, nullptr, 1},
    {"KiPlugInReferenceAppend", 1, KvVmHold::kJoins, nullptr, 0},
    {"KiPlugInReferenceDestroy", 0, KvVmHold::kFrees, nullptr},
    // plug-in descriptions: lists of them as plug-in lists are; the
    // descriptions stay the manager's
    {"KiPlugInDescReferenceCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPlugInDescReferenceGetNext", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},
    {"KiPlugInDescReferenceAppend", 0, KvVmHold::kJoins, nullptr, 1},
    {"KiPlugInDescReferenceAppend", 1, KvVmHold::kJoins, nullptr, 0},
    {"KiPlugInDescReferenceDestroy", 0, KvVmHold::kFrees, nullptr},
    // geometry: a primitive's entities go with it; edge references are
    // generic nodes under a kind of their own
    {"KiPrimitiveDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiVertexCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},
    {"KiEdgeCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},
    {"KiPolygonCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr, 0},
    {"KiVertexDestroy", 1, KvVmHold::kFrees, nullptr},
    {"KiEdgeDestroy", 1, KvVmHold::kFrees, nullptr},
    {"KiPolygonDestroy", 1, KvVmHold::kFrees, nullptr},
    {"KiPrimitiveReferenceDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiVertexReferenceDestroy", 1, KvVmHold::kFrees, nullptr},
    {"KiEdgeReferenceCreate", KV_VM_RESULT, KvVmHold::kMakes, "edge reference"},
    {"KiEdgeReferenceDestroy", 1, KvVmHold::kFrees, "edge reference"},
    {"KiEdgeReferenceGetEdge", 0, KvVmHold::kTakes, "edge reference"},
    {"KiEdgeReferenceGetNext", 0, KvVmHold::kTakes, "edge reference"},
    {"KiEdgeReferenceGetNext", KV_VM_RESULT, KvVmHold::kAnswers, "edge reference"},
    {"KiEdgeReferenceSetEdge", 0, KvVmHold::kTakes, "edge reference"},
    {"KiEdgeReferenceSetNext", 0, KvVmHold::kTakes, "edge reference"},
    {"KiEdgeReferenceSetNext", 1, KvVmHold::kTakes, "edge reference"},
    {"KiGeometryStateDestroy", 0, KvVmHold::kFrees, nullptr},
    // geometry selection: intersection lists are generic nodes under a kind
    // of their own, records are the module's blocks
    {"KiIntersectionCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiIntersectionDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiIntersectionReferenceCreate", KV_VM_RESULT, KvVmHold::kMakes, "intersection reference"},
    {"KiIntersectionReferenceDestroy", 0, KvVmHold::kFrees, "intersection reference"},
    {"KiIntersectionReferenceAppend", 0, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceAppend", 1, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceAppend", KV_VM_RESULT, KvVmHold::kAnswers, "intersection reference"},
    {"KiIntersectionReferenceRemove", 0, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceRemove", KV_VM_RESULT, KvVmHold::kAnswers, "intersection reference"},
    {"KiIntersectionReferenceGetIntersection", 0, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceSetIntersection", 0, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceGetNext", 0, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceGetNext", KV_VM_RESULT, KvVmHold::kAnswers, "intersection reference"},
    {"KiIntersectionReferenceSetNext", 0, KvVmHold::kTakes, "intersection reference"},
    {"KiIntersectionReferenceSetNext", 1, KvVmHold::kTakes, "intersection reference"},
    {"KiGeometryElementDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiGeometryQueryDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiQueryResultDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiSubscriberDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiProceduralClassDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiSurfaceClassDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiSurfaceCurveClassDestroy", 0, KvVmHold::kFrees, nullptr},
    // shading records and objects a program may make and end
    {"KiAAContextDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiPatternCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPatternCopy", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPatternDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiPatternSetArg", 2, KvVmHold::kStores, nullptr},  // a kind keeps a pointer argument (a texture space)
    {"KiEnvironmentDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiEventHandlerDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightGenericLightDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightGroupDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightShadowMapDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiMaterialDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiMaterialDecrementReferenceCount", 0, KvVmHold::kFreesAtZero, nullptr},
    {"KiModelStateDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiReflectanceClassDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiShadeContextDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiShadeContextPolygonDestroy", 0, KvVmHold::kFrees, nullptr},
    // plug-in lights, shared and use-counted by the references that name
    // them: a destroy only of a light nothing else uses; reference lists
    // walked, made and freed as chains
    {"KiShadingPluginLightCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiShadingPluginLightDestroy", 0, KvVmHold::kFreesUnused, nullptr},
    {"KiPluginLightReferenceCreate", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPluginLightReferenceCopy", KV_VM_RESULT, KvVmHold::kMakes, nullptr},
    {"KiPluginLightReferenceDestroy", 0, KvVmHold::kNodeFrees, nullptr, KV_VM_NONE, 1},
    {"KiPluginLightReferenceAppend", 0, KvVmHold::kChain, nullptr},
    {"KiPluginLightReferenceAppend", KV_VM_RESULT, KvVmHold::kNodeOf, nullptr},
    {"KiPluginLightReferenceRemove", KV_VM_RESULT, KvVmHold::kNodeOf, nullptr},
    {"KiPluginLightReferenceGetNext", KV_VM_RESULT, KvVmHold::kNodeOf, nullptr},
    {"KiPluginLightListCopy", 0, KvVmHold::kChain, nullptr},
    {"KiPluginLightListCopy", KV_VM_RESULT, KvVmHold::kMakesChain, nullptr},
    {"KiPluginLightListDestroy", 0, KvVmHold::kChainFrees, nullptr, KV_VM_NONE, 1},
    {"KiPluginLightListRemove", 0, KvVmHold::kChainDrops, nullptr, 1, 2},
    {"KiPluginLightListRemove", KV_VM_RESULT, KvVmHold::kNodeOf, nullptr},
    // Cobalt: what a destroy frees, the cells render data and gathering runs keep
    {"KiFinalGatherEnd", 0, KvVmHold::kFrees, nullptr},
    {"KiFinalGatherDataSetArg", 2, KvVmHold::kStores, nullptr},
    {"KiDefaultGonioFreeFunc", 0, KvVmHold::kFrees, nullptr},
    {"KiEmissionSetDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiGonioLightFree", 0, KvVmHold::kFrees, nullptr},
    {"KiLightLineGonioRenderDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightLineGonioRenderDataSetArg", 2, KvVmHold::kStores, nullptr},
    {"KiLightSkyRenderDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightSkyRenderDataSetArg", 2, KvVmHold::kStores, nullptr},
    {"KiLightAreaSkyTypeDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightAreaGonioTypeDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightAreaRenderDataSetArg", 2, KvVmHold::kStores, nullptr},
    {"KiLightAreaRenderDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightAreaTypeDataDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightPortalDestroy", 0, KvVmHold::kFrees, nullptr},
    {"KiLightPortalSetArg", 3, KvVmHold::kStores, nullptr},
};
inline constexpr auto kKvVmHoldingOrder = kv_bind_row_order(kKvVmHoldings);

// A parameter's or result's row, as a template argument: `held` false for
// none; `kind` 0 for the C++ type's kind.
struct KvVmOwn {
  bool held;
  KvVmHold hold;
  KtNat32 kind;
  KtNat8 with;
  KtNat8 flag;
};

constexpr size_t kv_bind_text_length(const char *text) noexcept {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

constexpr KvVmOwn kv_bind_own(const char *function, size_t parameter) noexcept {
  if (const size_t at = kv_bind_row_find(kKvVmHoldings, kKvVmHoldingOrder, function, parameter);
      at < std::size(kKvVmHoldings)) {
    const KvVmHolding &h = kKvVmHoldings[at];
    return {true, h.hold, h.kind ? kv_guest_kind_hash(h.kind, kv_bind_text_length(h.kind)) : 0, h.with, h.flag};
  }
  return {false, KvVmHold::kTakes, 0, KV_VM_NONE, KV_VM_NONE};
}

// A node of a chain of references to a use-counted object (a plug-in
// light reference): it names one object and holds one use of it, and
// links to its successor. The module that owns the node type specialises
// this with
//   using Object = ...;                     the object a node names
//   static Node *next(const Node *);        the successor, or null
//   static Object *named(const Node *);     the object, or null
//   static void hold(Object *);             one more use
//   static bool drop(Object *, bool end);   one less; true when that was
//                                           the last and, with `end`, the
//                                           object was destroyed
template <class Node>
struct KvVmUseCounted;

// Objects a binding frees only while nothing else uses them
// (KvVmHold::kFreesUnused): specialised with `static bool in_use(const T *)`.
template <class T>
struct KvVmInUse;

constexpr bool kv_bind_is_chain(KvVmHold h) noexcept {
  return h == KvVmHold::kChain || h == KvVmHold::kChainFrees || h == KvVmHold::kNodeFrees ||
         h == KvVmHold::kChainDrops;
}

// A parameter's row of the table, as a template argument.
struct KvVmReach {
  bool listed;
  KvVmExtentKind kind;
  KtNat32 a;
  KtNat32 b;
};

constexpr KvVmReach kv_bind_extent(const char *function, size_t parameter) noexcept {
  if (const size_t at = kv_bind_row_find(kKvVmExtents, kKvVmExtentOrder, function, parameter);
      at < std::size(kKvVmExtents)) {
    const KvVmExtent &e = kKvVmExtents[at];
    return {true, e.kind, e.a, e.b};
  }
  return {false, KvVmExtentKind::kElements, 1, 0};
}

// Records the guest may lay out itself: no host pointer inside, so any
// bytes it writes are a valid record. Others travel as handles.
template <class T>
struct KvVmGuestRecord : std::false_type {};
template <>
struct KvVmGuestRecord<KtTimeDate> : std::true_type {};

// ---- what a parameter type is to the guest ----

template <class T>
using KvVmBare = std::remove_cv_t<T>;

// 64-bit integers travel as 32-bit guest words.
template <class T>
constexpr bool kv_bind_is_wide_integer() noexcept {
  if constexpr (std::is_integral_v<T>) return sizeof(T) > sizeof(KtNat32);
  else return false;
}
template <class T>
inline constexpr bool kv_bind_wide_integer = kv_bind_is_wide_integer<T>();

// A pointee the guest may hold in its own memory as it is.
template <class T>
inline constexpr bool kv_bind_plain =
    (std::is_arithmetic_v<KvVmBare<T>> && !kv_bind_wide_integer<KvVmBare<T>>) || std::is_enum_v<KvVmBare<T>> ||
    KvVmGuestRecord<KvVmBare<T>>::value ||
    (std::is_array_v<T> && std::is_arithmetic_v<std::remove_all_extents_t<T>> &&
     !kv_bind_wide_integer<std::remove_all_extents_t<T>>);

template <class P>
inline constexpr bool kv_bind_function_pointer = std::is_pointer_v<P> && std::is_function_v<std::remove_pointer_t<P>>;

template <class P>
inline constexpr bool kv_bind_string = std::is_same_v<P, const char *> || std::is_same_v<P, char *>;

template <class P>
inline constexpr bool kv_bind_cell = std::is_same_v<KvVmBare<std::remove_pointer_t<P>>, KtData> && std::is_pointer_v<P>;

// The handle kind of an opaque pointer value.
template <class P>
constexpr KtNat32 kv_bind_kind() noexcept {
  if constexpr (kv_bind_function_pointer<P>) return kv_guest_kind<P>();
  else return kv_guest_kind<KvVmBare<std::remove_pointer_t<P>>>();
}

// A parameter through which bytecode would hand the host a function: a
// function pointer not taken null-only, an array of them read, an untyped
// one the holdings call a function. Out words of functions go in as null.
template <class P, KvVmOwn O>
constexpr bool kv_bind_takes_function() noexcept {
  if constexpr (kv_bind_function_pointer<P>) {
    return !(O.held && O.hold == KvVmHold::kNullOnly);
  } else if constexpr (std::is_pointer_v<P>) {
    using T = std::remove_pointer_t<P>;
    if constexpr (kv_bind_function_pointer<std::remove_cv_t<T>>) return std::is_const_v<T>;
    else return O.held && O.hold == KvVmHold::kFunction;
  } else {
    return false;
  }
}

// ---- cell codes a parameter takes ----

inline bool kv_bind_code_is_word(KtNat32 c) noexcept {
  return c == KI_TYPE_INT32 || c == KI_TYPE_NAT32 || c == KI_TYPE_ENUM || c == KI_TYPE_BOOLEAN || c == KI_TYPE_STATUS ||
         c == KI_TYPE_BITFIELD;
}
// Codes a pointer, string, handle or function address may come in: the
// 32-bit words bytecode pushes addresses as, and every pointer code.
inline bool kv_bind_code_is_address(KtNat32 c) noexcept {
  if (c == KI_TYPE_NULL || c == KI_TYPE_INT32 || c == KI_TYPE_NAT32 || c == KI_TYPE_STRING || c == KI_TYPE_FUNC) return true;
  return c < KI_TYPE_COUNT && KiTypeGetTransferType(c) == KI_TYPE_POINTER && KiTypeGetTypeSize(c) == sizeof(void *);
}

// ---- one call ----

// The state of one adapted call: the guest, the cells, the first fault.
struct KvVmCall {
  KvGuest *guest;
  const char *function;
  _data *cells;
  KtNat32 fault;          // 0, or the first KvGuestFault
  bool vouched = false;   // the row's guard matched every function argument to its slot

  void fail(KvGuestFault why) noexcept {
    if (!fault) fault = why;
  }
  // The cell's address word, if its type code can carry an address.
  bool address(unsigned i, KvGuestAddress *a) noexcept {
    if (!kv_bind_code_is_address(cells[i].type)) return fail(KV_GUEST_FAULT_ARGUMENTS), false;
    *a = cells[i].value.address;
    return true;
  }
};

// A 32-bit guest word holding a pointer of type P, as a host pointer:
// strings, plain pointees of `count` elements, handles otherwise.
template <class P>
P kv_bind_pointer_from_guest(KvVmCall &call, KvGuestAddress a, size_t count) noexcept {
  if (a == 0) return nullptr;
  using T = std::remove_pointer_t<P>;
  void *host = nullptr;
  if constexpr (kv_bind_string<P>) {
    if constexpr (std::is_const_v<T>) host = const_cast<char *>(call.guest->map_string(a, KV_GUEST_STRING_LIMIT));
    else if (const char *s = call.guest->map_string(a, KV_GUEST_STRING_LIMIT))
      host = call.guest->map(a, std::strlen(s) + 1, KV_GUEST_READ_WRITE);
    if (!host) call.fail(KV_GUEST_FAULT_ACCESS);
  } else if constexpr (!kv_bind_function_pointer<P> && kv_bind_plain<T>) {
    host = call.guest->map(a, sizeof(T) * count, std::is_const_v<T> ? KV_GUEST_READ : KV_GUEST_READ_WRITE);
    if (!host) call.fail(KV_GUEST_FAULT_ACCESS);
  } else {
    host = call.guest->object_of(a, kv_bind_kind<P>());
    if (!host) call.fail(KV_GUEST_FAULT_HANDLE);
  }
  if constexpr (kv_bind_function_pointer<P>) return reinterpret_cast<P>(host);
  else return static_cast<P>(host);
}

// A host pointer of type P as a guest word, by the same rules: strings are
// exported read only, plain pointees as regions of one element, anything
// else as a handle. Memory the guest already maps keeps its address.
template <class P>
KvGuestAddress kv_bind_pointer_to_guest(KvVmCall &call, P p) noexcept {
  if (!p) return 0;
  using T = std::remove_pointer_t<P>;
  KvGuestAddress a = 0;
  if constexpr (kv_bind_function_pointer<P>) {
    a = call.guest->handle_of(reinterpret_cast<const void *>(p), kv_bind_kind<P>());
  } else if constexpr (kv_bind_string<P>) {
    const size_t n = std::strlen(p) + 1;
    a = call.guest->address_of(p, n);
    if (!a) a = call.guest->export_region(const_cast<char *>(p), n, KV_GUEST_READ);
  } else if constexpr (kv_bind_plain<T>) {
    void *host = const_cast<void *>(static_cast<const void *>(p));
    a = call.guest->address_of(host, sizeof(T));
    if (!a) a = call.guest->export_region(host, sizeof(T), std::is_const_v<T> ? KV_GUEST_READ : KV_GUEST_READ_WRITE);
  } else {
    if constexpr (std::is_void_v<T>) a = call.guest->address_of(p, 1);  // memcpy's destination, say
    if (!a) a = call.guest->handle_of(static_cast<const void *>(p), kv_bind_kind<P>());
  }
  if (!a) call.fail(KV_GUEST_FAULT_EXPORT);
  return a;
}

// Host copies of guest elements for parameters whose host layout differs
// from the guest's (pointers, 64-bit integers, cells): filled before the
// call, written back after it unless the pointee is const.
template <class E>
struct KvVmCopies {
  static_assert(std::is_trivially_copyable_v<E>, "copies are plain words and cells");
  E *items = nullptr;
  size_t count = 0;
  void *guest = nullptr;  // the guest elements, mapped

  KvVmCopies() noexcept = default;
  KvVmCopies(const KvVmCopies &) = delete;
  KvVmCopies &operator=(const KvVmCopies &) = delete;
  ~KvVmCopies() { KiDeallocate(items); }
  // Room for n zeroed elements; false when memory runs out.
  bool make(size_t n) noexcept {
    const size_t bytes = (n ? n : 1) * sizeof(E);
    items = static_cast<E *>(KiAllocate(bytes));
    if (!items) return false;
    std::memset(static_cast<void *>(items), 0, bytes);
    count = n;
    return true;
  }
};

// The element count a pointer parameter covers.
inline size_t kv_bind_extent_count(const KvVmReach &e, const _data *cells, size_t element) noexcept {
  if (!e.listed) return 1;
  switch (e.kind) {
    case KvVmExtentKind::kElements: return e.a;
    case KvVmExtentKind::kCount: return cells[e.a].value.n32;
    case KvVmExtentKind::kCountTimes: return size_t(cells[e.a].value.n32) * e.b;  // 32-bit count times a small constant: no overflow in 64 bits
    case KvVmExtentKind::kCountProduct: return size_t(cells[e.a].value.n32) * cells[e.b].value.n32;  // two 32-bit counts: no overflow in 64 bits
    case KvVmExtentKind::kBytesProduct: {
      const size_t bytes = size_t(cells[e.a].value.n32) * (e.a == e.b ? 1 : cells[e.b].value.n32);
      return (bytes + element - 1) / element;
    }
    case KvVmExtentKind::kOpaque:
    case KvVmExtentKind::kOutCount: break;
  }
  return 1;
}

template <class P>
inline constexpr bool kv_bind_copied_pointee =
    std::is_pointer_v<P> && !kv_bind_cell<P> && !kv_bind_function_pointer<P> &&
    (std::is_pointer_v<KvVmBare<std::remove_pointer_t<P>>> || kv_bind_wide_integer<KvVmBare<std::remove_pointer_t<P>>>);

// One parameter of type P at position I of function Name.
template <class P, size_t I, KvVmReach E, KvVmOwn O, class = void>
struct KvVmParameter;

// Pointers a binding takes only as handles of one kind (kKvVmHoldings).
template <class P, KvVmOwn O>
inline constexpr bool kv_bind_handle_only = O.held && O.hold != KvVmHold::kMakes && O.hold != KvVmHold::kKeeps &&
                                          O.hold != KvVmHold::kStores && O.hold != KvVmHold::kStoresText &&
                                          O.hold != KvVmHold::kStoresTyped &&
                                          O.hold != KvVmHold::kNullOnly && O.hold != KvVmHold::kFunction &&
                                          O.hold != KvVmHold::kAnswers && !kv_bind_is_chain(O.hold) &&
                                          O.hold != KvVmHold::kMakesChain && O.hold != KvVmHold::kNodeOf &&
                                          std::is_pointer_v<P> && !kv_bind_function_pointer<P> &&
                                          (!kv_bind_string<P> || O.kind != 0);

// Numbers.
template <class P, size_t I, KvVmReach E, KvVmOwn O>
struct KvVmParameter<P, I, E, O, std::enable_if_t<std::is_arithmetic_v<P> || std::is_enum_v<P>>> {
  P value{};
  bool load(KvVmCall &call) noexcept {
    const _data &c = call.cells[I];
    bool fits;
    if constexpr (std::is_same_v<P, KtDouble>) {
      fits = c.type == KI_TYPE_DOUBLE;
      value = kv_guest_cell_double(c);
    } else if constexpr (std::is_floating_point_v<P>) {
      fits = c.type == KI_TYPE_FLOAT || c.type == KI_TYPE_SINGLE;
      value = static_cast<P>(c.value.f32);
    } else if constexpr (sizeof(P) == 1) {
      fits = c.type == KI_TYPE_NAT8;
      value = static_cast<P>(c.value.n8);
    } else if constexpr (sizeof(P) == 2) {
      fits = c.type == KI_TYPE_INT16 || c.type == KI_TYPE_NAT16;
      if constexpr (std::is_signed_v<P>) value = static_cast<P>(c.value.i16);
      else value = static_cast<P>(c.value.n16);
    } else {
      fits = kv_bind_code_is_word(c.type);
      if constexpr (std::is_enum_v<P>) value = static_cast<P>(c.value.n32);
      else if constexpr (std::is_signed_v<P>) value = static_cast<P>(c.value.i32);
      else value = static_cast<P>(c.value.n32);
    }
    if (!fits) call.fail(KV_GUEST_FAULT_ARGUMENTS);
    return fits;
  }
  P get() noexcept { return value; }
  void store(KvVmCall &) noexcept {}
  void release(KvVmCall &, bool) noexcept {}
};

// The object behind cell i's handle of `kind` (null for 0); false, with a
// fault, for a cell that is no address or a handle that names nothing.
template <class P>
bool kv_bind_load_handle(KvVmCall &call, size_t i, KtNat32 kind, P *value) noexcept {
  KvGuestAddress a;
  if (!call.address(static_cast<unsigned>(i), &a)) return false;
  *value = a ? static_cast<P>(call.guest->object_of(a, kind)) : nullptr;
  if (a && !*value) return call.fail(KV_GUEST_FAULT_HANDLE), false;
  return true;
}

// Objects the function frees or that only a handle may name: the handle's
// object, whatever the pointee type. Guest memory never comes in here.
template <class P, size_t I, KvVmReach E, KvVmOwn O>
struct KvVmParameter<P, I, E, O, std::enable_if_t<kv_bind_handle_only<P, O> && !kv_bind_copied_pointee<P>>> {
  static constexpr KtNat32 kKind = O.kind ? O.kind : kv_bind_kind<P>();
  P value = nullptr;
  bool load(KvVmCall &call) noexcept {
    if (!kv_bind_load_handle(call, I, kKind, &value)) return false;
    if (!value) return true;
    if constexpr (O.hold == KvVmHold::kFreesUnused) {
      if (KvVmInUse<KvVmBare<std::remove_pointer_t<P>>>::in_use(value)) return call.fail(KV_GUEST_FAULT_REFUSED), false;
    }
    return true;
  }
  P get() noexcept { return value; }
  void store(KvVmCall &) noexcept {}
  // After the call: the object is gone, and so are its handles (a failed
  // move leaves it where it was); or what it held is.
  void release(KvVmCall &call, bool zero) noexcept {
    if (!value) return;
    bool gone = O.hold == KvVmHold::kFrees || O.hold == KvVmHold::kFreesUnused ||
                (O.hold == KvVmHold::kFreesAtZero && zero);
    if constexpr (O.hold == KvVmHold::kMoves) {
      gone = !zero;
      if constexpr (O.with != KV_VM_NONE) gone = gone || call.cells[O.with].value.n32 == 0;
    }
    if (gone) {
      call.guest->release(value);
      kv_guest_forget(value);
    } else if (O.hold == KvVmHold::kEmpties) {
      call.guest->release_held(value);
    }
  }
};

// The nodes of the chain from `first` when each is one the program holds
// (a handle of `kind`) and the chain ends; 0 otherwise. The leading walk
// reads a successor only of a node found held, and the trailing one meets
// it again inside a cycle.
template <class Counted, class Node>
size_t kv_bind_chain_length(KvGuest *guest, Node *first, KtNat32 kind) noexcept {
  size_t n = 0;
  Node *slow = first;
  for (Node *fast = first; fast;) {
    for (int step = 0; step < 2 && fast; ++step, ++n) {
      if (!guest->known(fast, kind)) return 0;
      fast = Counted::next(fast);
    }
    slow = Counted::next(slow);
    if (fast && fast == slow) return 0;
  }
  return n;
}

// Chains of references to use-counted objects: the chain checked at load;
// before the call each node the call gives up is noted with its object and
// that object kept by one use of ours, so the call itself never ends it;
// after the call the nodes' handles go and our uses are given back, an
// object going with the last where the flag says so.
template <class P, size_t I, KvVmReach E, KvVmOwn O>
struct KvVmParameter<P, I, E, O, std::enable_if_t<std::is_pointer_v<P> && kv_bind_is_chain(O.hold)>> {
  using Node = KvVmBare<std::remove_pointer_t<P>>;
  using Counted = KvVmUseCounted<Node>;
  using Object = typename Counted::Object;
  static constexpr KtNat32 kKind = O.kind ? O.kind : kv_bind_kind<P>();
  struct Given {
    Node *node;
    Object *object;
  };
  P value = nullptr;
  KvVmCopies<Given> given;  // room for every node the call may give up; `count` those noted
  bool load(KvVmCall &call) noexcept {
    if (!kv_bind_load_handle(call, I, kKind, &value)) return false;
    if (!value) return true;
    const size_t n = O.hold == KvVmHold::kNodeFrees ? 1 : kv_bind_chain_length<Counted>(call.guest, value, kKind);
    if (!n) return call.fail(KV_GUEST_FAULT_HANDLE), false;
    if constexpr (O.hold != KvVmHold::kChain) {
      if (!given.make(O.hold == KvVmHold::kChainFrees ? n : 1)) return call.fail(KV_GUEST_FAULT_ACCESS), false;
      given.count = 0;
    }
    return true;
  }
  P get() noexcept { return value; }
  template <class Parameters>
  void before(KvVmCall &, Parameters &parameters) noexcept {
    if (!value) return;
    if constexpr (O.hold == KvVmHold::kChainFrees) {
      for (Node *n = value; n; n = Counted::next(n)) note(n);
    } else if constexpr (O.hold == KvVmHold::kNodeFrees) {
      note(value);
    } else if constexpr (O.hold == KvVmHold::kChainDrops) {
      static_assert(O.with < std::tuple_size_v<Parameters>, "the object is a parameter");
      const void *object = std::get<O.with>(parameters).get();
      for (Node *n = value; n && object; n = Counted::next(n))
        if (Counted::named(n) == object) {
          note(n);
          break;
        }
    }
  }
  void store(KvVmCall &) noexcept {}
  void release(KvVmCall &call, bool) noexcept {
    bool end = false;
    if constexpr (O.flag != KV_VM_NONE) end = call.cells[O.flag].value.n32 != 0;
    for (size_t k = 0; k < given.count; ++k) {
      call.guest->release(given.items[k].node);
      if (Object *o = given.items[k].object; o && Counted::drop(o, end)) {
        call.guest->release(o);
        kv_guest_forget(o);
      }
    }
  }

 private:
  void note(Node *n) noexcept {
    Object *o = Counted::named(n);
    if (o) Counted::hold(o);
    given.items[given.count++] = Given{n, o};
  }
};

// Cells: the guest's 28-byte cells converted to host cells and back.
template <class P, size_t I, KvVmReach E, KvVmOwn O>
struct KvVmParameter<P, I, E, O, std::enable_if_t<kv_bind_cell<P> && !kv_bind_handle_only<P, O>>> {
  static constexpr bool kConst = std::is_const_v<std::remove_pointer_t<P>>;
  static constexpr KtNat32 kAccess = kConst ? KV_GUEST_READ : KV_GUEST_READ_WRITE;
  KvVmCopies<KtData> copies;
  KtData *host = nullptr;  // a host cell behind a handle
  bool load(KvVmCall &call) noexcept {
    KvGuestAddress a;
    if (!call.address(I, &a)) return false;
    if (a == 0) return true;
    const bool opaque = E.listed && E.kind == KvVmExtentKind::kOpaque;
    if (!opaque) {
      const size_t n = kv_bind_extent_count(E, call.cells, 1);
      if (void *g = call.guest->map(a, n * sizeof(_data), kAccess)) {
        if (!copies.make(n)) return call.fail(KV_GUEST_FAULT_ACCESS), false;
        copies.guest = g;
        for (size_t k = 0; k < n; ++k) {
          _data cell;
          std::memcpy(&cell, static_cast<_data *>(g) + k, sizeof cell);
          // A function goes in as none: refused in a cell read, null in one
          // that may be an out cell (as any value that does not resolve).
          if (kv_guest_cell_holds_function(cell)) {
            if constexpr (kConst) return call.fail(KV_GUEST_FAULT_REFUSED), false;
            continue;  // the copy stays the null cell it was made
          }
          if constexpr (O.held && (O.hold == KvVmHold::kStores || O.hold == KvVmHold::kStoresText)) {
            if (kv_guest_cell_reaches_guest(cell, O.hold == KvVmHold::kStoresText))
              return call.fail(KV_GUEST_FAULT_ARGUMENTS), false;
          }
          if constexpr (O.held && O.hold == KvVmHold::kStoresTyped) {
            if (kv_guest_cell_holds_untyped(cell)) return call.fail(KV_GUEST_FAULT_ARGUMENTS), false;
          }
          // An out cell may hold anything before the call: it goes in as
          // a null cell when its value does not resolve.
          if (!kv_guest_cell_to_host(*call.guest, cell, &copies.items[k], kAccess) && kConst)
            return call.fail(KV_GUEST_FAULT_ACCESS), false;
        }
        return true;
      }
    }
    host = static_cast<KtData *>(call.guest->object_of(a, kv_guest_kind<KtData>()));
    if (!host) call.fail(opaque ? KV_GUEST_FAULT_HANDLE : KV_GUEST_FAULT_ACCESS);
    return host != nullptr;
  }
  P get() noexcept { return host ? host : copies.items; }
  void store(KvVmCall &call) noexcept {
    if constexpr (!kConst) {
      for (size_t k = 0; k < copies.count && copies.guest; ++k) {
        _data cell;
        if (!kv_guest_cell_from_host(*call.guest, copies.items[k], &cell, KV_GUEST_READ_WRITE))
          call.fail(KV_GUEST_FAULT_EXPORT);
        std::memcpy(static_cast<_data *>(copies.guest) + k, &cell, sizeof cell);
      }
    }
  }
  void release(KvVmCall &, bool) noexcept {}
};

// Pointers to pointers and to 64-bit integers: host copies of the guest's
// 32-bit words.
template <class P, size_t I, KvVmReach E, KvVmOwn O>
struct KvVmParameter<P, I, E, O, std::enable_if_t<kv_bind_copied_pointee<P>>> {
  using T = std::remove_pointer_t<P>;
  using Element = KvVmBare<T>;
  static constexpr bool kConst = std::is_const_v<T>;
  static constexpr bool kOut = E.listed && E.kind == KvVmExtentKind::kOutCount;
  KvVmCopies<Element> copies;
  Element before{};  // what a replacing function (O: frees) is handed
  bool load(KvVmCall &call) noexcept {
    KvGuestAddress a;
    if (!call.address(I, &a)) return false;
    if (a == 0) return true;
    if (E.listed && E.kind == KvVmExtentKind::kOpaque) return call.fail(KV_GUEST_FAULT_HANDLE), false;
    const size_t n = kOut ? 1 : kv_bind_extent_count(E, call.cells, sizeof(KtNat32));
    void *g = call.guest->map(a, n * sizeof(KtNat32), kConst ? KV_GUEST_READ : KV_GUEST_READ_WRITE);
    if (!g) return call.fail(KV_GUEST_FAULT_ACCESS), false;
    if (!copies.make(n)) return call.fail(KV_GUEST_FAULT_ACCESS), false;
    copies.guest = g;
    for (size_t k = 0; k < n; ++k) {
      KtNat32 word;
      std::memcpy(&word, static_cast<char *>(g) + k * sizeof word, sizeof word);
      if constexpr (kv_bind_function_pointer<Element>) {
        copies.items[k] = nullptr;  // an out word: no function goes in (an array read is refused whole)
      } else if constexpr (std::is_pointer_v<Element>) {
        // An out word may hold anything before the call: null when it does
        // not resolve.
        KvVmCall probe = call;
        copies.items[k] = kv_bind_pointer_from_guest<Element>(kConst ? call : probe, word, 1);
      }
      else if constexpr (std::is_signed_v<Element>) copies.items[k] = static_cast<Element>(static_cast<KtInt32>(word));
      else copies.items[k] = static_cast<Element>(word);
    }
    before = copies.items[0];
    return call.fault == 0;
  }
  P get() noexcept { return copies.items; }
  void store(KvVmCall &call) noexcept {
    if constexpr (!kConst) {
      for (size_t k = 0; k < copies.count && copies.guest; ++k) {
        KtNat32 word;
        if constexpr (kOut && std::is_pointer_v<Element>) word = out_array(call, copies.items[k]);
        else if constexpr (std::is_pointer_v<Element>) word = kv_bind_pointer_to_guest<Element>(call, copies.items[k]);
        else word = static_cast<KtNat32>(copies.items[k]);
        std::memcpy(static_cast<char *>(copies.guest) + k * sizeof word, &word, sizeof word);
      }
    }
  }
  // A function that replaced the object it was handed has freed it.
  void release(KvVmCall &call, bool) noexcept {
    if constexpr (std::is_pointer_v<Element> && O.held && O.hold == KvVmHold::kFrees)
      if (copies.count && before && before != copies.items[0]) call.guest->release(before);
  }

 private:
  // An array handed back whole: as long as the count parameter `a` says
  // after the call (stored before this one, as parameters are in order).
  KvGuestAddress out_array(KvVmCall &call, Element p) noexcept {
    if constexpr (std::is_pointer_v<Element>) {
      using Item = std::remove_pointer_t<Element>;
      constexpr size_t kItem = std::is_void_v<Item> ? 1 : sizeof(std::conditional_t<std::is_void_v<Item>, char, Item>);
      static_assert(std::is_void_v<Item> || std::is_arithmetic_v<Item>, "out arrays are bytes or numbers");
      if (!p) return 0;
      const KtNat32 *count = static_cast<const KtNat32 *>(call.guest->map(call.cells[E.a].value.address, sizeof(KtNat32), KV_GUEST_READ));
      KtNat32 n = 0;
      if (count) std::memcpy(&n, count, sizeof n);
      size_t items = n;
      if (E.b != 0) {  // rows by columns
        const KtNat32 *columns = static_cast<const KtNat32 *>(call.guest->map(call.cells[E.b].value.address, sizeof(KtNat32), KV_GUEST_READ));
        KtNat32 m = 0;
        if (columns) std::memcpy(&m, columns, sizeof m);
        items *= m;
      }
      const size_t bytes = items * kItem;
      void *host = const_cast<void *>(static_cast<const void *>(p));
      KvGuestAddress a = call.guest->address_of(host, bytes);
      if (!a) a = call.guest->export_region(host, bytes, std::is_const_v<Item> ? KV_GUEST_READ : KV_GUEST_READ_WRITE);
      if (!a) call.fail(KV_GUEST_FAULT_EXPORT);
      return a;
    } else {
      return 0;
    }
  }
};

// Other pointers: strings, plain regions, handles and function handles.
template <class P, size_t I, KvVmReach E, KvVmOwn O>
struct KvVmParameter<P, I, E, O,
                     std::enable_if_t<std::is_pointer_v<P> && !kv_bind_cell<P> && !kv_bind_copied_pointee<P> &&
                                      !kv_bind_handle_only<P, O> && !kv_bind_is_chain(O.hold)>> {
  using T = std::remove_pointer_t<P>;
  P value = nullptr;
  // A plain region the host may not address as T (a guest double on a
  // 4-byte boundary) is copied to aligned storage and back.
  KvVmCopies<unsigned char> aligned;
  bool load(KvVmCall &call) noexcept {
    KvGuestAddress a;
    if (!call.address(I, &a)) return false;
    if (a == 0) {
      // An array of known length is always read or written whole by the
      // function (most never test for null), so a program may not pass none.
      if constexpr (kv_bind_plain<T> && !kv_bind_function_pointer<P>) {
        if (E.listed && (E.kind == KvVmExtentKind::kElements || E.kind == KvVmExtentKind::kCount ||
                         E.kind == KvVmExtentKind::kCountTimes))
          return call.fail(KV_GUEST_FAULT_ACCESS), false;
      }
      return true;
    }
    if constexpr (kv_bind_function_pointer<P>) {
      // a host function taken from elsewhere: only a guard that matched it
      // to this slot lets it in
      if (!call.vouched || (O.held && O.hold == KvVmHold::kNullOnly)) return call.fail(KV_GUEST_FAULT_REFUSED), false;
      value = kv_bind_pointer_from_guest<P>(call, a, 1);
    } else if constexpr (O.held && O.hold == KvVmHold::kFunction) {
      return call.fail(KV_GUEST_FAULT_REFUSED), false;
    } else if constexpr (kv_bind_plain<T>) {
      if (E.listed && E.kind == KvVmExtentKind::kOpaque) {
        value = static_cast<P>(call.guest->object_of(a, kv_bind_kind<P>()));
        if (!value) call.fail(KV_GUEST_FAULT_HANDLE);
        return value != nullptr;
      }
      const size_t n = kv_bind_extent_count(E, call.cells, sizeof(T));
      if constexpr (kv_bind_string<P>) {
        if (!E.listed) {
          if (!(value = kv_bind_pointer_from_guest<P>(call, a, 1))) return false;
          if constexpr (O.held && O.hold == KvVmHold::kKeeps) {
            const size_t bytes = std::strlen(value) + 1;
            if (!aligned.make(bytes)) return call.fail(KV_GUEST_FAULT_ACCESS), false;
            std::memcpy(aligned.items, value, bytes);
            value = reinterpret_cast<P>(aligned.items);  // aligned.guest stays null: nothing goes back
          }
          return true;
        }
      }
      value = static_cast<P>(call.guest->map(a, n * sizeof(T), std::is_const_v<T> ? KV_GUEST_READ : KV_GUEST_READ_WRITE));
      if constexpr (KvVmGuestRecord<KvVmBare<T>>::value) {
        // or one the host made (KiTimeDateCreate), as a handle
        if (!value && n == 1) value = static_cast<P>(call.guest->object_of(a, kv_bind_kind<P>()));
      }
      if (!value) return call.fail(KV_GUEST_FAULT_ACCESS), false;
      if (reinterpret_cast<uintptr_t>(value) % alignof(T) != 0) {
        if (!aligned.make(n * sizeof(T))) return call.fail(KV_GUEST_FAULT_ACCESS), false;
        aligned.guest = const_cast<void *>(static_cast<const void *>(value));
        std::memcpy(aligned.items, aligned.guest, aligned.count);
        value = reinterpret_cast<P>(aligned.items);
      }
    } else if constexpr (std::is_void_v<KvVmBare<T>>) {
      // Untyped buffers with a known length are regions; else handles.
      if (E.listed && E.kind != KvVmExtentKind::kOpaque) {
        const size_t n = kv_bind_extent_count(E, call.cells, 1);
        value = static_cast<P>(call.guest->map(a, n, std::is_const_v<T> ? KV_GUEST_READ : KV_GUEST_READ_WRITE));
        if (!value) call.fail(KV_GUEST_FAULT_ACCESS);
      } else {
        value = kv_bind_pointer_from_guest<P>(call, a, 1);
      }
    } else {
      value = kv_bind_pointer_from_guest<P>(call, a, 1);
    }
    return value != nullptr;
  }
  P get() noexcept { return value; }
  void store(KvVmCall &) noexcept {
    if constexpr (!kv_bind_function_pointer<P> && !std::is_const_v<T>)
      if (aligned.guest) std::memcpy(aligned.guest, aligned.items, aligned.count);
  }
  void release(KvVmCall &, bool) noexcept {}
  // A kept string's copy goes with the object made; none made, none kept.
  void keep(const void *made) noexcept {
    if constexpr (O.held && O.hold == KvVmHold::kKeeps) {
      if (!made || !aligned.items) return;
      kv_guest_keep(made, aligned.items);  // should that fail, the copy stays the object's: a leak, never a dangling name
      aligned.items = nullptr;
    }
  }
};

// ---- results ----

template <class R>
constexpr void kv_bind_failure_value(_KtVMReturnValue *result, KtStatus status) noexcept {
  if constexpr (std::is_void_v<R>) {
    result->flag = KV_VM_RESULT_NONE;
  } else {
    result->flag = KV_VM_RESULT_VALUE;
    if constexpr (std::is_pointer_v<R>) result->value.address = 0;
    else if constexpr (std::is_same_v<R, KtDouble>) result->value.f64 = std::numeric_limits<KtDouble>::quiet_NaN();
    else if constexpr (std::is_floating_point_v<R>) result->value.f32 = std::numeric_limits<KtFloat>::quiet_NaN();
    else if constexpr (std::is_signed_v<R>) result->value.i32 = -1;
    else result->value.n32 = status;
  }
}

// A result the function made (kKvVmHoldings) goes out as a handle of the
// row's kind, never as a region the guest could free or outlive.
template <class R, KvVmOwn O>
void kv_bind_store_result(KvVmCall &call, _KtVMReturnValue *result, R r) noexcept {
  result->flag = KV_VM_RESULT_VALUE;
  if constexpr (std::is_pointer_v<R> && O.held && O.hold == KvVmHold::kNodeOf) {
    result->value.address = r ? call.guest->known(r, O.kind ? O.kind : kv_bind_kind<R>()) : 0;
    if (r && !result->value.address) call.fail(KV_GUEST_FAULT_HANDLE);  // a node the program lost: a broken chain
  } else if constexpr (std::is_pointer_v<R> && O.held && O.hold == KvVmHold::kMakesChain) {
    using Counted = KvVmUseCounted<KvVmBare<std::remove_pointer_t<R>>>;
    result->value.address = 0;
    for (auto *n = r; n; n = Counted::next(n)) {  // a chain just made: it ends
      const KvGuestAddress a = call.guest->handle_of(static_cast<const void *>(n), O.kind ? O.kind : kv_bind_kind<R>());
      if (!a) call.fail(KV_GUEST_FAULT_EXPORT);
      if (n == r) result->value.address = a;
    }
  } else if constexpr (std::is_pointer_v<R> && O.held && O.hold == KvVmHold::kFunction) {
    result->value.address = r ? call.guest->handle_of(reinterpret_cast<const void *>(r), KV_GUEST_KIND_FUNCTION) : 0;
    if (r && !result->value.address) call.fail(KV_GUEST_FAULT_EXPORT);
  } else if constexpr (std::is_pointer_v<R> && O.held && O.hold == KvVmHold::kAnswers) {
    static_assert(O.kind != 0, "a host record goes out under a kind of its own");
    result->value.address = r ? call.guest->handle_of(static_cast<const void *>(r), O.kind) : 0;
    if (r && !result->value.address) call.fail(KV_GUEST_FAULT_EXPORT);
  } else if constexpr (std::is_pointer_v<R> && O.held && O.hold == KvVmHold::kMakes) {
    result->value.address = r ? call.guest->handle_of(static_cast<const void *>(r), O.kind ? O.kind : kv_bind_kind<R>()) : 0;
    if (r && !result->value.address) call.fail(KV_GUEST_FAULT_EXPORT);
  } else if constexpr (std::is_pointer_v<R>) result->value.address = kv_bind_pointer_to_guest<R>(call, r);
  else if constexpr (std::is_same_v<R, KtDouble>) result->value.f64 = r;
  else if constexpr (std::is_floating_point_v<R>) result->value.f32 = static_cast<KtFloat>(r);
  else if constexpr (std::is_enum_v<R>) result->value.n32 = static_cast<KtNat32>(r);
  else if constexpr (std::is_signed_v<R>) result->value.i32 = static_cast<KtInt32>(r);
  else result->value.n32 = static_cast<KtNat32>(r);
}

// ---- the adapter ----

template <class R, class... A>
struct KvVmSignature {
  using Result = R;
  using Parameters = std::tuple<A...>;
  static constexpr size_t kCount = sizeof...(A);
};
// Deduced from the function rather than named from its type, which may
// carry attributes (the C library's) that a template argument drops.
template <class R, class... A>
KvVmSignature<R, A...> kv_bind_signature_of(R (*)(A...));

template <class Parameter>
void kv_bind_keep(Parameter &p, const void *made) noexcept {
  if constexpr (requires { p.keep(made); }) p.keep(made);
}

// Just before the call, once every parameter resolved (a chain notes what
// the call gives up).
template <class Parameter, class Parameters>
void kv_bind_before(Parameter &p, KvVmCall &call, Parameters &parameters) noexcept {
  if constexpr (requires { p.before(call, parameters); }) p.before(call, parameters);
}

// After a call: an object that joined another (kJoins) is held by it.
template <size_t I, KvVmOwn O, class Parameters>
void kv_bind_join(KvVmCall &call, Parameters &parameters) noexcept {
  if constexpr (O.held && O.hold == KvVmHold::kJoins) {
    static_assert(O.with < std::tuple_size_v<Parameters>, "the holder is a parameter");
    if (std::get<I>(parameters).get() && std::get<O.with>(parameters).get())
      call.guest->adopt(std::get<I>(parameters).get(), std::get<O.with>(parameters).get());
  }
}

template <auto F, KvVmName Name>
struct KvVmStubFor {
  using Signature = decltype(kv_bind_signature_of(F));
  using R = typename Signature::Result;

 private:
  template <size_t... I>
  static constexpr bool takes_function(std::index_sequence<I...>) noexcept {
    return (kv_bind_takes_function<std::tuple_element_t<I, typename Signature::Parameters>, kv_bind_own(Name.text, I)>() ||
            ...);
  }

 public:
  // Whether bytecode would hand the function a function (see the head).
  static constexpr bool kTakesFunction = takes_function(std::make_index_sequence<Signature::kCount>{});

  // The binding as bytecode calls it. A function without result leaves
  // the value area as it was.
  static void call(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
    static_assert(!kTakesFunction, "a function from bytecode: refuse the row, take null only or guard it (call_vouched)");
    deliver(cells, count, result, false);
  }

  // The same for a function whose result bytecode does not receive.
  static void call_without_result(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
    static_assert(!kTakesFunction, "a function from bytecode: refuse the row, take null only or guard it (call_vouched)");
    run(cells, count, nullptr, false);
    result->flag = KV_VM_RESULT_NONE;
  }

  // The binding for a guard of its module that has matched each function
  // argument to the slot it goes into (one of the functions registered for
  // that slot, so of its signature and role) before calling this.
  static void call_vouched(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
    static_assert(kTakesFunction, "nothing to vouch for: bind it with call");
    deliver(cells, count, result, true);
  }

  // A binding that stays registered but that bytecode may not call.
  static void refuse(_data *, unsigned, _KtVMReturnValue *result) noexcept {
    if constexpr (std::is_void_v<R>) result->flag = KV_VM_RESULT_NONE;
    else kv_bind_failure_value<R>(result, KI_STATUS_ACCESS_DENIED);
    if (KvGuest *guest = kv_ss_vm_guest_current()) guest->fault(KV_GUEST_FAULT_REFUSED, Name.text);
  }

 private:
  template <size_t I>
  using Parameter = KvVmParameter<std::tuple_element_t<I, typename Signature::Parameters>, I, kv_bind_extent(Name.text, I),
                                  kv_bind_own(Name.text, I)>;

  static void deliver(_data *cells, unsigned count, _KtVMReturnValue *result, bool vouched) noexcept {
    if constexpr (std::is_void_v<R>) {
      run(cells, count, nullptr, vouched);
      result->flag = KV_VM_RESULT_NONE;
    } else {
      run(cells, count, result, vouched);
    }
  }

  // Converts, calls, converts back; `result` null when bytecode gets no
  // value. Without a guest nothing resolves: no call.
  static void run(_data *cells, unsigned count, _KtVMReturnValue *result, bool vouched) noexcept {
    _KtVMReturnValue scratch;
    _KtVMReturnValue *out = result ? result : &scratch;
    std::memset(out, 0, sizeof *out);
    KvGuest *guest = kv_ss_vm_guest_current();
    if (!guest) return kv_bind_failure_value<R>(out, KI_STATUS_BAD_ARGUMENT);
    KvVmCall c{guest, Name.text, cells, 0, vouched};
    if (count < Signature::kCount) {
      c.fail(KV_GUEST_FAULT_ARGUMENTS);
      kv_bind_failure_value<R>(out, KI_STATUS_BAD_ARGUMENT);
    } else {
      invoke(c, out, std::make_index_sequence<Signature::kCount>{});
    }
    if (c.fault) guest->fault(static_cast<KvGuestFault>(c.fault), Name.text);
  }

  template <size_t... I>
  static void invoke(KvVmCall &c, _KtVMReturnValue *result, std::index_sequence<I...>) noexcept {
    std::tuple<Parameter<I>...> parameters;
    const bool loaded = (std::get<I>(parameters).load(c) && ...);
    if (!loaded || c.fault) return kv_bind_failure_value<R>(result, KI_STATUS_BAD_ARGUMENT);
    (kv_bind_before(std::get<I>(parameters), c, parameters), ...);
    // Out values first, then the handles of what the call freed, then the
    // result: a block that moved in place gets a fresh handle.
    if constexpr (std::is_void_v<R>) {
      F(std::get<I>(parameters).get()...);
      (std::get<I>(parameters).store(c), ...);
      (std::get<I>(parameters).release(c, true), ...);
      (kv_bind_join<I, kv_bind_own(Name.text, I)>(c, parameters), ...);
    } else {
      R r = F(std::get<I>(parameters).get()...);
      (std::get<I>(parameters).store(c), ...);
      bool zero;
      if constexpr (std::is_pointer_v<R>) zero = r == nullptr;
      else zero = r == R{};
      (std::get<I>(parameters).release(c, zero), ...);
      (kv_bind_join<I, kv_bind_own(Name.text, I)>(c, parameters), ...);
      if constexpr (std::is_pointer_v<R> && !kv_bind_function_pointer<R>) (kv_bind_keep(std::get<I>(parameters), r), ...);
      constexpr KvVmOwn kMade = kv_bind_own(Name.text, KV_VM_RESULT);
      kv_bind_store_result<R, kMade>(c, result, r);
      // a made object held by a parameter (a pool's block) goes with it
      if constexpr (kMade.held && kMade.hold == KvVmHold::kMakes && kMade.with != KV_VM_NONE) {
        static_assert(kMade.with < Signature::kCount, "the holder is a parameter");
        if (r && result->value.address && std::get<kMade.with>(parameters).get())
          c.guest->adopt(static_cast<const void *>(r), std::get<kMade.with>(parameters).get());
      }
    }
  }
};

#endif
