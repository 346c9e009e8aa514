// Sessions built from their parts, as the scenes of the build and the
// tests that write a session of their own make them: material entities,
// loose primitives, lights in a light studio, a plain sky, the scene
// and session views through pinhole cameras. The first failing step is
// kept (Failure) and every later step skipped. Header only; called on the
// application's thread once the session manager is in service.
#ifndef VELUM_EXAMPLES_SESSION_BUILDER_H
#define VELUM_EXAMPLES_SESSION_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/view.h"

namespace velum_example {

using first_image_scene::Cell;
using first_image_scene::Mesh;
using first_image_scene::Point;

// The first failing step, kept for the message.
struct Failure {
  const char *step = nullptr;
  KtStatus status = 0;
  bool Note(const char *what, KtStatus s) {
    if (KI_FAILED(s) && !step) step = what, status = s;
    return !KI_FAILED(s);
  }
  bool Null(const char *what, const void *p) { return p || Note(what, KI_STATUS_FAIL); }
};

// A shader argument: its name and cell.
struct Arg {
  const char *name;
  KtData cell;
};
inline Arg Float(const char *name, KtFloat v) {
  KtData c = Cell(KI_TYPE_FLOAT);
  c.value.f32 = v;
  return {name, c};
}
inline Arg Int(const char *name, KtInt32 v) {
  KtData c = Cell(KI_TYPE_INT32);
  c.value.i32 = v;
  return {name, c};
}
inline Arg Bits(const char *name, KtNat32 v) {
  KtData c = Cell(KI_TYPE_BITFIELD);
  c.value.n32 = v;
  return {name, c};
}
inline Arg Triple(const char *name, KtNat32 type, Point v) {
  KtData c = Cell(type);
  c.value.f[0] = v[0], c.value.f[1] = v[1], c.value.f[2] = v[2];
  return {name, c};
}
inline Arg Shadows(bool on) {
  KtData c = Cell(KI_TYPE_BOOLEAN);
  c.value.boolean = on ? KI_TRUE : KI_FALSE;
  return {"shadows", c};
}
// A shader of the given class and user name with those arguments.
struct Component {
  KtNat32 class_id;
  const char *name;
  std::vector<Arg> args = {};  // owned: a component may outlive the expression that made it
};
// The shader; null (a failed step) when it cannot be made.
inline KtShader MakeShader(const Component &c, Failure &f) {
  KtShader s = KiShaderCreate(c.class_id, c.name);
  if (!f.Null(c.name, s)) return nullptr;
  KtStatus status = 0;
  for (const Arg &a : c.args) status |= KiShaderSetArg(s, a.name, &a.cell);
  f.Note(c.name, status);
  return s;
}
// A material of the named component shaders with their arguments (the
// classes it is not given keep the material's defaults); null (a failed
// step) when one cannot be made.
inline KtMaterial MakeMaterial(const std::vector<Component> &components, Failure &f) {
  KtMaterial m = KiMaterialCreate();
  if (!f.Null("the material", m)) return nullptr;
  for (const Component &c : components) {
    KtShader s = MakeShader(c, f);
    if (!s) break;
    f.Note(c.name, KiMaterialSetShader(m, s));
    KiShaderDestroy(s);  // the material keeps its own reference
  }
  if (f.step) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

// Builds one session: its entities and loose primitives, with the session
// as the parent of what it keeps.
class SessionBuilder {
 public:
  SessionBuilder(const char *name, Failure &failure) : f_(failure) {
    session_ = KiEntityCreateSession(name, nullptr);
    f_.Null("KiEntityCreateSession", session_);
  }
  KtEntity session() const { return session_; }

  // A material entity of a "plain" colour and the named reflectance.
  KtEntity Material(const char *name, const char *reflectance, KtFloat r, KtFloat g, KtFloat b) {
    return Material(name, first_image_scene::Material(reflectance, r, g, b));
  }
  // A material entity of a material made by the caller (null: a failed step).
  KtEntity Material(const char *name, KtMaterial m) {
    if (!f_.Null("the material", m)) return nullptr;
    KtEntity e = KiEntityCreateMaterial(name, m);
    if (f_.Null("KiEntityCreateMaterial", e)) Keep(e);
    return e;
  }
  // A material entity coloured by the named colour shader (a pattern, with
  // its own defaults) and the named reflectance.
  KtEntity PatternMaterial(const char *name, const char *pattern, const char *reflectance) {
    KtMaterial m = KiMaterialCreate();
    if (!f_.Null("the material", m)) return nullptr;
    if (!f_.Note(pattern, KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, pattern)) ||
        !f_.Note(reflectance, KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance))) {
      KiMaterialDestroy(m);
      return nullptr;
    }
    KtEntity e = KiEntityCreateMaterial(name, m);
    if (f_.Null("KiEntityCreateMaterial", e)) Keep(e);
    return e;
  }
  // The primitive joins the session's loose primitives with its material.
  void Add(KtPrim prim, KtEntity material) {
    if (!f_.Null("the mesh", prim)) return;
    if (material) f_.Note("KiPrimitiveSetEntity", KiPrimitiveSetEntity(prim, 0, material));
    prims_ = KiPrimitiveReferenceAppend(prims_, KiPrimitiveReferenceCreate(prim));
  }
  void Add(const Mesh &mesh, KtEntity material) { Add(mesh.Make(), material); }
  using Arg = velum_example::Arg;
  using Component = velum_example::Component;
  static Arg Float(const char *name, KtFloat v) { return velum_example::Float(name, v); }
  static Arg Int(const char *name, KtInt32 v) { return velum_example::Int(name, v); }
  static Arg Bits(const char *name, KtNat32 v) { return velum_example::Bits(name, v); }
  static Arg Triple(const char *name, KtNat32 type, Point v) { return velum_example::Triple(name, type, v); }
  static Arg Shadows(bool on) { return velum_example::Shadows(on); }
  KtShader Shader(const Component &c) { return MakeShader(c, f_); }
  // A material entity of the named component shaders with their arguments.
  KtEntity Material(const char *name, std::initializer_list<Component> components) {
    return Material(name, std::vector<Component>(components));
  }
  KtEntity Material(const char *name, const std::vector<Component> &components) {
    KtMaterial m = MakeMaterial(components, f_);
    return m ? Material(name, m) : nullptr;
  }
  // The scene's background and foreground by name and arguments.
  void Backdrop(const Component &c) {
    if (KtShader s = Shader(c)) Backdrop(s);
  }
  void Foreground(const Component &c) {
    if (KtShader s = Shader(c)) Foreground(s);
  }
  // How the studio made by the first light rules its lights' shadows.
  void StudioFlags(KtNat32 flags) { studio_flags_ = flags; }
  // A point light with ray-traced shadows (the default studio's hard
  // shadows; the studio still makes the light a map of 256, unused).
  void PointLight(const char *name, Point at, KtFloat intensity, Point colour) {
    Light(name, "point", {Triple("location", KI_TYPE_POINT, at), Float("intensity", intensity),
                          Triple("colour", KI_TYPE_COLOUR, colour), Shadows(true),
                          Int("shadow resolution", 0)});  // traced: the studio's hard shadows
  }
  // A light of the named kind with those arguments, left where it is put;
  // its shader (null when none was made).
  KtShader Light(const char *name, const char *kind, std::initializer_list<Arg> args) {
    return Light(name, kind, std::vector<Arg>(args));
  }
  KtShader Light(const char *name, const char *kind, const std::vector<Arg> &args) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    if (!f_.Null("KiShaderCreate(light)", light)) return nullptr;
    KtStatus s = 0;
    for (const Arg &a : args) s |= KiShaderSetArg(light, a.name, &a.cell);
    f_.Note("KiShaderSetArg(light)", s);
    KtEntity e = KiEntityCreateLight(name, light);
    if (!f_.Null("KiEntityCreateLight", e)) return light;
    // A studio places its lights on the model (fitted to its bounds, turned
    // to the view's up); these stay where they are put in the world.
    KtData fixed = Cell(KI_TYPE_BITFIELD);
    fixed.value.n32 = KI_LIGHT_FIXED;
    f_.Note("the light's flags", KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &fixed));
    if (!studio_) {
      studio_ = KiEntityCreateLightStudio("lights", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
      if (f_.Null("KiEntityCreateLightStudio", studio_)) {
        KtData flags = Cell(KI_TYPE_BITFIELD);
        flags.value.n32 = studio_flags_;
        f_.Note("the studio's shadows", KiEntitySetVariable(studio_, KI_LIGHT_STUDIO_VAR_FLAGS, &flags));
      }
    }
    if (studio_) f_.Note("KiEntitySetEntity(light)", KiEntitySetEntity(studio_, e, nullptr, 0));
    return light;
  }
  // The scene's background shader in place of the plain sky, and its
  // foreground, each an entity the scene holds; given before Finish.
  void Backdrop(KtShader background) { backdrop_shader_ = background; }
  void Foreground(KtShader foreground) { foreground_ = foreground; }
  // A plain sky (or the backdrop given), the lights and the primitives made
  // the session's scene, and its current view "camera" (see View).
  KtStatus Finish(Point sky, Point from, Point to, KtNat32 width, KtNat32 height) {
    if (f_.step) return f_.status;
    KtShader plain = backdrop_shader_;
    if (!plain) {
      plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
      if (!f_.Null("KiShaderCreate(plain background)", plain)) return f_.status;
      KtData c = Cell(KI_TYPE_COLOUR);
      c.value.f[0] = sky[0], c.value.f[1] = sky[1], c.value.f[2] = sky[2];
      f_.Note("KiShaderSetArg(plain background)", KiShaderSetArg(plain, "colour", &c));
    }
    KtEntity backdrop = KiEntityCreateBackground("sky", plain);
    KtEntity scene = KiEntityCreateScene("scene", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "scene"));
    if (!f_.Null("KiEntityCreateBackground", backdrop) || !f_.Null("KiEntityCreateScene", scene)) return f_.status;
    f_.Note("KvShaderSetEntity", KvShaderSetEntity(plain, backdrop));
    constexpr KtNat32 kIntoScene = 0x40030000u;  // exchange: move in quietly
    f_.Note("the scene's background", KiEntitySetEntity(scene, backdrop, nullptr, kIntoScene));
    if (studio_) f_.Note("the scene's lights", KiEntitySetEntity(scene, studio_, nullptr, kIntoScene));
    if (foreground_) {
      KtEntity e = KiEntityCreateForeground("atmosphere", foreground_);
      if (f_.Null("KiEntityCreateForeground", e)) {
        f_.Note("KvShaderSetEntity(foreground)", KvShaderSetEntity(foreground_, e));
        f_.Note("the scene's foreground", KiEntitySetEntity(scene, e, nullptr, kIntoScene));
      }
    }
    Keep(scene);
    KtData current = Cell(KI_TYPE_GENERIC_PTR);
    current.value.ptr = scene;
    f_.Note("the current scene", KiEntitySetVariable(session_, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE,
                                                     &current));
    constexpr KtNat32 kOwnPrimitives = KI_SESSION_EDIT_PRIMITIVES | KI_SESSION_EDIT_OWN;  // destroyed with it
    f_.Note("the primitives", KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, kOwnPrimitives, KtNat32{0},
                                             prims_));
    prims_ = nullptr;  // the session's now

    KtEntity view = View("camera", from, to, width, height);
    current.value.ptr = view;
    if (view) f_.Note("the current view", KiEntitySetVariable(session_, KI_SESSION_VAR_SESSION_VIEW, &current));
    return f_.status;
  }
  // A session view through a pinhole camera at width x height, rendered by
  // the full ray tracer.
  KtEntity View(const char *name, Point from, Point to, KtNat32 width, KtNat32 height) {
    KtView camera = KiViewCreate();
    if (!f_.Null("KiViewCreate", camera)) return nullptr;
    const KtPoint eye = {from[0], from[1], from[2]}, centre = {to[0], to[1], to[2]};
    const KtVector up = {0, 1, 0};
    f_.Note("the camera", KiViewSetPinhole(camera, eye, centre, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0) |
                              KiViewSetResolution(camera, width, height, 1.0));
    KtEntity view = KiEntityCreateSessionView(name, session_, reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvimg")),
                                              nullptr, camera);
    KiViewDestroy(camera);  // the view keeps its own copy
    if (!f_.Null("KiEntityCreateSessionView", view)) return nullptr;
    for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, width}, {KI_SESSION_VIEW_VAR_HEIGHT, height}}) {
      KtData n = Cell(KI_TYPE_NAT32);
      n.value.n32 = value;
      f_.Note("the view's size", KiEntitySetVariable(view, variable, &n));
    }
    KtData execute = Cell(KI_TYPE_ENUM);
    execute.value.n32 = KI_EXECUTE_FULL_TRACER;
    f_.Note("the view's renderer", KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute));
    return view;
  }
  // Ends the session and what it holds; the session's destroy status.
  KtStatus Destroy() {
    if (prims_) KiPrimitiveReferenceDestroy(prims_, 1);
    const KtStatus status = session_ ? KiEntityDestroy(session_) : KtStatus(KI_STATUS_OK);
    session_ = nullptr, prims_ = nullptr;
    return status;
  }

 private:
  void Keep(KtEntity e) { f_.Note("KiEntitySetEntity", KiEntitySetEntity(session_, e, nullptr, 0)); }
  Failure &f_;
  KtEntity session_ = nullptr, studio_ = nullptr;
  KtShader backdrop_shader_ = nullptr, foreground_ = nullptr;
  KtNat32 studio_flags_ = KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_HARD_SHADOWS;
  KtPrimRef prims_ = nullptr;
};

}  // namespace velum_example

#endif
