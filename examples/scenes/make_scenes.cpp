// velum_make_scenes DATA: writes the scenes the build installs into
// DATA/scenes as session files (".kga"), through the engine's session
// writer, and compiles the shader table in DATA/shaders on the way (the
// build copies the table's text there first). The scenes:
//   first-image.kga  the first picture: a red sphere, a grey ground and a
//                    mirror icosphere under one point light with ray-traced
//                    shadows, a plain sky, a 640 x 480 pinhole camera;
//   cobalt-sky.kga   the first picture's balls and ground under a "CIE
//                    clear" sky light with shadows in place of its point light;
//   three-lights.kga what the first leaves out: three coloured point
//                    lights, a torus read from a mesh file
//                    (DATA/scenes/torus.kvm, written first) beside a sphere,
//                    and a second view ("above", looking down);
//   three-lights-spot.kga the same with its top light a spot straight
//                    down whose shadows come from a shadow map;
//   five-lights.kga  one light of each basic kind on a box standing on a
//                    ground: a point light, a spot straight down on the box
//                    (its pool on the ground), a sun-like distant light, a
//                    low ambient and an eye light; point, spot and distant
//                    cast soft shadows from shadow maps;
//   cornell-box.kga  a box open to the camera, a red and a green wall, a
//                    point light under the ceiling: for radiosity and
//                    final gather;
//   boxes-and-torus.kga two boxes through each other and a torus, on
//                    nothing: for hidden line and the sketch styles;
//   patterns.kga     the landed colour patterns: a wood box and a marble
//                    ball on a ground;
//   amber-daylight.kga the first image's balls under a sun placed by a
//                    place and an hour, a glowing lamp, a projector's
//                    checker (amber-checker.png beside it) on a wall, and
//                    a label on the red ball;
//   amber-room.kga   five balls and an "environment" ball on a floor, a
//                    lamp glowing in a thin fog, a sky of its own
//                    (amber-room-sky.png beside it);
//   render-styles.kga the first picture with a view for each of the engine's
//                    render styles, named as the style;
//   first-image-ies.kga the first picture lit by a measured downlight: a
//                    "goniometric" light reading an IES file written beside
//                    it (first-image-downlight.ies), whose beam is narrower
//                    across than along, and a dim point light;
//   cobalt-anisotropic.kga brushed, circular-brushed and woven anisotropic
//                    balls and a leather one under one key light;
//   cobalt-environment.kga the first picture's balls and ground under a
//                    high-dynamic-range panorama (cobalt-panorama.hdr beside
//                    it) through an "environment" light with shadows, the
//                    "lighting environment" background behind;
//   cobalt.kga       the Cobalt library in a room: daylight through a
//                    window, a ceiling panel, a measured downlight, a spot's
//                    beam in haze, brushed metal, leather and curvature
//                    balls; cobalt-clear.kga the same without haze and
//                    cobalt-shuttered.kga without the window's light;
//   cobalt-quartz.kga a paved ground in relief, a car-paint ball, a leather
//                    ball splashed with paint, a turbulent block, a
//                    piece of shingled roof and a brick wall, under
//                    a spot with a shadow map, a distant light and ambient
//                    light, on a black sky;
//   slate-patterns.kga the Slate library: a brick wall, a checker floor
//                    under a grid overlay, a chrome ball, a marble ball
//                    with a cast relief, wood and granite balls in relief,
//                    a grid of cubes,
//                    clouds behind and fog in front;
//   drop-scenery.kga the five-lights box on drop scenery instead of a
//                    ground (its sky and light catchers, the sky's shadow
//                    pre-rendered with the pack's drop-shadow controller),
//                    built through the session layer; written alone by
//                    velum_make_scenes DATA CONTENT, which starts the
//                    engine on the content folder CONTENT (its pack "base"
//                    and the table this program compiled), since the pack
//                    is built from that table after the other scenes;
//   slate.kga        the whole Slate library in one picture: its colours
//                    with their reliefs on a row of balls over a roof-tiled
//                    ground, a pane with a window cut out, the library's
//                    own background and snow (each as it lands);
//   area-light.kga   the first picture's sphere under a square "area"
//                    panel (area_scene.h), its emitter kept in the file:
//                    umbra and penumbra ring on the ground beside it;
//                    area-light-floor.kga the same without the sphere;
//   window-tube.kga  the sphere in a room open to the camera, lit through
//                    a window in the ceiling by an "area sky" of an
//                    overcast "sky" and by a "line goniometric" tube over it;
//   quartz-shaders.kga the Quartz library, built through the session
//                    layer's classes (quartz_build.h): a graduated sky, a
//                    shadow-catcher ground, plastic, phong, eye-light-plastic
//                    and metal shapes, the checker wrapped on a cylinder and
//                    a ball, a bump and a half-clear ball under a spot and a
//                    point light, with a view per render style named after it.
// Each session's current view renders with the full ray tracer by default.
// A failing step prints "velum_make_scenes: <step>: status 0x..." and the
// program exits 1 (usage: 2).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "area_scene.h"
#include "first_image_scene.h"
#include "five_lights_scene.h"
#include "quartz_build.h"
#include "session_builder.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/mesh.h"
#include "ki/amber_shaders.h"
#include "ki/clock.h"
#include "ki/sesman_kga.h"
#include "ki/image.h"
#include "ki/shading_environment.h"
#include "ki/transform.h"
#include "ki/sky_type.h"
#include "ki/entity_search.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_scenery.h"
#include "velum/vl_session.h"

namespace {

constexpr const char *kProgram = "velum_make_scenes";
using velum_example::Cell;
using velum_example::Failure;
using velum_example::Mesh;
using velum_example::Point;
using velum_example::SessionBuilder;
using first_image_scene::Box;


// A torus of rings x sides quads around the y axis, centred at c.
Mesh Torus(Point c, KtFloat major, KtFloat minor, KtNat32 rings, KtNat32 sides) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 i = 0; i < rings; ++i)
    for (KtNat32 j = 0; j < sides; ++j) {
      const double u = 2 * pi * i / rings, v = 2 * pi * j / sides;
      const Point n{KtFloat(std::cos(v) * std::cos(u)), KtFloat(std::sin(v)), KtFloat(-std::cos(v) * std::sin(u))};
      const double r = major + minor * std::cos(v);
      m.normals.push_back(n);
      m.points.push_back({KtFloat(c[0] + r * std::cos(u)), KtFloat(c[1] + minor * std::sin(v)),
                          KtFloat(c[2] - r * std::sin(u))});
    }
  for (KtNat32 i = 0; i < rings; ++i)
    for (KtNat32 j = 0; j < sides; ++j) {
      const KtNat32 a = i * sides + j, b = i * sides + (j + 1) % sides;
      const KtNat32 d = (i + 1) % rings * sides + j, e = (i + 1) % rings * sides + (j + 1) % sides;
      m.Add({a, d, e, b});
    }
  return m;
}

// Writes the mesh to a mesh file and reads it back: the primitive the scene holds.
KtPrim ThroughMeshFile(const Mesh &mesh, const std::string &path, Failure &f) {
  KtPrim made = mesh.Make();
  if (!f.Null("the torus", made)) return nullptr;
  KtPrimRef list = KiPrimitiveReferenceCreate(made);
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData file = Cell(KI_TYPE_GENERIC_PTR);
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!f.Null("opening the mesh file", out)) return KiPrimitiveReferenceDestroy(list, 1), nullptr;
  file.value.ptr = out;
  KtStatus s = KiControlSet(KI_CONTROL_MESH_FILE, &file);
  if (!KI_FAILED(s)) s = KiMeshSave(list, 2, ids);
  if (std::fclose(out) != 0 && !KI_FAILED(s)) s = KI_STATUS_FAIL;
  KiPrimitiveReferenceDestroy(list, 1);
  if (!f.Note("KiMeshSave", s)) return nullptr;
  FILE *in = std::fopen(path.c_str(), "rb");
  if (!f.Null("reading the mesh file", in)) return nullptr;
  file.value.ptr = in;
  KtPrimRef read = KiControlSet(KI_CONTROL_MESH_FILE, &file) == 0 ? KiMeshLoad() : nullptr;
  file.value.ptr = nullptr;
  KiControlSet(KI_CONTROL_MESH_FILE, &file);
  std::fclose(in);
  if (!f.Null("KiMeshLoad", read)) return nullptr;
  KtPrim prim = read->primitive;
  KiPrimitiveReferenceDestroy(read, 0);  // the primitive stays
  return prim;
}

// The first picture's content and its camera view.
KtStatus FirstImageContent(SessionBuilder &b) {
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
  b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(first_image_scene::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f), b.Material("mirror", "mirror", 1, 1, 1));
  b.PointLight("key", {4, 6, 5}, 1, {1, 1, 1});
  return b.Finish({0.2f, 0.3f, 0.5f}, {0, 2, 7}, {0, 0.8f, 0}, 640, 480);
}

KtStatus FirstImage(const std::string &path, Failure &f) {
  SessionBuilder b("first-image", f);
  if (!b.session()) return f.status;
  if (!KI_FAILED(FirstImageContent(b))) f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// A material of a plain colour and the reflectance, laid out by a
// cylindrical texture space, with the displacement if one is named.
KtEntity MaterialWithSpace(SessionBuilder &b, Failure &f, const char *name, const char *reflectance,
                           const char *displacement, Point c) {
  KtMaterial m = first_image_scene::Material(reflectance, c[0], c[1], c[2]);
  if (m && (!f.Note("the texture space", KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TEXTURE_SPACE, "cylindrical")) ||
            (displacement &&
             !f.Note("the displacement", KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, displacement))))) {
    KiMaterialDestroy(m);
    m = nullptr;
  }
  return b.Material(name, m);
}

// Brushed, circular-brushed and woven anisotropic spheres and a leather
// one under one key light, each laid out by a cylindrical texture space.
KtStatus CobaltAnisotropic(const std::string &path, Failure &f) {
  SessionBuilder b("cobalt-anisotropic", f);
  if (!b.session()) return f.status;
  auto material = [&](const char *name, const char *reflectance, const char *displacement, Point c) {
    return MaterialWithSpace(b, f, name, reflectance, displacement, c);
  };
  b.Add(first_image_scene::UvSphere({-3.3f, 1, 0}, 1, 96, 48), material("brushed", "wrapped anisotropic", nullptr, {0.8f, 0.8f, 0.85f}));
  b.Add(first_image_scene::UvSphere({-1.1f, 1, 0}, 1, 96, 48),
        material("circular", "wrapped circular anisotropic", nullptr, {0.85f, 0.75f, 0.5f}));
  b.Add(first_image_scene::UvSphere({1.1f, 1, 0}, 1, 96, 48), material("woven", "wrapped woven anisotropic", nullptr, {0.3f, 0.4f, 0.8f}));
  b.Add(first_image_scene::UvSphere({3.3f, 1, 0}, 1, 96, 48), material("leather", "plastic", "leather", {0.45f, 0.25f, 0.12f}));
  b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.PointLight("key", {3, 6, 6}, 1, {1, 1, 1});
  if (!KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {0, 2.2f, 9}, {0, 0.9f, 0}, 800, 300)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// An IES LM-63-1995 downlight: 1000 cd on its axis, a beam that ends at 20
// degrees across (planes 0 and 180) and at 35 degrees along (90 and 270).
std::string DownlightIes() {
  std::string t = "IESNA:LM-63-1995\n[TEST] first-image downlight\nTILT=NONE\n1 1000 1 19 5 1 2 0 0 0\n1 1 0\n";
  for (int g = 0; g <= 90; g += 5) t += std::to_string(g) + (g == 90 ? "\n" : " ");
  t += "0 90 180 270 360\n";
  for (int plane = 0; plane < 5; ++plane) {
    const double cut = plane % 2 ? 35 : 20;
    for (int g = 0; g <= 90; g += 5) {
      const double c = g <= cut - 10 ? 1000 : g >= cut ? 0 : 1000 * (cut - g) / 10;
      t += std::to_string(int(c)) + (g == 90 ? "\n" : " ");
    }
  }
  return t;
}

KtStatus FirstImageIes(const std::string &scenes, Failure &f) {
  using B = SessionBuilder;
  if (FILE *ies = std::fopen((scenes + "/first-image-downlight.ies").c_str(), "wb")) {
    const std::string text = DownlightIes();
    const bool whole = std::fwrite(text.data(), 1, text.size(), ies) == text.size();
    if (std::fclose(ies) != 0 || !whole) f.Note("writing the downlight's file", KI_STATUS_FAIL);
  } else {
    f.Note("opening the downlight's file", KI_STATUS_FAIL);
  }
  if (f.step) return f.status;
  SessionBuilder b("first-image-ies", f);
  if (!b.session()) return f.status;
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
  b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(first_image_scene::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f), b.Material("mirror", "mirror", 1, 1, 1));
  KtData file = Cell(KI_TYPE_STRING);
  file.value.str = const_cast<char *>("first-image-downlight.ies");  // beside the scene
  b.Light("downlight", "goniometric", {B::Triple("location", KI_TYPE_POINT, {-1.5f, 6, 1.5f}),
                                       B::Triple("to", KI_TYPE_POINT, {-1.5f, 0, 1.5f}),
                                       B::Triple("equator zero", KI_TYPE_POINT, {-0.5f, 6, 1.5f}),
                                       {"file name", file}, B::Float("intensity", 1.2f), B::Shadows(true)});
  b.PointLight("fill", {4, 6, 5}, 0.15f, {1, 1, 1});
  if (!KI_FAILED(b.Finish({0.05f, 0.05f, 0.08f}, {0, 2, 7}, {0, 0.8f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), (scenes + "/first-image-ies.kga").c_str()));
  b.Destroy();
  return f.status;
}

// The first picture's content under a clear sky in place of its point light.
KtStatus CobaltSky(const std::string &path, Failure &f) {
  SessionBuilder b("cobalt-sky", f);
  if (!b.session()) return f.status;
  using B = SessionBuilder;
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
  b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(first_image_scene::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f), b.Material("mirror", "mirror", 1, 1, 1));
  KtData type = Cell(KI_TYPE_ENUM), units = Cell(KI_TYPE_ENUM);
  type.value.n32 = 3, units.value.n32 = 7;  // "CIE clear", its zenith luminance given
  b.Light("sky", "sky", {{"type", type}, B::Float("sun altitude", 40), B::Float("sun azimuth", 30),
                         B::Triple("north", KI_TYPE_VECTOR, {0, 0, -1}), B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0}),
                         B::Shadows(true), B::Float("intensity", 28), {"intensity units", units}});
  if (!KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {0, 2, 7}, {0, 0.8f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// The Cobalt scene's brick wall in Flemish bond on its x and y ("z
// plane"): a "wrapped brick formation" whose stretchers are a random image
// of three reds, one chosen per brick by the formation's selector, and
// whose headers are a dark red. Each composite holds its parts, so that
// the material's copies keep them and the last one frees them.
KtEntity BrickWall(SessionBuilder &b, Failure &f) {
  using B = SessionBuilder;
  KtMaterial m = KiMaterialCreate();
  if (!f.Null("the wall's material", m)) return nullptr;
  f.Note("wrapped brick formation", KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "wrapped brick formation"));
  f.Note("matte", KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"));
  f.Note("z plane", KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TEXTURE_SPACE, "z plane"));
  KtShader wall = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  KtShader bricks = b.Shader({KI_SHADER_CLASS_COLOUR, "wrapped random image"});
  KtShader headers = b.Shader({KI_SHADER_CLASS_COLOUR, "plain", {B::Triple("colour", KI_TYPE_COLOUR, {0.3f, 0.14f, 0.1f})}});
  if (!f.Null("the wall's formation", wall) || !bricks || !headers) {
    for (KtShader s : {bricks, headers})
      if (s) KiShaderDestroy(s);
    return b.Material("brick wall", m);
  }
  auto hold = [&](KtShader holder, const char *argument, KtShader part) {
    KtData cell = Cell(KI_TYPE_SHADER);
    cell.value.ptr = part;
    f.Note(argument, KiShaderSetArg(holder, argument, &cell));
    f.Note(argument, KvShaderHoldPart(holder, part));  // a refused part goes with the holder too
  };
  const KtFloat reds[3][3] = {{0.62f, 0.2f, 0.12f}, {0.5f, 0.25f, 0.16f}, {0.72f, 0.38f, 0.22f}};
  for (int i = 0; i < 3; ++i)
    if (KtShader red = b.Shader({KI_SHADER_CLASS_COLOUR, "plain", {B::Triple("colour", KI_TYPE_COLOUR, {reds[i][0], reds[i][1], reds[i][2]})}}))
      hold(bricks, ("image " + std::to_string(i + 1) + " shader").c_str(), red);
  const B::Arg scale = B::Float("scale", 0.4f);
  KtData flemish = Cell(KI_TYPE_ENUM);
  flemish.value.n32 = 3;
  f.Note("the wall's bond", KiShaderSetArg(wall, scale.name, &scale.cell) | KiShaderSetArg(wall, "bond", &flemish));
  hold(wall, "brick side shader", bricks);
  hold(wall, "brick end shader", headers);
  return b.Material("brick wall", m);
}

// The Cobalt patterns at work under the basic lights: paving (colour and
// relief) on the ground, a car-paint ball, a leather ball splashed with
// paint, a block of turbulence in relief, a piece of shingled roof, a
// brick wall of varied bricks; a spot with a shadow map above
// the car-paint ball, a low distant light and some ambient light; a black
// sky (nothing a tone can move).
KtStatus CobaltQuartz(const std::string &path, Failure &f) {
  using B = SessionBuilder;
  SessionBuilder b("cobalt-quartz", f);
  if (!b.session()) return f.status;
  const B::Component matte{KI_SHADER_CLASS_REFLECTANCE, "matte", {B::Float("diffuse factor", 0.9f)}};
  b.Add(first_image_scene::Ground(10),
        b.Material("paving", {{KI_SHADER_CLASS_COLOUR, "paving", {B::Float("slab size", 0.5f), B::Float("mortar size", 0.06f)}},
                              matte,
                              {KI_SHADER_CLASS_DISPLACEMENT, "paving", {B::Float("slab size", 0.5f), B::Float("mortar size", 0.06f)}}}));
  b.Add(first_image_scene::UvSphere({-1.3f, 1, 0}, 1, 64, 32),
        b.Material("car paint", {{KI_SHADER_CLASS_COLOUR, "plain", {B::Triple("colour", KI_TYPE_COLOUR, {0.6f, 0.05f, 0.05f})}},
                                 {KI_SHADER_CLASS_REFLECTANCE, "car paint"}}));
  b.Add(first_image_scene::UvSphere({1.4f, 0.8f, 0.4f}, 0.8f, 64, 32),
        b.Material("leather", {{KI_SHADER_CLASS_COLOUR, "wrapped paint splat",
                                {B::Triple("colour 1", KI_TYPE_COLOUR, {0.1f, 0.3f, 0.8f}),
                                 B::Triple("colour 2", KI_TYPE_COLOUR, {0.9f, 0.8f, 0.1f}), B::Float("scale", 0.15f),
                                 B::Float("density", 0.5f)}},
                               {KI_SHADER_CLASS_REFLECTANCE, "plastic"},
                               {KI_SHADER_CLASS_DISPLACEMENT, "leather"}}));
  b.Add(Box({0.5f, 0.5f, 0.5f}, {0.3f, 0.5f, -2}),
        b.Material("turbulence", {{KI_SHADER_CLASS_COLOUR, "turbulent",
                                   {B::Triple("colour", KI_TYPE_COLOUR, {1, 0.6f, 0.2f}), B::Float("amplitude", 1),
                                    B::Float("scale", 0.4f)}},
                                  matte,
                                  {KI_SHADER_CLASS_DISPLACEMENT, "turbulent", {B::Float("scale", 0.4f)}}}));
  // A piece of roof behind, sloping up and away: curved slot-tooth shingles
  // laid out on its x and y ("z plane"), their rows climbing with y.
  KtData slot_tooth = Cell(KI_TYPE_ENUM);
  slot_tooth.value.n32 = 4;
  b.Add(first_image_scene::GridQuad({1.3f, 0.02f, -1.6f}, {2.6f, 0, 0}, {0, 1.7f, -1.3f}, 1),
        b.Material("roof", {{KI_SHADER_CLASS_COLOUR, "plain", {B::Triple("colour", KI_TYPE_COLOUR, {0.85f, 0.4f, 0.22f})}},
                            matte,
                            {KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles",
                             {B::Float("scale", 2), B::Float("tile angle", 25), {"pattern", slot_tooth}}},
                            {KI_SHADER_CLASS_TEXTURE_SPACE, "z plane"}}));
  b.Add(first_image_scene::GridQuad({-4.2f, 0, -2.6f}, {3.9f, 0, 0}, {0, 1.7f, 0}, 1), BrickWall(b, f));
  b.StudioFlags(KI_LIGHT_STUDIO_SHADOWS_ON);  // each light's own shadow type: the spot's from its map
  b.Light("spot", "spot", {B::Triple("location", KI_TYPE_POINT, {-0.8f, 6, 1}), B::Triple("to", KI_TYPE_POINT, {-1.3f, 0, 0}),
                           B::Float("cone angle", 70), B::Float("cone delta angle", 10), B::Float("intensity", 1.2f),
                           B::Shadows(true), B::Int("shadow resolution", 256)});
  b.Light("sun", "distant", {B::Triple("location", KI_TYPE_POINT, {4, 3, 3}), B::Triple("to", KI_TYPE_POINT, {0, 0, 0}),
                             B::Float("intensity", 0.25f)});
  b.Light("fill", "ambient", {B::Float("intensity", 0.5f)});
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 3, 7}, {0, 0.6f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// A synthetic high-dynamic-range panorama for the environment scene: a
// small sun disc some hundred times brighter than the sky above a blue sky
// and a brown ground, written as a Radiance file beside the scene.
KtStatus EnvironmentPanorama(const std::string &path, Failure &f) {
  KtImage *image = KiHDRIImageCreate();
  if (!f.Null("the panorama image", image)) return f.status;
  constexpr KtNat32 kWidth = 256, kHeight = 128;
  image->Width = kWidth, image->Height = kHeight;
  if (f.Note("the panorama's pixels", KiImageAllocateData(image))) {
    const double sun_up = std::sin(0.7), sun_around = 2.2;
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        const double e = 1.5707963 * (1 - 2 * (y + 0.5) / kHeight), a = 6.2831853 * (x + 0.5) / kWidth;
        const double c = std::sin(e) * sun_up + std::cos(e) * std::sqrt(1 - sun_up * sun_up) * std::cos(a - sun_around);
        KtFloat rgb[3] = {0.3f, 0.22f, 0.15f};  // ground
        if (e > 0) rgb[0] = KtFloat(0.35 + 0.3 * e), rgb[1] = KtFloat(0.5 + 0.3 * e), rgb[2] = KtFloat(0.9 + 0.2 * e);
        if (c > std::cos(0.09))  // a disc of some five degrees
          rgb[0] = 240, rgb[1] = 220, rgb[2] = 190;
        KiImageSetPixelRGBFloatFast(image, KtInt32(x), KtInt32(y), rgb);
      }
    KtEnvironment map = KiEnvironmentCreateLatitudeLongitude(image);
    if (f.Null("the panorama's map", map)) {
      f.Note("KiEnvironmentSave(panorama)", KiEnvironmentSave(map, path.c_str()));
      KiEnvironmentDestroy(map);
    }
  }
  KiImageDestroy(image);
  return f.status;
}

// The first picture's content under the panorama: an "environment" light
// of 128 distant sub-lights with traced shadows, and the "lighting
// environment" background showing what the light shows.
KtStatus CobaltEnvironment(const std::string &scenes, Failure &f) {
  using B = SessionBuilder;
  if (KI_FAILED(EnvironmentPanorama(scenes + "/cobalt-panorama.hdr", f))) return f.status;
  SessionBuilder b("cobalt-environment", f);
  if (!b.session()) return f.status;
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
  b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(first_image_scene::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f), b.Material("mirror", "mirror", 1, 1, 1));
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "lighting environment");
  KtShader map = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "latitude longitude map");
  if (!f.Null("the panorama background", sky) || !f.Null("the panorama's interface", map)) {
    for (KtShader s : {sky, map})
      if (s) KiShaderDestroy(s);
    b.Destroy();
    return f.status;
  }
  KtData file = Cell(KI_TYPE_STRING);
  file.value.str = const_cast<char *>("cobalt-panorama.hdr");  // beside the scene: the texture reader takes no absolute name
  const B::Arg up = B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0});  // the scene's up; a map's own is z
  f.Note("the panorama's file", KiShaderSetArg(map, "file name", &file) | KiShaderSetArg(map, up.name, &up.cell));
  KtData samples = Cell(KI_TYPE_NAT32), global = Cell(KI_TYPE_BOOLEAN), interface = Cell(KI_TYPE_INTERFACE);
  samples.value.n32 = 128;
  global.value.boolean = KI_FALSE;
  interface.value.ptr = map;
  KtShader light = b.Light("panorama", "environment",
                           {{"number of samples", samples}, B::Float("intensity", 1.0f), B::Shadows(true),
                            B::Int("shadow resolution", 0), {"use global environment", global}, {"environment", interface}});
  // The light's entity keeps the map it was handed (an environment of its
  // own owns it); without a light nobody does.
  if (!light) KiShaderDestroy(map);
  b.Backdrop(sky);
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 2, 7}, {0, 0.8f, 0}, 320, 240)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), (scenes + "/cobalt-environment.kga").c_str()));
  b.Destroy();
  return f.status;
}

// The first picture once more, with a view per render style of the engine
// (named as the style, from the camera's place, the style at its defaults).
KtStatus RenderStyles(const std::string &path, Failure &f) {
  SessionBuilder b("render-styles", f);
  if (!b.session()) return f.status;
  if (KI_FAILED(FirstImageContent(b))) return f.status;
  for (const char *name : {"photorealistic", "ray traced", "scan line", "simple shaded"}) {
    KtEntity view = b.View(name, {0, 2, 7}, {0, 0.8f, 0}, 640, 480);
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
    KtEntity style = shader ? KiEntityCreateRenderStyle(name, shader) : nullptr;
    if (!view || !f.Null("KiEntityCreateRenderStyle", style)) break;
    KtData cell = Cell(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = style;
    f.Note("the view's render style", KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell));
  }
  if (!f.step) f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// The three lights scene; with a spot, its top light is a spot light
// straight down at the origin whose shadows come from a map, the two
// others traced as before (three-lights-spot.kga).
KtStatus ThreeLights(const std::string &folder, Failure &f, bool spot = false) {
  using B = SessionBuilder;
  SessionBuilder b(spot ? "three-lights-spot" : "three-lights", f);
  if (!b.session()) return f.status;
  b.Add(ThroughMeshFile(Torus({-0.9f, 0.45f, 0}, 0.9f, 0.45f, 48, 24), folder + "/torus.kvm", f),
        b.Material("gold", "matte", 0.9f, 0.7f, 0.2f));
  b.Add(first_image_scene::UvSphere({1.6f, 0.8f, -0.4f}, 0.8f, 48, 24), b.Material("white", "matte", 0.9f, 0.9f, 0.9f));
  b.Add(first_image_scene::Ground(10), b.Material("grey", "matte", 0.6f, 0.6f, 0.6f));
  if (spot) b.StudioFlags(KI_LIGHT_STUDIO_SHADOWS_ON);  // each light's own shadow type: the spot's soft, from its map
  b.PointLight("warm", {-4, 5, 4}, 0.6f, {1, 0.6f, 0.3f});
  b.PointLight("cool", {4, 4, 4}, 0.6f, {0.3f, 0.5f, 1});
  if (spot)
    b.Light("top", "spot", {B::Triple("location", KI_TYPE_POINT, {0, 8, -2}), B::Triple("to", KI_TYPE_POINT, {0, 0, 0}),
                            B::Float("cone angle", 60), B::Float("cone delta angle", 5), B::Float("intensity", 0.8f),
                            B::Shadows(true), B::Int("shadow resolution", 512)});
  else
    b.PointLight("top", {0, 8, -2}, 0.4f, {1, 1, 1});
  const std::string name = folder + (spot ? "/three-lights-spot.kga" : "/three-lights.kga");
  if (!KI_FAILED(b.Finish({0.1f, 0.1f, 0.15f}, {0, 2.5f, 6.5f}, {0, 0.6f, 0}, 640, 480)) &&
      b.View("above", {0, 9, 0.5f}, {0, 0, 0}, 480, 480))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), name.c_str()));
  b.Destroy();
  return f.status;
}

// The five-lights scene's box and lights (the render test derives its
// pixels from the same figures), with or without its ground.
void FiveLightsContent(SessionBuilder &b, bool ground) {
  using B = SessionBuilder;
  b.Add(Box(five_lights_scene::kBoxHalf), b.Material("box", "matte", 0.85f, 0.85f, 0.8f));
  if (ground) b.Add(first_image_scene::Ground(10), b.Material("ground", "matte", 0.6f, 0.6f, 0.6f));
  b.StudioFlags(KI_LIGHT_STUDIO_SHADOWS_ON);  // each light's own shadow type: soft, from its map
  constexpr KtInt32 kMap = 512;
  b.Light("key", "point", {B::Triple("location", KI_TYPE_POINT, {3, 5, 4}), B::Float("intensity", 0.3f),
                           B::Shadows(true), B::Int("shadow resolution", kMap)});
  b.Light("spot", "spot", {B::Triple("location", KI_TYPE_POINT, {0, 6, 0}), B::Triple("to", KI_TYPE_POINT, {0, 0, 0}),
                           B::Float("cone angle", 60), B::Float("cone delta angle", 5), B::Float("intensity", 0.6f),
                           B::Triple("colour", KI_TYPE_COLOUR, {1, 0.95f, 0.85f}), B::Shadows(true),
                           B::Int("shadow resolution", kMap)});
  b.Light("sun", "distant", {B::Triple("location", KI_TYPE_POINT, five_lights_scene::kSunFrom),
                             B::Triple("to", KI_TYPE_POINT, {0, 0, 0}), B::Float("intensity", 0.5f), B::Shadows(true),
                             B::Int("shadow resolution", kMap)});
  b.Light("fill", "ambient", {B::Float("intensity", 0.5f)});  // times the matte "ambient factor" 0.1
  b.Light("viewer", "eye", {B::Float("intensity", 0.12f)});
}

KtStatus FiveLights(const std::string &path, Failure &f) {
  SessionBuilder b("five-lights", f);
  if (!b.session()) return f.status;
  FiveLightsContent(b, true);
  namespace fl = five_lights_scene;
  if (!KI_FAILED(b.Finish(fl::kSky, fl::kEye, fl::kTarget, fl::kWidth, fl::kHeight)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// The five-lights box on drop scenery instead of its ground, built and
// written through the session layer: the view's up is +y, the scenery
// catches the sky's soft shadow and the distant light's.
KtStatus DropSceneryScene(const std::string &path, Failure &f) {
  SessionBuilder b("drop-scenery", f);
  if (!b.session()) return f.status;
  FiveLightsContent(b, false);
  namespace fl = five_lights_scene;
  if (KI_FAILED(b.Finish(fl::kSky, fl::kEye, fl::kTarget, fl::kWidth, fl::kHeight))) {
    b.Destroy();
    return f.status;
  }
  velum::Session session;  // owns the session entity from here
  if (!f.Note("Session::RestoreSession", session.RestoreSession(b.session(), 0))) return f.status;
  velum::SessionView *view = session.GetSessionView(0);
  if (!f.Null("the session's view", view)) return f.status;
  // The session's scene (sky and lights) becomes the view's own, which the
  // layer puts the scenery in; else the layer would make an empty one.
  KtData scene = Cell(KI_TYPE_GENERIC_PTR);
  if (f.Note("the current scene", KiEntityGetVariable(b.session(), KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_SCENE, &scene)))
    f.Note("the view's scene", KiEntitySetEntity(view->GetEntity(), static_cast<KtEntity>(scene.value.ptr), nullptr,
                                                 KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD));
  if (f.step) return f.status;
  const float up[3] = {0, 1, 0}, north[3] = {0, 0, -1}, front[3] = {0, 0, 1};
  view->SetOrientationInfo(up, north, front);
  velum::DropScenery *scenery =
      view->CreateDropScenery(1, fl::kShadowQuality, fl::kResolutionQuality, 0.5f, 1.0f, 0, 0, 0);
  if (!f.Null("SessionView::CreateDropScenery", scenery)) return f.status;
  if (f.Note("SessionView::AddScenery", view->AddScenery(scenery))) {
    std::string file = path;
    f.Note("Session::ExportKGA", session.ExportKGA(file.data(), 1));
  } else {
    delete scenery;
  }
  return f.status;
}

// drop-scenery.kga on an engine the application starts on the content
// folder, so that the scenery finds the packs' drop-shadow controller.
int DropSceneryWithPacks(const char *content, const std::string &path) {
  KtData errors = Cell(KI_TYPE_NAT32);
  errors.value.n32 = velum_example::Severities(KI_SEVERITY_ERROR);  // a build step: errors only
  velum::Application *app = velum::Application::Instance();
  std::string root = content;
  KtStatus s = KiSystemInitialise() | KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &errors);
  if (!KI_FAILED(s)) s = app->Initialise(root.data(), nullptr, 6, 1, 0.0f);
  if (!KI_FAILED(s)) s = app->GetContentManager()->Initialise();
  Failure f;
  if (KI_FAILED(s)) f.Note("starting the application", s);
  else DropSceneryScene(path, f);
  const KtStatus stopped = app->Terminate();
  if (f.step) {
    std::fprintf(stderr, "%s: %s: status 0x%08" PRIx32 "\n", kProgram, f.step, f.status);
    return 1;
  }
  if (KI_FAILED(stopped)) return velum_example::Fail(kProgram, "Application::Terminate", stopped);
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

// The Cornell box: a box two units on a side, open towards the camera,
// white but for a red left and a green right wall, lit by a point light
// under its ceiling; its walls are grids, so that radiosity meshes them
// and a wall's colour shows on the floor beside it.
KtStatus CornellBox(const std::string &path, Failure &f) {
  using first_image_scene::GridQuad;
  SessionBuilder b("cornell-box", f);
  if (!b.session()) return f.status;
  KtEntity white = b.Material("white", "matte", 0.75f, 0.75f, 0.75f);
  constexpr KtNat32 kCells = 6;
  b.Add(GridQuad({-1, 0, -1}, {0, 0, 2}, {2, 0, 0}, kCells), white);  // floor, facing up
  b.Add(GridQuad({-1, 2, -1}, {2, 0, 0}, {0, 0, 2}, kCells), white);  // ceiling, facing down
  b.Add(GridQuad({-1, 0, -1}, {2, 0, 0}, {0, 2, 0}, kCells), white);  // back, facing +z
  b.Add(GridQuad({-1, 0, -1}, {0, 2, 0}, {0, 0, 2}, kCells), b.Material("red", "matte", 0.63f, 0.06f, 0.04f));
  b.Add(GridQuad({1, 0, -1}, {0, 0, 2}, {0, 2, 0}, kCells), b.Material("green", "matte", 0.15f, 0.48f, 0.09f));
  using B = SessionBuilder;
  KtData bounced = Cell(KI_TYPE_BITFIELD);
  bounced.value.n32 = 0x8;  // lights a gather ray's hit too, for final gather
  b.Light("lamp", "point", {B::Triple("location", KI_TYPE_POINT, {0, 1.8f, 0}), B::Float("intensity", 0.6f),
                            B::Triple("colour", KI_TYPE_COLOUR, {1, 1, 1}), B::Shadows(true),
                            B::Int("shadow resolution", 0), {"lighting components", bounced}});
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 1, 3.6f}, {0, 1, 0}, 480, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// Two boxes passing through each other and a torus lying in front of them,
// on nothing: edges meeting, hiding each other and curving, for the
// hidden-line renderer and the sketch styles.
KtStatus BoxesAndTorus(const std::string &path, Failure &f) {
  SessionBuilder b("boxes-and-torus", f);
  if (!b.session()) return f.status;
  b.Add(Box({0.6f, 0.6f, 0.6f}, {-0.45f, 0, 0}), b.Material("stone", "matte", 0.8f, 0.75f, 0.65f));
  b.Add(Box({0.45f, 0.9f, 0.45f}, {0.5f, 0, -0.35f}), b.Material("slate", "matte", 0.45f, 0.55f, 0.7f));
  b.Add(Torus({0.1f, 0.2f, 1.1f}, 0.55f, 0.2f, 32, 16), b.Material("brass", "matte", 0.85f, 0.65f, 0.25f));
  b.PointLight("key", {3, 5, 4}, 1, {1, 1, 1});
  if (!KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {1.6f, 2.6f, 5.2f}, {0, 0.5f, 0.2f}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// The landed patterns on solids: a box of wood and a ball of marble on a
// plain ground under a point light.
KtStatus Patterns(const std::string &path, Failure &f) {
  SessionBuilder b("patterns", f);
  if (!b.session()) return f.status;
  b.Add(Box({0.6f, 0.6f, 0.6f}, {-0.8f, 0, 0}), b.PatternMaterial("wood", "npr simple wood", "matte"));
  b.Add(first_image_scene::UvSphere({0.9f, 0.7f, 0.2f}, 0.7f, 48, 24),
        b.PatternMaterial("marble", "npr blue marble", "matte"));
  b.Add(first_image_scene::Ground(10), b.Material("ground", "matte", 0.7f, 0.7f, 0.7f));
  b.PointLight("key", {3, 5, 4}, 1, {1, 1, 1});
  if (!KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {0.5f, 2.2f, 5.5f}, {0, 0.6f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// A 64 x 64 checker of 8-pixel squares (white and dark blue) written as a
// PNG through the engine's PNG driver: the daylight scene's projected picture.
KtStatus WriteChecker(const std::string &path, Failure &f) {
  KtDriver png = KiDriverFindFromName("kidrvpng");
  if (!f.Null("the PNG driver", png)) return f.status;
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!f.Null("opening the checker's file", file)) return f.status;
  KtData cell = Cell(KI_TYPE_GENERIC_PTR);
  cell.value.ptr = file;
  KtStatus s = KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &cell);
  KtDriver before = KiDriverGet();
  if (!KI_FAILED(s)) s = KiDriverSet(png);
  if (!KI_FAILED(s)) s = KiDriverImageBegin(nullptr, 0, 63, 0, 63);
  for (KtNat32 y = 0; y < 64 && !KI_FAILED(s); ++y) {
    KtNat8 row[3 * 64];
    for (KtNat32 x = 0; x < 64; ++x) {
      const bool light = (x / 8 + y / 8) % 2 == 0;
      row[3 * x] = row[3 * x + 1] = light ? 255 : 20, row[3 * x + 2] = light ? 255 : 120;
    }
    s = KiDriverScanRGBNat8(nullptr, y, row);
  }
  if (!KI_FAILED(s)) s = KiDriverImageEnd(nullptr);
  KiDriverSet(before);
  cell.value.ptr = nullptr;
  KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &cell);
  if (std::fclose(file) != 0 && !KI_FAILED(s)) s = KI_STATUS_FAIL;
  f.Note("writing the checker", s);
  return f.status;
}

// The daylight scene's red ball with a yellow label: a "decal" reflectance
// whose "wrapped square" selector puts a "plain" yellow over "matte" on the
// ball's front. The square lies in the ball's own (s, t), x and -y across
// it (the ball stands from y = 0 to 2), so the label spans x -0.45 to 0.45
// and y 0.6 to 1.5, facing the camera. The red is a "plain" base colour of
// its own: where the square's soft edge covers a pixel in part, the decal
// mixes its colour with the base's. The decal owns its parts: each is
// handed to it, so that the material's copies keep them while they need
// them and the last one frees them.
KtEntity Label(SessionBuilder &b, Failure &f) {
  KtMaterial m = first_image_scene::Material("decal", 0.8f, 0.2f, 0.2f);
  KtShader decal = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  if (!f.Null("the label's decal", decal)) return b.Material("red", m);
  using B = SessionBuilder;
  auto make = [&](KtNat32 shader_class, const char *name, std::initializer_list<B::Arg> args) {
    KtShader s = KiShaderCreate(shader_class, name);
    if (!f.Null(name, s)) return s;
    for (const B::Arg &a : args) f.Note(a.name, KiShaderSetArg(s, a.name, &a.cell));
    return s;
  };
  auto colour = [](KtFloat r, KtFloat g, KtFloat bl) {
    KtData c = Cell(KI_TYPE_COLOUR);
    c.value.f[0] = r, c.value.f[1] = g, c.value.f[2] = bl;
    return c;
  };
  const std::pair<const char *, KtShader> parts[] = {
      {"selector", make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square",
                        {B::Float("s min", -0.45f), B::Float("s max", 0.45f), B::Float("t min", -1.5f),
                         B::Float("t max", -0.6f), B::Float("s fuzz", 0.05f), B::Float("t fuzz", 0.05f)})},
      {"decal colour", make(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour(1, 0.85f, 0.1f)}})},
      {"base colour", make(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour(0.8f, 0.2f, 0.2f)}})},
      {"base reflectance", make(KI_SHADER_CLASS_REFLECTANCE, "matte", {})},
      {"decal reflectance", make(KI_SHADER_CLASS_REFLECTANCE, "matte", {})}};
  for (auto [name, part] : parts) {
    if (!part) continue;
    KtData cell = Cell(KI_TYPE_SHADER);
    cell.value.ptr = part;
    f.Note(name, KiShaderSetArg(decal, name, &cell));
    f.Note(name, KvShaderHoldPart(decal, part));  // a refused part goes with the decal too
  }
  return b.Material("red", m);
}

// The first image's balls at Paris on a summer morning: the "sun" placed by
// the place and time and lit through the sky (mode 3), its shadows from an
// orthographic map, a small lamp whose "lit appearance" glows, and a
// "projector" throwing a checker (amber-checker.png, written beside the
// scene and found there) onto a wall behind them. The sky is nearly
// overcast (cloudiness 0.996) so that direct sunlight, some 10^5 lux under
// a clear sky, lands within the picture's range untone-mapped.
KtStatus Daylight(const std::string &scenes, Failure &f) {
  using B = SessionBuilder;
  if (KI_FAILED(WriteChecker(scenes + "/amber-checker.png", f))) return f.status;
  const std::string path = scenes + "/amber-daylight.kga";
  SessionBuilder b("amber-daylight", f);
  if (!b.session()) return f.status;
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 64, 32), Label(b, f));
  b.Add(first_image_scene::Ground(10), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(first_image_scene::IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f), b.Material("mirror", "mirror", 1, 1, 1));
  b.Add(first_image_scene::UvSphere({-2, 0.4f, 1}, 0.4f, 32, 16), b.Material("lamp", "lit appearance", 1, 0.85f, 0.5f));
  b.Add(Box({5, 2.5f, 0.1f}, {0, 0, -4}), b.Material("wall", "matte", 0.75f, 0.75f, 0.75f));
  KtTimeDate *when = KiTimeDateCreate();
  KtSkyType sky = KiSkyTypeCreate();
  if (!f.Null("the sun's time", when) || !f.Null("the sun's sky", sky)) return f.status;
  f.Note("the sun's date", KiTimeDateSetDate(when, 2024, 6, 21));
  f.Note("the sun's hour", KiTimeDateSetTime(when, 10, 0, 0, 2));
  KtData cloudy = Cell(KI_TYPE_FLOAT);
  cloudy.value.f32 = 0.996f;
  f.Note("the sky's clouds", KiSkyTypeSetArg(sky, KI_SKY_ARG_CLOUDINESS, &cloudy));
  KtData mode = Cell(KI_TYPE_BITFIELD), time = Cell(KI_TYPE_GENERIC_PTR), sky_cell = Cell(KI_TYPE_GENERIC_PTR);
  mode.value.n32 = 3;  // placed by latitude, longitude and time; lit by the sky
  time.value.ptr = when, sky_cell.value.ptr = sky;
  b.Light("sun", "sun", {{"mode", mode}, B::Float("latitude", 48.85f), B::Float("longitude", 2.35f), {"time", time},
                         {"sky type", sky_cell}, B::Triple("north", KI_TYPE_VECTOR, {0, 0, -1}),
                         B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0}), B::Shadows(true), B::Int("shadow resolution", 1024)});
  KtData picture = Cell(KI_TYPE_STRING);
  picture.value.str = const_cast<char *>("amber-checker.png");  // beside the scene
  b.Light("projector", "projector", {B::Triple("location", KI_TYPE_POINT, {0, 4, 3}),
                                     B::Triple("to", KI_TYPE_POINT, {0, 2.5f, -3.9f}), B::Float("angle", 30),
                                     {"file name", picture}, B::Float("intensity", 0.8f)});
  b.Light("fill", "ambient", {B::Float("intensity", 0.3f)});
  if (!KI_FAILED(b.Finish({0.45f, 0.6f, 0.85f}, {0, 2, 7}, {0, 0.8f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();  // the light's time and sky type go with it
  return f.status;
}

// A sky of latitude and longitude for the Amber room: blue above, a warm
// horizon with a bright patch to one side, dark ground below; written
// beside the scene as a map file the room's environment reads. A PNG:
// environment look-ups take maps of 8-bit channels, and the sky needs no
// more.
KtStatus RoomSky(const std::string &path, Failure &f) {
  KtImage *image = KiImageCreate();
  if (!f.Null("the room's sky image", image)) return f.status;
  constexpr KtNat32 kWidth = 256, kHeight = 128;
  image->Width = kWidth, image->Height = kHeight;
  if (f.Note("the room's sky pixels", KiImageSetDepth(image, 24) | KiImageAllocateData(image))) {
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        const double up = 1 - 2 * (y + 0.5) / kHeight, around = 6.2831853 * (x + 0.5) / kWidth;
        const double patch = std::exp(-(std::pow(around - 2.2, 2) + std::pow(up - 0.25, 2) * 4) * 6);
        double r = 0.25, g = 0.2, b = 0.15;  // ground
        if (up > 0) r = 0.35 + 0.4 * (1 - up), g = 0.5 + 0.3 * (1 - up), b = 0.9 - 0.2 * (1 - up);
        r += patch, g += 0.9 * patch, b += 0.6 * patch;
        auto *p = static_cast<KtNat8 *>(image->Data) + size_t(y) * image->RowOffset + 3 * x;
        for (double c : {r, g, b}) *p++ = static_cast<KtNat8>(std::lround(255 * std::fmin(1.0, c)));
      }
    KtEnvironment sky = KiEnvironmentCreateLatitudeLongitude(image);
    if (f.Null("the room's sky map", sky)) {
      f.Note("KiEnvironmentSave", KiEnvironmentSave(sky, path.c_str()));
      KiEnvironmentDestroy(sky);
    }
  }
  KiImageDestroy(image);
  return f.status;
}

// Gives the holder (the room's background or the chrome ball's
// reflectance) a map of RoomSky's file in its interface argument, in place
// of the global environment. The background entity makes an entity of its
// map, which frees it; a material's shader is handed its own (owned).
void RoomMap(KtShader holder, const char *argument, bool owned, Failure &f) {
  using B = SessionBuilder;
  KtShader map = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "latitude longitude map");
  if (!f.Null("the room's map", map) || !holder) {
    if (map) KiShaderDestroy(map);
    return;
  }
  KtData file = Cell(KI_TYPE_STRING);
  file.value.str = "amber-room-sky.png";  // beside the scene: the texture reader takes no absolute name
  const B::Arg up = B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0});  // the room's up; a map's own is z
  KtData twist = Cell(KI_TYPE_DOUBLE);
  twist.value.f64 = 150;  // the sky's bright patch turned away from the lamp's glow
  f.Note("the map's file", KiShaderSetArg(map, "file name", &file));
  f.Note("the map's placing", KiShaderSetArg(map, up.name, &up.cell) | KiShaderSetArg(map, "twist", &twist));
  KtData local = Cell(KI_TYPE_BOOLEAN), interface = Cell(KI_TYPE_INTERFACE);
  local.value.boolean = KI_FALSE;
  interface.value.ptr = map;
  f.Note("the global environment left", KiShaderSetArg(holder, "use global environment", &local));
  if (!f.Note("the room's own map", KiShaderSetArg(holder, argument, &interface))) {
    KiShaderDestroy(map);
    return;
  }
  if (owned) f.Note("the map handed to its holder", KvShaderHoldPart(holder, map));
}

// The Amber room: balls on a floor, an "environment" ball, a lamp
// glowing in a thin fog ("fog light") and a haze lying on the floor
// ("ground fog"). The "environment" background shows
// the map of RoomSky through its own interface argument (RoomMap), and the
// "environment" ball reflects it through its own. The floor is oak planks
// with their grooves and grain in relief
// and the balls the five solid woods, each "matte" over its species' own
// defaults.
KtStatus Room(const std::string &scenes, Failure &f) {
  using B = SessionBuilder;
  const std::string sky_path = scenes + "/amber-room-sky.png";
  if (KI_FAILED(RoomSky(sky_path, f))) return f.status;
  SessionBuilder b("amber-room", f);
  if (!b.session()) return f.status;
  KtMaterial planks = KiMaterialCreate();  // oak planks laid along the floor's own plane
  if (planks && (!f.Note("the floor's planks", KiMaterialSetShaderByPrototype(planks, KI_SHADER_CLASS_COLOUR, "wrapped oak floor")) ||
                 !f.Note("the floor's finish", KiMaterialSetShaderByPrototype(planks, KI_SHADER_CLASS_REFLECTANCE, "matte")) ||
                 !f.Note("the floor's relief", KiMaterialSetShaderByPrototype(planks, KI_SHADER_CLASS_DISPLACEMENT, "wrapped oak floor")) ||
                 !f.Note("the floor's plane", KiMaterialSetShaderByPrototype(planks, KI_SHADER_CLASS_TEXTURE_SPACE, "y plane")))) {
    KiMaterialDestroy(planks);
    planks = nullptr;
  }
  b.Add(first_image_scene::Ground(10), b.Material("floor", planks));
  const char *const woods[5] = {"birch", "cherry", "maple", "oak", "pine"};
  for (int i = 0; i < 5; ++i)
    b.Add(first_image_scene::UvSphere({-2.4f + 1.2f * i, 0.45f, 1.2f}, 0.45f, 32, 16),
          b.PatternMaterial(woods[i], woods[i], "matte"));
  KtMaterial chrome = first_image_scene::Material("environment", 0.9f, 0.9f, 0.9f);
  RoomMap(chrome ? KiMaterialGetShader(chrome, KI_SHADER_CLASS_REFLECTANCE) : nullptr, "local environment", true, f);
  b.Add(first_image_scene::UvSphere({0, 1, -0.6f}, 1, 64, 32), b.Material("chrome", chrome));
  KtData scattering = Cell(KI_TYPE_BOOLEAN);
  scattering.value.boolean = KI_TRUE;
  b.Light("lamp", "point", {B::Triple("location", KI_TYPE_POINT, {2.2f, 2.2f, 1.5f}), B::Float("intensity", 1),
                            B::Triple("colour", KI_TYPE_COLOUR, {1, 0.9f, 0.75f}), B::Shadows(true),
                            B::Int("shadow resolution", 0), {"scattering", scattering}});
  b.Light("fill", "ambient", {B::Float("intensity", 0.3f)});
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "environment");
  KtShader glow = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
  KtShader haze = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "ground fog");
  KtShader fogs = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "two shaders");
  if (!f.Null("the room's background", sky) || !f.Null("the room's fog", glow) ||
      !f.Null("the room's ground fog", haze) || !f.Null("the room's two fogs", fogs)) {
    for (KtShader s : {sky, glow, haze, fogs})
      if (s) KiShaderDestroy(s);
    b.Destroy();
    return f.status;
  }
  KtData density = Cell(KI_TYPE_FLOAT);
  density.value.f32 = 0.03f;
  f.Note("the fog's density", KiShaderSetArg(glow, "fog density", &density));
  // A haze on the floor, thinning to nothing a ball's height up; the sky
  // beyond it stays clear.
  KtData distance = Cell(KI_TYPE_FLOAT), height = Cell(KI_TYPE_FLOAT), up = Cell(KI_TYPE_VECTOR);
  KtData haze_colour = Cell(KI_TYPE_COLOUR);
  distance.value.f32 = 8, height.value.f32 = 0.35f;
  up.value.f[1] = 1;
  haze_colour.value.f[0] = 0.75f, haze_colour.value.f[1] = 0.72f, haze_colour.value.f[2] = 0.68f;
  f.Note("the ground fog", KiShaderSetArg(haze, "fog distance", &distance) | KiShaderSetArg(haze, "fog height", &height) |
                               KiShaderSetArg(haze, "ground normal", &up) |
                               KiShaderSetArg(haze, "fog colour", &haze_colour));
  // One foreground a scene: "two shaders" runs the ground fog, then the
  // lamp's glow over it; it holds both from here on.
  KtData first = Cell(KI_TYPE_SHADER), second = Cell(KI_TYPE_SHADER);
  first.value.ptr = haze, second.value.ptr = glow;
  f.Note("the two fogs", KiShaderSetArg(fogs, "shader 1", &first) | KiShaderSetArg(fogs, "shader 2", &second));
  RoomMap(sky, "environment", false, f);
  b.Backdrop(sky);
  b.Foreground(fogs);
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 2.2f, 7}, {0, 0.8f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), (scenes + "/amber-room.kga").c_str()));
  b.Destroy();
  return f.status;
}

// A material of the named shaders by class (a null name leaves that class
// alone); null, with nothing left, when one is missing.
KtEntity ShadedMaterial(SessionBuilder &b, Failure &f, const char *name,
                        std::initializer_list<std::pair<KtNat32, const char *>> shaders) {
  KtMaterial m = KiMaterialCreate();
  if (!f.Null("the material", m)) return nullptr;
  for (const auto &[class_id, shader] : shaders)
    if (!f.Note(shader, KiMaterialSetShaderByPrototype(m, class_id, shader))) {
      KiMaterialDestroy(m);
      return nullptr;
    }
  return b.Material(name, m);
}

// The primitives an instance stands for, in order.
std::vector<KtPrim> Members(KtPrim instance) {
  std::vector<KtPrim> out;
  KtData cell{};
  if (KiPrimitiveGetProperty(instance, KI_PROP_PRIM_PREFS, &cell) != 0 || !cell.value.ptr) return out;
  const KtPrimRef list = *static_cast<const KtPrimRef *>(cell.value.ptr);
  for (KtPrimRef n = list ? list->next : nullptr; n; n = n->next) {
    out.push_back(n->primitive);
    if (n == list) break;
  }
  return out;
}

// Each copy of a grid's expansion (its top instance) as a primitive of its
// own, placed by its instance's transform and then the grid's.
std::vector<KtPrim> GridCopies(KtPrim array) {
  std::vector<KtPrim> out;
  for (KtPrim copy : Members(array))
    for (KtPrim part : Members(copy)) {
      KtPrim own = KiPrimitiveCopy(part, nullptr);
      KtTransform placed = KiTransformCopy(KiPrimitiveGetTransform(copy));
      if (!placed) placed = KiTransformCreate();
      if (own && placed && !KI_FAILED(KiTransformConcatenate(placed, KiPrimitiveGetTransform(array))) &&
          !KI_FAILED(KiPrimitiveSetTransform(own, placed)))
        out.push_back(own);
      else if (own)
        KiPrimitiveDestroy(own);
      if (placed) KiTransformDestroy(placed);
    }
  return out;
}

// A "grid" of 3 x 3 x 3 small cubes in front. A session file keeps no
// procedural geometry's shader, so the scene keeps each cube of the
// grid's expansion, placed where the grid put it.
void GridOfCubes(SessionBuilder &b, Failure &f, KtEntity material) {
  KtShader grid = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "grid");
  if (!f.Null("the grid", grid)) return;
  KtData n = Cell(KI_TYPE_NAT32), v = Cell(KI_TYPE_FLOAT), at = Cell(KI_TYPE_POINT);
  n.value.n32 = 3;
  for (const char *reps : {"x repetitions", "y repetitions", "z repetitions"}) f.Note(reps, KiShaderSetArg(grid, reps, &n));
  v.value.f32 = 1.6f;  // a gap of 0.6 cubes between neighbours
  for (const char *spacing : {"x scale", "y scale", "z scale"}) f.Note(spacing, KiShaderSetArg(grid, spacing, &v));
  v.value.f32 = 0.15f;
  f.Note("the grid's scale", KiShaderSetArg(grid, "scale", &v));
  at.value.f[0] = -0.3f, at.value.f[1] = 0, at.value.f[2] = 1.6f;
  f.Note("the grid's location", KiShaderSetArg(grid, "location", &at));
  if (KtPrim cubes = KiPrimitiveCreateProcGeom(grid); f.Null("the grid's primitive", cubes)) {
    if (KtPrimRef made = KiPrimitiveExpand(cubes, nullptr, 0); f.Null("the grid's cubes", made)) {
      for (KtPrim cube : GridCopies(made->primitive)) b.Add(cube, material);
      KiPrimitiveReferenceContract(made);
    }
    KiPrimitiveDestroy(cubes);  // its use of the shader goes with it
  }
  KiShaderDestroy(grid);
}

// The Slate library: a "wrapped brick" wall, a "wrapped checker" floor
// under a "wrapped grid" overlay, a "chrome 2D" ball and a "blue marble"
// ball with a "casting" relief, "wood" and "granite" balls with their
// reliefs, a "grid" of cubes, the "clouds" behind and a "fog" in front.
KtStatus SlatePatterns(const std::string &path, Failure &f) {
  SessionBuilder b("slate-patterns", f);
  if (!b.session()) return f.status;
  constexpr KtNat32 C = KI_SHADER_CLASS_COLOUR, R = KI_SHADER_CLASS_REFLECTANCE, T = KI_SHADER_CLASS_TRANSPARENCY,
                    D = KI_SHADER_CLASS_DISPLACEMENT, S = KI_SHADER_CLASS_TEXTURE_SPACE;
  b.Add(first_image_scene::GridQuad({-4, 0, -2.5f}, {8, 0, 0}, {0, 3, 0}, 1),
        ShadedMaterial(b, f, "wall", {{C, "wrapped brick"}, {R, "matte"}, {S, "z plane"}}));
  b.Add(first_image_scene::Ground(6), ShadedMaterial(b, f, "floor", {{C, "wrapped checker"}, {R, "matte"}, {S, "y plane"}}));
  b.Add(first_image_scene::GridQuad({-6, 0.01f, 6}, {12, 0, 0}, {0, 0, -12}, 1),
        ShadedMaterial(b, f, "overlay", {{C, "wrapped grid"}, {R, "matte"}, {T, "wrapped grid"}, {S, "y plane"}}));
  b.Add(first_image_scene::UvSphere({-1.1f, 0.7f, 0.4f}, 0.7f, 48, 24),
        ShadedMaterial(b, f, "chrome", {{C, "plain"}, {R, "chrome 2D"}}));
  b.Add(first_image_scene::UvSphere({1.1f, 0.7f, 0.4f}, 0.7f, 48, 24),
        ShadedMaterial(b, f, "marble", {{C, "blue marble"}, {R, "matte"}, {D, "casting"}}));
  b.Add(first_image_scene::UvSphere({-2.0f, 0.45f, 1.9f}, 0.45f, 48, 24),
        ShadedMaterial(b, f, "wood", {{C, "wood"}, {R, "matte"}, {D, "wood"}}));
  b.Add(first_image_scene::UvSphere({2.0f, 0.45f, 1.9f}, 0.45f, 48, 24),
        ShadedMaterial(b, f, "granite", {{C, "granite"}, {R, "matte"}, {D, "granite"}}));
  GridOfCubes(b, f, ShadedMaterial(b, f, "cubes", {{C, "plain"}, {R, "plastic"}}));
  // Shadows through transparency, so the floor shows between the overlay's lines.
  using B = SessionBuilder;
  b.Light("key", "point",
          {B::Triple("location", KI_TYPE_POINT, {3, 5, 4}), B::Float("intensity", 1), B::Shadows(true),
           B::Int("shadow resolution", 0), B::Bits("shadow transparency", 1)});
  KtShader clouds = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds");
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog");
  if (!f.Null("the clouds", clouds) || !f.Null("the fog", fog)) {
    for (KtShader s : {clouds, fog})
      if (s) KiShaderDestroy(s);
    b.Destroy();
    return f.status;
  }
  KtData distance = Cell(KI_TYPE_FLOAT);
  distance.value.f32 = 40;
  f.Note("the fog's distance", KiShaderSetArg(fog, "distance", &distance));
  b.Backdrop(clouds);
  b.Foreground(fog);
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 2, 6}, {0, 0.8f, 0}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  b.Destroy();
  return f.status;
}

// The Slate library in one picture (slate.kga): a ground under "wrapped
// roof tiles"; a row of balls in the Slate colours with the reliefs of
// their patterns ("marble", "simple wood", "solid polka", "wrapped
// textured brick", "wrapped brick bonds", "wrapped s stripe") and in
// "fleck", "wrapped knurl", "rough", "cubes" and "wrapped tread plate";
// a pane cut by "wrapped square"; a "scaled image" background of
// slate-backdrop.png (written beside it) and a light "snow" in front. A
// shader this build has not registered yet is left out, and a ball left
// with none of its own shaders with it (its place stays empty), so that
// the scene takes each one as it lands. Two twins of it beside it are the
// tests' references: slate-plain.kga, every Slate shader left out (white
// "matte" balls, a grey ground, a whole pane, a plain sky), and
// slate-masks.kga, each object one "constant" colour of its own (ball i
// red 16 (i + 1) / 255, green and blue 0) before a black sky.
enum class SlateTwin { kSlate, kPlain, kMasks };

KtStatus Slate(const std::string &scenes, Failure &f, SlateTwin twin) {
  using B = SessionBuilder;
  constexpr KtNat32 C = KI_SHADER_CLASS_COLOUR, R = KI_SHADER_CLASS_REFLECTANCE, T = KI_SHADER_CLASS_TRANSPARENCY,
                    D = KI_SHADER_CLASS_DISPLACEMENT, S = KI_SHADER_CLASS_TEXTURE_SPACE;
  const auto have = [](const B::Component &c) { return KiShaderPrototypeFindFromName(c.class_id, c.name) != nullptr; };
  const char *const names[] = {"slate", "slate-plain", "slate-masks"};
  SessionBuilder b(names[int(twin)], f);
  if (!b.session()) return f.status;
  const auto flat = [&](const char *name, Point c) {
    return b.Material(name, {{C, "plain", {B::Triple("colour", KI_TYPE_COLOUR, c)}}, {R, "constant"}});
  };
  // A material of the given shaders that this build has, over "matte"; none
  // when it has none of them.
  int objects = 0;
  const auto material = [&](const char *name, std::initializer_list<B::Component> own,
                            std::initializer_list<B::Component> frame) -> KtEntity {
    std::vector<B::Component> parts{{R, "matte"}};
    for (const B::Component &c : own)
      if (have(c)) parts.push_back(c);
    if (parts.size() == 1) return nullptr;
    if (twin == SlateTwin::kPlain) return b.Material(name, "matte", 0.9f, 0.9f, 0.9f);
    if (twin == SlateTwin::kMasks) return flat(name, {KtFloat(16 * ++objects) / 255, 0, 0});
    parts.insert(parts.end(), frame.begin(), frame.end());
    return b.Material(name, parts);
  };
  const B::Component planar{S, "z plane"};
  const KtEntity balls[] = {
      material("marble", {{C, "marble"}, {D, "marble"}}, {}),
      material("wood", {{C, "simple wood", {B::Float("scale", 0.5f)}}, {D, "simple wood"}}, {}),
      material("polka", {{C, "solid polka", {B::Float("scale", 0.3f)}}, {D, "solid polka", {B::Float("scale", 0.3f)}}},
               {}),
      material("textured brick",
               {{C, "wrapped textured brick", {B::Float("scale", 0.25f)}},
                {D, "wrapped textured brick", {B::Float("scale", 0.25f)}}},
               {planar}),
      material("brick bonds",
               {{C, "wrapped brick bonds", {B::Float("scale", 0.2f)}}, {D, "wrapped brick bonds", {B::Float("scale", 0.2f)}}},
               {planar}),
      material("stripes",
               {{C, "wrapped s stripe", {B::Float("scale", 0.2f)}}, {D, "wrapped s stripe", {B::Float("scale", 0.2f)}}},
               {planar}),
      material("fleck", {{C, "fleck"}}, {}),
      material("knurl", {{D, "wrapped knurl"}}, {planar}),
      material("rough", {{D, "rough"}}, {}),
      material("cubes", {{C, "cubes", {B::Float("scale", 0.2f)}}, {D, "cubes"}}, {}),
      material("tread plate", {{D, "wrapped tread plate"}}, {planar}),
  };
  for (size_t i = 0; i < std::size(balls); ++i)
    if (balls[i]) b.Add(first_image_scene::UvSphere({-4.5f + 0.9f * KtFloat(i), 0.4f, 0}, 0.4f, 48, 24), balls[i]);
  KtEntity ground = twin == SlateTwin::kMasks ? flat("ground", {0, 1, 0})
                                              : material("roof tiles",
                                                         {{C, "wrapped roof tiles", {B::Float("scale", 0.5f)}},
                                                          {D, "wrapped roof tiles", {B::Float("scale", 0.5f)}}},
                                                         {{S, "y plane"}});
  b.Add(first_image_scene::Ground(8), ground ? ground : b.Material("ground", "matte", 0.6f, 0.6f, 0.6f));
  // A pane behind the balls with a window cut out of it.
  const auto pane = first_image_scene::GridQuad({-3, 0, -2}, {6, 0, 0}, {0, 3, 0}, 1);
  if (twin == SlateTwin::kSlate)
    b.Add(pane, b.Material("cut pane", {{C, "plain"},
                                        {R, "matte"},
                                        // (s, t) of the "z plane" are (x, -y): the window spans y 0.8 to 2.2.
                                        {T, "wrapped square", {B::Float("s min", -1.5f), B::Float("s max", 1.5f),
                                                               B::Float("t min", -2.2f), B::Float("t max", -0.8f),
                                                               B::Float("s fuzz", 0.05f), B::Float("t fuzz", 0.05f),
                                                               B::Float("inside coverage", 0),
                                                               B::Float("outside coverage", 1)}},
                                        {S, "z plane"}}));
  else
    b.Add(pane, twin == SlateTwin::kMasks ? flat("pane", {0, 0, 1}) : b.Material("pane", "matte", 0.9f, 0.9f, 0.9f));
  b.PointLight("key", {3, 6, 5}, 1, {1, 1, 1});
  if (twin == SlateTwin::kSlate && have({KI_SHADER_CLASS_BACKGROUND, "scaled image"})) {
    if (KI_FAILED(WriteChecker(scenes + "/slate-backdrop.png", f))) return f.status;
    KtData file = Cell(KI_TYPE_STRING);
    file.value.str = "slate-backdrop.png";  // beside the scene: the texture reader takes no absolute name
    b.Backdrop({KI_SHADER_CLASS_BACKGROUND, "scaled image", {{"file name", file}}});
  }
  if (twin == SlateTwin::kSlate && have({KI_SHADER_CLASS_FOREGROUND, "snow"}))
    b.Foreground({KI_SHADER_CLASS_FOREGROUND, "snow"});
  const Point sky = twin == SlateTwin::kMasks ? Point{0, 0, 0} : Point{0.55f, 0.65f, 0.8f};
  if (!KI_FAILED(b.Finish(sky, {0, 2.2f, 7.5f}, {0, 0.6f, 0}, 640, 360)))
    f.Note("KiSessionSaveToKGA",
           KiSessionSaveToKGA(b.session(), (scenes + "/" + names[int(twin)] + ".kga").c_str()));
  b.Destroy();
  return f.status;
}

// A window: the "area" light over its pane and the "sky" outside it,
// taken by an "area sky" light that owns them; without a pane (or either
// shader) neither is used and both go.
void WindowLight(SessionBuilder &b, Failure &f, KtShader area, KtShader sky, const Mesh &pane) {
  if (area && sky && !pane.points.empty()) {
    KtData cell = Cell(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = pane.Make();
    f.Note("the window's pane", KiShaderSetArg(area, "primitive", &cell));
    KtData held = Cell(KI_TYPE_SHADER), outside = Cell(KI_TYPE_SHADER);
    held.value.ptr = area, outside.value.ptr = sky;
    b.Light("window", "area sky", {{"area shader", held}, {"sky shader", outside}});  // which owns them now
    return;
  }
  if (area) KiShaderDestroy(area);
  if (sky) KiShaderDestroy(sky);
}

}  // namespace

// The Cobalt library in one room (cobalt.kga): daylight through a window
// on the left ("area sky" over a "CIE clear" "sky"), an "area" panel under
// the ceiling, a measured "goniometric" downlight, a spot whose beam shows
// in "light scattering" haze, and balls in "wrapped anisotropic" metal,
// "leather" and "gaussian curvature". Its twins, for the tests, leave out
// the haze (cobalt-clear.kga) or the window's light (cobalt-shuttered.kga).
KtStatus CobaltRoom(const std::string &scenes, const char *name, bool haze, bool window_light, Failure &f) {
  using B = SessionBuilder;
  using first_image_scene::GridQuad;
  SessionBuilder b(name, f);
  if (!b.session()) return f.status;
  constexpr KtFloat kHalf = 4, kHeight = 4;
  // The room: floor, ceiling, back and right walls, the left wall around a window 3 wide and 2 high.
  KtEntity wall = b.Material("wall", "matte", 0.75f, 0.72f, 0.66f);
  b.Add(GridQuad({-kHalf, 0, -kHalf}, {0, 0, 2 * kHalf}, {2 * kHalf, 0, 0}, 1), b.Material("floor", "matte", 0.6f, 0.6f, 0.6f));
  b.Add(GridQuad({-kHalf, kHeight, -kHalf}, {2 * kHalf, 0, 0}, {0, 0, 2 * kHalf}, 1), wall);
  b.Add(GridQuad({-kHalf, 0, -kHalf}, {2 * kHalf, 0, 0}, {0, kHeight, 0}, 1), wall);
  b.Add(GridQuad({kHalf, 0, -kHalf}, {0, 0, 2 * kHalf}, {0, kHeight, 0}, 1), wall);
  const KtFloat z0 = -1.5f, z1 = 1.5f, y0 = 1, y1 = 3;
  for (auto [o, u, v] : {std::array<Point, 3>{Point{-kHalf, 0, -kHalf}, Point{0, kHeight, 0}, Point{0, 0, z0 + kHalf}},
                         {Point{-kHalf, 0, z1}, Point{0, kHeight, 0}, Point{0, 0, kHalf - z1}},
                         {Point{-kHalf, 0, z0}, Point{0, y0, 0}, Point{0, 0, z1 - z0}},
                         {Point{-kHalf, y1, z0}, Point{0, kHeight - y1, 0}, Point{0, 0, z1 - z0}}})
    b.Add(GridQuad(o, u, v, 1), wall);
  b.Add(first_image_scene::UvSphere({-1.6f, 0.7f, -1.2f}, 0.7f, 96, 48), MaterialWithSpace(b, f, "brushed", "wrapped anisotropic", nullptr, {0.8f, 0.8f, 0.85f}));
  b.Add(first_image_scene::UvSphere({0.2f, 0.7f, -2}, 0.7f, 96, 48), MaterialWithSpace(b, f, "leather", "plastic", "leather", {0.45f, 0.25f, 0.12f}));
  b.Add(first_image_scene::UvSphere({2, 0.7f, -1}, 0.7f, 64, 32),
        b.Material("curvature", {{KI_SHADER_CLASS_COLOUR, "gaussian curvature"}, {KI_SHADER_CLASS_REFLECTANCE, "matte"}}));

  const auto primitive = [](const first_image_scene::Mesh &m) {
    KtData cell = Cell(KI_TYPE_GENERIC_PTR);
    cell.value.ptr = m.Make();
    return cell;
  };
  // The window: an area facing into the room, lit by the sky outside.
  KtData traced = Cell(KI_TYPE_ENUM);
  traced.value.n32 = 2;
  KtShader window = b.Shader({KI_SHADER_CLASS_LIGHT, "area", {B::Shadows(true), {"shadow type", traced}}});
  KtData sky_type = Cell(KI_TYPE_ENUM), units = Cell(KI_TYPE_ENUM);
  sky_type.value.n32 = 3, units.value.n32 = 7;  // "CIE clear", its zenith luminance given
  KtShader sky = b.Shader({KI_SHADER_CLASS_LIGHT, "sky", {{"type", sky_type}, B::Float("sun altitude", 30),
                                                          B::Float("sun azimuth", 270), B::Float("intensity", 150),
                                                          {"intensity units", units},
                                                          B::Triple("north", KI_TYPE_VECTOR, {0, 0, -1}),
                                                          B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0})}});
  WindowLight(b, f, window, sky, window_light ? GridQuad({-kHalf, y0, z1}, {0, 0, z0 - z1}, {0, y1 - y0, 0}, 1) : Mesh{});
  // The ceiling panel, facing down.
  b.Light("panel", "area", {{"primitive", primitive(GridQuad({0.5f, kHeight - 0.05f, 0}, {0, 0, -1.2f}, {1.2f, 0, 0}, 1))},
                            B::Float("intensity", 25), B::Shadows(true)});
  // The downlight over the brushed ball, from the first picture's file beside the scene.
  KtData file = Cell(KI_TYPE_STRING);
  file.value.str = const_cast<char *>("first-image-downlight.ies");
  b.Light("downlight", "goniometric", {B::Triple("location", KI_TYPE_POINT, {-1.6f, kHeight - 0.1f, -1.2f}),
                                       B::Triple("to", KI_TYPE_POINT, {-1.6f, 0, -1.2f}),
                                       B::Triple("equator zero", KI_TYPE_POINT, {-0.6f, kHeight - 0.1f, -1.2f}),
                                       {"file name", file}, B::Float("intensity", 1.2f), B::Shadows(true)});
  // The spot whose beam the haze shows, down to the right of the curvature ball.
  KtData on = Cell(KI_TYPE_BOOLEAN);
  on.value.boolean = KI_TRUE;
  b.Light("beam", "spot", {B::Triple("location", KI_TYPE_POINT, {2.6f, kHeight - 0.1f, 1}),
                           B::Triple("to", KI_TYPE_POINT, {2.6f, 0, 0.6f}), B::Float("cone angle", 24),
                           B::Float("intensity", 3), B::Shadows(false), {"scattering", on}});
  if (haze) {
    KtData samples = Cell(KI_TYPE_INT32);
    samples.value.i32 = 16;
    b.Foreground({KI_SHADER_CLASS_FOREGROUND, "light scattering", {B::Float("fog density", 0.15f), {"samples", samples}}});
  }
  if (!KI_FAILED(b.Finish({0, 0, 0}, {0, 2, 7.5f}, {0, 1.4f, -2}, 640, 480)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), (scenes + "/" + name + ".kga").c_str()));
  // A session that refuses its own destroy keeps its whole tree: the step fails.
  f.Note("KiEntityDestroy(session)", b.Destroy());
  return f.status;
}

namespace {

// The first picture's sphere under a square panel, an "area" light whose
// emitter is kept in the file with it (area-light.kga); without the sphere
// (area-light-floor.kga) the same panel lights the bare ground, the tests'
// reference for where its shadow falls.
KtStatus AreaLight(const std::string &path, bool sphere, Failure &f) {
  SessionBuilder b(sphere ? "area-light" : "area-light-floor", f);
  if (!b.session()) return f.status;
  if (!KI_FAILED(area_scene::AreaLightContent(b, sphere, true, f)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  f.Note("KiEntityDestroy(session)", b.Destroy());
  return f.status;
}

// The first picture's sphere in a room open to the camera (window-tube.kga):
// daylight of a "CIE overcast" "sky" through a window in the ceiling (an
// "area sky" over the opening's "area"), and a "line goniometric" tube
// along the room over the sphere, whose shadow runs long and soft along it.
KtStatus WindowTube(const std::string &path, Failure &f) {
  using B = SessionBuilder;
  namespace a = area_scene;
  using first_image_scene::GridQuad;
  SessionBuilder b("window-tube", f);
  if (!b.session()) return f.status;
  const KtFloat r = a::kRoomHalf, top = a::kRoomHeight;
  KtEntity wall = b.Material("wall", "matte", 0.75f, 0.72f, 0.66f);
  b.Add(GridQuad({-r, 0, -r}, {0, 0, 2 * r}, {2 * r, 0, 0}, 1), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  b.Add(GridQuad({-r, 0, -r}, {2 * r, 0, 0}, {0, top, 0}, 1), wall);   // back
  b.Add(GridQuad({-r, 0, -r}, {0, top, 0}, {0, 0, 2 * r}, 1), wall);   // left
  b.Add(GridQuad({r, 0, -r}, {0, 0, 2 * r}, {0, top, 0}, 1), wall);    // right
  // The ceiling, facing down, around the window's opening.
  const KtFloat x0 = a::kWindowX0, x1 = a::kWindowX1, z0 = a::kWindowZ0, z1 = a::kWindowZ1;
  for (auto [o, u, v] : {std::array<Point, 3>{Point{-r, top, -r}, Point{2 * r, 0, 0}, Point{0, 0, z0 + r}},
                         {Point{-r, top, z1}, Point{2 * r, 0, 0}, Point{0, 0, r - z1}},
                         {Point{-r, top, z0}, Point{x0 + r, 0, 0}, Point{0, 0, z1 - z0}},
                         {Point{x1, top, z0}, Point{r - x1, 0, 0}, Point{0, 0, z1 - z0}}})
    b.Add(GridQuad(o, u, v, 1), wall);
  b.Add(first_image_scene::UvSphere(a::kSphere, a::kRadius, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));

  KtData traced = Cell(KI_TYPE_ENUM), sky_type = Cell(KI_TYPE_ENUM), units = Cell(KI_TYPE_ENUM);
  traced.value.n32 = 2, sky_type.value.n32 = 1, units.value.n32 = 7;  // "CIE overcast", its zenith luminance given
  KtShader opening = b.Shader({KI_SHADER_CLASS_LIGHT, "area", {B::Shadows(true), {"shadow type", traced}}});
  KtShader sky = b.Shader({KI_SHADER_CLASS_LIGHT, "sky", {{"type", sky_type}, B::Float("intensity", 300),
                                                          {"intensity units", units},
                                                          B::Triple("north", KI_TYPE_VECTOR, {0, 0, -1}),
                                                          B::Triple("up", KI_TYPE_VECTOR, {0, 1, 0})}});
  if (!opening || !sky) f.Note("the window's lights", KI_STATUS_FAIL);
  // The pane just under the ceiling, facing down.
  WindowLight(b, f, opening, sky, GridQuad({x0, top - 0.01f, z0}, {x1 - x0, 0, 0}, {0, 0, z1 - z0}, 1));
  KtFloat line[2][3] = {{a::kTubeFrom[0], a::kTubeFrom[1], a::kTubeFrom[2]}, {a::kTubeTo[0], a::kTubeTo[1], a::kTubeTo[2]}};
  const KtNat32 world = KI_PROP_VERT_WORLD;
  KtData tube = Cell(KI_TYPE_GENERIC_PTR), points = Cell(KI_TYPE_FLOAT_PTR);
  points.value.ptr = line;
  tube.value.ptr = KiPrimitiveCreatePolyLine(2, 1, &world, &points);
  if (f.Null("the tube", tube.value.ptr))
    b.Light("tube", "line goniometric", {{"primitive", tube}, B::Float("min lod", 0.5f), B::Float("max lod", 1.5f)});
  if (!KI_FAILED(b.Finish(a::kSky, a::kEye, a::kLookAt, a::kWidth, a::kHeight)))
    f.Note("KiSessionSaveToKGA", KiSessionSaveToKGA(b.session(), path.c_str()));
  f.Note("KiEntityDestroy(session)", b.Destroy());
  return f.status;
}

}  // namespace

int main(int argc, char **argv) {
  constexpr const char *kUsage =
      "usage: %s DATA [CONTENT]\nWrites the engine's scenes into DATA/scenes and compiles DATA/shaders;\n"
      "with CONTENT, writes DATA/scenes/drop-scenery.kga alone, with the packs in CONTENT.\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(kUsage, kProgram);
    return 0;
  }
  if ((argc != 2 && argc != 3) || argv[1][0] == '-' || (argc == 3 && argv[2][0] == '-')) {  // no option as a folder
    std::fprintf(stderr, kUsage, kProgram);
    return 2;
  }
  const std::string data = argv[1], scenes = data + "/scenes";
  std::error_code error;
  std::filesystem::create_directories(scenes, error);
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, scenes.c_str(), error.message().c_str());
    return 1;
  }
  if (argc == 3) return DropSceneryWithPacks(argv[2], scenes + "/drop-scenery.kga");
  if (const int failed = velum_example::Start(kProgram, KI_SEVERITY_ERROR)) return failed;  // a build step: errors only
  Failure f;
  if (f.Note("the notification handler", velum_example::SetNotifyHandler(&velum_example::ErrorsOnly)) &&
      f.Note("starting the session manager", velum_example::StartSessionManager(data, true)))
    if (!KI_FAILED(FirstImage(scenes + "/first-image.kga", f)) && !KI_FAILED(CobaltSky(scenes + "/cobalt-sky.kga", f)) &&
        !KI_FAILED(ThreeLights(scenes, f)) &&
        !KI_FAILED(ThreeLights(scenes, f, true)) &&
        !KI_FAILED(FiveLights(scenes + "/five-lights.kga", f)) && !KI_FAILED(CornellBox(scenes + "/cornell-box.kga", f)) &&
        !KI_FAILED(BoxesAndTorus(scenes + "/boxes-and-torus.kga", f)) && !KI_FAILED(Patterns(scenes + "/patterns.kga", f)))
      if (!KI_FAILED(Daylight(scenes, f)) && !KI_FAILED(Room(scenes, f)) &&
          !KI_FAILED(RenderStyles(scenes + "/render-styles.kga", f)))
        if (!KI_FAILED(SlatePatterns(scenes + "/slate-patterns.kga", f)))
          for (SlateTwin twin : {SlateTwin::kSlate, SlateTwin::kPlain, SlateTwin::kMasks})
            if (KI_FAILED(Slate(scenes, f, twin))) break;
  if (!f.step) FirstImageIes(scenes, f);
  if (!f.step) CobaltAnisotropic(scenes + "/cobalt-anisotropic.kga", f);
  if (!f.step) CobaltEnvironment(scenes, f);
  if (!f.step) CobaltRoom(scenes, "cobalt", true, true, f);
  if (!f.step) CobaltRoom(scenes, "cobalt-clear", false, true, f);
  if (!f.step) CobaltRoom(scenes, "cobalt-shuttered", true, false, f);
  if (!f.step) CobaltQuartz(scenes + "/cobalt-quartz.kga", f);
  if (!f.step) AreaLight(scenes + "/area-light.kga", true, f);
  if (!f.step) AreaLight(scenes + "/area-light-floor.kga", false, f);
  if (!f.step) WindowTube(scenes + "/window-tube.kga", f);
  if (!f.step) quartz_build::ThroughSessionClasses(scenes + "/quartz-shaders.kga", f);
  const KtStatus stopped = VLTerminateSessionManager();
  if (f.step) {
    std::fprintf(stderr, "%s: %s: status 0x%08" PRIx32 "\n", kProgram, f.step, f.status);
    return 1;
  }
  if (KI_FAILED(stopped)) return velum_example::Fail(kProgram, "VLTerminateSessionManager", stopped);
  std::printf("wrote first-image.kga, cobalt-sky.kga, three-lights.kga, three-lights-spot.kga, five-lights.kga, cornell-box.kga, "
              "boxes-and-torus.kga, patterns.kga, amber-daylight.kga, amber-room.kga, render-styles.kga, "
              "slate-patterns.kga, slate.kga (with its twins slate-plain.kga and slate-masks.kga), "
              "first-image-ies.kga, cobalt-anisotropic.kga, cobalt-environment.kga, cobalt.kga (with its twins "
              "cobalt-clear.kga and cobalt-shuttered.kga), cobalt-quartz.kga, area-light.kga (with its twin area-light-floor.kga), "
              "window-tube.kga and quartz-shaders.kga in %s\n",
              scenes.c_str());
  return 0;
}
