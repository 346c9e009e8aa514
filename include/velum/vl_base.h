// C++ only. The root of the session layer's classes and the entity wrapper
// that every scene object derives from.
//
// Allocation: every class derived from velum::Base lives in the engine's
// heap. `new XImpl(...)` goes through Base's class operator new, which
// answers null when the engine allocator fails (no constructor runs then);
// front ends may equally take VLAllocate(sizeof(X)) and construct in place.
// Deleting destructors free with VLDeallocate.
//
// Ownership (every session-layer class follows it):
// 1. An object a creating call or a wrapper-building getter returns belongs
//    to the caller, who deletes it through its virtual destructor; for an
//    entity class this detaches and destroys the engine entity.
// 2. An object handed into a session view belongs to the view from then on.
// 3. A class whose engine entity belongs to someone else calls
//    _SetEntity(nullptr) in its own destructor.
// 4. Texts that getters return stay owned by the object returning them.
//
// Results are VL_OK, VL_FAIL, VL_INVALID or engine statuses; no C++
// exception leaves a session-layer method. Text arguments (void *) are
// narrow while the layer's character type is non-zero and 32-bit wchar_t
// while it is 0. Driven from one thread at a time.
#ifndef VELUM_VL_BASE_H
#define VELUM_VL_BASE_H

#include <cstddef>

#include "ki/types.h"
#include "velum/vl_api.h"

struct _KtEntity;

inline constexpr KtStatus VL_OK = 0;
inline constexpr KtStatus VL_FAIL = 2;
inline constexpr KtStatus VL_INVALID = 18;

namespace velum {

class VL_API Base {
 public:
  // KiAllocate(size): null when the engine allocator fails.
  static void *VLAllocate(unsigned size) noexcept;
  // KiDeallocate(block); null is allowed.
  static void VLDeallocate(void *block) noexcept;

  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *block) noexcept;
  // Construction in a block from VLAllocate.
  static void *operator new(std::size_t, void *place) noexcept { return place; }
  static void operator delete(void *, void *) noexcept {}
};

class VL_API Entity : public Base {
 public:
  // Wraps (and owns) the entity; records its enabled state when its flags can be read.
  explicit Entity(_KtEntity *entity) noexcept;
  // Slot 0: replaces the handle; the old one is neither detached nor destroyed.
  virtual void _SetEntity(void *entity) noexcept;
  // Slots 1-2: detaches and destroys the engine entity, frees the cached name.
  virtual ~Entity();
  // Slot 3: the enable action with `enabled`, then the "IsEnabled" record; 0 without an entity.
  virtual KtStatus SetEnabled(int enabled) noexcept;
  // Slot 4: records the engine entity's own enabled state (its flags).
  virtual KtStatus SetEnabledFromState() noexcept;

  _KtEntity *GetEntity() const noexcept { return mEntity; }
  int IsValid() const noexcept { return mEntity != nullptr; }
  // Renames the entity; the cached name is dropped once the engine took the new one.
  void SetName(void *name) noexcept;
  // The entity's name, read once and kept until the next SetName; null without one.
  void *GetName() noexcept;
  // The recorded state (1 enabled); recorded from the flags when missing, 0 when they cannot be read.
  int IsEnabled() noexcept;

 protected:
  _KtEntity *mEntity;
  char *mName;  // engine string (KtGString); owned
};

}  // namespace velum

#endif
