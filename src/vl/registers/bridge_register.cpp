/*
** The bridge register: importers by the lower-case extension they import.
** The extension of a file is what follows its last "." (the whole name
** without one), lowered byte by byte in the C locale, so bytes above 0x7F
** pass unchanged. The register owns no bridge.
*/
#include <string>

#include "ki/entity.h"
#include "vl/registers/registers_private.h"

namespace velum {

namespace {

template <class K>
K extension_of(const void *fileName) {
  K name = vl_text::Key<K>(fileName);
  const size_t dot = name.rfind(static_cast<typename K::value_type>('.'));
  K ext = dot == K::npos ? name : name.substr(dot + 1);
  for (auto &c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<typename K::value_type>(c + ('a' - 'A'));
  return ext;
}

}  // namespace

Bridge::Bridge(void *id) noexcept : mId(vl_text::Create(id)), mFilter(nullptr) {}

Bridge::~Bridge() {
  if (mId) KiGStringDestroy(mId);
  if (mFilter) KiGStringDestroy(mFilter);
}

void *Bridge::SetFilter(void *filter) noexcept {
  if (mFilter) KiGStringDestroy(mFilter);
  mFilter = vl_text::Create(filter);
  return mFilter;
}

Bridge *BridgeRegisterImpl::Find(void *id) noexcept {
  try {
    if (vl_text::IsWide()) return mBridgesW.GetItemFromId(vl_text::Key<std::wstring>(id));
    return mBridges.GetItemFromId(vl_text::Key<std::string>(id));
  } catch (...) {
    return nullptr;
  }
}

void BridgeRegisterImpl::AddBridge(Bridge *bridge) noexcept {
  if (!bridge || !bridge->Id()) return;
  try {
    const char *id = static_cast<const char *>(bridge->Id());
    if (vl_text::IsWide()) mBridgesW.Add(vl_text::EngineKey<std::wstring>(id), bridge);
    else mBridges.Add(vl_text::EngineKey<std::string>(id), bridge);
  } catch (...) {
  }
}

int BridgeRegisterImpl::ContainsBridge(void *id) noexcept { return Find(id) ? 1 : 0; }

KtStatus BridgeRegisterImpl::Import(Session *session, void *fileName, Bridge *bridge) noexcept {
  try {
    if (bridge) return bridge->Import(session, fileName);
    if (!fileName) return VL_OK;
    Bridge *found = vl_text::IsWide() ? mBridgesW.GetItemFromId(extension_of<std::wstring>(fileName))
                                      : mBridges.GetItemFromId(extension_of<std::string>(fileName));
    return found ? found->Import(session, fileName) : VL_OK;
  } catch (...) {
    return VL_INVALID;
  }
}

}  // namespace velum
