// A copy of an engine entity in a new wrapper of the caller's kind.
#ifndef VELUM_VL_INTERNAL_ENTITY_COPY_H
#define VELUM_VL_INTERNAL_ENTITY_COPY_H

#include "ki/entity.h"

namespace velum {

// KiEntityCopy(entity, name) wrapped in a new W; null for no entity or no
// memory (the copy destroyed then). A refused copy gives null, or, with
// `keepRefused`, a wrapper around no entity.
template <class W>
W *WrapCopy(_KtEntity *entity, const char *name, bool keepRefused) noexcept {
  if (!entity) return nullptr;
  _KtEntity *copy = KiEntityCopy(entity, name);
  if (!copy && !keepRefused) return nullptr;
  W *wrapper = new W(copy);
  if (!wrapper && copy) KiEntityDestroy(copy);
  return wrapper;
}

}  // namespace velum

#endif
