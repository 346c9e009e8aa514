// What the object-stream targets share: objects of any type read from a
// legacy object stream until it fails or ends, then freed as their types
// say (a string's text or an array's elements, then the object through its
// type's deallocator). The stream's back references point at objects read
// earlier, so nothing is freed before the reading ends; an object handed
// out again by reference is freed once per use its type's reference
// generator gave, or once when the type has none. With skips, every object
// read is followed by a skip of a few bytes, the count taken from the
// object's type word.
#ifndef VELUM_FUZZ_OBJECTS_H
#define VELUM_FUZZ_OBJECTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/stream.h"

namespace velum_fuzz {

// A reading memory stream on a copy of the input (the stream owns the copy
// and frees it on closing); null when it cannot be opened.
inline _KtStream *OpenInput(const uint8_t *data, size_t size, KtNat32 order) {
  auto *copy = static_cast<unsigned char *>(KiAllocate(size ? size : 1));
  if (!copy) return nullptr;
  if (size) std::memcpy(copy, data, size);
  _KtStream *stream = KiStreamOpenMemory(copy, static_cast<KtNat32>(size), KI_STREAM_READ | order);
  if (!stream) KiDeallocate(copy);
  return stream;
}

inline void FreeObject(KtNat32 type, void *object) {
  const KtNat32 id = type & 0xFFFFFFu;
  if (type & KI_DATA_OBJECT_ARRAY) KiDataObjectDeallocateArray(static_cast<KtDataObjectArray *>(object));
  // A string's storage is its text pointer; read by reference, the object
  // handed out is the text itself, whatever other bits its word carries.
  else if ((id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WIDE_STRING) && !(type & KI_DATA_OBJECT_BY_REFERENCE))
    KiDeallocate(*static_cast<void **>(object));
  KtDataObjectDeallocator release = KiDataObjectGetDeallocator(id);
  if (release) release(object);
  else KiDeallocate(object);
}

inline void ReadObjects(_KtStream *stream, bool skips) {
  std::vector<std::pair<KtNat32, void *>> read;
  for (int i = 0; i < 4096; ++i) {  // bounded: a reader must not loop forever on a short input
    KtNat32 type = 0;
    void *object = nullptr;
    const KtStatus status = KiDataObjectReadAny(&type, &object, stream);
    if (object) read.emplace_back(type, object);
    if (KI_FAILED(status)) break;
    if (skips && KI_FAILED(KiStreamSkip(stream, type % 17))) break;
  }
  std::set<void *> freed;  // objects of types that hand out no further uses
  for (auto at = read.rbegin(); at != read.rend(); ++at) {
    const auto [type, object] = *at;
    const bool counted = (type & KI_DATA_OBJECT_BY_REFERENCE) && KiDataObjectGetRefGenerator(type & 0xFFFFFFu);
    if (!counted && !freed.insert(object).second) continue;
    FreeObject(type, object);
  }
}

}  // namespace velum_fuzz

#endif
