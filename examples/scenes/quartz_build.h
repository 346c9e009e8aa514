// C++ only. The Quartz scene (quartz-shaders.kga) built twice over from one
// description: through the session layer's classes (a velum::Session, its
// materials and primitives, and a velum::SessionView per render style with
// its camera, sky and lights), as velum_make_scenes writes it, and by the
// engine's session calls (SessionBuilder), which its benchmark sets beside
// it. Both write the same shapes, lights and views; the figures are in
// quartz_scene.h. Header only; the application's thread, the session
// manager in service.
#ifndef VELUM_EXAMPLES_QUARTZ_BUILD_H
#define VELUM_EXAMPLES_QUARTZ_BUILD_H

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "first_image_scene.h"
#include "quartz_scene.h"
#include "ki/sesman_kga.h"
#include "session_builder.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_material.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_prim.h"
#include "velum/vl_session.h"

namespace quartz_build {

using velum_example::Component;
using velum_example::Failure;
using first_image_scene::Mesh;
using first_image_scene::Point;

struct Part {
  const char *name;
  std::vector<Component> material;
  Mesh mesh;
};

// The shapes, ground first: a "shadow catcher" ground that darkens where the
// spot's shadows fall, two boxes ("plastic" and "phong"), balls ("eye light
// plastic", "metal", the checker through the "spherical" space, its "colour
// displacement" bump, a "plain coverage" half-covered one) and the checker
// through the "cylindrical" space on a cylinder. The checker is the one the
// daylight scene writes beside the scene (amber-checker.png).
inline std::vector<Part> Parts() {
  namespace q = quartz_scene;
  namespace ve = velum_example;
  KtData checker = ve::Cell(KI_TYPE_STRING);
  checker.value.str = const_cast<char *>("amber-checker.png");  // the texture reader takes no absolute name
  auto plain = [](Point c) { return Component{KI_SHADER_CLASS_COLOUR, "plain", {ve::Triple("colour", KI_TYPE_COLOUR, c)}}; };
  const Component wrapped{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"file name", checker}}};
  const Component matte{KI_SHADER_CLASS_REFLECTANCE, "matte"}, plastic{KI_SHADER_CLASS_REFLECTANCE, "plastic"};
  const Component spherical{KI_SHADER_CLASS_TEXTURE_SPACE, "spherical"};
  auto ball = [](int i) { return first_image_scene::UvSphere(q::kBalls[i].centre, q::kBalls[i].radius, 48, 24); };
  using first_image_scene::Box;
  return {
      {"catcher", {{KI_SHADER_CLASS_REFLECTANCE, "shadow catcher", {ve::Float("shadow brightness", 0.2f)}}},
       first_image_scene::Ground(10)},
      {"plastic", {plain({0.8f, 0.15f, 0.1f}), plastic}, Box(q::kBoxHalf[0], q::kBoxAt[0])},
      {"phong", {plain({0.2f, 0.6f, 0.25f}), {KI_SHADER_CLASS_REFLECTANCE, "phong"}}, Box(q::kBoxHalf[1], q::kBoxAt[1])},
      {"eye light", {plain({0.9f, 0.8f, 0.2f}), {KI_SHADER_CLASS_REFLECTANCE, "eye light plastic"}}, ball(0)},
      {"metal", {plain({0.8f, 0.8f, 0.85f}), {KI_SHADER_CLASS_REFLECTANCE, "metal"}}, ball(1)},
      {"wrapped cylinder", {wrapped, matte, {KI_SHADER_CLASS_TEXTURE_SPACE, "cylindrical"}},
       first_image_scene::Cylinder(q::kPost[0], q::kPost[1], q::kPost[2], q::kPost[3], 48)},
      {"wrapped sphere", {wrapped, plastic, spherical}, ball(2)},
      {"bumpy", {wrapped, matte, {KI_SHADER_CLASS_DISPLACEMENT, "colour displacement", {ve::Float("amplitude", 0.5f)}}, spherical},
       ball(3)},
      {"half clear",
       {plain({0.3f, 0.4f, 0.9f}), plastic,
        {KI_SHADER_CLASS_TRANSPARENCY, "plain coverage", {ve::Float("coverage", q::kCoverage)}}},
       ball(q::kHalfCovered)}};
}

// The spot, even across its cone (each shadow as deep), with traced shadows
// (the studio's hard ones: edges where the geometry puts them), and a fill
// at the eye, whose shadows fall behind the shapes. Each a light's name and shader.
inline std::vector<std::pair<const char *, Component>> Lights() {
  namespace q = quartz_scene;
  namespace ve = velum_example;
  return {{"spot",
           {KI_SHADER_CLASS_LIGHT, "spot",
            {ve::Triple("location", KI_TYPE_POINT, q::kSpotFrom), ve::Triple("to", KI_TYPE_POINT, q::kSpotTo),
             ve::Float("cone angle", q::kSpotCone), ve::Float("cone delta angle", q::kSpotDelta),
             ve::Float("beam distribution", 0), ve::Float("intensity", 1.0f), ve::Shadows(true),
             ve::Int("shadow resolution", 0)}}},
          {"lamp", {KI_SHADER_CLASS_LIGHT, "point", {ve::Triple("location", KI_TYPE_POINT, q::kEye), ve::Float("intensity", 0.35f)}}}};
}

inline Component Sky() {
  namespace ve = velum_example;
  return {KI_SHADER_CLASS_BACKGROUND, "graduated",
          {ve::Triple("top colour", KI_TYPE_COLOUR, {0.25f, 0.45f, 0.85f}),
           ve::Triple("bottom colour", KI_TYPE_COLOUR, {0.85f, 0.9f, 1})}};
}

// The view's render style entity of that name; null (a failed step) when none.
inline KtEntity Style(const char *name, Failure &f) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
  KtEntity style = shader ? KiEntityCreateRenderStyle(name, shader) : nullptr;
  f.Null("KiEntityCreateRenderStyle", style);
  return style;
}

// The view renders by the full ray tracer through its style.
inline void Render(KtEntity view, KtEntity style, Failure &f) {
  KtData execute = velum_example::Cell(KI_TYPE_ENUM), cell = velum_example::Cell(KI_TYPE_GENERIC_PTR);
  execute.value.n32 = KI_EXECUTE_FULL_TRACER;
  cell.value.ptr = style;
  f.Note("the view's renderer", KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute));
  f.Note("the view's render style", KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell));
}

inline void MakeCurrent(KtEntity session, KtEntity view, Failure &f) {
  KtData cell = velum_example::Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = view;
  f.Note("the current view", KiEntitySetVariable(session, KI_SESSION_VAR_SESSION_VIEW, &cell));
}

// Through the session classes: a view per render style, each holding its
// own sky, light studio (a view's scene is its own) and camera; the first current.
inline KtStatus ThroughSessionClasses(const std::string &path, Failure &f) {
  namespace q = quartz_scene;
  namespace ve = velum_example;
  std::vector<std::unique_ptr<velum::Prim>> prims;  // the session lists them; they are ours and outlive it
  velum::Session session;
  if (!f.Note("the session", session.Create(const_cast<char *>("quartz-shaders")))) return f.status;
  for (const Part &part : Parts()) {
    KtMaterial m = ve::MakeMaterial(part.material, f);
    KtEntity e = m ? KiEntityCreateMaterial(part.name, m) : nullptr;
    if (m && !f.Null("KiEntityCreateMaterial", e)) KiMaterialDestroy(m);
    if (!e) break;
    auto *material = new velum::MaterialImpl(e);
    if (!f.Null("the material", material) || !f.Note("Session::AddMaterial", session.AddMaterial(material))) break;
    prims.push_back(std::make_unique<velum::Prim>(part.mesh.Make()));
    if (!f.Null("the mesh", prims.back()->GetPrim()) ||
        !f.Note("Prim::SetMaterial", prims.back()->SetMaterial(material)) ||
        !f.Note("Session::AddPrim", session.AddPrim(prims.back().get())))
      break;
  }
  KtData flags = ve::Cell(KI_TYPE_BITFIELD), fixed = ve::Cell(KI_TYPE_BITFIELD);
  flags.value.n32 = KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_HARD_SHADOWS, fixed.value.n32 = KI_LIGHT_FIXED;
  for (const char *name : q::kStyles) {
    velum::SessionView *view = f.step ? nullptr : session.CreateSessionView(const_cast<char *>(name), nullptr);
    if (!f.Null("Session::CreateSessionView", view)) break;
    KtEntity studio = KiEntityCreateLightStudio("lights", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
    if (!f.Null("KiEntityCreateLightStudio", studio) ||
        !f.Note("the studio's shadows", KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_FLAGS, &flags)))
      break;
    for (const auto &[light, shader] : Lights()) {  // held where they are put, not fitted to the model
      KtShader s = ve::MakeShader(shader, f);
      KtEntity e = s ? KiEntityCreateLight(light, s) : nullptr;
      if (!f.Null("KiEntityCreateLight", e)) break;
      f.Note("the light's flags", KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &fixed));
      f.Note("the studio's light", KiEntitySetEntity(studio, e, nullptr, 0));
    }
    f.Note("SessionView::AddNaturalLightStudio", view->AddNaturalLightStudio(new velum::NaturalLightStudioImpl(studio)));
    KtShader sky = ve::MakeShader(Sky(), f);
    KtEntity backdrop = sky ? KiEntityCreateBackground("sky", sky) : nullptr;
    if (!f.Null("the sky", backdrop) || !f.Note("KvShaderSetEntity", KvShaderSetEntity(sky, backdrop))) break;
    f.Note("SessionView::AddBackground", view->AddBackground(new velum::BackgroundImpl(backdrop)));
    auto *camera = new velum::ViewImpl(KiEntityCreateView("camera", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "pinhole view")));
    Point eye = q::kEye, to = q::kLookAt, up = {0, 1, 0};
    if (!f.Null("the camera", camera->GetEntity())) break;
    f.Note("Camera::SetPinhole", camera->SetPinhole(eye.data(), to.data(), up.data(), 0, q::kFieldOfView));
    f.Note("SessionView::AddCamera", view->AddCamera(camera));
    f.Note("the view's size", view->SetupDeviceSize(640, 480, 640, 480, 0, 0, nullptr, 1));
    if (KtEntity style = Style(name, f)) Render(view->GetEntity(), style, f);
    if (name == q::kStyles[0]) MakeCurrent(session.GetEntity(), view->GetEntity(), f);  // velum_render's without -v
  }
  if (!f.step) f.Note("Session::ExportKGA", session.ExportKGA(const_cast<char *>(path.c_str()), 0));
  return f.status;
}

// The same by the engine's session calls: one scene of the sky, the lights
// and the shapes, and the four views of it.
inline KtStatus ByEngineCalls(const std::string &path, Failure &f) {
  namespace q = quartz_scene;
  velum_example::SessionBuilder b("quartz-shaders", f);
  if (!b.session()) return f.status;
  for (const Part &part : Parts()) b.Add(part.mesh, b.Material(part.name, part.material));
  for (const auto &[light, shader] : Lights()) b.Light(light, shader.name, shader.args);
  b.Backdrop(Sky());
  KtEntity first = nullptr;
  if (!KI_FAILED(b.Finish({0, 0, 0}, q::kEye, q::kLookAt, 640, 480)))
    for (const char *name : q::kStyles) {
      KtEntity view = b.View(name, q::kEye, q::kLookAt, 640, 480);
      if (!view) break;
      if (KtEntity style = Style(name, f)) Render(view, style, f);
      if (!first) MakeCurrent(b.session(), first = view, f);
    }
  if (!f.step) f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

}  // namespace quartz_build

#endif
