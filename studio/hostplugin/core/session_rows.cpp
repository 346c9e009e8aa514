// The scripting methods on the application, sessions and session views.
// Each row is one session-layer call with the conversions of the table's
// header; a null object answers NO, nil or 0 without a call.
#include <string>

#include "hostplugin/core/object_calls.h"
#include "hostplugin/core/selector_table.h"
#include "ki/gstring.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"

namespace fastglow {

using namespace velum;

namespace {

// The navigation and picking operations belong to the views the session layer makes.
SessionViewImpl *Made(SessionView *view) { return dynamic_cast<SessionViewImpl *>(view); }

}  // namespace

std::span<const SelectorRow> SessionRows() {
  static const SelectorRow rows[] = {
      Row("applicationGetContentManager",
          []() -> void * { return Application::Instance() ? Application::Instance()->GetContentManager() : nullptr; }),
      Row("newSession", []() -> void * { return NewObject<Session>(); }),
      Row("deleteSession:", [](Session *session) { DeleteObject<Session>(session); }),
      Row("sessionCreate:name:", [](Session *s, Text name) { return Ok(s->Create(In(name))); }),
      Row("sessionAddMaterial:material:", [](Session *s, Material *m) { return Ok(s->AddMaterial(m)); }),
      Row("sessionAddPrim:instance:", [](Session *s, Prim *p) { return Ok(s->AddPrim(p)); }),
      Row("sessionCreateSessionView:sessionViewName:",
          [](Session *s, Text name) -> void * { return s->CreateSessionView(In(name), nullptr); }),
      Row("sessionExportKGA:fileName:embedMaterials:",
          [](Session *s, Text file, Bool embed) { return Ok(s->ExportKGA(In(file), embed)); }),
      Row("sessionRestoreKGA:filename:create_materials:",
          [](Session *s, Text file, Bool create) { return Ok(s->RestoreKGA(In(file), create)); }),
      Row("sessionSetName:name:", [](Session *s, Text name) { s->SetName(In(name)); }),
  };
  return rows;
}

std::span<const SelectorRow> SessionViewRows() {
  static const SelectorRow rows[] = {
      Row("sessionViewCreate:name:se_session:",
          [](SessionView *v, Text name, Session *s) { return Ok(v->Create(In(name), s)); }),
      Row("sessionViewSetupDevice:fType:device:",
          [](SessionView *v, int type, void *device) {
            return Ok(v->SetupDevice(static_cast<SessionView::FileExportType>(type), device));
          }),
      Row("sessionViewSetupDeviceSize:renderWidth:renderHeight:deviceWidth:deviceHeight:renderOffsetX:renderOffsetY:"
          "fillColour:centreImage:",
          [](SessionView *v, unsigned rw, unsigned rh, unsigned dw, unsigned dh, unsigned ox, unsigned oy,
             float *fill, Bool centre) { return Ok(v->SetupDeviceSize(rw, rh, dw, dh, ox, oy, fill, centre)); }),
      Row("sessionViewAddCamera:camera:", [](SessionView *v, Camera *c) { return Ok(v->AddCamera(c)); }),
      Row("sessionViewGetCamera:", [](SessionView *v) -> void * { return v->GetCamera(); }),
      Row("sessionViewGetArtificialLightStudio:", [](SessionView *v) -> void * { return v->GetArtificialLightStudio(); }),
      Row("sessionViewAddScheme:scheme:updateOnly:preserveBackground:preserveForeground:preserveScenery:"
          "preserveEnvironment:",
          [](SessionView *v, Scheme *s, Bool update, Bool background, Bool foreground, Bool scenery, Bool environment) {
            return Ok(v->AddScheme(s, update, background, foreground, scenery, environment));
          }),
      Row("sessionViewSetOrientationInfo:up:north:frontFace:",
          [](SessionView *v, float *up, float *north, float *front) { return Ok(v->SetOrientationInfo(up, north, front)); }),
      Row("sessionViewGetOrientationInfo:up:north:frontFace:",
          [](SessionView *v, float *up, float *north, float *front) { return Ok(v->GetOrientationInfo(up, north, front)); }),
      Row("sessionViewSetLightingQuality:lightingQuality:",
          [](SessionView *v, unsigned q) { return Ok(v->SetLightingQuality(q)); }),
      Row("sessionViewGetLightingQuality:", [](SessionView *v) { return v->GetLightingQuality(); }),
      Row("sessionViewSetMaterialQuality:materialQuality:",
          [](SessionView *v, unsigned q) { return Ok(v->SetMaterialQuality(q)); }),
      Row("sessionViewGetMaterialQuality:", [](SessionView *v) { return v->GetMaterialQuality(); }),
      Row("sessionViewSetEnvironmentTwist:environmentTwist:", [](SessionView *v, float t) { v->SetEnvironmentTwist(t); }),
      Row("sessionViewGetEnvironmentTwist:", [](SessionView *v) { return v->GetEnvironmentTwist(); }),
      Row("sessionViewSetIBLName:iblName:", [](SessionView *v, Text name) { return Ok(v->SetIBLName(In(name))); }),
      Row("sessionViewGetIBLName:", [](SessionView *v) { return Out(v->GetIBLName()); }),
      Row("sessionViewSetDepthOfFieldInfo:useDepthOfField:depthOfFieldFocusFactor:depthOfFieldBlurFactor:",
          [](SessionView *v, Bool use, float focus, float blur) { return Ok(v->SetDepthOfFieldInfo(use, focus, blur)); }),
      Row("sessionViewGetDepthOfFieldInfo:useDepthOfField:depthOfFieldFocusFactor:depthOfFieldBlurFactor:",
          [](SessionView *v, Bool *use, float *focus, float *blur) {
            int on = 0;
            if (v->GetDepthOfFieldInfo(&on, focus, blur) != 0) return kNo;
            if (use) *use = Flag(on);
            return kYes;
          }),
      Row("sessionViewPhotoRender:PhotoRender:", [](SessionView *v, Text name) { return Ok(v->PhotoRender(In(name))); }),
      Row("sessionViewGetNumPhotoRenders", []() { return SessionView::GetNumPhotoRenders(); }),
      Row("sessionViewGetNamePhotoRender:", [](unsigned i) { return Out(SessionView::GetNamePhotoRender(i)); }),
      Row("sessionViewSketchRender:SketchRender:", [](SessionView *v, Text name) { return Ok(v->SketchRender(In(name))); }),
      Row("sessionViewGetNumSketchRenders", []() { return SessionView::GetNumSketchRenders(); }),
      Row("sessionViewGetNameSketchRender:", [](unsigned i) { return Out(SessionView::GetNameSketchRender(i)); }),
      Row("sessionViewProgressiveRender:ProgressiveRender:",
          [](SessionView *v, Text name) { return Ok(v->ProgressiveRender(In(name))); }),
      Row("sessionViewGetNumProgressiveRenders", []() { return SessionView::GetNumProgressiveRenders(); }),
      Row("sessionViewGetNameProgressiveRender:", [](unsigned i) { return Out(SessionView::GetNameProgressiveRender(i)); }),
      Row("sessionViewPostRender:", [](SessionView *v) { return Ok(v->PostRender()); }),
      Row("sessionViewRealTimeRender:RealTimeRender:",
          [](SessionView *v, Text name) { return Ok(v->RealTimeRender(In(name), 0)); }),
      Row("sessionViewGetNumRealTimeRenders", []() { return SessionView::GetNumRealTimeRenders(); }),
      Row("sessionViewGetNameRealTimeRender:", [](unsigned i) { return Out(SessionView::GetNameRealTimeRender(i)); }),
      Row("sessionViewRepaint:", [](SessionView *v) { return Ok(v->Repaint()); }),
      Row("sessionViewExportLastRender:fType:filePtr:checkExistanceOnly:",
          [](SessionView *v, int type, void *file, Bool check) {
            return Ok(v->ExportLastRender(static_cast<SessionView::FileExportType>(type), file, check));
          }),
      Row("sessionViewSendToDevice:image:fType:devicePtr:",
          [](SessionView *v, Image *image, int type, void *device) {
            return Ok(v->SendToDevice(image, static_cast<SessionView::FileExportType>(type), device));
          }),
      Row("sessionViewGetLastRenderAsImage:", [](SessionView *v) -> void * { return v->GetLastRenderAsImage(); }),
      Row("sessionViewMouseDown:x:y:", [](SessionView *v, int x, int y) { return Made(v) ? Ok(Made(v)->MouseDown(x, y)) : kNo; }),
      Row("sessionViewMouseMove:x:y:", [](SessionView *v, int x, int y) { return Made(v) ? Ok(Made(v)->MouseMove(x, y)) : kNo; }),
      Row("sessionViewMouseUp:x:y:", [](SessionView *v, int x, int y) { return Made(v) ? Ok(Made(v)->MouseUp(x, y)) : kNo; }),
      Row("sessionViewRTPlusInteracting:interacting:", [](SessionView *, Bool) { return kNo; }),
      Row("sessionViewFitView:includeScenery:fov:clamp:",
          [](SessionView *v, Bool scenery, double fov, Bool clamp) {
            return Made(v) ? Ok(Made(v)->FitView(scenery, static_cast<float>(fov), clamp)) : kNo;
          }),
      Row("sessionViewSetClipping:nearClip:farClip:",
          [](SessionView *v, float nearClip, float farClip) { return Ok(v->SetClipping(nearClip, farClip)); }),
      Row("sessionViewSetSubImage:xmin:xmax:ymin:ymax:",
          [](SessionView *v, unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
            return Ok(v->SetSubImage(x0, x1, y0, y1));
          }),
      Row("sessionViewClearSubImage:", [](SessionView *v) { return Ok(v->ClearSubImage()); }),
      // The layer answers whether the pick hit and gives the pick's status
      // apart: a failed pick answers NO and leaves the argument alone.
      Row("sessionViewPick:x:y:status:",
          [](SessionView *v, int x, int y, Bool *hit) {
            unsigned status = VL_INVALID;
            const int picked = Made(v) ? Made(v)->Pick(x, y, &status) : 0;
            if (status != 0) return kNo;
            if (hit) *hit = Flag(picked);
            return kYes;
          }),
      Row("sessionViewGetPickInfo:", [](SessionView *v) -> void * { return Made(v) ? Made(v)->GetPickInfo() : nullptr; }),
      Row("sessionViewSetCameraMode:camMode:",
          [](SessionView *v, int mode) { return Ok(v->SetCameraMode(static_cast<SessionView::CameraMode>(mode))); }),
      Row("sessionViewSetRotatePoint:pt:centreModel:",
          [](SessionView *v, float *point, Bool centre) { return Made(v) ? Ok(Made(v)->SetRotatePoint(point, centre)) : kNo; }),
      Row("sessionViewSetReflectBackplate:reflectBackplate:",
          [](SessionView *v, Bool on) { return Ok(v->SetReflectBackplate(on)); }),
      Row("sessionViewGetReflectBackplate:", [](SessionView *v) { return Flag(v->GetReflectBackplate()); }),
      Row("sessionViewEnableClearScreen:enable:", [](SessionView *v, Bool on) { return Ok(v->EnableClearScreen(on)); }),
      Row("sessionViewEnableHighlight:enable:", [](SessionView *v, Bool on) { return Ok(v->EnableHighlight(on)); }),
      Row("sessionViewSetPreserveLightingCalculations:preserve:",
          [](SessionView *v, Bool on) { v->SetPreserveLightingCalculations(on); }),
      Row("sessionViewGetPreserveLightingCalculations:",
          [](SessionView *v) { return Flag(v->GetPreserveLightingCalculations()); }),
      Row("sessionViewIsRendering", []() { return Flag(RenderHelper::IsRendering()); }),
      Row("sessionViewRenderCancel", []() { return Ok(SessionView::RenderCancel()); }),
      Row("sessionViewWaitForRender", []() { return Ok(RenderHelper::WaitForRender()); }),
      Row("sessionViewRenderInSeparateThread:", [](Bool on) { return Ok(RenderHelper::RenderInSeparateThread(on)); }),
      Row("sessionViewAddBackground:background:", [](SessionView *v, Background *b) { return Ok(v->AddBackground(b)); }),
      Row("sessionViewAddForeground:foreground:", [](SessionView *v, Foreground *f) { return Ok(v->AddForeground(f)); }),
      Row("sessionViewAddEnvironment:environment:", [](SessionView *v, Environment *e) { return Ok(v->AddEnvironment(e)); }),
      Row("sessionViewAddNaturalLightStudio:naturalLightStudio:",
          [](SessionView *v, NaturalLightStudio *s) { return Ok(v->AddNaturalLightStudio(s)); }),
      Row("sessionViewAddKeyLightStudio:keyLightStudio:",
          [](SessionView *v, KeyLightStudio *s) { return Ok(v->AddKeyLightStudio(s)); }),
      Row("sessionViewAddFillLightStudio:fillLightStudio:",
          [](SessionView *v, FillLightStudio *s) { return Ok(v->AddFillLightStudio(s)); }),
      Row("sessionViewAddRealTimeLightStudio:realtimeLightStudio:",
          [](SessionView *v, RealTimeLightStudio *s) { return Ok(v->AddRealTimeLightStudio(s)); }),
      Row("sessionViewAddAmbientLightStudio:ambientLightStudio:",
          [](SessionView *v, AmbientLightStudio *s) { return Ok(v->AddAmbientLightStudio(s)); }),
      Row("sessionViewAddController:controller:", [](SessionView *v, Controller *c) { return Ok(v->AddController(c)); }),
      Row("sessionViewAddScenery:scenery:", [](SessionView *v, Scenery *s) { return Ok(v->AddScenery(s)); }),
      Row("sessionViewAddBackgroundFromScheme:background:",
          [](SessionView *v, Text name) { return Ok(v->AddBackgroundFromScheme(In(name))); }),
      Row("sessionViewAddForegroundFromScheme:foreground:",
          [](SessionView *v, Text name) { return Ok(v->AddForegroundFromScheme(In(name))); }),
      Row("sessionViewAddEnvironmentFromScheme:environment:",
          [](SessionView *v, Text name) { return Ok(v->AddEnvironmentFromScheme(In(name))); }),
      Row("sessionViewAddAmbientLightStudioFromScheme:ambientLightStudio:",
          [](SessionView *v, Text name) { return Ok(v->AddAmbientLightStudioFromScheme(In(name))); }),
      Row("sessionViewAddFillLightStudioFromScheme:fillLightStudio:",
          [](SessionView *v, Text name) { return Ok(v->AddFillLightStudioFromScheme(In(name))); }),
      Row("sessionViewAddRealTimeLightStudioFromScheme:realtimeLightStudio:",
          [](SessionView *v, Text name) { return Ok(v->AddRealTimeLightStudioFromScheme(In(name))); }),
      Row("sessionViewAddKeyLightStudioFromScheme:keyLightStudio:",
          [](SessionView *v, Text name) { return Ok(v->AddKeyLightStudioFromScheme(In(name))); }),
      Row("sessionViewAddNaturalLightStudioFromScheme:naturalLightStudio:",
          [](SessionView *v, Text name) { return Ok(v->AddNaturalLightStudioFromScheme(In(name))); }),
      Row("sessionViewAddControllerFromScheme:controller:",
          [](SessionView *v, Text name) { return Ok(v->AddControllerFromScheme(In(name))); }),
      Row("sessionViewAddSceneryFromScheme:scenery:",
          [](SessionView *v, Text name) { return Ok(v->AddSceneryFromScheme(In(name))); }),
      Row("sessionViewGetAmbientLightStudio:", [](SessionView *v) -> void * { return v->GetAmbientLightStudio(); }),
      Row("sessionViewGetFillLightStudio:", [](SessionView *v) -> void * { return v->GetFillLightStudio(); }),
      Row("sessionViewGetRealTimeLightStudio:", [](SessionView *v) -> void * { return v->GetRealTimeLightStudio(); }),
      Row("sessionViewGetKeyLightStudio:", [](SessionView *v) -> void * { return v->GetKeyLightStudio(); }),
      Row("sessionViewGetNaturalLightStudio:", [](SessionView *v) -> void * { return v->GetNaturalLightStudio(); }),
      Row("sessionViewGetBackground:", [](SessionView *v) -> void * { return v->GetBackground(); }),
      Row("sessionViewGetForeground:", [](SessionView *v) -> void * { return v->GetForeground(); }),
      Row("sessionViewGetEnvironment:", [](SessionView *v) -> void * { return v->GetEnvironment(); }),
      Row("sessionViewGetController:", [](SessionView *v) -> void * { return v->GetController(); }),
      Row("sessionViewGetScenery:", [](SessionView *v) -> void * { return v->GetScenery(); }),
      Row("sessionViewCreateDropScenery:dropSkyShadow:shadowQuality:resolutionQuality:contrast:baseScale:"
          "catchSpotLights:createNextPhotoRender:renderInSeparateThread:",
          [](SessionView *v, Bool sky, unsigned shadowQuality, unsigned resolutionQuality, float contrast, float scale,
             Bool spots, Bool next, Bool separate) -> void * {
            return v->CreateDropScenery(sky, shadowQuality, resolutionQuality, contrast, scale, spots, next, separate);
          }),
      Row("sessionViewSetUpDeferredScenery:sunLightBrightness:reflectionBrightness:reflectionBlur:sunLightOn:shadowOn:"
          "reflectionOn:",
          [](SessionView *v, float sun, float reflection, float blur, Bool sunOn, Bool shadowOn, Bool reflectionOn) {
            v->SetUpDeferredScenery(sun, reflection, blur, sunOn, shadowOn, reflectionOn);
          }),
      Row("sessionViewTempAddImageAsEnvironmentAndLight:image:",
          [](SessionView *v, Image *image) { v->TempAddImageAsEnvironmentAndLight(image); }),
      Row("sessionViewDistToFirstPrim:from:dir:",
          [](SessionView *v, float *from, float *dir) { return Made(v) ? Made(v)->DistToFirstPrim(from, dir) : 0.0f; }),
      Row("sessionViewDistToFirstPrim:x:y:",
          [](SessionView *v, unsigned x, unsigned y) { return Made(v) ? Made(v)->DistToFirstPrim(x, y) : 0.0f; }),
      Row("sessionViewResetCaches:", [](SessionView *v) { return Ok(v->ResetCaches()); }),
      Row("sessionViewSetAutoCalculateModelHint:autoCalc:",
          [](SessionView *v, Bool on) {
            if (Made(v)) Made(v)->SetAutoCalculateModelHint(on);
          }),
      Row("sessionViewSetRealTimeShadowsEnabled:shadowEnabled:",
          [](SessionView *v, Bool on) { v->SetRealTimeShadowsEnabled(on); }),
      // The object movie's file name is the one wide text the view takes.
      Row("sessionViewQTVRRender:filename:",
          [](SessionView *v, Text file) {
            const auto *wide = reinterpret_cast<const wchar_t *>(KvGStringConvert(file, KI_GSTRING_UTF8, KI_GSTRING_WIDE));
            if (!wide) return kNo;  // not UTF-8
            std::wstring name(wide);  // the conversion ring is shared: a copy of our own for the render
            return Ok(v->QTVRRender(name.data()));
          }),
      Row("sessionViewGetSession:", [](SessionView *v) -> void * { return v->GetSession(); }),
      Row("sessionViewGetActiveSessionView", []() -> void * { return SessionView::GetActiveSessionView(); }),
      // Null is a view too here: it clears the active view.
      Row("sessionViewSetActiveSessionView:",
          [](void *view) { SessionView::SetActiveSessionView(static_cast<SessionView *>(view)); }),
  };
  return rows;
}

}  // namespace fastglow
