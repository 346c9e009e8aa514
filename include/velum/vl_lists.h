// C++ only. The session layer's utilities: the ring list that sessions,
// views, primitive lists and light studios keep their objects in (newest
// node at the head), a session's file manifest, and the room frame that
// plug-ins derive from a session's bounds and a view's up direction.
#ifndef VELUM_VL_LISTS_H
#define VELUM_VL_LISTS_H

#include "velum/vl_base.h"

struct _KtManifest;

namespace velum {

class Session;
class SessionView;

// One node of a circular doubly linked ring; a ring of one points at itself.
class VL_API GenericList {
 public:
  GenericList() noexcept : mNext(nullptr), mPrevious(nullptr), mSlots(nullptr), mSlotCount(0) {}
  ~GenericList();
  GenericList(const GenericList &) = delete;
  GenericList &operator=(const GenericList &) = delete;
  // count null slots in place of the old ones; KI_VL_STATUS_NO_MEMORY without memory.
  KtStatus Init(unsigned count) noexcept;
  // Inserts the node before this one (it then leads the ring); the node, or this for null.
  GenericList *AddHead(GenericList *node) noexcept;
  // Inserts the node before this one (the ring's end); this.
  GenericList *AddTail(GenericList *node) noexcept;
  // The first node from here whose slot holds data; null when none.
  GenericList *InList(void *data, unsigned slot) noexcept;
  unsigned Length() const noexcept;
  // Unlinks the node (freeing it when asked); its successor, null when it was
  // alone or is not in the ring (then nothing changes).
  GenericList *Remove(GenericList *node, int freeIt) noexcept;

  GenericList *mNext;
  GenericList *mPrevious;
  void **mSlots;  // ordinary heap; owned
  unsigned mSlotCount;  // so that no slot outside the array is read
};

class VL_API GenListHdlr {
 public:
  explicit GenListHdlr(unsigned slotCount) noexcept : mSlotCount(slotCount), mHead(nullptr) {}
  ~GenListHdlr();
  GenListHdlr(const GenListHdlr &) = delete;
  GenListHdlr &operator=(const GenListHdlr &) = delete;
  unsigned Length() const noexcept;
  // The node index steps after the head; null past the end.
  GenericList *GetList(unsigned index) const noexcept;
  GenericList *InList(void *data, unsigned slot) const noexcept;
  // A new node made the head; null without memory.
  GenericList *Add() noexcept;
  // KI_VL_STATUS_BAD_NODE for null or an empty list, else 0; the head moves to the removed node's successor.
  KtStatus Remove(GenericList *node, int freeIt) noexcept;
  // Moves every node of the other list in front of this one's, reversed; 0.
  KtStatus TransferAll(GenListHdlr *other) noexcept;

  unsigned mSlotCount;
  GenericList *mHead;
};

class VL_API Manifest : public Base {
 public:
  // The file manifest of the owner's entity, no inventory taken yet.
  explicit Manifest(Entity *owner) noexcept;
  ~Manifest();
  Manifest(const Manifest &) = delete;
  Manifest &operator=(const Manifest &) = delete;
  // Each answers KI_VL_STATUS_NO_MANIFEST without a manifest, else the engine's status.
  KtStatus Debug() noexcept;
  KtStatus Update() noexcept;
  KtStatus GetSize(int *count) noexcept;
  KtStatus GetData(int index, unsigned kind, void **data) noexcept;
  KtStatus SetData(int index, unsigned kind, void *data) noexcept;
  KtStatus Find(void *name, int *index) noexcept;
  KtStatus Add(void *name, void *path, int inventory) noexcept;

 private:
  [[maybe_unused]] Entity *mOwner;  // whose entity the manifest describes; not owned
  _KtManifest *mManifest;
};

class VL_API PluginUtil : public Base {
 public:
  PluginUtil(Session *session, SessionView *view) noexcept;
  virtual ~PluginUtil();
  // 1 while the layer's texts are wide.
  int IsUnicode() const noexcept;
  void BoundsSize(float *out) noexcept;
  void BoundsSizeInMetres(float *out) noexcept;
  void BoundsCentre(float *out) noexcept;
  void CameraFrom(float *out) noexcept;  // (0, 0, 0): nothing computes it
  int Axis() noexcept;
  float CeilingHeight() noexcept;
  float CeilingHeightInMetres() noexcept;
  float CeilingMax() noexcept;
  float CeilingMaxInMetres() noexcept;
  float CeilingMin() noexcept;
  float CeilingMinInMetres() noexcept;
  float MaxDim() noexcept;
  float MaxDimInMetres() noexcept;
  float MaxWidthDepthDim() noexcept;
  float MaxWidthDepthDimInMetres() noexcept;

 private:
  void Initialise() noexcept;
  Session *mSession;
  SessionView *mView;
  int mInitialised;
  float mBoundsSize[3], mBoundsSizeInMetres[3], mBoundsCentre[3], mUpAxis[3];
  int mAxis;
  float mCeilingHeight, mCeilingHeightInMetres, mCeilingMax, mCeilingMaxInMetres, mCeilingMin, mCeilingMinInMetres;
  float mMaxDim, mMaxWidthDepthDim, mMaxDimInMetres, mMaxWidthDepthDimInMetres;
  float mCameraFrom[3];
};

}  // namespace velum

#endif
