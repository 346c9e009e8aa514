/*
** Material finishes: the reflectance component taken from a content pack's
** material, one of the built-in finishes installed with its arguments, the
** four generic properties each reflectance carries in arguments of its
** own, and the self-lit finish.
*/
#include "velum/vl_application.h"
#include "velum/vl_material.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

using namespace st;

// Looks the finish up by name in the content manager and takes over only the reflectance of the
// material found; the rest of this material is not touched here.
KtStatus MaterialImpl::SetFinish(void *finishName, ContentManager::ContentLocatorType locatorType) noexcept {
  if (!mEntity) return VL_INVALID;
  // Set before the search, so the material counts as modified even when no finish of that name
  // turns up.
  mModified = 1;
  // Any locator type other than environment or standard is searched for among the advanced
  // finishes.
  const ContentManager::ContentLocatorType kind = locatorType == ContentManager::kFinishEnvironment ? locatorType
                                                  : locatorType == ContentManager::kFinishStandard
                                                      ? locatorType
                                                      : ContentManager::kFinishAdvanced;
  Application *application = Application::Instance();
  ContentManager *manager = application ? application->GetContentManager() : nullptr;
  // The traversal is reset for the chosen kind before the search. Each step passes a null on, so a
  // missing application, manager or iterator ends in the same VL_INVALID as an unknown name.
  ContentManager::ContentIterator *finishes = manager ? manager->ResetTraversal(kind) : nullptr;
  _KtEntity *found = finishes ? finishes->FindEntity(finishName) : nullptr;
  if (!found) return VL_INVALID;
  return AdoptComponent(found, kMaterialReflectance, VL_INVALID);
}

KtStatus MaterialImpl::SetFinish(ContentManager::ContentIterator *iterator) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  // The iterator must already stand on an entity; no search is made here.
  if (!iterator || !iterator->GetEntity()) return VL_INVALID;
  return AdoptComponent(iterator->GetEntity(), kMaterialReflectance, VL_INVALID);
}

// Reads the reflectance, sets the modified flag and installs the shader
// unconditionally (re-installing the current one succeeds).
KtStatus MaterialImpl::InstallFinish(_KtEntity *&component, KtNat32 index) noexcept {
  // The component is handed back through the reference because callers write their arguments to it
  // next. When it cannot be read, the modified flag stays as it was.
  const KtStatus read = ReadEntity(mEntity, kMaterialReflectance, &component);
  if (read != VL_OK) return read;
  mModified = 1;
  // The index has to be installed before any argument is written, as the argument numbers the
  // callers use belong to the shader installed here.
  return WriteIndex(component, index);
}

KtStatus MaterialImpl::SetFinishConstant() noexcept {
  _KtEntity *r = nullptr;
  // The constant finish sets no arguments, so installing the shader is the whole job.
  return InstallFinish(r, kConstant);
}

KtStatus MaterialImpl::SetFinishMatte(float diffuseFactor) noexcept {
  _KtEntity *r = nullptr;
  const KtStatus status = InstallFinish(r, kMatte);
  return status != VL_OK ? status : Write(r, kMatteDiffuse, kv_cell_float(diffuseFactor));
}

KtStatus MaterialImpl::SetFinishPlastic(float diffuseFactor, float specularFactor, float roughness,
                                        float *specularColour) noexcept {
  _KtEntity *r = nullptr;
  const KtStatus status = InstallFinish(r, kPlastic);
  if (status != VL_OK) return status;
  // The colour is required, unlike in the ambient occlusion setter. The test comes after the
  // install, so with a null colour the shader is already plastic and none of the four arguments is
  // written.
  if (!specularColour) return VL_INVALID;
  return Write(r, kPlasticDiffuse, kv_cell_float(diffuseFactor)) |
         Write(r, kPlasticSpecular, kv_cell_float(specularFactor)) |
         Write(r, kPlasticRoughness, kv_cell_float(roughness)) | Write(r, kPlasticSpecularColour, Colour(specularColour));
}

KtStatus MaterialImpl::SetFinishEnvironment(float diffuseFactor, float specularFactor, float roughness,
                                            float environmentFactor, float blurFactor) noexcept {
  _KtEntity *r = nullptr;
  const KtStatus status = InstallFinish(r, kEnvironment);
  if (status != VL_OK) return status;
  // The blur factor is stored as an angle scale five times as large: 0.2 becomes 1. The statuses
  // are ORed, so every argument is attempted even if an earlier one fails.
  return Write(r, kEnvironmentDiffuse, kv_cell_float(diffuseFactor)) |
         Write(r, kEnvironmentSpecular, kv_cell_float(specularFactor)) |
         Write(r, kEnvironmentRoughness, kv_cell_float(roughness)) |
         Write(r, kEnvironmentFactor, kv_cell_float(environmentFactor)) |
         Write(r, kEnvironmentAngleScale, kv_cell_float(blurFactor * 5));
}

KtStatus MaterialImpl::SetFinishMirror(float diffuseFactor, float specularFactor, float roughness, float mirrorFactor,
                                       float blurFactor) noexcept {
  _KtEntity *r = nullptr;
  const bool blurred = blurFactor > 0;
  // Blur picks the shader: anything above 0 installs the blurred mirror, while 0 or a negative
  // value installs the plain one. The same test must pick the arguments below, since each shader
  // has its own numbers for the same factors.
  const KtStatus status = InstallFinish(r, blurred ? kBlurredMirror : kMirror);
  if (status != VL_OK) return status;
  if (!blurred)
    return Write(r, kMirrorDiffuse, kv_cell_float(diffuseFactor)) |
           Write(r, kMirrorSpecular, kv_cell_float(specularFactor)) |
           Write(r, kMirrorRoughness, kv_cell_float(roughness)) | Write(r, kMirrorFactor, kv_cell_float(mirrorFactor));
  // The blurred form takes the four factors of the plain one plus the blur itself and a fixed
  // quality setting.
  return Write(r, kBlurredMirrorDiffuse, kv_cell_float(diffuseFactor)) |
         Write(r, kBlurredMirrorSpecular, kv_cell_float(specularFactor)) |
         Write(r, kBlurredMirrorRoughness, kv_cell_float(roughness)) |
         Write(r, kBlurredMirrorFactor, kv_cell_float(mirrorFactor)) |
         Write(r, kBlurredMirrorBlur, kv_cell_float(blurFactor)) |
         Write(r, kBlurredMirrorQuality, kv_cell_enum(kBlurQualityValue));
}

KtStatus MaterialImpl::SetFinishGlass(float specularFactor, float roughness, float transmissionFactor,
                                      float mirrorFactor, float refraction, float blurFactor) noexcept {
  _KtEntity *r = nullptr;
  const bool blurred = blurFactor > 0;
  // Works as in SetFinishMirror: a blur above 0 selects the blurred shader and, with it, a
  // separate set of argument numbers. Glass takes no diffuse factor in either form.
  const KtStatus status = InstallFinish(r, blurred ? kBlurredGlass : kGlass);
  if (status != VL_OK) return status;
  if (!blurred)
    return Write(r, kGlassSpecular, kv_cell_float(specularFactor)) |
           Write(r, kGlassRoughness, kv_cell_float(roughness)) |
           Write(r, kGlassTransmission, kv_cell_float(transmissionFactor)) |
           Write(r, kGlassMirror, kv_cell_float(mirrorFactor)) | Write(r, kGlassRefraction, kv_cell_float(refraction));
  return Write(r, kBlurredGlassSpecular, kv_cell_float(specularFactor)) |
         Write(r, kBlurredGlassRoughness, kv_cell_float(roughness)) |
         Write(r, kBlurredGlassTransmission, kv_cell_float(transmissionFactor)) |
         Write(r, kBlurredGlassMirror, kv_cell_float(mirrorFactor)) |
         Write(r, kBlurredGlassRefraction, kv_cell_float(refraction)) |
         Write(r, kBlurredGlassBlur, kv_cell_float(blurFactor)) |
         Write(r, kBlurredGlassQuality, kv_cell_enum(kBlurQualityValue));
}

// The two unnamed floats sit where GetFinishLight has the object area and object size; they are
// accepted but not written.
KtStatus MaterialImpl::SetFinishLight(float diffuseFactor, float specularFactor, float transmissionFactor,
                                      float mirrorFactor, float roughness, float refraction, float lightIntensity,
                                      float, float, float *lightColour) noexcept {
  _KtEntity *r = nullptr;
  const KtStatus status = InstallFinish(r, kLitAppearance);
  if (status != VL_OK) return status;
  // Kept in this object so that EnableLight can bring the intensity back after switching the light
  // off, when the shader's own argument holds 0.
  mLightIntensity = lightIntensity;
  if (!lightColour) return VL_INVALID;
  return Write(r, kLitDiffuse, kv_cell_float(diffuseFactor)) | Write(r, kLitSpecular, kv_cell_float(specularFactor)) |
         Write(r, kLitTransmission, kv_cell_float(transmissionFactor)) |
         Write(r, kLitMirror, kv_cell_float(mirrorFactor)) | Write(r, kLitRoughness, kv_cell_float(roughness)) |
         Write(r, kLitRefraction, kv_cell_float(refraction)) | Write(r, kLitIntensity, kv_cell_float(lightIntensity)) |
         Write(r, kLitColour, Colour(lightColour));
}

namespace {

// The reflectance and its index when it is the self-lit finish.
_KtEntity *Lit(_KtEntity *material) noexcept {
  _KtEntity *r = nullptr;
  KtNat32 index = 0;
  // The index is read only once the reflectance is known, and a failure of either read looks the
  // same to callers as a material with another finish.
  if (ReadEntity(material, kMaterialReflectance, &r) != VL_OK || ReadIndex(r, &index) != VL_OK) return nullptr;
  return index == kLitAppearance ? r : nullptr;
}

}  // namespace

KtStatus MaterialImpl::GetFinishLight(float *diffuseFactor, float *specularFactor, float *transmissionFactor,
                                      float *mirrorFactor, float *roughness, float *refraction, float *lightIntensity,
                                      float *objectArea, float *objectSize, float *lightColour) noexcept {
  _KtEntity *r = Lit(mEntity);
  // The colour is the one output that must be given; the nine floats may each be null.
  if (!r || !lightColour) return VL_FAIL;
  // The two arrays run in parallel: entry i of one is the argument read into entry i of the other.
  // A new argument needs a place in both, at the same position, and a higher loop limit.
  const KtNat32 ids[] = {kLitDiffuse,    kLitSpecular,  kLitTransmission, kLitMirror,    kLitRoughness,
                         kLitRefraction, kLitIntensity, kLitObjectArea,   kLitObjectSize};
  float *places[] = {diffuseFactor, specularFactor, transmissionFactor, mirrorFactor, roughness,
                     refraction,    lightIntensity, objectArea,         objectSize};
  for (int i = 0; i < 9; ++i) {
    KtData cell{};
    // An argument that cannot be read leaves the caller's float untouched and does not show in the
    // result, which reports the colour read alone.
    if (Read(r, ids[i], &cell) == VL_OK && places[i]) *places[i] = cell.value.f32;
  }
  KtData cell{};
  const KtStatus status = Read(r, kLitColour, &cell);
  if (status == VL_OK) CopyTriple(cell, lightColour);
  return status;
}

// Tests which shader is installed, not the intensity, so a light switched off through EnableLight
// still answers 1.
int MaterialImpl::IsLight() noexcept { return mEntity && Lit(mEntity) ? 1 : 0; }

KtStatus MaterialImpl::EnableLight(int enable) noexcept {
  _KtEntity *r = mEntity ? Lit(mEntity) : nullptr;
  if (!r) return VL_FAIL;
  // Switching off writes 0 and keeps the self-lit shader. After SetFinishLight with an intensity
  // of 1000, EnableLight(0) stores 0 and EnableLight(1) stores 1000 again. The value comes from
  // this object, not from the entity.
  return Write(r, kLitIntensity, kv_cell_float(enable ? mLightIntensity : 0.0f));
}

namespace {

const FinishProperty *Row(const FinishProperty *table, unsigned rows, KtNat32 index) noexcept {
  // The first row for the reflectance wins; null means that this shader does not carry the
  // property.
  for (unsigned i = 0; i < rows; ++i)
    if (table[i].reflectance == index) return &table[i];
  return nullptr;
}

}  // namespace

// Sets one generic property on whatever finish is installed: the shader index picks the row, and
// the row gives the argument to write. The table must be an array of FinishProperty with the given
// number of rows, as the pointer is cast without a check.
KtStatus MaterialImpl::SetProperty(const void *table, unsigned rows, float value) noexcept {
  _KtEntity *r = nullptr;
  KtStatus status = ReadEntity(mEntity, kMaterialReflectance, &r);
  if (status != VL_OK) return status;
  mModified = 1;
  KtNat32 index = 0;
  if ((status = ReadIndex(r, &index)) != VL_OK) return status;
  const st::FinishProperty *row = Row(static_cast<const st::FinishProperty *>(table), rows, index);
  // A row with a second argument stands for a property made of two values. It can be read as their
  // average but not set, since one number does not say how to split it. Zero in `second` means
  // there is no such argument.
  if (!row || row->second) return VL_FAIL;
  return Write(r, row->first, kv_cell_float(value));
}

// The reading side of SetProperty, using the same tables; it does not mark the material as
// modified.
KtStatus MaterialImpl::GetProperty(const void *table, unsigned rows, float *value) noexcept {
  _KtEntity *r = nullptr;
  KtStatus status = ReadEntity(mEntity, kMaterialReflectance, &r);
  if (status != VL_OK) return status;
  KtNat32 index = 0;
  if ((status = ReadIndex(r, &index)) != VL_OK) return status;
  const st::FinishProperty *row = Row(static_cast<const st::FinishProperty *>(table), rows, index);
  if (!row) return VL_FAIL;
  KtData cell{};
  if ((status = Read(r, row->first, &cell)) != VL_OK) return status;
  // A null place is allowed and turns the call into a test that the property exists and its first
  // argument can be read.
  if (!value) return VL_OK;
  *value = cell.value.f32;
  if (!row->second) return VL_OK;
  KtData other{};
  status = Read(r, row->second, &other);
  // Two arguments are averaged: 0.2 and 0.6 give 0.4. If the second cannot be read, the place
  // keeps the first argument's value and the status tells of the failure.
  if (status == VL_OK) *value = (cell.value.f32 + other.value.f32) * 0.5f;
  return status;
}

// Defines the setter and getter of one property over the same table. The row count comes from
// sizeof, so the table must be a true array visible here; a pointer would give a wrong count.
#define VL_FINISH_PROPERTY(Name, table)                                                              \
  KtStatus MaterialImpl::SetFinish##Name(float value) noexcept {                                    \
    return SetProperty(table, sizeof table / sizeof table[0], value);                            \
  }                                                                                                 \
  KtStatus MaterialImpl::GetFinish##Name(float *value) noexcept {                                   \
    return GetProperty(table, sizeof table / sizeof table[0], value);                         \
  }
// Each line yields a pair such as SetFinishShininess and GetFinishShininess. A further property
// needs a table and both members declared in the class.
VL_FINISH_PROPERTY(Shininess, kShininessTable)
VL_FINISH_PROPERTY(Diffuse, kDiffuseTable)
VL_FINISH_PROPERTY(Specular, kSpecularTable)
VL_FINISH_PROPERTY(Transmission, kTransmissionTable)
#undef VL_FINISH_PROPERTY

}  // namespace velum
