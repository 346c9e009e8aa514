/*
** A session view's render requests: the packs' style of the asked name
** copied into the controller, the view's settings handed to the render
** helper, the render (the view's own session made current first); the
** object movie; the packs' style names; the last rendered image exported,
** sent to a device or copied.
*/
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/panorama_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/status.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_controller.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_image.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"
#include "vl/internal/child_names.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/views/view_entities.h"

namespace velum {

namespace {

using StyleFolder = _KtEntity *ContentUtils::*;

ContentUtils *Utils() noexcept {
  Application *app = Application::Instance();
  ContentManager *content = app ? app->GetContentManager() : nullptr;
  return content ? content->GetContentUtils() : nullptr;
}

_KtEntity *Folder(StyleFolder folder) noexcept {
  ContentUtils *utils = Utils();
  return utils ? utils->*folder : nullptr;
}

// The folder's render style of that name; null when none.
_KtEntity *FindStyle(_KtEntity *folder, void *name) noexcept {
  if (!folder || !name) return nullptr;
  EntityFind find(folder);
  return find.BeginFind(name, nullptr, KI_ENTITY_TYPE_RENDER_STYLE, nullptr, 1, 1, 1);
}

// The controller's post-process entity (its "render control"); null when none.
_KtEntity *RenderControl(Controller *controller) noexcept {
  _KtEntity *post = nullptr;
  if (!controller || !controller->GetEntity()) return nullptr;
  return st::SubShader(controller->GetEntity(), st::kControllerRender, &post) == VL_OK ? post : nullptr;
}

unsigned CountStyles(StyleFolder folder) noexcept { return static_cast<unsigned>(CountChildren(Folder(folder))); }

void *NameStyle(StyleFolder folder, unsigned index) noexcept {
  ContentUtils *utils = Utils();
  return utils ? utils->NameEntity(index, utils->*folder) : nullptr;
}

KtData Pointer(void *p) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, p); }

}  // namespace

// The image driver of an export kind by name; null for another kind or
// one not registered.
KtDriver view_entities::FileDriver(SessionView::FileExportType fType) noexcept {
  static const char *const kNames[] = {nullptr, "kidrvbmp", "kidrvtif", "kidrvjpg", "kidrvtga", "kidrvpng", "kidrvkvi"};
  const auto kind = static_cast<unsigned>(fType);
  if (kind == 0 || kind >= std::size(kNames)) return nullptr;
  return KiDriverFindFromName(kNames[kind]);
}

namespace {

using view_entities::FileDriver;

float Gamma(KtDriver driver, float otherwise) noexcept {
  KtData cell{};
  return KiDriverGetControl(driver, KI_CONTROL_DRIVER_GAMMA, &cell) == VL_OK ? cell.value.f32 : otherwise;
}

// The image through the file driver into the file at gamma 1.0, the
// driver's gamma put back after, whatever the copy answers.
KtStatus CopyToFile(KtDriver driver, KtImage *image, void *file, float gamma) noexcept {
  KtData target = Pointer(file), one = kv_cell_float(1.0f), kept = kv_cell_float(gamma);
  KtStatus status = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &target);
  status |= KiDriverSetControl(driver, KI_CONTROL_DRIVER_GAMMA, &one);
  status |= KiDriverSet(driver);
  const KtStatus copied = KI_FAILED(status) ? status : KiDriverCopyImage(driver, image);
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_GAMMA, &kept);
  return copied;
}

// The view's last rendered image; null for none.
KtImage *LastImage(_KtEntity *view) noexcept {
  KtData cell{};
  if (!view || KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_BACKING_IMAGE, &cell) != VL_OK) return nullptr;
  return static_cast<KtImage *>(cell.value.ptr);
}

// The wide name in multibyte text, as long as it needs; empty when it cannot be converted.
std::string Multibyte(const void *wide) {
  const auto *text = static_cast<const wchar_t *>(wide);
  if (!text) return {};
  const size_t length = std::wcstombs(nullptr, text, 0);
  if (length == static_cast<size_t>(-1)) return {};
  std::string out(length, '\0');
  std::wcstombs(out.data(), text, length);
  return out;
}

// A view without a controller renders by its own standard method: a copy
// of the folder's style of that name becomes that method's style, which
// chooses the renderer (the view owns the copy). 0 when there is no such style.
KtStatus ViewStyle(_KtEntity *view, void *name, StyleFolder folder) noexcept {
  _KtEntity *style = FindStyle(Folder(folder), name);
  _KtEntity *copy = style ? KiEntityCopy(style, nullptr) : nullptr;
  if (!copy) return VL_OK;
  KtData cell = Pointer(copy);
  const KtStatus status = KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell);
  if (KI_FAILED(status)) KiEntityDestroy(copy);
  return status;
}

// A view renders its own session: the materials and controls a session
// imposes on the engine are the current session's, so the view's is made
// current (a session read aside, or another made since, is not). 0 when it is.
KtStatus OwnSessionCurrent(Session *session) noexcept {
  _KtEntity *entity = session ? session->GetEntity() : nullptr;
  return !entity || KiSessionGet() == entity ? VL_OK : KiSessionSet(entity);
}

}  // namespace

// A copy of the folder's style of that name into the controller's
// standard render; 0 when anything is missing (nothing installed).
KtStatus view_entities::InstallPackStyle(Controller *controller, void *name, _KtEntity *ContentUtils::*folder) noexcept {
  if (!name) return VL_OK;
  _KtEntity *post = RenderControl(controller);
  _KtEntity *style = post ? FindStyle(Folder(folder), name) : nullptr;
  _KtEntity *copy = style ? KiEntityCopy(style, nullptr) : nullptr;
  if (!copy) return VL_OK;
  const KtStatus status = st::Write(post, st::kRenderStandard, kv_cell_pointer(KI_TYPE_SHADER, copy));
  if (KI_FAILED(status)) KiEntityDestroy(copy);
  return status;
}

// ---- render requests ----

KtStatus SessionViewImpl::StyledRender(void *name, StyleFolder folder, bool photo, bool full) noexcept {
  RenderCancel();
  if (!mEntity) return VL_INVALID;
  KtStatus status = VL_OK;
  if (photo && name && mController && mController->GetEntity()) {
    const DeferredScenery &d = mDeferredScenery;
    RenderHelper::SetUpDropScenery(d.withNextPhotoRender, d.dropSkyShadow, d.shadowQuality, d.resolutionQuality,
                                   d.contrast, d.baseScale, d.catchSpotLights, d.sunLightBrightness,
                                   d.reflectionBrightness, d.reflectionBlur, d.sunLightOn, d.shadowOn, d.reflectionOn);
    mDeferredScenery.withNextPhotoRender = 0;
  }
  if (mEntity) status |= view_entities::InstallPackStyle(mController, name, folder);
  if (!RenderControl(mController)) status |= ViewStyle(mEntity, name, folder);
  status |= OwnSessionCurrent(mSession);
  SetActiveSessionView(this);
  if (full && GetAutoCalculateModelHint()) _AutoCalcModelHint();
  if (!mRenderHelper) return status | VL_FAIL;
  RenderHelper &h = *mRenderHelper;
  status |= h.SetUpLightMaterials(this);
  status |= h.ApplyQuality(this, mLightingQuality, mMaterialQuality, mPreserveLightingCalculations);
  status |= h.ApplyOrientation(this, 0, mUp, mNorth, mEnvironmentTwist, mFrontFace);
  if (full) {
    status |= h.ApplyDepthOfField(this, mUseDepthOfField, mFocusFactor, mBlurFactor);
    status |= h.SetupFG(this);
  }
  return status | h.Render(name, mScheme);
}

KtStatus SessionViewImpl::PhotoRender(void *name) noexcept {
  return StyledRender(name, &ContentUtils::mPhotoRenders, true, true);
}

KtStatus SessionViewImpl::ProgressiveRender(void *name) noexcept {
  return StyledRender(name, &ContentUtils::mProgressiveRenders, false, true);
}

KtStatus SessionViewImpl::SketchRender(void *name) noexcept {
  return StyledRender(name, &ContentUtils::mSketchRenders, false, false);
}

KtStatus SessionViewImpl::PostRender() noexcept {
  RenderCancel();
  if (!mEntity) return VL_INVALID;
  const KtStatus current = OwnSessionCurrent(mSession);
  SetActiveSessionView(this);
  return current | (mRenderHelper ? mRenderHelper->PostRender() : VL_FAIL);
}

KtStatus SessionViewImpl::RealTimeRender(void *name, int) noexcept {
  if (!mEntity) return VL_INVALID;
  RenderCancel();
  if (!mRenderHelper) return VL_FAIL;
  KtStatus status = VL_OK;
  _KtEntity *post = name ? RenderControl(mController) : nullptr;
  _KtEntity *folder = post ? Folder(&ContentUtils::mRealTimeRenders) : nullptr;
  _KtEntity *style = folder ? FindStyle(folder, name) : nullptr;
  if (style && style != mLastRealTimeStyle) {
    if (_KtEntity *copy = KiEntityCopy(style, nullptr)) {
      status = st::Write(post, st::kRenderRealTime, kv_cell_pointer(KI_TYPE_SHADER, copy));
      if (KI_FAILED(status)) {
        KiEntityDestroy(copy);
      } else {
        mLastRealTimeStyle = style;
        mRealTimeStyleCopy = copy;
      }
    }
  }
  status |= OwnSessionCurrent(mSession);
  SetActiveSessionView(this);
  status |= mRenderHelper->ApplyOrientation(this, 1, mUp, mNorth, mEnvironmentTwist, mFrontFace);
  float bounds[6] = {};
  if (mSession) mSession->GetBounds(bounds, 0);
  if (mRealTimeStyleCopy) status |= mRenderHelper->SetupSSAO(mRealTimeStyleCopy, bounds);
  return status | mRenderHelper->RealTimeRender(name, mEntity, nullptr);
}

KtStatus SessionViewImpl::Repaint() noexcept { return mRenderHelper ? mRenderHelper->Repaint(mEntity) : VL_FAIL; }

KtStatus SessionViewImpl::OptixRender(unsigned, int, int) noexcept { return VL_OK; }

KtStatus SessionView::QTVRRender(void *fileName) noexcept {
  if (!mEntity) return VL_INVALID;
  _KtEntity *style = KiEntityCreateRenderStyle("photo", static_cast<KtShader>(st::IntegerPointer(st::kObjectMovieStyle)));
  KtData styleCell = Pointer(style);
  KtStatus status = KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_STD_STYLE, &styleCell);
  KtData execute = kv_cell_enum(KI_EXECUTE_OBJECT_MOVIE);
  status |= KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute);
  auto set = [&status](KtNat32 control, KtData cell) { status |= KiControlSet(control, &cell); };
  set(KI_CONTROL_QTVR_PAN_START, kv_cell_float(100.0f));
  set(KI_CONTROL_QTVR_PAN_END, kv_cell_float(280.0f));
  set(KI_CONTROL_QTVR_PAN_INITIAL, kv_cell_float(180.0f));
  set(KI_CONTROL_QTVR_PAN_COLUMNS, kv_cell_nat32(30));
  set(KI_CONTROL_QTVR_TILT_START, kv_cell_float(-1.0f));
  set(KI_CONTROL_QTVR_TILT_END, kv_cell_float(1.0f));
  set(KI_CONTROL_QTVR_TILT_INITIAL, kv_cell_float(0.0f));
  set(KI_CONTROL_QTVR_TILT_ROWS, kv_cell_nat32(2));
  std::string path;
  try {
    path = Multibyte(fileName);
  } catch (...) {
    return status | VL_FAIL;
  }
  FILE *file = path.empty() ? nullptr : KiFileOpen(path.c_str(), KI_FILE_WRITE | KI_FILE_UPDATE);
  KtData target = Pointer(file);
  status |= KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_PANORAMA, &target);
  status |= KiEntityAction(mEntity, KI_SESSION_VIEW_ACTION_RENDER, KI_SESSION_VIEW_UPDATE_STANDARD);
  if (file) KiFileClose(file);
  return status;
}

// ---- the packs' style names ----

unsigned SessionView::GetNumPhotoRenders() noexcept { return CountStyles(&ContentUtils::mPhotoRenders); }
unsigned SessionView::GetNumSketchRenders() noexcept { return CountStyles(&ContentUtils::mSketchRenders); }
unsigned SessionView::GetNumProgressiveRenders() noexcept { return CountStyles(&ContentUtils::mProgressiveRenders); }
unsigned SessionView::GetNumRealTimeRenders() noexcept { return CountStyles(&ContentUtils::mRealTimeRenders); }
void *SessionView::GetNamePhotoRender(unsigned index) noexcept { return NameStyle(&ContentUtils::mPhotoRenders, index); }
void *SessionView::GetNameSketchRender(unsigned index) noexcept { return NameStyle(&ContentUtils::mSketchRenders, index); }
void *SessionView::GetNameProgressiveRender(unsigned index) noexcept {
  return NameStyle(&ContentUtils::mProgressiveRenders, index);
}
void *SessionView::GetNameRealTimeRender(unsigned index) noexcept {
  return NameStyle(&ContentUtils::mRealTimeRenders, index);
}

// ---- the last rendered image ----

KtStatus SessionView::ExportLastRender(FileExportType fType, void *filePtr, int checkExistanceOnly) noexcept {
  KtImage *image = LastImage(mEntity);
  if (!image) return VL_INVALID;
  if (checkExistanceOnly) return VL_OK;
  KtDriver driver = FileDriver(fType);
  if (!driver) return VL_INVALID;
  return CopyToFile(driver, image, filePtr, Gamma(driver, 1.0f));
}

KtStatus SessionView::SendToDevice(Image *image, FileExportType fType, void *devicePtr) noexcept {
  if (!mEntity || !image || !image->GetImage()) return VL_INVALID;
  KtDriver driver = fType == kWindow ? KiDriverFindFromName("kidrvwin") : FileDriver(fType);
  if (!driver) return VL_INVALID;
  KiDriverSet(driver);
  const float gamma = Gamma(driver, 2.2f);
  KtData noClear = kv_cell_boolean(0);
  if (fType != kWindow) {
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_CLEAR, &noClear);
    return CopyToFile(driver, image->GetImage(), devicePtr, gamma);
  }
  KtData window = Pointer(devicePtr);
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_WINDOW, &window);
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &noClear);
  return KiDriverCopyImage(driver, image->GetImage());
}

Image *SessionView::GetLastRenderAsImage() noexcept {
  KtImage *image = LastImage(mEntity);
  KtImage *copy = nullptr;
  if (!image || KiImageDup(image, &copy) != VL_OK || !copy) return nullptr;
  auto *made = new (std::nothrow) Image;
  if (!made) {
    KiImageDestroy(copy);
    return nullptr;
  }
  made->SetImage(copy);
  return made;
}

// ---- the process's render state ----

KtStatus SessionView::RenderInSeparateThread(int flag) noexcept { return RenderHelper::RenderInSeparateThread(flag); }
int SessionView::IsRendering() noexcept { return RenderHelper::IsRendering(); }
KtStatus SessionView::WaitForRender() noexcept { return RenderHelper::WaitForRender(); }

}  // namespace velum
