/*
** Making a session view look like a snapshot: scheme, light studios,
** settings, render target, drop scenery, background, foreground,
** materials and camera, in that order. With a current snapshot (the
** studio's mirror of the view) every part applied is copied into it, and
** parts it already holds equal are not applied again. Driven from one
** thread; the progress mapping is the driver's.
*/
#include <bit>
#include <cmath>

#include "driver_nodes.h"
#include "driver_text.h"
#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "velum/vl_application.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"

namespace tessera {

using namespace driver;
using CM = velum::ContentManager;

namespace {

// The inner segment after a rebuilt drop scenery starts just above 15,
// as the studio's progress bars have always shown it.
constexpr float kAfterScenery = std::bit_cast<float>(0x41700001u);
static_assert(kAfterScenery > 15.0f && kAfterScenery < 15.00001f);
constexpr float kSceneryWeight = 0.15f;
constexpr float kRenderWeight = 0.85f;

// The up vector of the settings; NaN when there are none, so that a
// missing side counts as a change.
void UpOf(SnapShot *snapshot, float up[3]) {
  up[0] = up[1] = up[2] = NAN;
  if (!snapshot || !snapshot->snapShotSettings) return;
  float north[3], front[3];
  snapshot->snapShotSettings->GetOrientationInfo(up, north, front);
}

bool OrientationChanged(SnapShot *snapshot, SnapShot *current) {
  if (!current) return false;
  float a[3], b[3];
  UpOf(snapshot, a);
  UpOf(current, b);
  for (int i = 0; i < 3; ++i)
    if (!(a[i] == b[i])) return true;
  return false;
}

// The background into the mirror (a copy it keeps) and onto the view,
// the mirror's copy as the record target; nothing when it holds it equal.
void ApplyBackgroundMirrored(tessera::Background *background, SnapShot *current, velum::SessionView *view) {
  if (current && current->background && current->background->Equal(background)) return;
  tessera::Background *target = current ? current->AddBackground(background) : nullptr;
  TesseraDriver::ApplyBackground(background, view, target);
}

void ApplyLightStudios(SnapShot *snapshot, SnapShot *current, velum::SessionView *view) {
  if (NaturalLightStudio *natural = snapshot->GetNaturalLightStudio()) {
    float azimuth = 0, altitude = 0;
    natural->GetSunAzimuth(&azimuth);
    natural->GetSunAltitude(&altitude);
    if (NaturalLightStudio *mirror = current ? current->GetNaturalLightStudio() : nullptr) {
      mirror->PopulateParams();
      mirror->SetSunAzimuth(azimuth);
      mirror->SetSunAltitude(altitude);
    }
    if (velum::NaturalLightStudio *studio = view->GetNaturalLightStudio()) studio->SetAltitudeAzimuth(altitude, azimuth);
  }
  if (ArtificialLightStudio *artificial = snapshot->artificialLightStudio) {
    int enabled = 0;
    float scale = 1.0f;
    if (artificial->GetEnabled(&enabled) != kTsrOk) enabled = 0;
    if (artificial->GetIntensityScale(&scale) != kTsrOk) scale = 1.0f;
    if (ArtificialLightStudio *mirror = current ? current->artificialLightStudio : nullptr) {
      mirror->PopulateParams();
      mirror->SetEnabled(enabled);
      mirror->SetIntensityScale(scale);
    }
    if (velum::ArtificialLightStudio *studio = view->GetArtificialLightStudio()) {
      studio->SetIntensityScale(scale);
      studio->SetEnabled(enabled);
    }
  }
}

}  // namespace

int TesseraDriver::ApplySnapShot(SnapShot *snapshot, SnapShot *current, SnapShot *source, velum::Session *session,
                                 velum::SessionView *view, int applyScenery, int settingsOnly, int deferScenery) {
  if (!snapshot || !view) return 0;
  if (Scheme *scheme = snapshot->scheme) {
    bool apply = !current || !current->scheme;
    if (!apply) {
      const bool sameName = current->scheme->GetName() == scheme->GetName();
      apply = !sameName || (!snapshot->background && current->background);
    }
    if (apply) ApplyScheme(scheme, current, view, 0);
  }
  ApplyLightStudios(snapshot, current, view);
  const int orientationChanged = OrientationChanged(snapshot, current) ? 1 : 0;
  ApplySnapShotSettings(snapshot->snapShotSettings, current, session, view);
  if (!settingsOnly) ApplyRenderTarget(snapshot->GetRenderTargets(), current, session, view);
  if (applyScenery) ApplyScenery(snapshot->scenery, current, session, view, orientationChanged, deferScenery);
  if (settingsOnly) return 0;

  if (snapshot->background) ApplyBackgroundMirrored(snapshot->background, current, view);
  if (snapshot->foreground && current) current->AddForeground(snapshot->foreground);
  ApplyForeground(snapshot->foreground, view);  // none removes the view's
  ApplyMaterialRepository(snapshot->materialRepository, current, source, session, view);

  if (Camera *node = snapshot->camera) {
    if (velum::Camera *camera = view->GetCamera()) {
      SetNodeToCamera(node, camera);
      if (view->AddCamera(camera) == VL_INVALID) delete camera;
    }
    int fit = 0;
    auto *fitting = dynamic_cast<velum::SessionViewImpl *>(view);
    if (fitting && node->GetViewFit(&fit) == kTsrOk && fit) fitting->FitView(0, 60.0f, 1);
    if (current) current->AddCamera(node);
  }
  return 0;
}

int TesseraDriver::RenderSnapShot(SnapShot *snapshot, SnapShot *source, velum::Session *session,
                                  velum::SessionView *view) {
  ProgressMapping &progress = Progress();
  progress.UseIntProgress = 1;
  ApplySnapShot(snapshot, nullptr, source, session, view, 1, 0, 1);
  RenderTargets *targets = snapshot ? snapshot->renderTargets : nullptr;
  RenderTarget *target = targets ? targets->GetFirstRenderTarget() : nullptr;
  QByteArray style = Utf8(target ? target->GetRenderQuality() : QString());
  if (view) view->PhotoRender(Text(style));
  progress.UseIntProgress = 0;
  return 0;
}

int TesseraDriver::ApplySnapShotSettings(SnapShotSettings *settings, SnapShot *current, velum::Session *,
                                         velum::SessionView *view) {
  if (!settings || !view) return 0;
  // Vectors the settings lack keep the view's.
  float up[3], north[3], front[3];
  view->GetOrientationInfo(up, north, front);
  settings->GetOrientationInfo(up, north, front);
  view->SetOrientationInfo(up, north, front);
  float twist = view->GetEnvironmentTwist();
  settings->GetTwist(&twist);
  view->SetEnvironmentTwist(twist);
  float ambient = 0;
  if (velum::Controller *controller = view->GetController())
    if (settings->GetAmbientLightsIntensityScale(&ambient) == kTsrOk) controller->SetAmbientOcclusionControls(ambient, nullptr);
  float intensity = 0;
  const QString reflected = settings->GetBackgroundReflected(&intensity);
  if (velum::Background *background = view->GetBackground(); background && !reflected.isEmpty()) {
    QByteArray path = Utf8(reflected);
    background->SetReflectedEnvironment(Text(path), intensity);
  }
  int reflect = 0;
  settings->GetReflectBackPlate(&reflect);
  view->SetReflectBackplate(reflect);
  if (current) {
    SnapShotSettings *copy = current->CreateSnapShotSettings(settings);
    driver::IntoDocumentOf(current, copy);
    current->AddSnapShotSettings(copy);
  }
  return 0;
}

int TesseraDriver::ApplyRenderTarget(RenderTargets *targets, SnapShot *current, velum::Session *,
                                     velum::SessionView *view) {
  if (!view) return 0;
  RenderTarget *target = targets ? targets->GetFirstRenderTarget() : nullptr;
  if (!target) return 0;
  if (velum::Controller *controller = view->GetController()) {
    float hint = 0;
    int lighting = static_cast<int>(view->GetLightingQuality()), material = static_cast<int>(view->GetMaterialQuality());
    target->GetModelHint(&hint);
    target->GetLightingQuality(&lighting);
    target->GetMaterialQuality(&material);
    controller->SetModelHint(velum::Controller::kHint1, hint, 0.0f, 0);
    view->SetLightingQuality(static_cast<unsigned>(lighting));
    view->SetMaterialQuality(static_cast<unsigned>(material));
  }
  if (current) {
    RenderTargets *mirror = current->GetRenderTargets();
    RenderTarget *copy = mirror->CreateRenderTarget(target);
    driver::IntoDocumentOf(mirror, copy);
    mirror->Clear();
    mirror->AddNode(copy, false);
  }
  return 0;
}

int TesseraDriver::ApplyScenery(Scenery *scenery, SnapShot *current, velum::Session *, velum::SessionView *view,
                                int orientationChanged, int deferScenery) {
  if (!view) return 0;
  Scenery *previous = current ? current->scenery : nullptr;
  Scenery *mirror = current ? current->CreateScenery(scenery) : nullptr;
  if (mirror) driver::IntoDocumentOf(current, mirror);
  int quality = 0, shadow = 0, reflection = 0, sunLight = 0, catchSpots = 1;
  float contrast = 0, baseSize = 3.0f, reflectionBrightness = 0, reflectionBlur = 0, sunBrightness = 0;
  if (scenery) {
    scenery->GetDropShadowQuality(&quality);
    scenery->GetDropShadowContrast(&contrast);
    scenery->GetDropShadowEnabled(&shadow);
    scenery->GetDropReflectionEnabled(&reflection);
    scenery->GetDropSunLightEnabled(&sunLight);
    scenery->GetBaseSize(&baseSize);
    scenery->GetDropShadowCatchSpots(&catchSpots);
    scenery->GetDropReflectionBrightness(&reflectionBrightness);
    scenery->GetDropReflectionBlur(&reflectionBlur);
    scenery->GetDropSunLightBrightness(&sunBrightness);
  }
  auto *drop = dynamic_cast<velum::DropScenery *>(view->GetScenery());
  bool rebuild = !previous || !drop || (!drop->HasSkyShadow() && shadow);
  if (!rebuild && drop->HasSkyShadow() && shadow) {
    int previousQuality = 0;
    float previousContrast = 0;
    previous->GetDropShadowQuality(&previousQuality);
    previous->GetDropShadowContrast(&previousContrast);
    rebuild = previousQuality != quality || previousContrast != contrast;
  }
  if (orientationChanged) rebuild = true;
  if (rebuild) {
    ProgressMapping &progress = Progress();
    const bool inner = progress.UseIntProgress.load() != 0;
    if (inner) progress.IntProgressStart = 0.0f, progress.IntProgressWeight = kSceneryWeight;
    velum::DropScenery *made = view->CreateDropScenery(shadow, static_cast<unsigned>(quality),
                                                       static_cast<unsigned>(quality), contrast, baseSize, catchSpots,
                                                       deferScenery, 1);
    if (deferScenery)
      view->SetUpDeferredScenery(sunBrightness, reflectionBrightness, reflectionBlur, sunLight, shadow, reflection);
    if (made && view->AddScenery(made) == VL_INVALID) {
      delete made;
      made = nullptr;
    }
    if (inner) progress.IntProgressStart = kAfterScenery, progress.IntProgressWeight = kRenderWeight;
    if (made) drop = made;
  }
  if (drop) {
    drop->SetDropSunLightBrightness(sunBrightness);
    drop->SetDropReflectionBrightness(reflectionBrightness);
    drop->SetDropReflectionBlur(reflectionBlur);
    drop->EnableSunShadow(sunLight);
    drop->EnableSkyShadow(shadow);
    drop->EnableReflection(reflection);
  }
  if (current) current->AddScenery(mirror);
  return 0;
}

int TesseraDriver::ApplyScheme(Scheme *scheme, SnapShot *current, velum::SessionView *view, int recordView) {
  if (!scheme || !view) return 0;
  if (velum::Scheme *packScheme = GetScheme(scheme))
    if (view->AddScheme(packScheme, 0, 0, 0, 1, 0) == VL_INVALID) delete packScheme;
  if (current) {
    current->AddScheme(scheme);
    if (SnapShotSettings *settings = recordView ? current->snapShotSettings : nullptr) {
      float ambient = 0, colour[3], intensity = 0;
      if (velum::Controller *controller = view->GetController())
        if (controller->GetAmbientOcclusionControls(&ambient, colour) == 0)
          settings->SetAmbientLightsIntensityScale(ambient);
      if (velum::Background *background = view->GetBackground())
        if (void *path = background->GetReflectedEnvironment(&intensity))
          settings->SetBackgroundReflected(FromEngine(path), intensity);
    }
  }
  float altitude = 0, azimuth = 0;
  velum::NaturalLightStudio *studio = view->GetNaturalLightStudio();
  if (current) {
    if (studio && studio->GetAltitudeAzimuth(&altitude, &azimuth) == 0) {
      NaturalLightStudio *mirror = current->GetNaturalLightStudio();
      if (!mirror) mirror = current->CreateAndAddNaturalLightStudio();
      mirror->PopulateParams();
      mirror->SetSunAltitude(altitude);
      mirror->SetSunAzimuth(azimuth);
    } else {
      current->ClearNaturalLightStudio();
    }
  }
  if (tessera::Background *background = scheme->GetBackground(); background && current)
    ApplyBackgroundMirrored(background, current, view);
  return 0;
}

velum::Scheme *TesseraDriver::GetScheme(Scheme *scheme) {
  CM *packs = Packs();
  if (!scheme || !packs) return nullptr;
  const QString subcat = scheme->GetSubCat();
  const CM::ContentLocatorType kind = subcat == QLatin1String("Interior")   ? CM::kSchemeInterior
                                      : subcat == QLatin1String("Exterior") ? CM::kSchemeExterior
                                                                            : CM::kSchemeProduct;
  QByteArray name = Utf8(scheme->GetRefName());
  return packs->GetScheme(Text(name), kind);
}

}  // namespace tessera
