/*
** The export helper: the engine's entity writer hands every piece of a
** session's tree to exportHelperWrite, which finds its helper in the
** writer's stream argument (the writer never reads it when given a
** call-back), so two exports never see each other's helper.
*/
#include <cstdio>

#include "ki/entity.h"
#include "velum/vl_export.h"
#include "velum/vl_session.h"

namespace velum {

namespace {

KtStatus exportHelperWrite(void *data, KtNat32 length, FILE *stream) noexcept {
  auto *helper = reinterpret_cast<ExportHelper *>(stream);
  if (!helper) return VL_FAIL;
  try {
    return static_cast<KtStatus>(helper->Write(data, length));
  } catch (...) {
    return VL_INVALID;
  }
}

}  // namespace

ExportHelper *ExportHelper::mCurrExportHelper = nullptr;

ExportHelper::~ExportHelper() {
  if (mCurrExportHelper == this) mCurrExportHelper = nullptr;
}

KtStatus ExportHelper::DoExport() noexcept {
  if (!mSession || !mSession->GetEntity()) return VL_FAIL;
  mCurrExportHelper = this;
  return KiEntityWrite(mSession->GetEntity(), reinterpret_cast<FILE *>(this), exportHelperWrite, 0);
}

PickInfo::~PickInfo() = default;
PickInfoImpl::~PickInfoImpl() = default;

}  // namespace velum
