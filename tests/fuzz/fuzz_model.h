// What the targets on the real geometry model share with their seed maker:
// the engine brought up with the geometry module itself (no fake, no
// stand-in), a procedural class "Fuzz:number" whose data is one number
// stored in both forms, so that "ProcClass" and "procclass" inputs reach a
// class's own readers (the release of what a read handed out is the shared
// bring-up's).
// Primitives and lists are read from a legacy stream the same way for
// every target that takes them.
// The programs that include this link the engine with the geometry module
// and never the fake.
#ifndef VELUM_FUZZ_MODEL_H
#define VELUM_FUZZ_MODEL_H

#include <cstddef>
#include <vector>

#include "fuzz_engine.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/data.h"
#include "ki/data_object.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/surfaces.h"
#include "geometry/surfaces/surfaces_private.h"

namespace velum_fuzz {

inline constexpr const char *kNumberClass = "Fuzz:number";

inline KtStatus NumberDestroy(KtPrim, void *data) {
  delete static_cast<KtNat32 *>(data);
  return 0;
}

inline KtStatus NumberArchiveWrite(KtPrim, void *data, KcWriter *writer, KcTagAttributes *) {
  KtData cell{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = data ? *static_cast<KtNat32 *>(data) : 0;
  return KvKVAInterpreterWrite(KtNat32(KvKVADataTypeGetTag(KI_TYPE_NAT32)), writer, 0, 0, &cell);
}

inline KtStatus NumberArchiveRead(KtPrim, void **slot, KtKVAChild *child) {
  const auto *cell = child ? static_cast<const KtData *>(child->object) : nullptr;
  if (!cell || cell->type != KI_TYPE_NAT32) return KI_STATUS_FAIL;
  *slot = new KtNat32(cell->value.n32);
  return 0;
}

inline KtStatus NumberStreamWrite(KtPrim, void *data, void *stream) {
  KtNat32 n = data ? *static_cast<KtNat32 *>(data) : 0;
  return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &n, static_cast<_KtStream *>(stream));
}

inline KtStatus NumberStreamRead(KtPrim, void **slot, void *stream) {
  KtNat32 n = 0;
  const KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_NAT32, &n, static_cast<_KtStream *>(stream));
  if (status) return status;
  *slot = new KtNat32(n);
  return 0;
}

inline void *NumberCopy(KtPrim, void *data) { return data ? new KtNat32(*static_cast<KtNat32 *>(data)) : nullptr; }

// The class, made once for each engine bring-up (its registry goes with the engine).
inline KtProceduralClass *NumberClass() {
  if (KtProceduralClass *known = KvProceduralClassFind(kNumberClass)) return known;
  KtProceduralClass *c = KiProceduralClassCreate();
  if (!c || KiProceduralClassSetName(c, kNumberClass) != 0) std::abort();
  const struct {
    KtNat32 slot;
    void *function;
  } slots[] = {{KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(&NumberDestroy)},
               {KI_PROCEDURAL_SLOT_COPY, reinterpret_cast<void *>(&NumberCopy)},
               {KI_PROCEDURAL_SLOT_ARCHIVE_WRITE, reinterpret_cast<void *>(&NumberArchiveWrite)},
               {KI_PROCEDURAL_SLOT_ARCHIVE_READ, reinterpret_cast<void *>(&NumberArchiveRead)},
               {KI_PROCEDURAL_SLOT_STREAM_WRITE, reinterpret_cast<void *>(&NumberStreamWrite)},
               {KI_PROCEDURAL_SLOT_STREAM_READ, reinterpret_cast<void *>(&NumberStreamRead)}};
  for (const auto &s : slots) KiProceduralClassSetCallBack(c, s.slot, s.function);
  return c;
}

// A surface class "Fuzz:surface" whose data are a double-array cell: the
// archive writes them as "KtDoubleArray" (the class's tag), the stream as
// a count and the doubles, so surface primitives reach the readers of
// "SurfClass", the discontinuity arrays and the class's own data.
inline constexpr const char *kSurfaceClass = "Fuzz:surface";
inline constexpr KtNat32 kMostSurfaceValues = 64;

inline KtStatus SurfaceDestroy(void *data) {
  auto *cell = static_cast<KtData *>(data);
  KiDeallocate(cell->value.array.data);
  KiDataDestroy(cell);
  return 0;
}

inline KtData *SurfaceCell(KtNat32 count, const KtDouble *values) {
  KtData *cell = KiDataCreate();
  auto *copy = count ? static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble))) : nullptr;
  if (!cell || (count && !copy)) {
    KiDeallocate(copy);
    KiDataDestroy(cell);
    return nullptr;
  }
  for (KtNat32 i = 0; i < count; ++i) copy[i] = values[i];
  cell->type = KI_TYPE_DOUBLE_ARRAY;
  cell->value.array.count = count;
  cell->value.array.data = copy;
  return cell;
}

inline KtStatus SurfacePoint(void *data, const KtDouble *uv, KtDouble *p) {
  const auto *cell = static_cast<const KtData *>(data);
  const auto *v = static_cast<const KtDouble *>(cell->value.array.data);
  p[0] = uv[0], p[1] = uv[1], p[2] = cell->value.array.count ? v[0] : 0.0;
  return 0;
}

inline void *SurfaceCopy(void *data) {
  const auto *cell = static_cast<const KtData *>(data);
  return SurfaceCell(cell->value.array.count, static_cast<const KtDouble *>(cell->value.array.data));
}

inline KtStatus SurfaceWrite(void *data, void *stream) {
  const auto *cell = static_cast<const KtData *>(data);
  KtNat32 n = cell ? cell->value.array.count : 0;
  KtStatus status = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &n, stream);
  for (KtNat32 i = 0; i < n; ++i)
    status |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &static_cast<KtDouble *>(cell->value.array.data)[i], stream);
  return status;
}

inline void *SurfaceRead(void *stream) {
  KtNat32 n = 0;
  if (KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &n, stream) != 0 || n > kMostSurfaceValues) return nullptr;
  KtDouble values[kMostSurfaceValues];
  for (KtNat32 i = 0; i < n; ++i)
    if (KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &values[i], stream) != 0) return nullptr;
  return SurfaceCell(n, values);
}

// Made once for each engine bring-up (the class list goes with the engine).
inline KtSurfaceClass *SurfaceClass() {
  if (KtSurfaceClass *known = KvEvalSurfaceLookup(kSurfaceClass)) return known;
  KtSurfaceClass *c = KiSurfaceClassCreate();
  if (!c || KiSurfaceClassSetName(c, kSurfaceClass) != 0) std::abort();
  const struct {
    KtNat32 slot;
    KtFunc function;
  } slots[] = {{KI_SURF_SLOT_DESTROY, reinterpret_cast<KtFunc>(&SurfaceDestroy)},
               {KI_SURF_SLOT_POINT, reinterpret_cast<KtFunc>(&SurfacePoint)},
               {KI_SURF_SLOT_COPY, reinterpret_cast<KtFunc>(&SurfaceCopy)},
               {KI_SURF_SLOT_WRITE, reinterpret_cast<KtFunc>(&SurfaceWrite)},
               {KI_SURF_SLOT_READ, reinterpret_cast<KtFunc>(&SurfaceRead)}};
  for (const auto &s : slots) KiSurfaceClassSetCallBack(c, s.slot, s.function);
  KvSurfaceClassSetKVATag(c, KI_TAG_DOUBLE_ARRAY);
  return c;
}

// A surface-curve class "Fuzz:curve" whose data is a line in the
// parameter plane, four doubles written and read through the stream.
inline constexpr const char *kCurveClass = "Fuzz:curve";
struct CurveLine {
  KtDouble a[4];
};
inline KtStatus CurveDestroy(void *data) {
  delete static_cast<CurveLine *>(data);
  return 0;
}
inline KtStatus CurveUvDeriv(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]) {
  const KtDouble *a = static_cast<CurveLine *>(data)->a;
  uv[0] = a[0] + a[2] * t, uv[1] = a[1] + a[3] * t;
  duv[0] = a[2], duv[1] = a[3];
  return 0;
}
inline KtStatus CurveUv(void *data, KtDouble t, KtDouble uv[2]) {
  KtDouble duv[2];
  return CurveUvDeriv(data, t, uv, duv);
}
inline KtStatus CurveWrite(void *data, void *stream) {
  KtStatus status = 0;
  for (KtDouble &x : static_cast<CurveLine *>(data)->a) status |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &x, stream);
  return status;
}
inline void *CurveRead(void *stream) {
  auto *line = new CurveLine{};
  for (KtDouble &x : line->a)
    if (KI_FAILED(KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &x, stream))) break;
  return line;
}
inline KtSurfaceCurveClass *CurveClass() {
  if (KtSurfaceCurveClass *known = KvEvalSurfCurveLookup(kCurveClass)) return known;
  KtSurfaceCurveClass *c = KiSurfaceCurveClassCreate();
  if (!c || KiSurfaceCurveClassSetName(c, kCurveClass) != 0) std::abort();
  const struct {
    KtNat32 slot;
    KtFunc function;
  } slots[] = {{KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(&CurveDestroy)},
               {KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(&CurveUv)},
               {KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(&CurveUvDeriv)},
               {KI_SURF_CURVE_SLOT_WRITE, reinterpret_cast<KtFunc>(&CurveWrite)},
               {KI_SURF_CURVE_SLOT_READ, reinterpret_cast<KtFunc>(&CurveRead)}};
  for (const auto &s : slots) KiSurfaceCurveClassSetCallBack(c, s.slot, s.function);
  return c;
}

// The shared engine, here with the real geometry model, and the test classes.
inline void ModelUp() {
  EngineUp();
  NumberClass();
  SurfaceClass();
  CurveClass();
}

inline constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
inline constexpr KtNat32 kListRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_REFERENCE_LIST;


// Up to most primitive or list objects from a legacy stream, later ones
// free to refer back to earlier ones; the reading stops at anything else.
inline PrimitivesRead ReadPrimitiveObjects(_KtStream *stream, int most) {
  PrimitivesRead read;
  for (int i = 0; i < most; ++i) {
    KtNat32 type = 0;
    if (KI_FAILED(KiDataObjectGetNextType(&type, stream))) break;
    const KtNat32 id = type & 0xFFFFFFu;
    if (id == KI_OBJECT_GEOMETRY_PRIMITIVE) {
      KtPrim p = nullptr;
      const KtStatus status = KiDataObjectRead(kPrimRef, &p, stream);
      if (p) read.prims.push_back(p);
      if (KI_FAILED(status)) break;
    } else if (id == KI_OBJECT_GEOMETRY_REFERENCE_LIST) {
      KtPrimRef l = nullptr;
      const KtStatus status = KiDataObjectRead(kListRef, &l, stream);
      if (l) read.lists.push_back(l);
      if (KI_FAILED(status)) break;
    } else {
      break;
    }
  }
  return read;
}

}  // namespace velum_fuzz

#endif
