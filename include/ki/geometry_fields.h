/*
** Field references of run-time record layouts: where a property sits in
** a primitive's polygon, edge or vertex records, how many bytes it holds
** and of which data type. A reference stays valid as long as the layout
** (KtContents) it was taken from; hot loops take it once per primitive and
** read through the C++ helpers below, which check size and alignment.
*/
#ifndef KI_GEOMETRY_FIELDS_H
#define KI_GEOMETRY_FIELDS_H

#include "ki/geometry.h"

KI_BEGIN_DECLS

typedef struct KvFieldRef {
  KtInt32 offset; /* -1: the layout holds no storage for it */
  KtNat32 size;   /* bytes */
  KtNat32 type;   /* data-type code */
} KvFieldRef;

/* The reference of property id in contents; offset -1 when absent. */
KI_API KvFieldRef KvContentsFieldRef(KtContents contents, KtNat32 id) KI_NOEXCEPT;

KI_END_DECLS

#ifdef __cplusplus
#include <cassert>
#include <cstdint>
#include <cstring>

template <class T>
inline T kv_field_load(const void *record, const KvFieldRef &ref) noexcept {
  assert(record && ref.offset >= 0 && sizeof(T) <= ref.size);
  T value;
  std::memcpy(&value, static_cast<const unsigned char *>(record) + ref.offset, sizeof value);
  return value;
}

template <class T>
inline void kv_field_store(void *record, const KvFieldRef &ref, const T &value) noexcept {
  assert(record && ref.offset >= 0 && sizeof(T) <= ref.size);
  std::memcpy(static_cast<unsigned char *>(record) + ref.offset, &value, sizeof value);
}

// The first of count elements stored in place (a float triple, say).
template <class T>
inline const T *kv_field_array(const void *record, const KvFieldRef &ref, KtNat32 count) noexcept {
  assert(record && ref.offset >= 0 && sizeof(T) * count <= ref.size);
  const unsigned char *p = static_cast<const unsigned char *>(record) + ref.offset;
  assert(reinterpret_cast<uintptr_t>(p) % alignof(T) == 0);
  (void)count;
  return reinterpret_cast<const T *>(p);
}
#endif

#endif
