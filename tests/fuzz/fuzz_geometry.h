// The fake geometry model for the targets whose inputs hold primitives:
// its module (id 2, the length scale, units and write contents that
// session files read) goes in before the engine starts, and the model is
// brought back to its standard declarations once per engine bring-up, so
// that read primitives get the layouts their writer gave them.
// Until the geometry model declares its primitive object (the loose
// primitives of session files), a stand-in declares one: the primitive as
// the engine's geometry record of a list of one.
#ifndef VELUM_FUZZ_GEOMETRY_H
#define VELUM_FUZZ_GEOMETRY_H

#include "fuzz_engine.h"
#include "ki/data_object.h"
#include "ki/object_stream_ids.h"
#include "support/fakes/fake_geometry.h"

namespace velum_fuzz {

inline KtStatus EncodePrimitive(KtNat32, KtNat32, void *object, _KtStream *stream) {
  KtPrimRef one = object ? KiPrimitiveReferenceCreate(static_cast<KtPrim>(object)) : nullptr;
  if (!one) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_GEOMETRY, one, stream);
  KiPrimitiveReferenceDestroy(one, 0);
  return status;
}

// A record holding other than one primitive fails the object.
inline KtStatus DecodePrimitive(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) {
  *static_cast<void **>(destination) = nullptr;
  KtPrimRef list = nullptr;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_GEOMETRY, &list, stream);
  if (list && (KI_FAILED(status) || list->next != list)) {
    KiPrimitiveReferenceDestroy(list, 1);
    return KI_FAILED(status) ? status : KI_STATUS_BAD_ARGUMENT;
  }
  if (!list) return KI_FAILED(status) ? status : KI_STATUS_BAD_ARGUMENT;
  *static_cast<void **>(destination) = list->primitive;
  KiPrimitiveReferenceDestroy(list, 0);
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
