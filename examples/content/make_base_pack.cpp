// Writes the content pack "base" that the session layer's application
// loads at start: CONTENT/base/archives/base.kva (its folders, a few
// backgrounds (a horizon among them), a depth-cue haze, a plastic
// material, a spot light, two cameras, a scheme dressing an interior (a
// warm graduated backdrop and a key light studio), the drop shadow's
// controller and the photo render style it renders with, the plain
// material sessions and thumbnails start from, and the photo styles
// "High" and "Low" thumbnails render with)
// through the engine's archive writer, the session manager's pre-defined
// archive kvpda.kva into CONTENT and DATA, and each
// item's thumbnail CONTENT/vlthumbs/<folder path>/<name>.jpg through the
// engine's JPEG driver. The engine starts on DATA (the build's data
// folder, its table compiled).
//   velum_make_base_pack CONTENT DATA
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/kva_ids.h"
#include "ki/sesman_light_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "velum/vl_bringup.h"

namespace {

constexpr const char *kProgram = "velum_make_base_pack";
constexpr KtNat32 kThumbnail = 16;  // pixels a side

struct Colour {
  float r, g, b;
};
enum class Kind { kPlain, kGraduated, kHorizon, kDepthCue, kScheme, kPlastic, kSpot, kCamera, kController, kPhotoStyle,
                  kPlainMaterial };
struct Item {
  const char *folder, *name;
  Colour colour;  // the item's (a graduated sky's top), and its thumbnail's
  Kind kind;
};

const char *const kFolders[] = {"Materials/Standard", "Materials/Environment", "Backgrounds/Archetypes",
                                "Backgrounds/Plain",  "Backgrounds/Graduated", "Lights",
                                "Schemes/Interior",   "Cameras",               "Backgrounds/Horizon",
                                "Foregrounds",        "Controllers",           "Photo Renders"};
const Item kItems[] = {
    {"Backgrounds/Plain", "White", {1, 1, 1}, Kind::kPlain},
    {"Backgrounds/Plain", "Slate Grey", {0.35f, 0.4f, 0.45f}, Kind::kPlain},
    {"Backgrounds/Archetypes", "Plain", {0.5f, 0.5f, 0.5f}, Kind::kPlain},
    {"Backgrounds/Graduated", "Clear Sky", {0.25f, 0.45f, 0.8f}, Kind::kGraduated},
    {"Materials/Standard", "Plastic", {0.8f, 0.15f, 0.1f}, Kind::kPlastic},
    {"Lights", "Spot", {1, 1, 0.9f}, Kind::kSpot},
    {"Cameras", "Perspective", {0.2f, 0.2f, 0.2f}, Kind::kCamera},
    {"Cameras", "Camera", {0.2f, 0.2f, 0.2f}, Kind::kCamera},  // what a session view copies its camera from
    {"Schemes/Interior", "Studio", {0.9f, 0.8f, 0.6f}, Kind::kScheme},
    {"Backgrounds/Horizon", "Custom Horizon", {0.3f, 0.5f, 0.85f}, Kind::kHorizon},
    {"Foregrounds", "Haze", {0.8f, 0.8f, 0.8f}, Kind::kDepthCue},
    {"Controllers", "Calculated Drop Shadow", {0.6f, 0.6f, 0.6f}, Kind::kController},
    {"Photo Renders", "Preview", {0.7f, 0.7f, 0.7f}, Kind::kPhotoStyle},
    {"Materials/Standard", "Plain", {1, 1, 1}, Kind::kPlainMaterial},
    {"Photo Renders", "High", {0.8f, 0.8f, 0.8f}, Kind::kPhotoStyle},
    {"Photo Renders", "Low", {0.4f, 0.4f, 0.4f}, Kind::kPhotoStyle},
};
constexpr Colour kHorizon = {0.85f, 0.9f, 0.95f};  // the graduated sky's bottom
// The horizon's colours below its sky (the item's colour): horizon sky,
// horizon ground and ground.
constexpr Colour kHorizonSky = {0.75f, 0.85f, 0.95f}, kHorizonGround = {0.55f, 0.5f, 0.45f},
                 kGround = {0.3f, 0.25f, 0.2f};

// The folder at the path below top, made as needed.
KtEntity Folder(KtEntity top, const std::string &path) {
  KtEntity at = top;
  size_t from = 0;
  while (at && from < path.size()) {
    const size_t slash = std::min(path.find('/', from), path.size());
    const std::string part = path.substr(from, slash - from);
    KtEntity next = nullptr;
    KtEntityRef list = nullptr;
    KiEntityGetChildren(at, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
    for (KtEntityRef r = list; r && !next; r = r->next) {
      KtData cell{};
      if (KiEntityGetVariable(r->entity, 0x8001u, &cell) == 0 && cell.value.str) {
        if (part == cell.value.str) next = r->entity;
        KiGStringDestroy(const_cast<char *>(cell.value.str));
      }
    }
    if (list) KiEntityRefDestroy(list);
    if (!next) {
      next = KiEntityCreateDirectory(part.c_str(), 0);
      if (!next || KI_FAILED(KiEntitySetEntity(at, next, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD)))
        return nullptr;
    }
    at = next;
    from = slash + 1;
  }
  return at;
}

KtData ColourCell(Colour c) {
  KtData cell{};
  cell.type = KI_TYPE_COLOUR;
  cell.value.f[0] = c.r, cell.value.f[1] = c.g, cell.value.f[2] = c.b;
  return cell;
}

// A background shader of that name with its colour arguments and, for a
// horizon, the up of the pack's scenes (y).
KtShader BackgroundShader(const char *shader, std::initializer_list<std::pair<const char *, Colour>> args) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, shader);
  for (const auto &[arg, colour] : args) {
    const KtData cell = ColourCell(colour);
    if (s) KiShaderSetArg(s, arg, &cell);
  }
  if (s && std::string(shader) == "horizon") {
    KtData up = ColourCell({0, 1, 0});
    up.type = KI_TYPE_VECTOR;
    KiShaderSetArg(s, "horizon up", &up);
  }
  return s;
}

// A background as the session layer reads it: a "ray cube" whose camera
// rays and reflected rays see the shader (each a shader of its own). The
// entity takes the cube with the shaders it holds; without one they go here.
KtEntity Layered(const char *name, const char *shader, std::initializer_list<std::pair<const char *, Colour>> args) {
  KtShader cube = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube");
  KtShader parts[2] = {BackgroundShader(shader, args), BackgroundShader(shader, args)};
  KtStatus s = cube && parts[0] && parts[1] ? KI_STATUS_OK : KI_STATUS_FAIL;
  const char *const slots[2] = {"primary shader", "reflected shader"};
  for (int i = 0; i < 2 && !KI_FAILED(s); ++i) {
    KtData cell{};
    cell.type = KI_TYPE_SHADER;
    cell.value.ptr = parts[i];
    s = KiShaderSetArg(cube, slots[i], &cell);
  }
  KtEntity e = KI_FAILED(s) ? nullptr : KiEntityCreateBackground(name, cube);
  if (!e)
    for (KtShader made : {cube, parts[0], parts[1]})
      if (made) KiShaderDestroy(made);
  return e;
}

// A plain-coloured material of that reflectance.
KtEntity Coloured(const char *name, Colour c, const char *reflectance) {
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  const KtFloat colour[3] = {c.r, c.g, c.b};
  KtEntity e = nullptr;
  if (!KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain")) &&
      !KI_FAILED(KiMaterialSetColour(m, colour)) &&
      !KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance)))
    e = KiEntityCreateMaterial(name, m);
  if (!e) KiMaterialDestroy(m);
  return e;
}

// A photo style: the ray tracer farming its rows, one worker per processor
// ("multi threading" is off by default, which renders on one thread);
// "High" and "Low" at the shader quality of that name, "Preview" (drop
// scenery pre-renders its sky shadow with it) at the default.
KtEntity PhotoStyle(const char *name) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "ray traced");
  if (!s) return nullptr;
  KtData farmed{}, perProcessor{}, quality{};
  farmed.type = KI_TYPE_BOOLEAN, farmed.value.n32 = 1;
  perProcessor.type = KI_TYPE_NAT32, perProcessor.value.n32 = 0;
  quality.type = KI_TYPE_ENUM, quality.value.n32 = std::string(name) == "High" ? 2 : 1;
  const bool graded = std::string(name) != "Preview";
  KtEntity e = KI_FAILED(KiShaderSetArg(s, "multi threading", &farmed)) ||
                       KI_FAILED(KiShaderSetArg(s, "number of threads", &perProcessor)) ||
                       (graded && KI_FAILED(KiShaderSetArg(s, "shader quality", &quality)))
                   ? nullptr
                   : KiEntityCreateRenderStyle(name, s);
  if (!e) KiShaderDestroy(s);
  return e;
}

// A spot with shadows that stays where a scene puts it (a studio would fit
// it to the model's bounds).
KtEntity Spot(const char *name, Colour c) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
  if (!s) return nullptr;
  const KtData colour = ColourCell(c);
  KtData shadows{};
  shadows.type = KI_TYPE_BOOLEAN;
  shadows.value.boolean = KI_TRUE;
  KiShaderSetArg(s, "colour", &colour);
  KiShaderSetArg(s, "shadows", &shadows);
  KtEntity e = KiEntityCreateLight(name, s);
  if (!e) return KiShaderDestroy(s), nullptr;
  KtData fixed{};
  fixed.type = KI_TYPE_BITFIELD;
  fixed.value.n32 = KI_LIGHT_FIXED;
  KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &fixed);
  return e;
}

// The interior scheme: its "Backgrounds" folder holds a warm graduated
// backdrop "Interior" and its "Key" folder a light studio "Key" of one
// point light above and before the model, held where it is put.
KtEntity Scheme(const char *name, Colour c) {
  KtEntity scheme = KiEntityCreateScheme(name, nullptr, nullptr);
  KtEntity backdrop = Layered("Interior", "graduated", {{"top colour", c}, {"bottom colour", {0.45f, 0.4f, 0.35f}}});
  KtEntity studio = KiEntityCreateLightStudio("Key", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  KtData at{KI_TYPE_POINT, 0, {.f = {-4, -8, 10}}}, intensity{KI_TYPE_FLOAT, 0, {.f32 = 0.5f}};
  if (point) KiShaderSetArg(point, "location", &at), KiShaderSetArg(point, "intensity", &intensity);
  KtEntity lamp = point ? KiEntityCreateLight("Lamp", point) : nullptr;
  KtData fixed{KI_TYPE_BITFIELD, 0, {.n32 = KI_LIGHT_FIXED}};
  constexpr KtNat32 kMove = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  KtStatus s = scheme && backdrop && studio && lamp ? KiEntitySetVariable(lamp, KI_LIGHT_VAR_FLAGS, &fixed) : KI_STATUS_FAIL;
  if (!KI_FAILED(s)) s = KiEntitySetEntity(studio, lamp, nullptr, kMove), lamp = nullptr;
  KtEntity folders[2] = {scheme ? Folder(scheme, "Backgrounds") : nullptr, scheme ? Folder(scheme, "Key") : nullptr};
  if (!KI_FAILED(s) && folders[0] && folders[1]) {
    s = KiEntitySetEntity(folders[0], backdrop, nullptr, kMove), backdrop = nullptr;
    if (!KI_FAILED(s)) s = KiEntitySetEntity(folders[1], studio, nullptr, kMove), studio = nullptr;
  } else {
    s = KI_STATUS_FAIL;
  }
  for (KtEntity left : {backdrop, studio, lamp})
    if (left) KiEntityDestroy(left);
  if (KI_FAILED(s) && scheme) KiEntityDestroy(scheme), scheme = nullptr;
  return scheme;
}

// A controller as a session view holds it: the "rendering controller"
// with its render control (where a view's render style goes) and its GI
// control (the lighting accuracy, and the final gather drop scenery's
// sky shadow comes from).
constexpr KtNat32 kSkyGatherRays = 64;
KtEntity Controller(const char *name) {
  auto part = [](const char *n, const char *shader) -> KtEntity {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, shader);
    KtEntity e = s ? KiEntityCreateControlInterface(n, s) : nullptr;
    if (!e && s) KiShaderDestroy(s);
    return e;
  };
  KtEntity root = part(name, "rendering controller");
  for (const auto &[argument, shader] : {std::pair{KI_SHADER_INDEX_CONTROLLER_RENDER, "render controller"},
                                         std::pair{KI_SHADER_INDEX_CONTROLLER_GI, "bounce and gather"}}) {
    KtEntity sub = root ? part(shader, shader) : nullptr;
    KtData cell{};
    cell.type = KI_TYPE_SHADER;
    cell.value.ptr = sub;
    if (!sub || KI_FAILED(KiEntityAction(root, KI_ENTITY_ACTION_ARGUMENT_SET, argument, &cell))) {
      for (KtEntity made : {sub, root})
        if (made) KiEntityDestroy(made);
      return nullptr;
    }
  }
  // The GI control gathers the sky quad's shadow under the model (drop
  // scenery's pre-render): a final-gather controller, holding the ambient
  // occlusion whose contrast drop scenery writes, its cache not updated
  // while rendering, so each point is sampled from the point alone and
  // the shadow is the same however the render is farmed. The pre-render averages 4 x 4 of its pixels into
  // one of the shadow's, so kSkyGatherRays rays a point (not the
  // gathering's 500) keep the shadow within a level on the box's four
  // sides at an eighth of the gathering's cost.
  KtEntity gather = nullptr;
  if (KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "final gather controller")) {
    KtData settings{}, rays{};
    rays.type = KI_TYPE_NAT32;
    rays.value.n32 = kSkyGatherRays;
    const bool rays_set = KiShaderGetArg(s, "final gather parameters", &settings) == KI_STATUS_OK && settings.value.ptr &&
                     !KI_FAILED(KiShaderSetArg(static_cast<KtShader>(settings.value.ptr), "number of rays", &rays));
    gather = rays_set ? KiEntityCreateControlInterface("final gather controller", s) : nullptr;
    if (!gather) KiShaderDestroy(s);
  }
  KtEntity occlusion = gather ? part("ambient occlusion", "ambient occlusion") : nullptr;
  const auto sub = [](KtEntity of, KtNat32 argument) -> KtEntity {
    KtData cell{};
    return of && KiEntityAction(of, KI_ENTITY_ACTION_ARGUMENT_GET, argument, KtNat32(KI_SHADER_ARG_QUERY_VALUE), &cell) == 0
               ? static_cast<KtEntity>(cell.value.ptr)
               : nullptr;
  };
  const auto set = [](KtEntity of, KtNat32 argument, KtNat32 type, void *pointer, KtNat32 word) {
    KtData cell{};
    cell.type = type;
    if (pointer) cell.value.ptr = pointer;
    else cell.value.n32 = word;
    return of && KiEntityAction(of, KI_ENTITY_ACTION_ARGUMENT_SET, argument, &cell) == 0;
  };
  KtEntity gi = sub(root, KI_SHADER_INDEX_CONTROLLER_GI);
  bool made = gi && set(sub(gather, KI_SHADER_INDEX_FG_GATHER), KI_SHADER_INDEX_FG_CACHE_UPDATE_OFF, KI_TYPE_BOOLEAN,
                        nullptr, 1);
  made = made && set(gather, KI_SHADER_INDEX_FINAL_GATHER_OCCLUSION, KI_TYPE_SHADER, occlusion, 0);
  if (made) occlusion = nullptr;  // the gather's now
  made = made && set(gi, KI_SHADER_INDEX_GI_FINAL_GATHER, KI_TYPE_SHADER, gather, 0);
  if (!made) {
    for (KtEntity left : {occlusion, gather, root})
      if (left) KiEntityDestroy(left);
    return nullptr;
  }
  return root;
}

KtEntity Make(const Item &item) {
  switch (item.kind) {
    case Kind::kScheme: return Scheme(item.name, item.colour);
    case Kind::kPlain: return Layered(item.name, "plain", {{"colour", item.colour}});
    case Kind::kGraduated:
      return Layered(item.name, "graduated", {{"top colour", item.colour}, {"bottom colour", kHorizon}});
    case Kind::kHorizon:
      return Layered(item.name, "horizon",
                     {{"sky colour", item.colour}, {"horizon sky colour", kHorizonSky},
                      {"horizon ground colour", kHorizonGround}, {"ground colour", kGround}});
    case Kind::kDepthCue: {
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "depth cue");
      const KtData colour = ColourCell(item.colour);
      KtData distance{};
      distance.type = KI_TYPE_FLOAT;
      for (const auto &[arg, value] : {std::pair<const char *, float>{"near", 1}, {"far", 100}}) {
        distance.value.f32 = value;
        if (s) KiShaderSetArg(s, arg, &distance);
      }
      if (s) KiShaderSetArg(s, "background colour", &colour);
      KtEntity e = s ? KiEntityCreateForeground(item.name, s) : nullptr;
      if (!e && s) KiShaderDestroy(s);
      return e;
    }
    case Kind::kPlastic: return Coloured(item.name, item.colour, "plastic");
    case Kind::kSpot: return Spot(item.name, item.colour);
    case Kind::kCamera: return KiEntityCreateView(item.name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "pinhole view"));
    case Kind::kController: return Controller(item.name);
    case Kind::kPhotoStyle: return PhotoStyle(item.name);
    // The plain material is the engine's default one (plain colour, matte).
    case Kind::kPlainMaterial: return Coloured(item.name, item.colour, "matte");
  }
  return nullptr;
}

// A square of the item's colour, written by the JPEG driver.
KtStatus Thumbnail(const std::string &path, Colour c) {
  KtDriver jpeg = KiDriverFindFromName("kidrvjpg");
  if (!jpeg) return KI_STATUS_FAIL;
  KtImage *image = KiImageCreate();
  if (!image) return KI_STATUS_NO_MEMORY;
  image->Width = image->Height = kThumbnail;
  image->Depth = 24;
  KtStatus s = KiImageAllocateData(image);
  if (!KI_FAILED(s)) {
    auto *p = static_cast<KtNat8 *>(image->Data);
    for (KtNat32 y = 0; y < kThumbnail; ++y)
      for (KtNat32 x = 0; x < kThumbnail; ++x) {
        KtNat8 *px = p + size_t(y) * image->RowOffset + 3 * size_t(x);
        px[0] = KtNat8(c.r * 255 + 0.5f), px[1] = KtNat8(c.g * 255 + 0.5f), px[2] = KtNat8(c.b * 255 + 0.5f);
      }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) s = KI_STATUS_FAIL;
    if (file) {
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.value.ptr = file;
      s = KiDriverSetControl(jpeg, KI_CONTROL_DRIVER_FILE, &cell);
      if (!KI_FAILED(s)) s = KiDriverCopyImage(jpeg, image);
      cell.value.ptr = nullptr;
      KiDriverSetControl(jpeg, KI_CONTROL_DRIVER_FILE, &cell);
      std::fclose(file);
    }
  }
  KiImageDestroy(image);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
    std::fprintf(stderr, "usage: %s CONTENT DATA\nWrites the pack \"base\" into CONTENT.\n", kProgram);
    return 2;
  }
  const std::string content = argv[1], data = argv[2];
  std::error_code error;
  std::filesystem::create_directories(content + "/base/archives", error);
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, content.c_str(), error.message().c_str());
    return 1;
  }
  if (const int failed = velum_example::Start(kProgram, KI_SEVERITY_ERROR)) return failed;
  KtStatus s = velum_example::SetNotifyHandler(&velum_example::ErrorsOnly);
  if (!KI_FAILED(s)) s = velum_example::StartSessionManager(data, false);
  const char *step = KI_FAILED(s) ? "starting the session manager" : nullptr;
  KtEntity top = step ? nullptr : KiEntityCreateDirectory("base", 0);
  if (!step && !top) step = "the pack's folder";
  for (const char *folder : kFolders)
    if (!step && !Folder(top, folder)) step = folder;
  for (const Item &item : kItems) {
    if (step) break;
    KtEntity e = Make(item);
    KtEntity at = Folder(top, item.folder);
    if (!e || !at || KI_FAILED(KiEntitySetEntity(at, e, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD))) {
      step = item.name;
      break;
    }
    const std::string dir = content + "/vlthumbs/" + item.folder;
    std::filesystem::create_directories(dir, error);
    if (error || KI_FAILED(s = Thumbnail(dir + "/" + item.name + ".jpg", item.colour))) step = "a thumbnail";
  }
  if (!step) {
    KtData form{};
    form.type = KI_TYPE_ENUM;
    form.value.n32 = KI_KVA_ARCHIVE_FORM_BINARY;
    KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form);
    s = KiEntitySave(top, (content + "/base/archives/base.kva").c_str());
    if (KI_FAILED(s)) step = "writing base.kva";
  }
  if (top) KiEntityDestroy(top);
  // The session manager's pre-defined archive: a folder of empty folders,
  // one of each kind a session's own materials and light studios join.
  KtEntity predefined = step ? nullptr : KiEntityCreateDirectory("pre-defined", 0);
  if (!step && (!predefined || !Folder(predefined, "Materials") || !Folder(predefined, "Light Studios")))
    step = "the pre-defined archive's folders";
  for (const std::string &folder : {content, data})
    if (!step && KI_FAILED(s = KiEntitySave(predefined, (folder + "/kvpda.kva").c_str()))) step = "writing kvpda.kva";
  if (predefined) KiEntityDestroy(predefined);
  const KtStatus stopped = VLTerminateSessionManager();
  if (step) {
    std::fprintf(stderr, "%s: %s: status 0x%08" PRIx32 "\n", kProgram, step, s);
    return 1;
  }
  if (KI_FAILED(stopped)) return velum_example::Fail(kProgram, "VLTerminateSessionManager", stopped);
  std::printf("wrote the pack \"base\" in %s\n", content.c_str());
  return 0;
}
