// C++ only. The objects the host makes and frees through the plug-in:
// sessions, transforms, meshes and instances in the session layer's own
// storage, images on the plain heap. Each free takes null and does nothing;
// otherwise it runs the object's virtual deleting destructor.
#ifndef FASTGLOW_OBJECT_CALLS_H
#define FASTGLOW_OBJECT_CALLS_H

#include <new>

#include "velum/vl_base.h"

namespace fastglow {

// Constructed in a block of the session layer's allocator; null when there
// is none. A throwing constructor gives the block back and throws on.
template <class T, class... A>
T *NewObject(A... arguments) {
  void *block = velum::Base::VLAllocate(sizeof(T));
  if (!block) return nullptr;
  try {
    return new (block) T(arguments...);
  } catch (...) {
    velum::Base::VLDeallocate(block);
    throw;
  }
}

template <class T>
void DeleteObject(void *object) {
  delete static_cast<T *>(object);
}

}  // namespace fastglow

#endif
