/*
** Lowering an archive material to a texture image (KiKVAMaterialToLower)
** and its seven process-wide settings.
**
** A lowering builds a private scene (one textured square, an orthographic
** camera looking down at it, a "clouds" background and one "distant"
** light), renders it through the configured execute id into a new image
** bound to the image driver (or into a TIFF file), and puts back every
** piece of engine state it replaced, on success and on every failure.
**
** The session manager stands above the archive area: its entity services
** are fetched by call-back id at every lowering, and while it is not
** installed a lowering refuses before it touches anything. The TIFF
** file is named after the material entity, reduced to one plain file name
** in the current folder: an entity name cannot reach another folder.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/geometry_services.h"
#include "ki/image.h"
#include "ki/kva_material.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/view.h"
#include "system/kit/cells.h"

// Run drives one lowering through fixed stages: it records the current engine state, vets the
// material's shaders, picks a framing, switches units, builds and dresses the textured square, and
// renders it. The stages communicate only through the Lowering object's fields. Each failure is
// merged into status_, and every stage after the shader check starts only while that holds no
// failure. The putting back is driven by flags that each stage raises as it replaces something, so
// it can follow a stop at any point. It runs in three steps whose order matters: engine state and
// shader arguments first, then the caller's scale factors, which read those arguments, and last
// the units and the file.
struct _KtMask;  // the session manager's mask, opaque here

namespace {

// Diagnostics of the lowering, reported under module 162.
constexpr KtNat32 kDiagnosticModule = 162;
constexpr KtInt32 kMsgSealedShader = 1408;
constexpr KtInt32 kMsgProtectedShader = 1433;

constexpr KtEnum kUnitsLowering = 6;
constexpr KtNat32 kRenderA = KI_ID(32, 2);  // the A-buffer renderer's render execute (module 32, not built here)

struct Settings {
  // Makes a wrapped image render at lower_resolution even when the source is larger than that. It
  // has no effect on other materials.
  KtBoolean force_scaling = 0;
  // Used only for wrapped image shaders, both as the limit above which the source keeps its own
  // size and as the length of the longer side otherwise.
  KtNat32 lower_resolution = 192;
  KtNat32 render_mode = kRenderA;
  KtFloat displacement_scale = 1.0f;
  KtNat32 default_size = 128;
  // When off, the "use addition" argument is not written, so the displacement shader keeps
  // whatever it was created with.
  KtBoolean displacement_addition = 0;
  KtBoolean intermediate_output = 0;
};
// A lowering reads these fields directly at several stages and takes no snapshot, so they must
// stay unchanged while one is running.
Settings g_settings;

// The session manager's entity services, by call-back id: the manager
// stands above object I/O, so their types are spelled here.
struct EntityCalls {
  using GetVariable = KtStatus (*)(KtEntity, KtNat32, KtData *) noexcept;  // KiEntityGetVariable
  using Find = KtInt32 (*)(KtEntity, const char *, const _KtMask *, void *, KtInt32, KtNat32, KtInt32,
                           KtEntityRef *) noexcept;                         // KiEntityFind
  using IsType = KtBoolean (*)(KtEntity, KtNat32) noexcept;                 // KiEntityIsType
  GetVariable get_variable;
  Find find;
  IsType is_type;
  // One missing call-back counts as no session manager at all, because a lowering calls these
  // pointers without testing them again.
  bool bound() const noexcept { return get_variable && find && is_type; }
};

EntityCalls entity_calls() noexcept {
  return {KvCallBackAs<EntityCalls::GetVariable>(KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE),
          KvCallBackAs<EntityCalls::Find>(KI_CALL_BACK_SESMAN_ENTITY_FIND),
          KvCallBackAs<EntityCalls::IsType>(KI_CALL_BACK_SESMAN_ENTITY_IS_TYPE)};
}

// x differs from 1 beyond single-precision noise.
bool differs_from_one(double x) noexcept { return std::fabs(x - 1.0) >= (std::fabs(x) + 2.0) * 1e-5; }

// Drops the fraction and clamps to the 32-bit range: 127.9 gives 127, -3 gives 0 and 5e9 gives
// 0xFFFFFFFF. The clamping comes first because converting an out-of-range double to an unsigned
// integer is undefined.
KtNat32 truncate_size(double x) noexcept { return x <= 0.0 ? 0u : x >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(x); }

const char *shader_name(KtShader shader) noexcept {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (!shader || KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names))) return nullptr;
  return name;
}

// The comparison is exact and case-sensitive. A null shader, or one that cannot be enquired,
// matches no name.
bool named(KtShader shader, const char *name) noexcept {
  const char *own = shader_name(shader);
  return own && std::strcmp(own, name) == 0;
}

KtStatus set_float(KtShader shader, const char *name, KtFloat value) noexcept {
  KtData cell = kv_cell_float(value);
  return KiShaderSetArg(shader, name, &cell);
}

// Colours and points share the same three-float cell, so the caller's type code is what tells them
// apart.
KtStatus set_triple(KtShader shader, const char *name, KtNat32 type, KtFloat x, KtFloat y, KtFloat z) noexcept {
  KtData cell = kv_cell(type);
  cell.value.f[0] = x;
  cell.value.f[1] = y;
  cell.value.f[2] = z;
  return KiShaderSetArg(shader, name, &cell);
}

// Leaves *value untouched when the argument cannot be read or is not a float, so the caller's
// initial value stands.
bool get_float(KtShader shader, const char *name, KtFloat *value) noexcept {
  KtData cell{};
  if (KI_FAILED(KiShaderGetArg(shader, name, &cell)) || cell.type != KI_TYPE_FLOAT) return false;
  *value = cell.value.f32;
  return true;
}

// One plain file name in the current folder from an entity name: path
// separators, control characters and every dot (so no "." or "..") become
// '_'; an empty name becomes "default".
std::string intermediate_file_name(const char *entity_name) {
  std::string base = entity_name ? entity_name : "";
  for (char &c : base) {
    // Plain char may be signed, and a byte above 0x7F would then compare below 0x20 and be
    // replaced. The unsigned copy keeps such bytes as they are.
    const unsigned char ch = static_cast<unsigned char>(c);
    if (ch == '/' || ch == '\\' || ch == '.' || ch < 0x20 || ch == 0x7F) c = '_';
  }
  // Dots are replaced before the extension is added, so "a/b.c" becomes "a_b_c.tif". A null name
  // arrives here empty and gives "default.tif".
  if (base.empty()) base = "default";
  return base + ".tif";
}

// Saves a control's cell and puts it back when asked.
struct SavedControl {
  KtNat32 id = 0;
  KtData cell{};
  bool saved = false;
  KtStatus Save(KtNat32 control) noexcept {
    id = control;
    KtStatus status = KiControlGet(control, &cell);
    // A failed read leaves the flag down, so Restore cannot write back a cell that was never
    // filled.
    saved = !KI_FAILED(status);
    return status;
  }
  KtStatus Restore() noexcept {
    if (!saved) return KI_STATUS_OK;
    // Lowering the flag first makes a second Restore do nothing. Callers also clear it by hand to
    // cancel a restore.
    saved = false;
    return KiControlSet(id, &cell);
  }
};

KtStatus set_control_pointer(KtNat32 control, KtNat32 type, void *pointer) noexcept {
  KtData cell{};
  KtStatus status = KiControlGet(control, &cell);  // keeps the control's own type code
  if (KI_FAILED(status)) return status;
  // The given type is only a fallback for a control that currently holds a null cell.
  if (cell.type == KI_TYPE_NULL) cell.type = type;
  cell.value.ptr = pointer;
  return KiControlSet(control, &cell);
}

// The whole of one lowering: what it made, what it replaced, what it chose.
class Lowering {
 public:
  Lowering(const EntityCalls &entities, KtEntity entity, KtNat32 mode, double scale_x, double scale_y)
      : entities_(entities), entity_(entity), average_mode_(mode == KI_KVA_MATERIAL_MODE_AVERAGE), scale_x_(scale_x), scale_y_(scale_y) {}

  KtStatus Run(KtImage **image, double *u_scale, double *v_scale) noexcept;

 private:
  bool Ok() const noexcept { return !KI_FAILED(status_); }
  // Merges status bits and nothing clears them, so one failure keeps Ok() false for the rest of
  // the lowering, including the clean-up. Passing a successful status is harmless.
  void Fail(KtStatus status) noexcept { status_ |= status; }
  template <class T>
  T *Made(T *object) noexcept {
    // Records the failure but still returns the null, so callers that use the object at once must
    // test it themselves.
    if (!object) Fail(KI_STATUS_FATAL_NO_MEMORY);
    return object;
  }

  void Prepare() noexcept;
  bool CheckShaders(KtImage **image) noexcept;
  void OpenIntermediate() noexcept;
  void ChooseFraming() noexcept;
  void FrameWrapped(double source_width, double source_height) noexcept;
  void SwitchUnits() noexcept;
  void BuildScene() noexcept;
  void DressPolygon() noexcept;
  void Render(KtImage **image) noexcept;
  void Restore() noexcept;
  void ScaleFactors(double *u_scale, double *v_scale) noexcept;
  void RestoreUnits() noexcept;

  const EntityCalls entities_;
  KtEntity entity_;
  bool average_mode_;
  double scale_x_, scale_y_;
  KtStatus status_ = 0;

  // Replaced state.
  KtGeometryState old_geometry_ = nullptr;
  KtShaderRef old_lights_ = nullptr;
  KtView old_view_ = nullptr;
  KtShader old_background_ = nullptr;
  KtDriver old_driver_ = nullptr;
  bool driver_changed_ = false;
  bool view_switched_ = false;
  bool geometry_switched_ = false;
  bool background_set_ = false;
  bool lights_set_ = false;
  KtNat32 old_width_ = 0, old_height_ = 0;
  double old_aspect_ = 1.0;
  // True only when the old view's size and aspect were read successfully. Without that, the three
  // values above are not written back.
  bool old_resolution_ = false;
  SavedControl units_, length_scale_, pipeline_control_;

  // Made here.
  KtGeometryState geometry_ = nullptr;
  KtView view_ = nullptr;
  KtMaterial material_ = nullptr;      // the polygon's
  KtShader clouds_ = nullptr;
  KtShader add_displacement_ = nullptr;
  KtShaderRef light_list_ = nullptr;
  KtPrim polygon_ = nullptr;
  KtPrimRef polygon_list_ = nullptr;
  KtDriver tiff_driver_ = nullptr;
  FILE *file_ = nullptr;
  std::string file_name_;

  // The entity's material and its colour shader.
  KtMaterial source_ = nullptr;
  bool source_read_ = false;
  // Borrowed from the source material and not destroyed here. Its "aspect ratio" and "scale" may
  // be changed during the render, which is why the old values are kept below.
  KtShader colour_ = nullptr;
  bool wrapped_ = false;
  KtFloat old_aspect_ratio_ = 1.0f, old_scale_ = 1.0f;
  bool aspect_ratio_changed_ = false, scale_changed_ = false;
  KtFloat average_[3] = {0.0f, 0.0f, 0.0f};

  // Framing: image size, eye (cx, cy), view dimension, pixel aspect, and
  // the polygon's extent and texture scales along x and y.
  KtNat32 width_ = 0, height_ = 0;
  // dimension_ is the extent of the shorter side, and the eye stands over the middle of the
  // square.
  double cx_ = 0.5, cy_ = 0.5, dimension_ = 1.0, aspect_ = 1.0;
  double extent_x_ = 1.0, extent_y_ = 1.0, texture_u_ = 1.0, texture_v_ = 1.0;
};

void Lowering::Prepare() noexcept {
  // These handles must be read before any stage installs its own objects, because Restore
  // reinstates exactly what is recorded here.
  old_geometry_ = KiGeometryStateGet();
  old_lights_ = KiLightListGet();
  old_view_ = KiViewGet();
  old_background_ = KiBackgroundGet();
  old_driver_ = KiDriverGet();
  geometry_ = Made(KiGeometryStateCreate());
  view_ = Made(KiViewCreate());
  material_ = Made(KiMaterialCreate());
  clouds_ = Made(KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds"));
  if (clouds_) {
    KtData detail = kv_cell_int32(2);
    Fail(set_float(clouds_, "scale", 2.5f));
    Fail(set_triple(clouds_, "background colour", KI_TYPE_COLOUR, 0.38f, 0.67f, 1.0f));
    Fail(KiShaderSetArg(clouds_, "detail", &detail));
  }
  width_ = height_ = g_settings.default_size;
  // A missing TIFF driver is not a failure yet. Render reports it, and only if the file was
  // actually opened.
  if (g_settings.intermediate_output) tiff_driver_ = KiDriverFindFromName("kidrvtif");
}

// Reads the material and refuses shader entities that may not be looked
// into; false (with the out image null) on a refusal.
bool Lowering::CheckShaders(KtImage **image) noexcept {
  KtData cell{};
  if (KI_FAILED(entities_.get_variable(entity_, KI_ENTITY_VARIABLE_MATERIAL, &cell))) {
    *image = nullptr;
    Fail(KI_STATUS_ERROR_BAD_ARGUMENT);
    return false;
  }
  source_ = static_cast<KtMaterial>(cell.value.ptr);
  source_read_ = true;
  KtEntityRef found = nullptr;
  // Collects the entities below the material. A negative count means a refusal, while zero simply
  // leaves the loop below with nothing to check.
  const KtInt32 count = entities_.find(entity_, 0, nullptr, nullptr, 0, KI_ENTITY_SEARCH_BELOW_MATERIAL, 0, &found);
  if (count < 0) {  // the session manager refused the search
    *image = nullptr;
    Fail(KI_STATUS_REFUSED);
    return false;
  }
  KtInt32 walked = 0;
  // Stops at the end of the list or after count nodes, whichever comes first.
  for (KtEntityRef node = found; node && walked < count; node = node->next, ++walked) {
    if (entities_.is_type(node->entity, KI_ENTITY_TYPE_MATERIAL)) continue;
    KtData shader_cell{};
    if (KI_FAILED(entities_.get_variable(node->entity, KI_ENTITY_VARIABLE_SHADER, &shader_cell))) {
      *image = nullptr;
      Fail(KI_STATUS_ERROR_BAD_ARGUMENT);
      return false;
    }
    auto *shader = static_cast<KtShader>(shader_cell.value.ptr);
    // Sealed is tested first, so a shader that is both sealed and protected is reported with the
    // sealed message.
    const KtInt32 refusal = KiShaderIsSealed(shader)      ? kMsgSealedShader
                            : KiShaderIsProtected(shader) ? kMsgProtectedShader
                                                          : 0;
    if (refusal) {
      KiDiagnosticBegin(KI_STATUS_ERROR_BAD_ARGUMENT, refusal, kDiagnosticModule);
      // The diagnostic names the material being lowered, not the shader entity that caused the
      // refusal.
      KiDiagnosticGenericPtr(entity_);
      KiDiagnosticEnd();
      *image = nullptr;
      Fail(KI_STATUS_ERROR_BAD_ARGUMENT);
      return false;
    }
  }
  return true;
}

void Lowering::OpenIntermediate() noexcept {
  if (!g_settings.intermediate_output) return;
  KtData cell{};
  const char *name = nullptr;
  // A name that cannot be read, or is not a string, is no failure: name stays null and the default
  // file name is used.
  if (!KI_FAILED(entities_.get_variable(entity_, KI_ENTITY_VARIABLE_NAME, &cell)) && cell.type == KI_TYPE_STRING)
    name = cell.value.str;
  try {
    // Building the string may throw, and an exception leaving this noexcept method would end the
    // process.
    file_name_ = intermediate_file_name(name);
  } catch (...) {
    Fail(KI_STATUS_FATAL_NO_MEMORY);
    return;
  }
  // If the open fails, file_ stays null, and Render then takes the image driver path because it
  // tests file_ and not the setting.
  file_ = KiFileOpen(file_name_.c_str(), KI_FILE_WRITE);
}

// Fits the square to the source's proportions, with the longer side spanning 1. At a limit of 192,
// a 400 by 300 source keeps its size, with extent_y_ 0.75, cy_ 0.375 and dimension_ 0.75. With
// force_scaling it becomes 192 by 144 with the same framing.
void Lowering::FrameWrapped(double r, double s) noexcept {
  const double l = g_settings.lower_resolution;
  if ((r > l || s > l) && !g_settings.force_scaling) {  // the source's own size
    width_ = truncate_size(r);
    height_ = truncate_size(s);
    if (r > s) {
      extent_y_ = s / r;
      cy_ = s / (2.0 * r);
      dimension_ = s / r;
    } else if (s > r) {
      extent_x_ = r / s;
      cx_ = r / (2.0 * s);
      dimension_ = r / s;
    }
    return;
  }
  // Reached for small or forced sources: 100 by 50 at a limit of 192 becomes 192 by 96. When the
  // source size is unknown, r and s are both 0, neither branch runs, and the result is a full
  // square.
  width_ = height_ = truncate_size(l);
  if (r > s) {
    const double f = s / r;
    height_ = truncate_size(l * f);
    extent_y_ = f;
    cy_ = f / 2.0;
    dimension_ = f;
  } else if (s > r) {
    const double f = r / s;
    width_ = truncate_size(l * f);
    extent_x_ = f;
    cx_ = f / 2.0;
    dimension_ = f;
  }
}

void Lowering::ChooseFraming() noexcept {
  if (average_mode_) {
    KtStatus status = KiMaterialGetAverageColour(source_, average_);
    Fail(status);
    // The average is one flat colour, so a tiny image is enough. The framing keeps its unit-square
    // defaults.
    if (!KI_FAILED(status)) width_ = height_ = 2;
    return;
  }
  colour_ = source_ ? KiMaterialGetShader(source_, KI_SHADER_CLASS_COLOUR) : nullptr;
  wrapped_ = named(colour_, "wrapped image") || named(colour_, "wrapped filtered image");
  if (wrapped_) {
    // Both sizes stay 0 when neither the "image" nor the "file name" argument yields an image.
    double r = 0.0, s = 0.0;
    KtData cell{};
    if (!KI_FAILED(KiShaderGetArg(colour_, "image", &cell)) && cell.value.ptr) {
      auto *source = static_cast<KtImage *>(cell.value.ptr);
      r = source->Width;
      s = source->Height;
    } else if (!KI_FAILED(KiShaderGetArg(colour_, "file name", &cell)) && cell.type == KI_TYPE_STRING &&
               cell.value.str) {
      // The file is read only to learn its size, and the copy is released at once.
      if (KtImage *read = KiImageRead(cell.value.str)) {
        r = read->Width;
        s = read->Height;
        KiImageDestroy(read);
      }
    }
    // Arguments that alter the mapping are set to 1 for the render, so the square shows the image
    // unscaled. Restore puts them back before ScaleFactors reads them.
    if (get_float(colour_, "aspect ratio", &old_aspect_ratio_) && differs_from_one(old_aspect_ratio_)) {
      Fail(set_float(colour_, "aspect ratio", 1.0f));
      aspect_ratio_changed_ = true;
    }
    if (get_float(colour_, "scale", &old_scale_) && differs_from_one(old_scale_)) {
      Fail(set_float(colour_, "scale", 1.0f));
      scale_changed_ = true;
    }
    // The caller's scale_x_ and scale_y_ play no part for wrapped images. They only shape the
    // framing below.
    FrameWrapped(r, s);
    return;
  }
  width_ = height_ = g_settings.default_size;
  // The image stays default_size on both sides, and the pixel aspect absorbs the stretch. Scales
  // of 2 and 4 give a 2 by 4 square with texture coordinates up to 2 and 4, the eye at (1, 2),
  // aspect 2 / 4 = 0.5 and dimension 2.
  if (differs_from_one(scale_x_)) {
    extent_x_ = texture_u_ = scale_x_;
    cx_ = scale_x_ / 2.0;
    aspect_ = scale_x_;
  }
  if (differs_from_one(scale_y_)) {
    extent_y_ = texture_v_ = scale_y_;
    cy_ = scale_y_ / 2.0;
    aspect_ /= scale_y_;
  }
  dimension_ = scale_x_ < scale_y_ ? scale_x_ : scale_y_;
}

void Lowering::SwitchUnits() noexcept {
  KtStatus status = units_.Save(KI_CONTROL_GEOMETRY_UNITS);
  if (KI_FAILED(status)) {
    Fail(status);
    return;
  }
  if (units_.cell.value.n32 == kUnitsLowering) {
    units_.saved = false;  // nothing to put back
    return;
  }
  // The custom unit depends on a length scale, so that is saved too. Whether it was saved later
  // decides how RestoreUnits works.
  if (units_.cell.value.n32 == KI_GEOMETRY_UNITS_CUSTOM) Fail(length_scale_.Save(KI_CONTROL_GEOMETRY_LENGTH_SCALE));
  // Copying the saved cell keeps the control's own type code, and only the number changes.
  KtData cell = units_.cell;
  cell.value.n32 = kUnitsLowering;
  Fail(KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &cell));
}

void Lowering::BuildScene() noexcept {
  Fail(KiGeometryStateSet(geometry_));
  geometry_switched_ = true;
  const KtFloat ex = static_cast<KtFloat>(extent_x_), ey = static_cast<KtFloat>(extent_y_);
  const KtFloat tu = static_cast<KtFloat>(texture_u_), tv = static_cast<KtFloat>(texture_v_);
  KtFloat world[4][3] = {{0, 0, 0}, {ex, 0, 0}, {ex, ey, 0}, {0, ey, 0}};
  // The v coordinate runs against y: corners at y = 0 get v = tv and corners at y = ey get v = 0.
  KtFloat texture[4][2] = {{0, tv}, {tu, tv}, {tu, 0}, {0, 0}};
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE};
  KtData values[2] = {};
  values[0].type = values[1].type = KI_TYPE_FLOAT_PTR;
  values[0].value.ptr = world;
  values[1].value.ptr = texture;
  polygon_ = Made(KiPrimitiveCreatePolygon(4, 2, ids, values));
  if (polygon_) {
    polygon_list_ = Made(KiPrimitiveReferenceCreate(polygon_));
    if (!polygon_list_) {
      // Restore releases the polygon only through its list, so without a list it must be destroyed
      // here.
      KiPrimitiveDestroy(polygon_);
      polygon_ = nullptr;
    }
  }
  if (polygon_list_) Fail(KiPrimitiveListSet(polygon_list_));
  // The old view's resolution is read before the private view replaces it.
  old_resolution_ = !KI_FAILED(KiViewGetResolution(old_view_, &old_width_, &old_height_, &old_aspect_));
  Fail(KiViewSet(view_));
  view_switched_ = true;
  Fail(KiViewAutoClipping(view_));
  Fail(KiBackgroundSet(clouds_));
  background_set_ = true;
}

void Lowering::DressPolygon() noexcept {
  if (!source_) {
    Fail(KI_STATUS_ERROR_BAD_ARGUMENT);
    return;
  }
  if (average_mode_) {
    KtShader plain = Made(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"));
    if (!plain) return;
    Fail(set_triple(plain, "colour", KI_TYPE_COLOUR, average_[0], average_[1], average_[2]));
    Fail(KiMaterialSetShader(material_, plain));
    KiShaderDestroy(plain);  // the material holds its own use
  } else {
    if (colour_) Fail(KiMaterialSetShader(material_, colour_));
    KtShader constant = Made(KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant"));
    if (constant) {
      Fail(KiMaterialSetShader(material_, constant));
      KiShaderDestroy(constant);
    }
    KtShader displacement = KiMaterialGetShader(source_, KI_SHADER_CLASS_DISPLACEMENT);
    // A displacement shader named "none" is treated as no displacement, which leaves the pipeline
    // control untouched.
    if (displacement && !named(displacement, "none")) {
      Fail(KiMaterialSetShader(material_, displacement));
      add_displacement_ = Made(KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "add displacement"));
      if (add_displacement_) {
        if (g_settings.displacement_addition) {
          KtData on = kv_cell_boolean(KI_TRUE);
          Fail(KiShaderSetArg(add_displacement_, "use addition", &on));
        }
        Fail(set_float(add_displacement_, "scale factor", g_settings.displacement_scale));
        Fail(KiShaderReset(add_displacement_));
        // The control is replaced only if its old value could be saved, since otherwise Restore
        // could not put it back.
        KtStatus saved = pipeline_control_.Save(KI_CONTROL_SHADING_PIPELINE);
        Fail(saved);
        if (!KI_FAILED(saved))
          Fail(set_control_pointer(KI_CONTROL_SHADING_PIPELINE, KI_TYPE_SHADER, add_displacement_));
      }
    }
  }
  if (polygon_ && material_) Fail(KiPrimitiveSetMaterial(polygon_, material_));
}

void Lowering::Render(KtImage **image) noexcept {
  KtShader light = Made(KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant"));
  if (!light) return;
  Fail(set_triple(light, "location", KI_TYPE_POINT, 0.3536f, 0.6124f, 0.7071f));
  Fail(set_float(light, "intensity", 1.08f));
  light_list_ = Made(KiShaderReferenceCreate(light));
  if (!light_list_) {
    // Without a reference node there is no light_list_ for Restore to release, so the light is
    // destroyed here.
    KiShaderDestroy(light);
    return;
  }
  Fail(KiLightListSet(light_list_));
  lights_set_ = true;
  Fail(KiViewSetResolution(view_, width_, height_, aspect_));
  const KtPoint from = {KtFloat(cx_), KtFloat(cy_), 1.0f}, to = {KtFloat(cx_), KtFloat(cy_), 0.0f};
  const KtVector up = {0.0f, 1.0f, 0.0f};
  // The view is 0.1 percent smaller than the square's shorter side, for example 0.74925 for 0.75,
  // so its borders fall just inside the polygon and not on its edges.
  Fail(KiViewSetPinhole(view_, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, dimension_ * 0.999));
  Fail(KiViewAutoClipping(view_));
  // Checked before any image or driver is touched, so a failed scene needs no driver to be put
  // back.
  if (!Ok()) return;

  KtImage *target = nullptr;
  if (file_) {
    if (!tiff_driver_) {  // nothing can write the file
      Fail(KI_STATUS_NOT_SUPPORTED);
      return;
    }
    // Raised before the call, so the old driver is reinstated even if this switch fails.
    driver_changed_ = true;
    Fail(KiDriverSet(tiff_driver_));
    Fail(set_control_pointer(KI_CONTROL_DRIVER_FILE, KI_TYPE_GENERIC_PTR, file_));
    KtData on = kv_cell_boolean(KI_TRUE);
    Fail(KiControlSet(KI_CONTROL_SHADING_DETACH_TEXTURES, &on));
  } else {
    target = Made(KiImageCreate());
    if (!target) return;
    // The size fields must be filled before the allocation, which receives nothing but the image.
    target->Width = width_;
    target->Height = height_;
    Fail(KiImageAllocateData(target));
    driver_changed_ = true;
    Fail(KiDriverSet(KiDriverFindFromName("kidrvimg")));
    if (Ok()) Fail(set_control_pointer(KI_CONTROL_DRIVER_IMAGE, KI_TYPE_GENERIC_PTR, target));
    if (!Ok()) {
      // The image has not been handed to the caller yet, so it is released here.
      KiImageDestroy(target);
      return;
    }
  }
  if (!Ok()) return;
  // A failed execute is recorded in status_, but the image is still passed on below, so callers
  // must judge the result by the returned status.
  Fail(KiExecute(g_settings.render_mode));
  if (target) {
    *image = target;
  } else {
    KiFileFlush(file_);  // the reader opens the file by name while it is still open here
    *image = KiImageRead(file_name_.c_str());
  }
}

void Lowering::Restore() noexcept {
  // The engine is pointed back at its old lights, geometry state and view before the private ones
  // are destroyed, so it is not left holding a destroyed object.
  if (lights_set_) Fail(KiLightListSet(old_lights_));
  if (geometry_switched_) Fail(KiGeometryStateSet(old_geometry_));
  if (view_switched_) {
    Fail(KiViewSet(old_view_));
    if (old_resolution_) Fail(KiViewSetResolution(old_view_, old_width_, old_height_, old_aspect_));
  }
  if (view_) Fail(KiViewDestroy(view_));
  if (geometry_) Fail(KiGeometryStateDestroy(geometry_));
  if (light_list_) Fail(KiShaderReferenceDestroy(light_list_, 1));
  if (polygon_list_) Fail(KiPrimitiveReferenceDestroy(polygon_list_, 1));
  // The polygon has held its own use of the material until now: the local one
  // goes last, so the material lives as long as the polygon whatever the
  // geometry model counts.
  if (material_) Fail(KiMaterialDestroy(material_));
  if (driver_changed_) Fail(KiDriverSet(old_driver_));
  if (background_set_) Fail(KiBackgroundSet(old_background_));
  if (clouds_) Fail(KiShaderDestroy(clouds_));
  // The pipeline control still refers to add_displacement_ until this line, so the shader may be
  // destroyed only afterwards.
  Fail(pipeline_control_.Restore());
  if (add_displacement_) Fail(KiShaderDestroy(add_displacement_));
  if (aspect_ratio_changed_) Fail(set_float(colour_, "aspect ratio", old_aspect_ratio_));
  if (scale_changed_) Fail(set_float(colour_, "scale", old_scale_));
}

void Lowering::ScaleFactors(double *u_scale, double *v_scale) noexcept {
  double u = 1.0, v = 1.0;
  KtNat32 flags = 0;
  KtShader space = source_ ? KiMaterialGetTextureSpace(source_) : nullptr;
  // Any earlier failure, including one while restoring, skips the measurement and leaves both
  // factors at 1.
  if (Ok() && !average_mode_ && colour_ && space && !KI_FAILED(KiShaderGetFlags(colour_, 0, &flags)) &&
      (flags == 1 || flags == 3)) {
    Fail(KiShaderGlobalsReset());
    Fail(KiShaderReset(space));
    KtShaderGlobals *g = KiShaderGetGlobals();
    if (g) {
      // Runs the texture space shader at the points (0, 0, 0) and (1, 1, 0) and compares the
      // coordinates it returns. If s goes from 0 to 4 across that unit, u becomes 0.25.
      double s[2], t[2];
      for (int i = 0; i < 2; ++i) {
        const KtFloat at = static_cast<KtFloat>(i);
        g->P[0] = g->P[1] = at;
        g->P[2] = 0.0f;
        std::memcpy(g->Pw, g->P, 3 * sizeof(KtFloat));
        g->s = g->t = at;
        Fail(KiShaderExecute(space));
        s[i] = g->s;
        t[i] = g->t;
      }
      // A coordinate that barely changes keeps the factor 1, which also avoids dividing by zero.
      if (std::fabs(s[1] - s[0]) >= 1e-5) u = 1.0 / std::fabs(s[1] - s[0]);
      if (std::fabs(t[1] - t[0]) >= 1e-5) v = 1.0 / std::fabs(t[1] - t[0]);
    }
    KtFloat value = 1.0f;
    // The colour shader's own scale multiplies both factors, and its aspect ratio only u. With u =
    // v = 0.25, scale 2 and aspect ratio 1.5, the results are u = 0.75 and v = 0.5.
    if (get_float(colour_, "scale", &value) && differs_from_one(value)) {
      u *= value;
      v *= value;
    }
    if (get_float(colour_, "aspect ratio", &value) && differs_from_one(value)) u *= value;
  }
  *u_scale = u;
  *v_scale = v;
}

void Lowering::RestoreUnits() noexcept {
  if (length_scale_.saved) {
    units_.saved = false;  // setting the length scale selects the custom unit again
    Fail(length_scale_.Restore());
  }
  Fail(units_.Restore());
  // The file outlives Restore, which switches the driver away from it first.
  if (file_) KiFileClose(file_);
  file_ = nullptr;
}

KtStatus Lowering::Run(KtImage **image, double *u_scale, double *v_scale) noexcept {
  Prepare();
  // A refusal still goes through the clean-up below, because Prepare has already created objects
  // that need releasing.
  const bool allowed = CheckShaders(image);
  if (allowed) {
    OpenIntermediate();
    if (Ok()) ChooseFraming();
    if (Ok()) SwitchUnits();
    if (Ok()) BuildScene();
    if (Ok()) DressPolygon();
    if (Ok()) Render(image);
  }
  Restore();
  ScaleFactors(u_scale, v_scale);
  RestoreUnits();
  return status_;
}

}  // namespace

extern "C" {

KtStatus KiKVAMaterialToLower(KtEntity entity, KtNat32 mode, KtDouble scale_x, KtDouble scale_y, KtImage **image,
                              KtDouble *u_scale, KtDouble *v_scale) noexcept {
  // The early returns in this function leave all three outputs untouched, because nothing is
  // written before Run.
  if (!entity || !image || !u_scale || !v_scale || mode > KI_KVA_MATERIAL_MODE_AVERAGE)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const EntityCalls entities = entity_calls();
  if (!entities.bound()) return KI_STATUS_NOT_SUPPORTED;  // no session manager here
  if (!entities.is_type(entity, KI_ENTITY_TYPE_MATERIAL)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Lowering lowering(entities, entity, mode, scale_x, scale_y);
  return lowering.Run(image, u_scale, v_scale);
}

// Each setter returns the value it has just stored, not the previous one, so a caller who wants to
// put a setting back must remember it.
KtBoolean KvKVAMaterialForceScaling(KtBoolean force) noexcept { return g_settings.force_scaling = force; }
KtNat32 KvKVAMaterialSetLowerResolution(KtNat32 resolution) noexcept {
  return g_settings.lower_resolution = resolution;
}
// The id is stored unchecked, so an unusable one shows up only as the status of the execute during
// a lowering.
KtNat32 KvKVAMaterialSetLowerRenderMode(KtNat32 execute) noexcept { return g_settings.render_mode = execute; }
KtFloat KvKVAMaterialSetDisplacementScale(KtFloat scale) noexcept { return g_settings.displacement_scale = scale; }
KtNat32 KvKVAMaterialSetDefaultSize(KtNat32 size) noexcept { return g_settings.default_size = size; }
KtBoolean KvKVAMaterialEnableDisplacementAddition(KtBoolean on) noexcept {
  return g_settings.displacement_addition = on;
}
KtBoolean KvKVAMaterialEnableIntermediateOutput(KtBoolean on) noexcept {
  return g_settings.intermediate_output = on;
}

}  // extern "C"
