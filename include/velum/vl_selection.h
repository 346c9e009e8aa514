// C++ only. Selection sets: the primitives of a session that share one
// material (or have none), gathered on demand from the session's primitive
// list so that they can be highlighted together, shown as transparent in
// real-time display and merged. The primitives stay the session's: a set
// holds wrappers that do not own them. The table of sets grows as needed.
#ifndef VELUM_VL_SELECTION_H
#define VELUM_VL_SELECTION_H

#include "velum/vl_base.h"

namespace velum {

class Material;
class PrimList;
class Session;

class VL_API SelectionSet : public Base {
 public:
  SelectionSet() noexcept = default;
  ~SelectionSet();
  SelectionSet(const SelectionSet &) = delete;
  SelectionSet &operator=(const SelectionSet &) = delete;

  // On: the set's primitives take a red "Plain" highlight material (made
  // once); off: they take the set's material back. Nothing when already so.
  void SetHighlighted(bool on) noexcept;
  // Primitives of a transparent material stop casting real-time shadows, the others cast them; 0.
  KtStatus SetupRealTimeTransparency() noexcept;

  Material *mHighlight = nullptr;  // owned
  bool mHighlighted = false;
  PrimList *mPrims = nullptr;      // owned; its wrappers do not own their primitives
  Material *mMaterial = nullptr;   // not owned; null for the primitives without material
  int mTransparency = 0;
};

class VL_API SelectionSetManager : public Base {
 public:
  explicit SelectionSetManager(Session *session) noexcept : mSession(session) {}
  virtual ~SelectionSetManager();
  SelectionSetManager(const SelectionSetManager &) = delete;
  SelectionSetManager &operator=(const SelectionSetManager &) = delete;

  // The set of the material (null: of the primitives without one), made
  // and filled from the session's primitives when missing or empty (with
  // `keep`, a new set stays empty); `created` says whether it was. 0, or
  // VL_INVALID without memory for a new set (then `out` is null).
  KtStatus UpdateSelectionSets(Material *material, SelectionSet **out, int keep, int *created) noexcept;
  // Frees every set; the primitives stay in the session, those of a
  // highlighted set with their own material again (while the session lists it).
  void CleanSelectionSets() noexcept;
  unsigned GetCount() const noexcept { return mCount; }

 private:
  SelectionSet **mSets = nullptr;  // KiAllocate'd table of mCapacity slots
  unsigned mCount = 0, mCapacity = 0;
  Session *mSession;
};

}  // namespace velum

#endif
