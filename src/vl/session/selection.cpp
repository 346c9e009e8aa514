// Selection sets by material over the session's primitive list.
#include "velum/vl_selection.h"

#include <cstring>
#include <set>

#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "velum/vl_material.h"
#include "velum/vl_prim.h"
#include "velum/vl_session.h"

namespace velum {

SelectionSet::~SelectionSet() {
  // The list is told to leave its primitives alone before it is deleted. They still belong to the
  // session, so dropping a set must not destroy scene geometry.
  if (mPrims) {
    mPrims->SetDestroyPrims(0);
    delete mPrims;
  }
  delete mHighlight;
}

// The highlight material is made at the first switch to on and kept by the set, so later switches
// reuse it.
void SelectionSet::SetHighlighted(bool on) noexcept {
  if (on && !mHighlight) {
    mHighlight = Session::NewPlainMaterial();
    float red[3] = {1, 0, 0};
    if (mHighlight) mHighlight->SetPlainColour(red);
  }
  // Nothing changes when the set has no list, is already in the wanted state or could not get its
  // highlight material. mHighlighted then still tells what the primitives wear.
  if (!mPrims || on == mHighlighted || (on && !mHighlight)) return;
  Material *give = on ? mHighlight : mMaterial;
  for (Prim *p = mPrims->GetFirst(); p; p = mPrims->GetNext()) {
    if (give) p->SetMaterial(give);
    else if (p->GetPrim()) KiPrimitiveSetEntity(p->GetPrim(), KI_ENTITY_TYPE_MATERIAL, nullptr);  // none again
  }
  mHighlighted = on;
}

KtStatus SelectionSet::SetupRealTimeTransparency() noexcept {
  if (!mPrims) return VL_OK;
  // A primitive casts a shadow only while mTransparency is 0; another value passes false.
  for (Prim *p = mPrims->GetFirst(); p; p = mPrims->GetNext())
    if (p->GetPrim()) KvPrimitiveSetGLShadowCast(p->GetPrim(), mTransparency == 0);
  return VL_OK;
}

SelectionSetManager::~SelectionSetManager() {
  CleanSelectionSets();
  KiDeallocate(mSets);
}

namespace {

// The session's primitives now; empty without memory.
std::set<KtPrim> SessionPrimitives(Session *session) noexcept {
  std::set<KtPrim> out;
  KtData cell{};
  if (!session || !session->GetEntity() ||
      KiEntityGetVariable(session->GetEntity(), KI_SESSION_VAR_PRIMITIVES, &cell) != VL_OK || !cell.value.ptr)
    return out;
  const KtPrimRef last = static_cast<KtPrimRef>(cell.value.ptr);
  try {
    KtPrimRef node = last;
    do {
      out.insert(node->primitive);
      node = node->next;
    } while (node && node != last);
  } catch (...) {
    out.clear();
  }
  return out;
}

// Compares addresses without reading through the material, so it can be asked about one that may
// already be deleted.
bool Listed(Session *session, const Material *material) noexcept {
  for (unsigned i = 0; Material *m = session->GetMaterial(i); ++i)
    if (m == material) return true;
  return false;
}

}  // namespace

void SelectionSetManager::CleanSelectionSets() noexcept {
  // The highlight goes with its set: the primitives still in the session
  // get their material back first, while the session still lists it.
  bool highlighted = false;
  for (unsigned i = 0; i < mCount && !highlighted; ++i) highlighted = mSets[i]->mHighlighted;
  const std::set<KtPrim> live = highlighted ? SessionPrimitives(mSession) : std::set<KtPrim>();
  // With no set highlighted, or no primitives read, live is empty and the loop is skipped.
  for (unsigned i = 0; i < mCount && !live.empty(); ++i) {
    SelectionSet *set = mSets[i];
    if (!set->mHighlighted || !set->mPrims || (set->mMaterial && !Listed(mSession, set->mMaterial))) continue;
    for (Prim *p = set->mPrims->GetFirst(); p; p = set->mPrims->GetNext())
      if (live.count(p->GetPrim()))
        KiPrimitiveSetEntity(p->GetPrim(), KI_ENTITY_TYPE_MATERIAL, set->mMaterial ? set->mMaterial->GetEntity() : nullptr);
  }
  // The table and its capacity stay for the next sets; the destructor frees the table.
  for (unsigned i = 0; i < mCount; ++i) delete mSets[i];
  mCount = 0;
}

// Looks a set up by the address of its material wrapper; null is a valid key and stands for
// primitives without a material. A nonzero keep leaves the set unfilled. created comes back 0 only
// when a set is reused as it is, so an emptied set that is filled again reports 1.
KtStatus SelectionSetManager::UpdateSelectionSets(Material *material, SelectionSet **out, int keep,
                                                  int *created) noexcept {
  if (created) *created = 1;
  if (out) *out = nullptr;
  SelectionSet *set = nullptr;
  for (unsigned i = 0; i < mCount && !set; ++i)
    if (mSets[i]->mMaterial == material) set = mSets[i];
  // A set that has primitives is returned without a new scan and with its old mTransparency, which
  // lets a caller compare that with the material's present state. To pick up changed geometry,
  // clean the sets first.
  if (set && (!set->mPrims || set->mPrims->Length())) {
    if (created) *created = 0;
    if (out) *out = set;
    return VL_OK;
  }
  if (!set) {
    if (mCount == mCapacity) {
      // The table grows instead of being written past its end.
      const unsigned capacity = mCapacity ? 2 * mCapacity : 5000;
      auto **grown = static_cast<SelectionSet **>(KiAllocate(capacity * sizeof(SelectionSet *)));
      if (!grown) return VL_INVALID;
      if (mCount) std::memcpy(grown, mSets, mCount * sizeof(SelectionSet *));
      KiDeallocate(mSets);
      mSets = grown, mCapacity = capacity;
    }
    set = new SelectionSet;
    PrimList *prims = set ? new PrimList : nullptr;
    if (!prims) {
      delete set;
      return VL_INVALID;
    }
    set->mPrims = prims;
    mSets[mCount++] = set;
  }
  // A material without an entity stands for no primitive.
  if (!keep && set->mPrims && mSession && mSession->GetEntity() && (!material || material->GetEntity())) {
    KtData cell{};
    // Null here matches the primitives that report no material entity.
    _KtEntity *wanted = material ? material->GetEntity() : nullptr;
    if (KiEntityGetVariable(mSession->GetEntity(), KI_SESSION_VAR_PRIMITIVES, &cell) == VL_OK && cell.value.ptr) {
      const KtPrimRef last = static_cast<KtPrimRef>(cell.value.ptr);
      KtPrimRef node = last->next;  // the first node
      do {
        if (KiPrimitiveGetEntity(node->primitive, KI_ENTITY_TYPE_MATERIAL) == wanted) {
          Prim *p = new Prim(node->primitive, 0);
          if (p && set->mPrims->AddPrim(p) != VL_OK) delete p;
        }
        node = node->next;
      } while (node && node != last->next);
    }
  }
  set->mMaterial = material;
  if (material) set->mTransparency = material->IsTransparent();
  if (out) *out = set;
  return VL_OK;
}

}  // namespace velum
