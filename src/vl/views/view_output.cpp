/*
** What a session view tells its engine view: the output driver and device,
** sizes, offsets and fill colour, the view flags, the sub-image, the mouse
** navigation mode, clipping, the cache purge; and what it reads from it:
** its scene and main light studio (made on first use), a camera copied
** from the content packs with the view's view, the image-based lighting
** name of its environments. Integers the engine takes in pointer and
** function cells (driver slots, navigation modes) go in as the word itself.
*/
#include <cstdint>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "velum/vl_application.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_session.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/views/view_entities.h"

namespace velum {

using view_entities::Attach;
using view_entities::Children;
using view_entities::kSceneOfView;

namespace {

// The session manager's image-driver slots of the output kinds 0-6 (0 and
// any other number: the display driver).
constexpr uintptr_t kDisplaySlot = 1;  // "kidrvcca"
constexpr uintptr_t kDriverSlots[] = {kDisplaySlot, 4 /* "kidrvbmp" */, 2 /* "kidrvtif" */, 5 /* "kidrvjpg" */,
                                      3 /* "kidrvtga" */, 13 /* "kidrvpng" */, 10 /* "kidrvkvi" */};
// The engine navigation modes of the camera modes 0-6.
constexpr uintptr_t kNavigationModes[] = {3, 2, 12, 1, 4, 6, 7};
constexpr KtNat32 kPurgeRadiosityData = 0x80000u, kPurgeRenderCaches = 0x40000u;
constexpr char kCamera[] = "Camera";

// A view-flags write: set or clear the bits.
KtStatus Flags(_KtEntity *view, bool set, KtNat32 bits) noexcept {
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, (set ? KI_ENTITY_ADD_FLAGS : KI_ENTITY_REMOVE_FLAGS) | bits);
  return KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_FLAGS, &cell);
}

KtStatus Word(_KtEntity *view, KtNat32 variable, unsigned value) noexcept {
  KtData cell = kv_cell_nat32(value);
  return KiEntitySetVariable(view, variable, &cell);
}

// The view's view record; null when it cannot be read.
KtView ViewRecord(_KtEntity *view) noexcept {
  KtData cell{};
  return KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_VIEW, &cell) == VL_OK ? static_cast<KtView>(cell.value.ptr)
                                                                             : nullptr;
}

}  // namespace

// ---- device and size ----

KtStatus SessionViewImpl::SetupDevice(FileExportType fType, void *device) noexcept {
  if (!mEntity || !device) return VL_INVALID;
  const auto kind = static_cast<unsigned>(fType);
  const uintptr_t slot = kind < std::size(kDriverSlots) ? kDriverSlots[kind] : kDisplaySlot;
  KtData driver = kv_cell_pointer(KI_TYPE_GENERIC_PTR, st::IntegerPointer(slot));
  KtStatus status = KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_DRIVER, &driver);
  mExportType = fType;
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, device);
  // A render that draws into an image first (the wireframe's lines, the
  // ray tracer's rows) hands it to the file driver without the view's
  // device: the driver holds the file too, or it writes to its default.
  if (KtDriver file = view_entities::FileDriver(fType))
    status |= KiDriverSetControl(file, KI_CONTROL_DRIVER_FILE, &target);
  return status | KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_DEVICE, &target);
}

KtStatus SessionView::SetupDeviceSize(unsigned renderWidth, unsigned renderHeight, unsigned deviceWidth,
                                      unsigned deviceHeight, unsigned renderOffsetX, unsigned renderOffsetY,
                                      float *fillColour, int centreImage) noexcept {
  if (!mEntity) return VL_INVALID;
  KtStatus status = Word(mEntity, KI_SESSION_VIEW_VAR_WIDTH, renderWidth) |
                    Word(mEntity, KI_SESSION_VIEW_VAR_HEIGHT, renderHeight) |
                    Word(mEntity, KI_SESSION_VIEW_VAR_DEV_WIDTH, deviceWidth) |
                    Word(mEntity, KI_SESSION_VIEW_VAR_DEV_HEIGHT, deviceHeight) |
                    Word(mEntity, KI_SESSION_VIEW_VAR_X_OFFSET, renderOffsetX) |
                    Word(mEntity, KI_SESSION_VIEW_VAR_Y_OFFSET, renderOffsetY);
  if (fillColour) {
    KtData fill = st::Colour(fillColour);
    status |= KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_FILL_COLOUR, &fill);
  }
  return status | Flags(mEntity, centreImage == 0, KI_SESSION_VIEW_CENTRE_IMAGE);
}

KtStatus SessionView::EnableHighlight(int enable) noexcept {
  return mEntity ? Flags(mEntity, enable != 0, KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT) : VL_INVALID;
}

KtStatus SessionView::EnableClearScreen(int enable) noexcept {
  return mEntity ? Flags(mEntity, enable != 0, KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN) : VL_INVALID;
}

KtStatus SessionView::SetSubImage(unsigned xmin, unsigned xmax, unsigned ymin, unsigned ymax) noexcept {
  if (!mEntity) return VL_INVALID;
  KtNat32 bounds[4] = {xmin, xmax, ymin, ymax};  // the engine copies them
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, bounds);
  return KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_SUB_IMAGE, &cell);
}

KtStatus SessionView::ClearSubImage() noexcept {
  if (!mEntity) return VL_INVALID;
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, nullptr);
  return KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_SUB_IMAGE, &cell);
}

KtStatus SessionView::SetCameraMode(CameraMode camMode) noexcept {
  if (!mEntity) return VL_INVALID;
  const auto mode = static_cast<unsigned>(camMode);
  if (mode >= std::size(kNavigationModes)) return VL_FAIL;  // no engine mode: the current one stays
  KtData cell = kv_cell_pointer(KI_TYPE_FUNC, st::IntegerPointer(kNavigationModes[mode]));
  return KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_MOUSE_DRAG, &cell);
}

// ---- clipping and caches ----

KtStatus SessionView::SetClipping(float nearClip, float farClip) {
  if (!mEntity) return VL_INVALID;
  KtView view = ViewRecord(mEntity);
  if (!view) return VL_INVALID;
  const KtStatus status = KiViewSetClipping(view, nearClip, farClip);
  Flags(mEntity, true, KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING);  // kept: no automatic clipping replaces it
  return status;
}

// Answers 0 once near and far are written (the session's cached-bounds
// read answers VL_INVALID even when it gives the bounds).
KtStatus SessionView::GetClipping(double *nearClip, double *farClip) {
  if (!mEntity || !mSession || !nearClip || !farClip) return VL_INVALID;
  KtBounds bounds{};
  mSession->GetBounds(bounds.v, 0);
  KtView view = ViewRecord(mEntity);
  if (!view) return VL_INVALID;
  return KiViewGetBoundsClipping(view, &bounds, nearClip, farClip);
}

KtStatus SessionView::ResetCaches() {
  if (!mEntity) return VL_INVALID;
  return KiEntityPurge(mEntity, kPurgeRadiosityData) | KiEntityPurge(mEntity, kPurgeRenderCaches);
}

// ---- camera ----

Camera *SessionView::GetCamera() noexcept {
  if (!mEntity) return nullptr;
  Camera *camera = view_entities::PackCopy(&ContentManager::GetCamera, kCamera);
  if (!camera || !camera->GetEntity()) return camera;
  if (KtView view = ViewRecord(mEntity))
    if (KtView copy = KiViewCopy(view)) {
      KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, copy);
      if (KiEntitySetVariable(camera->GetEntity(), KI_SESSION_VIEW_CONFIG_VAR_VIEW, &cell) != VL_OK) KiViewDestroy(copy);
    }
  return camera;
}

Camera *SessionView::GetCameraDirect() noexcept {
  if (!mCamera) {
    Camera *camera = GetCamera();
    if (AddCamera(camera) != VL_OK) delete camera;
  }
  return mCamera;
}

KtStatus SessionView::AddCamera(Camera *camera) noexcept {
  if (!mEntity || !camera || !camera->GetEntity() || camera == mCamera) return VL_INVALID;
  delete mCamera;
  mCamera = camera;
  return Attach(mEntity, camera->GetEntity());
}

// ---- scene and main light studio ----

_KtEntity *SessionView::_GetScene() noexcept {
  if (!mEntity) return nullptr;
  KtData cell{};
  if (KiEntityGetVariable(mEntity, kSceneOfView, &cell) != VL_OK) return nullptr;
  if (cell.value.ptr) return static_cast<_KtEntity *>(cell.value.ptr);
  _KtEntity *scene = KiEntityCreateScene("Default Scene", static_cast<KtShader>(st::IntegerPointer(st::kScene)));
  if (!scene) return nullptr;
  Attach(mEntity, scene);
  if (KtShader plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"))
    if (_KtEntity *background = KiEntityCreateBackground(nullptr, plain)) Attach(scene, background);
  if (KtShader none = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none"))
    if (_KtEntity *foreground = KiEntityCreateForeground(nullptr, none)) Attach(scene, foreground);
  if (_KtEntity *environment =
          KiEntityCreateEnvironment(nullptr, static_cast<KtShader>(st::IntegerPointer(st::kNoEnvironment))))
    Attach(scene, environment);
  return scene;
}

_KtEntity *SessionView::_GetLightStudio() noexcept {
  _KtEntity *scene = _GetScene();
  if (!scene) return nullptr;
  KtEntityRef studios = Children(scene, KI_ENTITY_TYPE_LIGHT_STUDIO);
  _KtEntity *main = studios ? studios->entity : nullptr;
  if (studios) KiEntityRefDestroy(studios);
  if (main) return main;
  main = CreateLightStudioEntity("Main");
  if (main) Attach(scene, main);
  return main;
}

// ---- image-based lighting ----

// The environments are the scene's (the engine keeps none below a light
// studio), found at any depth in the engine's order; the caller frees the list.
KtEntityRef SessionView::_GetEnvironments() noexcept {
  _KtEntity *scene = mEntity && _GetLightStudio() ? _GetScene() : nullptr;
  if (!scene) return nullptr;
  const KtNat32 type = KI_ENTITY_TYPE_ENVIRONMENT;
  KtEntityRef found = nullptr;
  KiEntityFind(scene, nullptr, KiMaskOperation(nullptr, 1, 1, &type), nullptr, 0, 0, 0, &found);
  return found;
}

void *SessionView::GetIBLName() noexcept {
  KtEntityRef environments = _GetEnvironments();
  void *name = nullptr;
  for (KtEntityRef node = environments; node && !name; node = node->next) {
    KtData cell{};
    if (!KI_FAILED(st::Read(node->entity, st::kEnvironmentFileName.primary, &cell)) ||
        st::Read(node->entity, st::kEnvironmentFileName.alternative, &cell) == VL_OK)
      name = const_cast<char *>(cell.value.str);
  }
  if (environments) KiEntityRefDestroy(environments);
  return name;
}

// The name goes into the first environment's image argument as a text
// (which that argument refuses); VL_FAIL whatever was written, as front
// ends expect.
KtStatus SessionView::SetIBLName(void *iblName) noexcept {
  KtEntityRef environments = _GetEnvironments();
  if (!environments) return VL_FAIL;
  const st::TextCell name(iblName);
  if (KI_FAILED(st::Write(environments->entity, st::kEnvironmentImage.primary, name.cell())))
    st::Write(environments->entity, st::kEnvironmentImage.alternative, name.cell());
  KiEntityRefDestroy(environments);
  return VL_FAIL;
}

}  // namespace velum
