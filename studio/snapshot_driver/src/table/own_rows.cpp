/*
** The rows of the driver's function table that do more than forward:
** objects made and destroyed in the session layer's heap, the drop-scenery
** and pick shortcuts, selection sets, bridges and the application's
** content look-ups. Null objects are allowed where the table says so.
*/
#include <new>

#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"
#include "velum/vl_application.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_export.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_registers.h"
#include "velum/vl_scenery.h"
#include "velum/vl_selection.h"

namespace tessera {

// VLDriver::AppInitialise passes 0 as the character type whatever its caller asks for, and a
// charType of 0 is what answers 1 here.
int TesseraDriver::AppIsUnicode() { return velum::Application::Instance()->charType == 0 ? 1 : 0; }

// Without a content manager the answer is a null material, so a caller cannot tell that case from
// a look-up that returned null.
velum::Material *TesseraDriver::GetMaterial(void *name) {
  velum::ContentManager *packs = velum::Application::Instance()->GetContentManager();
  return packs ? packs->GetMaterial(nullptr, name, velum::ContentManager::kMaterialStandard) : nullptr;
}

velum::Scenery *TesseraDriver::GetScenery(void *newName, void *name) {
  velum::ContentManager *packs = velum::Application::Instance()->GetContentManager();
  return packs ? packs->GetScenery(newName, name) : nullptr;
}

// Allocation and construction are separate steps: the block comes from the session layer's heap,
// and the constructor then runs in place. The null test has to come between them, since
// constructing at a null address is undefined.
velum::Session *TesseraDriver::SessNew() {
  void *block = velum::Base::VLAllocate(sizeof(velum::Session));
  return block ? new (block) velum::Session() : nullptr;
}

// A null session is accepted, because delete does nothing with one.
void TesseraDriver::SessDelete(velum::Session *session) { delete session; }

// The session itself must not be null; only a missing manager is caught, and it answers VL_INVALID
// with the sets untouched.
KtStatus TesseraDriver::SessUpdateSelectionSets(velum::Session *session, velum::Material *material,
                                                VLSelectionSet **sets, int flag) {
  velum::SelectionSetManager *manager = session->GetSelectionSetManager();
  return manager ? manager->UpdateSelectionSets(material, sets, flag, nullptr) : VL_INVALID;
}

KtStatus TesseraDriver::SessOptimiseGeometryForRealtime(velum::Session *session) {
  return session->OptimiseGeometryForRealtime(0);
}

velum::Scenery *TesseraDriver::SViewGetDropScenery(velum::SessionView *view) { return view->GetScenery(); }

velum::DropScenery *TesseraDriver::SViewCreateDropScenery(velum::SessionView *view, int dropSkyShadow,
                                                          unsigned shadowQuality, unsigned resolutionQuality,
                                                          float contrast, float baseScale, int catchSpotLights,
                                                          int createNextPhotoRender) {
  // Built on a thread of its own.
  return view->CreateDropScenery(dropSkyShadow, shadowQuality, resolutionQuality, contrast, baseScale,
                                 catchSpotLights, createNextPhotoRender, 1);
}

namespace {
// Pick data is reached through the implementation class, hence the cast. dynamic_cast gives null
// both for a null view and for a view of another class, so callers need to test only the result.
velum::PickInfoImpl *PickOf(velum::SessionView *view) {
  auto *impl = dynamic_cast<velum::SessionViewImpl *>(view);
  return impl ? impl->GetPickInfo() : nullptr;
}
}  // namespace

velum::Material *TesseraDriver::SViewGetPickedMaterial(velum::SessionView *view) {
  velum::PickInfoImpl *pick = PickOf(view);
  return pick ? pick->GetPickedMaterial() : nullptr;
}

KtStatus TesseraDriver::SViewHidePickedPrim(velum::SessionView *view) {
  velum::PickInfoImpl *pick = PickOf(view);
  velum::Session *session = view->GetSession();
  // The && groups before the ?:, so HidePrim runs only when both pointers are set, and its own
  // status is then passed on.
  return pick && session ? session->HidePrim(pick->GetPickedPrim()) : VL_INVALID;
}

void TesseraDriver::CameraDestroy(velum::Camera *camera) { delete camera; }

KtStatus TesseraDriver::ArtLSSetEnabled(velum::ArtificialLightStudio *studio, int flag) {
  studio->SetEnabled(flag);
  // SetEnabled's outcome is not reported: the status is 0 for either flag.
  return 0;
}

velum::Material *TesseraDriver::SelSetGetMaterial(VLSelectionSet *set) { return set ? set->mMaterial : nullptr; }

// A null set and a set whose mPrims is null both answer 0.
int TesseraDriver::SelSetHasSelection(VLSelectionSet *set) { return set && set->mPrims ? 1 : 0; }

// Unlike delete, an explicit destructor call needs a real object, so null returns first. The
// destructor must run before VLDeallocate, while the set's memory is still valid.
void TesseraDriver::SelSetDestroy(VLSelectionSet *set) {
  if (!set) return;
  set->~SelectionSet();
  velum::Base::VLDeallocate(set);
}

velum::Bridge *TesseraDriver::BridgeRegisterFind(void *name) {
  velum::BridgeRegister *bridges = velum::Application::Instance()->GetBridgeRegister();
  return bridges ? bridges->Find(name) : nullptr;
}

KtStatus TesseraDriver::BridgeRegisterImport(velum::Session *session, void *path, velum::Bridge *bridge) {
  velum::BridgeRegister *bridges = velum::Application::Instance()->GetBridgeRegister();
  // VL_INVALID here means there is no bridge register; otherwise the status is Import's own.
  return bridges ? bridges->Import(session, path, bridge) : VL_INVALID;
}

}  // namespace tessera
