// The fake geometry model for the targets whose inputs hold primitives:
// its module (id 2, the length scale, units and write contents that
// session files read) goes in before the engine starts, and the model is
// brought back to its standard declarations once per engine bring-up, so
// that read primitives get the layouts their writer gave them.
// Until the geometry model declares its primitive object (the loose
// primitives of session files), a stand-in declares one: a polygon of the
// primitive's vertices.
#ifndef VELUM_FUZZ_GEOMETRY_H
#define VELUM_FUZZ_GEOMETRY_H

#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "ki/data_object.h"
#include "ki/object_stream_ids.h"
#include "support/fakes/fake_geometry.h"
#include "system/kit/cells.h"

namespace velum_fuzz {

// The stand-in primitive object: whether texture coordinates follow, the
// vertex count, then per vertex its position (and texture coordinates),
// read back as one polygon of those vertices.
inline constexpr KtNat32 kMostStandInVertices = 4096;

inline KtStatus EncodePrimitive(KtNat32, KtNat32, void *object, _KtStream *stream) {
  auto p = static_cast<KtPrim>(object);
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  const KtContents contents = KiPrimitiveGetContents(p);
  const KtInt32 world = KiContentsFindOffset(contents, KI_PROP_VERT_WORLD),
                uv = KiContentsFindOffset(contents, KI_PROP_VERT_TEXTURE),
                next = KiContentsFindOffset(contents, KI_PROP_VERT_NEXT);
  KtData first{};
  if (world < 0 || next < 0 || KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &first) != 0 || !first.value.ptr)
    return KI_STATUS_BAD_ARGUMENT;
  std::vector<KtFloat> values;
  void *const head = *static_cast<void **>(first.value.ptr);
  KtNat32 count = 0;
  for (void *v = head; v && count < kMostStandInVertices; ++count) {
    const auto *at = static_cast<const unsigned char *>(v);
    KtFloat f[5] = {};
    std::memcpy(f, at + world, 3 * sizeof(KtFloat));
    if (uv >= 0) std::memcpy(f + 3, at + uv, 2 * sizeof(KtFloat));
    values.insert(values.end(), f, f + (uv >= 0 ? 5 : 3));
    std::memcpy(&v, at + next, sizeof v);
    if (v == head) v = nullptr;
  }
  KtNat32 textured = uv >= 0;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &textured, stream) |
                    KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  for (KtFloat &f : values) status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_FLOAT, &f, stream);
  return status;
}

// Fewer than three vertices, or more than the stand-in writes, fail the object.
inline KtStatus DecodePrimitive(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) {
  *static_cast<void **>(destination) = nullptr;
  KtNat32 textured = 0, count = 0;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &textured, stream);
  if (!KI_FAILED(status)) status |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  if (KI_FAILED(status)) return status;
  if (count < 3 || count > kMostStandInVertices) return KI_STATUS_BAD_ARGUMENT;
  std::vector<KtFloat> world(3 * count), uv(2 * count);
  for (KtNat32 k = 0; k < count && !KI_FAILED(status); ++k) {
    for (int c = 0; c < 3 && !KI_FAILED(status); ++c)
      status |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_FLOAT, &world[3 * k + c], stream);
    for (int c = 0; textured && c < 2 && !KI_FAILED(status); ++c)
      status |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_FLOAT, &uv[2 * k + c], stream);
  }
  if (KI_FAILED(status)) return status;
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE};
  const KtData cells[2] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, world.data()),
                           kv_cell_pointer(KI_TYPE_GENERIC_PTR, uv.data())};
  KtPrim p = KiPrimitiveCreatePolygon(count, textured ? 2 : 1, ids, cells);
  if (!p) return KI_STATUS_NO_MEMORY;
  *static_cast<void **>(destination) = p;
  return status;
}

inline void InstallGeometry() {
  if (KiInstallModule(fake_geometry::EntryGeometry) != 0) std::abort();
}

inline void DeclarePrimitiveObject() {
  constexpr KtNat32 object = KI_DATA_OBJECT_GEOMETRY_PRIMITIVE;
  if (KiDataObjectGet(object)) return;
  if (KiDataObjectCreateAtom(object, 0, EncodePrimitive, DecodePrimitive) != 0 ||
      KiObjectSetFlags(object, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES) != 0 ||
      KiDataObjectSetDeallocator(object, [](void *p) { KiPrimitiveDestroy(static_cast<KtPrim>(p)); }) != 0)
    std::abort();
}

inline constexpr StandIn kGeometry{InstallGeometry, DeclarePrimitiveObject};

inline void GeometryUp() {
  static unsigned up = 0;  // the engine generation the model was set for
  EngineUp(&kGeometry);
  if (up == EngineGeneration()) return;
  up = EngineGeneration();
  fake_geometry::Reset();
}

}  // namespace velum_fuzz

#endif
