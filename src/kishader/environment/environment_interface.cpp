/*
** Environment maps held by environment interface shaders: building the map
** from the shader's arguments by its kind ("KVD:name"), orienting it from
** "up" and "twist", and bringing it up to date when the shader's request
** bits say an argument changed. Image files named by the arguments are
** outside data: they are found only along the texture search paths
** (absolute names and ".." are refused unless the application trusts its
** names), and belong to the build that read them.
**
** Set-up thread only: the shader's owner changes and rebuilds its map.
*/
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_cache.h"

namespace {

constexpr KtNat32 kEnvironmentCapability = 114;
constexpr KtInt32 kNoInterfaceMap = 1439;
constexpr KtVersion kSizeDefaulted = 0x7060300u;  // older data took a size of nothing as 1
constexpr double kDegrees = 57.29577951308232;

enum class Kind { kNone, kAuto, kCube, kFixedCube, kInfiniteCube, kFixedCross, kInfiniteCross, kSphere, kLatLong, kAngular, kUnknown };

// Names must match exactly, case included. A null or unlisted name gives kUnknown, which
// KvEnvironmentSetFromInterface refuses.
Kind kind_of(const char *name) noexcept {
  static constexpr struct {
    const char *name;
    Kind kind;
  } kKinds[] = {{"none", Kind::kNone},
                {"auto", Kind::kAuto},
                {"cube map", Kind::kCube},
                {"fixed cube map", Kind::kFixedCube},
                {"infinite cube map", Kind::kInfiniteCube},
                {"fixed cross map", Kind::kFixedCross},
                {"infinite cross map", Kind::kInfiniteCross},
                {"sphere map", Kind::kSphere},
                {"latitude longitude map", Kind::kLatLong},
                {"angular map", Kind::kAngular}};
  if (name)
    for (const auto &k : kKinds)
      if (std::strcmp(k.name, name) == 0) return k.kind;
  return Kind::kUnknown;
}

// A failed query counts as not capable. The optional status lets KiInterfaceUpdateEnvironment hand
// the query's own result back to its caller.
bool capable(KtShader s, KtStatus *status = nullptr) noexcept {
  KtBoolean flag = 0;
  const KtStatus st = KiShaderHasCapability(s, kEnvironmentCapability, &flag);
  if (status) *status = st;
  return !KI_FAILED(st) && flag;
}

// An image argument's image, or its file-name argument's file (then *owned).
KtImage *image_of(KtShader s, const char *image, const char *file, bool *owned) noexcept {
  *owned = false;
  KtData cell{};
  // The image argument wins over the file name, and its image stays the application's: owned
  // remains false, so Held will not destroy it.
  if (!KI_FAILED(KiShaderGetArg(s, image, &cell)) && cell.value.ptr) return static_cast<KtImage *>(cell.value.ptr);
  cell = KtData{};
  if (KI_FAILED(KiShaderGetArg(s, file, &cell)) || cell.type != KI_TYPE_STRING || !cell.value.str || !*cell.value.str)
    return nullptr;
  KtImage *im = kv_si_read_texture_file(kv_si_context(), cell.value.str, KI_FILE_CONTEXT_IMAGE);
  *owned = im != nullptr;
  return im;
}

// Images a build holds: pixel access begun, file images destroyed at the end.
struct Held {
  KtImage *image = nullptr;
  bool owned = false, begun = false;
  ~Held() {
    // Access has to end before the image is destroyed, so the order of these two lines matters.
    if (begun) KiImageDataEnd(image);
    if (owned) KiImageDestroy(image);
  }
  bool begin() noexcept {
    // begun is recorded apart from the result, so an image that was begun but has no Data still
    // has its access ended.
    begun = image && !KI_FAILED(KiImageDataBegin(image));
    return begun && image->Data;
  }
};

// Adds the outcome to the caller's status instead of returning it. The cell starts zeroed, so the
// value alone cannot tell a missing argument from a real 0; callers must look at the status.
KtInt32 enum_arg(KtShader s, const char *name, KtStatus *status) noexcept {
  KtData cell{};
  *status |= KiShaderGetArg(s, name, &cell);
  return KtInt32(cell.value.n32);
}

// Reads the centre and the size, adding up the status of each query.
KtStatus placement_of(KtShader s, KtFloat centre[3], KtDouble *size) noexcept {
  KtData cell{};
  KtStatus status = KiShaderGetArg(s, "centre", &cell);
  std::memcpy(centre, cell.value.f, 3 * sizeof(KtFloat));
  cell = KtData{};
  status |= KiShaderGetArg(s, "size", &cell);
  *size = cell.value.f64;
  KtData version{};
  status |= KiShaderPrototypeEnquire(KiShaderGetShaderPrototype(s), KI_SHADER_PROTO_VERSION, nullptr, &version);
  // Depends on the prototype's version: a size of 0 becomes 1 for a version below the constant and
  // stays 0 from that version on.
  if (version.value.n32 < kSizeDefaulted && *size <= 0) *size = 1.0;
  return status;
}

// Places the map at the shader's ("centre", size).
KtStatus place(KtEnvironment e, KtShader s) noexcept {
  KtFloat centre[3];
  KtDouble size = 0;
  const KtStatus status = placement_of(s, centre, &size);
  kv_si_environment_place(e, centre, size);
  return status;
}

// Rebuilds the transform that turns the map from its "up" direction and "twist" angle. The map
// must already be placed, since a finite one turns about its centre.
KtStatus orient(KtEnvironment e, KtShader s) noexcept {
  KtData up{}, twist{};
  // The results of these two reads are not checked. An argument left at zero is harmless to the
  // arithmetic: a zero "up" has no length and is handled below as already vertical.
  KiShaderGetArg(s, "up", &up);
  KiShaderGetArg(s, "twist", &twist);
  e->flags |= KI_ENVIRONMENT_ORIENTED;
  const KtDouble zero[3] = {0, 0, 0};
  const KtDouble centre[3] = {e->centre[0], e->centre[1], e->centre[2]};
  const KtDouble *about = e->flags & KI_ENVIRONMENT_FINITE ? centre : zero;
  // An existing transform is reset and used again, so rotations from an earlier call do not add
  // up.
  if (e->orientation) KiTransformReset(e->orientation);
  else if (!(e->orientation = KiTransformCreate())) return KI_STATUS_NO_MEMORY;
  const double x = up.value.f[0], y = up.value.f[1], z = up.value.f[2], t = twist.value.f64;
  const double l = std::sqrt(x * x + y * y + z * z);
  const KtDouble vertical[3] = {0, 0, 1};
  KtStatus status = 0;
  // Tilts only when "up" has a usable length and is more than about 0.08 degrees off the z axis.
  if (l > 1e-6 && z / l < 0.999999) {
    if (z / l >= -0.999999) {
      // This axis is the cross product of "up" and z, at right angles to both, and the rotation
      // angle is the one between them. An "up" of (1, 0, 0) gives the axis (0, -1, 0) and 90
      // degrees.
      const KtDouble axis[3] = {y / l, -x / l, 0};
      status |= KiTransformRotateAxis(e->orientation, about, axis, std::acos(z / l) * kDegrees);
    } else {
      // With "up" pointing straight down the cross product vanishes and gives no axis, so a half
      // turn about x is used.
      const KtDouble axis[3] = {1, 0, 0};
      status |= KiTransformRotateAxis(e->orientation, about, axis, 180);
    }
    // The twist follows the tilt and turns about the vertical, in degrees as the argument gives
    // it.
    if (std::fabs(t) >= 1e-6) status |= KiTransformRotateAxis(e->orientation, about, vertical, t);
  } else if (std::fabs(t) < 1e-6) {
    // With neither tilt nor twist the map needs no transform, so it is destroyed and the flag set
    // above is taken back.
    status |= KiTransformDestroy(e->orientation);
    e->orientation = nullptr;
    e->flags &= ~KI_ENVIRONMENT_ORIENTED;
  } else {
    status |= KiTransformRotateAxis(e->orientation, about, vertical, t);
  }
  return status;
}

// The build's one image with its pixels: the one held for detection, else
// the shader's own (held by own); null when there is none.
KtImage *single_image(KtShader s, Held *given, Held &own) noexcept {
  // Whichever Held is used keeps the image, so the returned pointer is good only as long as that
  // Held lives. One already begun for detection is not begun again.
  Held &h = given ? *given : own;
  if (!given) h.image = image_of(s, "image", "file name", &h.owned);
  if (!h.image || (!h.begun && !h.begin())) return nullptr;
  return h.image;
}

// Builds the map from one image, then places it by kind: 0 at the shader's centre and size, 1 at
// infinity, 2 as a dome for latitude-longitude maps. Spheres are not placed, whatever the kind.
KtStatus build_single(KtEnvironment e, KtShader s, KtInt32 type, KtInt32 kind, Held *given) noexcept {
  Held own;
  KtImage *image = single_image(s, given, own);
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = kv_si_environment_populate_single(e, image, nullptr, type);
  if (KI_FAILED(status)) return status;
  if (type == KI_ENVIRONMENT_TYPE_SPHERE || kind == 1) return status;
  if (kind == 0) {
    status |= place(e, s);
  } else if (kind == 2 && type == KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE) {
    KtFloat centre[3];
    KtDouble size = 0;
    status |= placement_of(s, centre, &size);
    KtData horizon{};
    status |= KiShaderGetArg(s, "horizon position", &horizon);
    kv_si_environment_place_dome(e, centre, size, horizon.value.f64);
  }
  return status;
}

// Builds a cube from six separate images or files, in the order +x, -x, +y, -y, +z, -z, which
// becomes the order of the face textures.
KtStatus build_faces(KtEnvironment e, KtShader s, KtInt32 kind) noexcept {
  static constexpr const char *kNames[6][2] = {
      {"positive x image", "positive x file name"}, {"negative x image", "negative x file name"},
      {"positive y image", "positive y file name"}, {"negative y image", "negative y file name"},
      {"positive z image", "positive z file name"}, {"negative z image", "negative z file name"}};
  Held held[6];
  KtImage *faces[6];
  for (int i = 0; i < 6; ++i) {
    held[i].image = image_of(s, kNames[i][0], kNames[i][1], &held[i].owned);
    // The first face that is missing or has no pixels ends the build before the later ones are
    // read; the Held array releases those already loaded.
    if (!held[i].begin()) return KI_STATUS_BAD_ARGUMENT;
    faces[i] = held[i].image;
  }
  KtStatus status = kv_si_environment_populate_cube(e, faces, nullptr);
  if (!KI_FAILED(status) && kind == 0) status |= place(e, s);
  return status;
}

// Cuts a cross or strip into six temporary faces, builds the cube from them and, for kind 0,
// places it.
KtStatus build_cut(KtEnvironment e, KtShader s, KtInt32 layout, KtInt32 kind, Held *given) noexcept {
  Held own;
  KtImage *image = single_image(s, given, own);
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  KtImage *faces[6];
  KtStatus status = kv_si_cut_cube_faces(image, layout, faces, 0);
  if (KI_FAILED(status)) return status;
  // Pixel access is not begun for the cut faces here, so each must already have its Data.
  for (KtImage *f : faces)
    if (!f->Data) status = KI_STATUS_BAD_ARGUMENT;
  if (!KI_FAILED(status) && (kind == 0 || kind == 1)) {
    status |= kv_si_environment_populate_cube(e, faces, nullptr);
    if (!KI_FAILED(status) && kind == 0) status |= place(e, s);
  }
  // The faces are destroyed whether or not the cube was built.
  for (KtImage *f : faces) KiImageDestroy(f);
  return status;
}

// Takes layout and kind from the shader's arguments and passes them to the matching builder.
KtStatus build_auto(KtEnvironment e, KtShader s) noexcept {
  KtStatus status = 0;
  KtInt32 layout = enum_arg(s, "layout", &status);
  KtInt32 kind = enum_arg(s, "kind", &status);
  Held detected;
  Held *given = nullptr;
  // The image loaded for detection is handed on to the builder, so a file is read once. detected
  // lives until the function returns and so outlasts the builder's use of it.
  if (layout == KI_ENVIRONMENT_LAYOUT_DETECT) {
    detected.image = image_of(s, "image", "file name", &detected.owned);
    if (!detected.image) return KI_STATUS_BAD_ARGUMENT;
    layout = KiEnvironmentDetectMapType(detected.image);
    if (!detected.begin()) return KI_STATUS_BAD_ARGUMENT;
    given = &detected;
  }
  // Only a latitude-longitude map can be a dome; for the other layouts kind 2 is treated as 0,
  // placed at the centre.
  if (kind == 2 && layout != KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE) kind = 0;
  switch (layout) {
    case KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE:
      return kv_si_environment_release(e) | build_single(e, s, KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE, kind, given);
    case KI_ENVIRONMENT_LAYOUT_ANGULAR:
      return kv_si_environment_release(e) | build_single(e, s, KI_ENVIRONMENT_TYPE_ANGULAR, kind, given);
    case KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS:
    case KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS:
    case KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP:
      return kv_si_environment_release(e) | build_cut(e, s, layout, kind, given);
    // Sphere, cube and unknown layouts end here, before any release, so the record keeps the map
    // it had.
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

}  // namespace

extern "C" {

// Builds the map that the shader describes: it checks the shader, finds the kind by name, releases
// the old map, builds, orients and stamps. The steps' statuses are combined with OR, so a failure
// in one is not hidden by a later success.
KtStatus KvEnvironmentSetFromInterface(KtEnvironment e, KtShader s) noexcept {
  if (!e || !s) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 class_id = 0;
  const char *name = nullptr;
  if (KI_FAILED(KiShaderEnquire(s, &class_id, &name, nullptr, nullptr)) || class_id != KI_SHADER_CLASS_INTERFACE ||
      !capable(s))
    return KI_STATUS_BAD_ARGUMENT;
  // A "KVD:name" string on the prototype replaces the name from the enquiry above, which stays as
  // the fallback.
  KtData proto_name{};
  if (!KI_FAILED(KiShaderPrototypeGetArg(KiShaderGetShaderPrototype(s), "KVD:name", nullptr, &proto_name)) &&
      proto_name.type == KI_TYPE_STRING)
    name = proto_name.value.str;
  const Kind kind = kind_of(name);
  KtStatus status = 0;
  KtInt32 k = 1;
  switch (kind) {
    case Kind::kUnknown: return KI_STATUS_BAD_ARGUMENT;
    case Kind::kNone: return KI_STATUS_OK;  // stays flagged as never built
    case Kind::kAuto: status = build_auto(e, s); break;
    case Kind::kCube:
    case Kind::kFixedCube:
    case Kind::kInfiniteCube:
      // The plain cube map reads its kind from an argument; the fixed and infinite variants imply
      // 0 and 1 by their names.
      k = kind == Kind::kCube ? enum_arg(s, "kind", &status) : kind == Kind::kFixedCube ? 0 : 1;
      // The old map is given up before the new images are read, so a build that fails afterwards
      // does not bring it back.
      status |= kv_si_environment_release(e);
      status |= build_faces(e, s, k);
      break;
    case Kind::kFixedCross:
    case Kind::kInfiniteCross:
      status |= kv_si_environment_release(e);
      status |= build_cut(e, s, KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS, kind == Kind::kFixedCross ? 0 : 1, nullptr);
      break;
    case Kind::kSphere:
      status |= kv_si_environment_release(e);
      status |= build_single(e, s, KI_ENVIRONMENT_TYPE_SPHERE, 1, nullptr);
      break;
    case Kind::kLatLong:
    case Kind::kAngular:
      k = enum_arg(s, "kind", &status);
      status |= kv_si_environment_release(e);
      status |= build_single(e, s, kind == Kind::kLatLong ? KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE : KI_ENVIRONMENT_TYPE_ANGULAR,
                             k, nullptr);
      break;
  }
  // Orientation comes after the build because it turns about the centre that placing has set. It
  // is skipped, and so is the stamp, unless the steps before gave exactly 0.
  if (status == 0) status |= orient(e, s);
  if (status == 0) kv_si_environment_stamp(e);
  return status;
}

// A shader of kind "none" counts as success, so the result is then a map that is not built rather
// than null.
KtEnvironment KiEnvironmentCreateFromInterface(KtShader s) noexcept {
  KtEnvironment e = KvEnvironmentCreate();
  if (e && KI_FAILED(KvEnvironmentSetFromInterface(e, s))) {
    KiEnvironmentDestroy(e);
    return nullptr;
  }
  return e;
}

// Returns the map the shader already holds and builds nothing. A null or incapable shader gives
// null without a message; a capable one that holds no map also gets a warning.
KtEnvironment KiInterfaceGetEnvironment(KtShader s) noexcept {
  if (!s || !capable(s)) return nullptr;
  KtData cell{};
  if (!KI_FAILED(KiShaderGetArg(s, "interface data", &cell)) && cell.value.ptr)
    return static_cast<KtEnvironment>(cell.value.ptr);
  KtNat32 class_id = 0;
  const char *name = nullptr;
  // Gives the diagnostic a string to print when the enquiry fails or yields no name.
  if (KI_FAILED(KiShaderEnquire(s, &class_id, &name, nullptr, nullptr)) || !name) name = "unknown";
  KiDiagnosticBegin(KI_STATUS_WARNING, kNoInterfaceMap, KI_MODULE_SHADING);
  KiDiagnosticString(name);
  KiDiagnosticGenericPtr(s);
  KiDiagnosticEnd();
  return nullptr;
}

// Carries out the pending requests on the shader's map. The change code is 0 for nothing done, 4
// for placed or oriented again, and 6 for rebuilt.
KtStatus KiInterfaceUpdateEnvironment(KtShader s, KtEnvironment *map, KtInt32 *change) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (!capable(s, &status)) return status;
  KtData cell{};
  if (KI_FAILED(KiShaderGetArg(s, "interface data", &cell)) || !cell.value.ptr) return status;  // holds no map ("none")
  auto *e = static_cast<KtEnvironment>(cell.value.ptr);
  KtInt32 code = 0;
  // A rebuild is tested first because it places and orients the map as well, which covers a
  // pending replace request.
  if (e->flags & (KI_ENVIRONMENT_UNBUILT | KI_ENVIRONMENT_REBUILD)) {
    status = KvEnvironmentSetFromInterface(e, s);
    // On failure the request bits stay set, so the next call tries again, and the caller's map and
    // change are not written.
    if (KI_FAILED(status)) return status;
    code = 6;  // a build cleared the unbuilt bit; "none" keeps it
  } else if (e->flags & KI_ENVIRONMENT_REPLACE) {
    KtFloat centre[3];
    KtDouble size = 0;
    // An infinite map has no place to renew and goes straight to orientation. If the arguments
    // cannot be read, the map keeps its old position.
    if (e->flags & KI_ENVIRONMENT_FINITE && !KI_FAILED(placement_of(s, centre, &size))) {
      KtData horizon{};
      // A dome whose horizon cannot be read is left where it is and is not placed as an ordinary
      // fixed map.
      if (e->flags & KI_ENVIRONMENT_HEMISPHERE && !KI_FAILED(KiShaderGetArg(s, "horizon position", &horizon)))
        kv_si_environment_place_dome(e, centre, size, horizon.value.f64);
      else if (!(e->flags & KI_ENVIRONMENT_HEMISPHERE))
        kv_si_environment_place(e, centre, size);
    }
    // Must follow the placing, since a finite map turns about its new centre.
    status = orient(e, s);
    if (KI_FAILED(status)) return status;
    code = 4;
  }
  if (map) *map = e;
  if (change) *change = code;
  e->flags &= ~(KI_ENVIRONMENT_REBUILD | KI_ENVIRONMENT_REPLACE);
  return status;
}

// Keeps a map pointer cached in one uniform of a shader's data, with the interface and its change
// time in another, so that the update runs only when one of these differs.
void KvInterfaceRefreshEnvironment(KtShaderData *d, KtNat32 arg, KtNat32 map_slot, KtNat32 stamp_slot) noexcept {
  // The argument and both slots must lie within the data's counts; otherwise nothing is touched.
  if (!d || arg >= d->arg_count || map_slot >= d->uniform_count || stamp_slot >= d->uniform_count) return;
  auto *const interface = static_cast<KtShader>(d->args[arg].value.ptr);
  KtData &map = d->uniforms[map_slot];
  KtDataArray &stamp = d->uniforms[stamp_slot].value.array;  // count: the stamp; data: its interface
  if (!interface) {
    map.value.ptr = nullptr;
    return;
  }
  const KtNat32 now = KvShaderGetLastChangeTime(interface);
  // Both are compared, because two interfaces may carry the same change time.
  if (now == stamp.count && interface == stamp.data) return;
  // The former interface's pointer is dropped first, so it does not remain if the update writes no
  // map. With the same interface the old pointer stays in that case.
  if (interface != stamp.data) map.value.ptr = nullptr;
  // Recorded before the update and whatever its outcome, so an update that fails is not repeated
  // from here until the interface changes again.
  stamp.count = now;
  stamp.data = interface;
  auto e = static_cast<KtEnvironment>(map.value.ptr);
  KiInterfaceUpdateEnvironment(interface, &e, nullptr);
  map.value.ptr = e;
}

}  // extern "C"
