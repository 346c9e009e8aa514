/*
** A session's file manifest over the session manager's manifests; every
** call without a manifest (its creation failed) answers the bad-argument
** status.
*/
#include <string>

#include "ki/sesman_manifests.h"
#include "ki/vl_ids.h"
#include "velum/vl_lists.h"
#include "vl/internal/vl_text.h"

namespace velum {

// A constructor has no status to return, so a failed creation shows only as a null handle, which
// the other methods test before they call the engine.
Manifest::Manifest(Entity *owner) noexcept : mOwner(owner), mManifest(nullptr) {
  KtManifest handle = nullptr;
  if (KiManifestCreate(owner ? owner->GetEntity() : nullptr, 0, &handle) == VL_OK) mManifest = handle;
}

Manifest::~Manifest() {
  if (mManifest) KiManifestDestroy(mManifest);
}

KtStatus Manifest::Debug() noexcept { return mManifest ? KiManifestDebug(mManifest) : KI_VL_STATUS_NO_MANIFEST; }

KtStatus Manifest::Update() noexcept { return mManifest ? KiManifestUpdate(mManifest) : KI_VL_STATUS_NO_MANIFEST; }

// The size starts at 0, so the caller's count is never filled from an unset variable. A null count
// is allowed and leaves just the status.
KtStatus Manifest::GetSize(int *count) noexcept {
  if (!mManifest) return KI_VL_STATUS_NO_MANIFEST;
  KtNat32 size = 0;
  const KtStatus status = KiManifestGetSize(mManifest, &size);
  if (count) *count = static_cast<int>(size);
  return status;
}

// The index is not checked here: the cast turns -1 into 4294967295, and the range is left to the
// engine to judge.
KtStatus Manifest::GetData(int index, unsigned kind, void **data) noexcept {
  if (!mManifest) return KI_VL_STATUS_NO_MANIFEST;
  return KiManifestGetData(mManifest, static_cast<KtNat32>(index), kind, data);
}

KtStatus Manifest::SetData(int index, unsigned kind, void *data) noexcept {
  if (!mManifest) return KI_VL_STATUS_NO_MANIFEST;
  return KiManifestSetData(mManifest, static_cast<KtNat32>(index), kind, data);
}

// Narrowing the name can throw, and an exception leaving a noexcept method would end the program,
// so it becomes VL_INVALID. A null name goes on as null, not as an empty text.
KtStatus Manifest::Find(void *name, int *index) noexcept {
  if (!mManifest) return KI_VL_STATUS_NO_MANIFEST;
  try {
    const std::string text = vl_text::Narrow(name);
    KtNat32 at = 0;
    const KtStatus status = KiManifestFind(mManifest, name ? text.c_str() : nullptr, &at);
    if (index) *index = static_cast<int>(at);
    return status;
  } catch (...) {
    return VL_INVALID;
  }
}

KtStatus Manifest::Add(void *name, void *path, int inventory) noexcept {
  if (!mManifest) return KI_VL_STATUS_NO_MANIFEST;
  try {
    // Both strings must live until the engine call returns, since c_str points into them. Null
    // name and null path are each passed on as null.
    const std::string n = vl_text::Narrow(name), p = vl_text::Narrow(path);
    return KiManifestAdd(mManifest, name ? n.c_str() : nullptr, path ? p.c_str() : nullptr,
                         static_cast<KtNat32>(inventory));
  } catch (...) {
    return VL_INVALID;
  }
}

}  // namespace velum
