/*
** Materials: colour, images, coverage, bumps and the texture placement of
** a material entity, each carried out on the component entity that holds
** it by the shader-table numbers of its shaders and arguments. A setter
** switches the component to its shader; a getter answers VL_INVALID when
** the component holds another one. A texture file named by an absolute
** path is held by its bare name, its folder added to the texture path.
** Finishes are in finish.cpp.
*/
#include <cstring>
#include <string>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/vl_ids.h"
#include "velum/vl_application.h"
#include "velum/vl_image.h"
#include "velum/vl_material.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

using namespace st;

// `image` must not be null; the setters that take an Image test it before they come here.
KtData EngineImage(Image *image) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, image->GetImage()); }

// The component and its shader index; VL_INVALID when it cannot be read.
KtStatus Component(_KtEntity *material, KtNat32 variable, _KtEntity **component, KtNat32 *index) noexcept {
  // This only looks at the component and leaves its shader alone, while the setters' Select
  // switches it. Every failure becomes VL_INVALID, and `component` may already be set when the
  // index cannot be read, so use neither output unless the result is VL_OK.
  if (ReadEntity(material, variable, component) != VL_OK) return VL_INVALID;
  return ReadIndex(*component, index) == VL_OK ? VL_OK : VL_INVALID;
}

}  // namespace

Material::~Material() = default;

// `mText` starts null, which tells Cache and the destructor that there is no string to free.
// `mBumpiness` starts at 0, the value GetBumpiness gives for a material without a bump until
// SetBumpiness stores another.
MaterialImpl::MaterialImpl(_KtEntity *entity) noexcept
    : Material(entity), mText(nullptr), mModified(1), mBumpiness(0), mLightIntensity(0) {}

MaterialImpl::~MaterialImpl() {
  // The names handed out by the getters are this string, so they end with the material.
  if (mText) KiGStringDestroy(mText);
}

// Takes over `text`, which must be a KiG string or null, and frees the one before it. The name
// getters share this single slot: the pointer from GetBump is dead once GetFinish has been called
// on the same material, so callers copy a name they want to keep. Passing null empties the slot.
void *MaterialImpl::Cache(char *text) noexcept {
  if (mText) KiGStringDestroy(mText);
  mText = text;
  return mText;
}

Material *Material::Copy(Material *from) noexcept {
  KtMaterial engine = KiMaterialCreate();
  _KtEntity *entity = engine ? KiEntityCreateMaterial(nullptr, engine) : nullptr;
  if (!entity) {
    // Until an entity holds it, the engine material is ours to destroy; after that, destroying the
    // entity is enough.
    if (engine) KiMaterialDestroy(engine);
    return nullptr;
  }
  MaterialImpl *copy = new MaterialImpl(entity);
  if (!copy) {
    KiEntityDestroy(entity);
    return nullptr;
  }
  // A null or invalid `from` is no error: the caller gets a new material with the engine's
  // defaults. The assignment works on entities, so wrapper fields such as `mBumpiness` start
  // afresh in the copy.
  if (from && from->IsValid()) KiEntityAssign(entity, from->GetEntity(), 0);
  return copy;
}

KtStatus MaterialImpl::SetPlainColour(float *colour) noexcept {
  if (!mEntity || !colour) return VL_INVALID;
  _KtEntity *c = nullptr;
  // Select comes before the write because an argument number has meaning only for its own shader.
  // An image shader that held the colour before is replaced.
  if (ReadEntity(mEntity, kMaterialColour, &c) != VL_OK || Select(c, kPlain) != VL_OK) return VL_INVALID;
  return Write(c, kPlainColour, Colour(colour));
}

KtStatus MaterialImpl::GetPlainColour(float *colour) noexcept {
  if (!mEntity) return VL_INVALID;
  _KtEntity *c = nullptr;
  KtNat32 index = 0;
  // On another shader the number kPlainColour could name a different argument, so the index is
  // checked before the read.
  if (Component(mEntity, kMaterialColour, &c, &index) != VL_OK || index != kPlain) return VL_INVALID;
  KtData cell{};
  const KtStatus status = Read(c, kPlainColour, &cell);
  // A null `colour` is allowed; the call then just tells whether the material has a plain colour
  // that can be read.
  if (status == VL_OK && colour) CopyTriple(cell, colour);
  return status;
}

namespace {

// The colour part of SetTexture: the image's file name or engine image, its size, the filter colour.
KtStatus TextureColour(_KtEntity *material, const KtData &source, KtNat32 sourceArg, float width, float height,
                       const float *colour) noexcept {
  _KtEntity *c = nullptr;
  if (ReadEntity(material, kMaterialColour, &c) != VL_OK || Select(c, kWrappedFilteredImage) != VL_OK)
    return VL_INVALID;
  // `sourceArg` must fit the cell: the file name argument for a string, the image argument for an
  // engine pointer. The results are or-ed so that a later success cannot hide an earlier failure;
  // compare the sum with VL_OK and do not read it as one particular code.
  KtStatus status = Write(c, sourceArg, source);
  status |= Write(c, kWrappedFilteredWidth, kv_cell_float(width));
  status |= Write(c, kWrappedFilteredHeight, kv_cell_float(height));
  // Without a colour the filter argument is not written and stays as the shader has it.
  if (colour) status |= Write(c, kWrappedFilteredColour, Colour(colour));
  return status;
}

// The bump shader's image, size and amplitude, and its alpha flag when `useAlpha` is not null.
KtStatus TextureBump(_KtEntity *d, const KtData &source, KtNat32 sourceArg, float width, float height, float bump,
                     const int *useAlpha) noexcept {
  if (Select(d, kWrappedBumpMap) != VL_OK) return VL_INVALID;
  KtStatus status = Write(d, sourceArg, source);
  status |= Write(d, kWrappedBumpWidth, kv_cell_float(width));
  status |= Write(d, kWrappedBumpHeight, kv_cell_float(height));
  status |= Write(d, kWrappedBumpAmplitude, kv_cell_float(bump));
  // A null `useAlpha` means "leave the flag alone", which differs from a pointer to 0, which
  // writes false. Texture passes null and Bump passes a pointer.
  if (useAlpha) status |= Write(d, kWrappedBumpUseAlpha, kv_cell_boolean(*useAlpha ? 1 : 0));
  return status;
}

KtStatus Texture(_KtEntity *material, const KtData &source, KtNat32 colourArg, KtNat32 bumpArg, float width,
                 float height, float bump, const float *colour) noexcept {
  KtStatus status = TextureColour(material, source, colourArg, width, height, colour);
  // A bump of 0 or less leaves the displacement component untouched, so a bump the material
  // already has stays in place.
  if (bump > 0) {
    _KtEntity *d = nullptr;
    KtNat32 index = 0;
    // When the displacement cannot be read, the colour is already written and its status is the
    // answer.
    if (Component(material, kMaterialDisplacement, &d, &index) != VL_OK) return status;
    status |= TextureBump(d, source, bumpArg, width, height, bump, nullptr);
  }
  return status;
}

KtStatus Mask(_KtEntity *material, const KtData &source, KtNat32 sourceArg, float width, float height, int useAlpha,
              int invertMask) noexcept {
  _KtEntity *t = nullptr;
  // Select replaces whatever shader held the transparency, so a plain coverage set earlier through
  // SetTransparency gives way to the mask.
  if (ReadEntity(material, kMaterialTransparency, &t) != VL_OK || Select(t, kWrappedMask) != VL_OK) return VL_INVALID;
  KtStatus status = Write(t, sourceArg, source);
  status |= Write(t, kWrappedMaskWidth, kv_cell_float(width));
  status |= Write(t, kWrappedMaskHeight, kv_cell_float(height));
  status |= Write(t, kWrappedMaskUseAlpha, kv_cell_boolean(useAlpha ? 1 : 0));
  status |= Write(t, kWrappedMaskInvert, kv_cell_boolean(invertMask ? 1 : 0));
  return status;
}

KtStatus Bump(_KtEntity *material, const KtData &source, KtNat32 sourceArg, float width, float height, float bump,
              int useAlpha) noexcept {
  _KtEntity *d = nullptr;
  KtNat32 index = 0;
  // The index is not used here; the call makes sure that the component can be read before
  // TextureBump switches its shader.
  if (Component(material, kMaterialDisplacement, &d, &index) != VL_OK) return VL_INVALID;
  return TextureBump(d, source, sourceArg, width, height, bump, &useAlpha);
}

// The texture file's name as the material holds it. Names resolve only
// under the texture search paths (a scene's names are not trusted with
// absolute paths), so a file the program names by an absolute path has its
// folder join the texture path, as Application::SetTexturePath adds one,
// and the material hold its bare name; the cell points into `name`.
KtData TextureFile(const TextCell &name) noexcept {
  const char *text = name.copy;
  // Only a name that starts with '/' is split. "maps/oak.png" passes through unchanged, and so
  // does "/maps/", which has nothing after its last slash.
  const char *slash = text && text[0] == '/' ? std::strrchr(text, '/') : nullptr;
  if (!slash || !slash[1]) return name.cell();
  try {
    // "/maps/wood/oak.png" gives the folder "/maps/wood" and the name "oak.png". For "/oak.png"
    // the only slash is the first character, so one character is kept and the folder is "/"
    // instead of an empty string.
    const std::string folder(text, slash == text ? 1 : size_t(slash - text));
    // The search path belongs to the application, so the added folder serves other materials too.
    // If it cannot be added, the bare name might not be found, and the full name is kept.
    if (KI_FAILED(KiApplicationModifyPath(1, folder.c_str(), KI_VL_PATH_ADD_OR_CURRENT, nullptr))) return name.cell();
  } catch (...) {
    return name.cell();  // no memory: the name as it stands
  }
  return kv_cell_string(slash + 1);
}

}  // namespace

KtStatus MaterialImpl::SetTexture(void *fileName, float width, float height, float bump, float *colour) noexcept {
  if (!mEntity) return VL_INVALID;
  // The mark is set before the work and stays set when a write fails.
  mModified = 1;
  // The cell that TextureFile returns points into `name`, so `name` has to be a local that lives
  // until Texture has done its writes; a temporary inside the TextureFile call would not make that
  // plain.
  TextCell name(fileName);
  return Texture(mEntity, TextureFile(name), kWrappedFilteredFileName, kWrappedBumpFileName, width, height, bump, colour);
}

KtStatus MaterialImpl::SetTexture(Image *image, float width, float height, float bump, float *colour) noexcept {
  if (!mEntity || !image) return VL_INVALID;
  mModified = 1;
  // The path is the same as for a file; the engine's image pointer and the image argument numbers
  // take the place of the name and its numbers.
  return Texture(mEntity, EngineImage(image), kWrappedFilteredImageArg, kWrappedBumpImage, width, height, bump, colour);
}

KtStatus MaterialImpl::SetTransparencyTexture(void *fileName, float width, float height, int useAlpha,
                                              int invertMask) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  TextCell name(fileName);
  // Mask has no bump part, so this call changes the transparency component alone.
  return Mask(mEntity, TextureFile(name), kWrappedMaskFileName, width, height, useAlpha, invertMask);
}

KtStatus MaterialImpl::SetTransparencyTexture(Image *image, float width, float height, int useAlpha,
                                              int invertMask) noexcept {
  if (!mEntity || !image) return VL_INVALID;
  mModified = 1;
  return Mask(mEntity, EngineImage(image), kWrappedMaskImage, width, height, useAlpha, invertMask);
}

KtStatus MaterialImpl::SetBumpTexture(void *fileName, float width, float height, float bump, int useAlpha) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  TextCell name(fileName);
  return Bump(mEntity, TextureFile(name), kWrappedBumpFileName, width, height, bump, useAlpha);
}

KtStatus MaterialImpl::SetBumpTexture(Image *image, float width, float height, float bump, int useAlpha) noexcept {
  if (!mEntity || !image) return VL_INVALID;
  mModified = 1;
  return Bump(mEntity, EngineImage(image), kWrappedBumpImage, width, height, bump, useAlpha);
}

// Writes the placement arguments on the "st layout" texture space, making
// one (in place of any other texture space) when the material has none.
KtStatus MaterialImpl::Place(const KtNat32 *ids, const KtData *cells, int count) noexcept {
  _KtEntity *space = nullptr;
  KtNat32 index = 0;
  bool fresh = false;
  // A layout that is already there is changed in place, so earlier settings survive:
  // SetTextureOffset followed by SetTextureRotation finds the same space again and writes just the
  // rotation.
  if (Component(mEntity, kMaterialTextureSpace, &space, &index) != VL_OK || index != kStLayout) {
    // The shader is created by name but recognised by number, so "st layout" and kStLayout must
    // mean the same shader; otherwise each call would make a new space and drop the earlier
    // settings.
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "st layout");
    space = shader ? KiEntityCreateTextureSpace(nullptr, shader) : nullptr;
    if (!space) {
      // With no entity to hold it, the shader is still ours to destroy.
      if (shader) KiShaderDestroy(shader);
      return VL_INVALID;
    }
    fresh = true;
  }
  KtStatus status = VL_OK;
  // `ids` and `cells` are paired by position and both need at least `count` entries. One failed
  // write does not stop the rest.
  for (int i = 0; i < count; ++i) status |= Write(space, ids[i], cells[i]);
  if (fresh) {
    // A new space is filled before it is attached, so the material does not pass through a state
    // with a half-written layout. Once attached it belongs to the material; if that fails it is
    // still ours and is destroyed.
    const KtStatus placed = KiEntitySetEntity(mEntity, space, nullptr, kSetAsComponent);
    if (placed != VL_OK) KiEntityDestroy(space);
    status |= placed;
  }
  return status;
}

KtStatus MaterialImpl::SetTextureMapping(int sreflect, int treflect) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  // The order here must match that of `cells`, or the two directions would be swapped.
  const KtNat32 ids[] = {kStSReflect, kStTReflect};
  const KtData cells[] = {kv_cell_boolean(sreflect ? 1 : 0), kv_cell_boolean(treflect ? 1 : 0)};
  return Place(ids, cells, 2);
}

KtStatus MaterialImpl::SetTextureOffset(float soffset, float toffset) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  const KtNat32 ids[] = {kStSOffset, kStTOffset};
  const KtData cells[] = {kv_cell_float(soffset), kv_cell_float(toffset)};
  return Place(ids, cells, 2);
}

KtStatus MaterialImpl::SetTextureRotation(float rotation) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  const KtNat32 ids[] = {kStRotation};
  const KtData cells[] = {kv_cell_float(rotation)};
  return Place(ids, cells, 1);
}

namespace {

// The "st layout" space of the material; null when it has another or none.
_KtEntity *Layout(_KtEntity *material) noexcept {
  _KtEntity *space = nullptr;
  KtNat32 index = 0;
  // Callers may take a non-null result as proof that the kSt argument numbers apply to this space.
  return Component(material, kMaterialTextureSpace, &space, &index) == VL_OK && index == kStLayout ? space : nullptr;
}

void ReadFloat(_KtEntity *e, KtNat32 arg, float *out) noexcept {
  KtData cell{};
  // A failed read leaves `*out` as the caller set it, and a null `out` means the value is not
  // wanted. ReadFlag keeps to the same rule.
  if (Read(e, arg, &cell) == VL_OK && out) *out = cell.value.f32;
}

void ReadFlag(_KtEntity *e, KtNat32 arg, int *out) noexcept {
  KtData cell{};
  if (Read(e, arg, &cell) == VL_OK && out) *out = cell.value.boolean ? 1 : 0;
}

// A copy of the text argument, or null.
char *ReadText(_KtEntity *e, KtNat32 arg) noexcept {
  KtData cell{};
  if (Read(e, arg, &cell) != VL_OK || !cell.value.str) return nullptr;
  // The copy is made as a KiG string because it ends up in Cache, which frees it with
  // KiGStringDestroy.
  return KiGStringCreate(cell.value.str);
}

}  // namespace

KtStatus MaterialImpl::GetTextureMapping(int *sreflect, int *treflect) noexcept {
  _KtEntity *space = mEntity ? Layout(mEntity) : nullptr;
  if (!space) return VL_INVALID;
  // VL_OK from this getter says that the material has an "st layout" space; a flag that cannot be
  // read keeps the caller's value.
  ReadFlag(space, kStSReflect, sreflect);
  ReadFlag(space, kStTReflect, treflect);
  return VL_OK;
}

KtStatus MaterialImpl::GetTextureOffset(float *soffset, float *toffset) noexcept {
  _KtEntity *space = mEntity ? Layout(mEntity) : nullptr;
  if (!space) return VL_INVALID;
  ReadFloat(space, kStSOffset, soffset);
  ReadFloat(space, kStTOffset, toffset);
  return VL_OK;
}

KtStatus MaterialImpl::GetTextureRotation(float *rotation) noexcept {
  _KtEntity *space = mEntity ? Layout(mEntity) : nullptr;
  if (!space) return VL_INVALID;
  ReadFloat(space, kStRotation, rotation);
  return VL_OK;
}

KtStatus MaterialImpl::SetTransparency(float alpha) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  _KtEntity *t = nullptr;
  KtNat32 index = 0;
  if (alpha >= 1) {
    if (Component(mEntity, kMaterialTransparency, &t, &index) == VL_OK && index != kOpaque) WriteIndex(t, kOpaque);
    return VL_INVALID;
  }
  // Below 1, alpha is written as the coverage itself, so 0.25 is stored as 0.25; a negative value
  // is not clamped here. A mask on the material is replaced by the plain coverage shader.
  if (ReadEntity(mEntity, kMaterialTransparency, &t) != VL_OK || Select(t, kPlainCoverage) != VL_OK)
    return VL_INVALID;
  return Write(t, kPlainCoverageCoverage, kv_cell_float(alpha));
}

KtStatus MaterialImpl::GetTransparency(float *alpha) noexcept {
  if (!mEntity) return VL_INVALID;
  _KtEntity *t = nullptr;
  KtNat32 index = 0;
  if (Component(mEntity, kMaterialTransparency, &t, &index) != VL_OK) return VL_INVALID;
  // This is the shader SetTransparency selects for an alpha below 1, so such a value reads back
  // here. A mask has no single alpha, and `*alpha` is left alone for it.
  if (index == kPlainCoverage) {
    KtData cell{};
    const KtStatus status = Read(t, kPlainCoverageCoverage, &cell);
    if (status == VL_OK && alpha) *alpha = cell.value.f32;
    return status;
  }
  if (index == kOpaque && alpha) *alpha = 1.0f;
  return VL_INVALID;
}

namespace {

// The amplitude argument of the bump shaders that have one; 0 for others.
KtNat32 Amplitude(KtNat32 index) noexcept {
  // Each shader numbers its arguments separately, so the amplitude has to be chosen by the current
  // index. SetBumpiness and GetBumpiness both go through here, and a bump shader without a case is
  // refused by both.
  switch (index) {
    case kColourDisplacement: return kColourDisplacementAmplitude;
    case kWrappedBumpMap: return kWrappedBumpAmplitude;
    case kLinkToColour: return kLinkToColourAmplitude;
    default: return 0;
  }
}

}  // namespace

KtStatus MaterialImpl::SetBumpiness(float bump) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  _KtEntity *d = nullptr;
  KtNat32 index = 0;
  if (Component(mEntity, kMaterialDisplacement, &d, &index) != VL_OK) return VL_INVALID;
  // Without a bump there is no amplitude to write, so the value is kept in `mBumpiness`, where
  // GetBumpiness finds it. The entity is not changed, and the answer is VL_INVALID.
  if (index == kNoBump) {
    mBumpiness = bump;
    return VL_INVALID;
  }
  const KtNat32 amplitude = Amplitude(index);
  return amplitude ? Write(d, amplitude, kv_cell_float(bump)) : VL_INVALID;
}

KtStatus MaterialImpl::GetBumpiness(float *bump) noexcept {
  if (!mEntity) return VL_INVALID;
  _KtEntity *d = nullptr;
  KtNat32 index = 0;
  if (Component(mEntity, kMaterialDisplacement, &d, &index) != VL_OK) return VL_INVALID;
  // The value comes from the wrapper, not the entity: it is what SetBumpiness last stored, or 0. A
  // null `bump` is refused in this case, while with an amplitude shader it merely drops the value.
  if (index == kNoBump) {
    if (!bump) return VL_INVALID;
    *bump = mBumpiness;
    return VL_OK;
  }
  const KtNat32 amplitude = Amplitude(index);
  if (!amplitude) return VL_INVALID;
  KtData cell{};
  const KtStatus status = Read(d, amplitude, &cell);
  if (status == VL_OK && bump) *bump = cell.value.f32;
  return status;
}

KtStatus MaterialImpl::ReplaceMaterial(Material *with) noexcept {
  if (!mEntity || !with || !with->IsValid()) return VL_INVALID;
  mModified = 1;
  // The contents are assigned into the existing entity, so this wrapper keeps the same `mEntity`.
  // Without the move flag, unlike in AdoptComponent, `with` is not given up.
  return KiEntityAssign(mEntity, with->GetEntity(), 0);
}

// Takes the component held in `variable` of the pack material `from`: a
// copy of it, named as the pack material, put into a copy of this material
// that is then moved into this one. No copy outlives the call.
KtStatus MaterialImpl::AdoptComponent(_KtEntity *from, KtNat32 variable, KtStatus missing) noexcept {
  // `missing` is the caller's answer for every failure before the final assignment; from there on
  // the engine's own status is returned.
  _KtEntity *component = nullptr;
  if (ReadEntity(from, variable, &component) != VL_OK) return missing;
  _KtEntity *part = KiEntityCopy(component, nullptr);
  if (!part) return missing;
  // The change is prepared on a copy, so a failure up to the assignment leaves this material as it
  // was.
  _KtEntity *copy = KiEntityCopy(mEntity, nullptr);
  if (!copy) {
    KiEntityDestroy(part);
    return missing;
  }
  KtData name{};
  // The name is carried over because GetBump and GetFinish read the component's name, which should
  // be that of the pack material. A pack material without a name still gives its component.
  if (KiEntityGetVariable(from, KI_ENTITY_VAR_NAME, &name) == VL_OK && name.value.str) {
    KtData cell = kv_cell_string(name.value.str);
    KiEntitySetVariable(part, KI_ENTITY_VAR_NAME, &cell);
    // The string read from the variable is ours, and it is freed after `part` has been given the
    // name, since `cell` points to it.
    KiGStringDestroy(const_cast<char *>(name.value.str));
  }
  // Once set, the part belongs to the copy and goes wherever the copy goes; if it could not be
  // set, it is still ours to destroy.
  if (KiEntitySetEntity(copy, part, nullptr, kSetAsComponent) != VL_OK) KiEntityDestroy(part);
  // A moving assignment consumes the copy when it succeeds; a failed one leaves it to us.
  const KtStatus status = KiEntityAssign(mEntity, copy, KI_ENTITY_ASSIGN_MOVE);
  if (KI_FAILED(status)) KiEntityDestroy(copy);
  return status;
}

KtStatus MaterialImpl::SetBump(void *bumpName) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  Application *application = Application::Instance();
  ContentManager *manager = application ? application->GetContentManager() : nullptr;
  ContentManager::ContentIterator *bumps = manager ? manager->ResetTraversal(ContentManager::kBumps) : nullptr;
  // Each step may yield null, and a null anywhere ends in VL_INVALID: no application, no content
  // manager, no bump traversal or no bump of that name.
  _KtEntity *found = bumps ? bumps->FindEntity(bumpName) : nullptr;
  if (!found) return VL_INVALID;
  return AdoptComponent(found, kMaterialDisplacement, VL_INVALID);
}

KtStatus MaterialImpl::SetBump(ContentManager::ContentIterator *iterator) noexcept {
  if (!mEntity) return VL_INVALID;
  mModified = 1;
  if (!iterator || !iterator->GetEntity()) return VL_INVALID;
  // No search is made here: the entity the iterator holds at the moment of the call is the source.
  return AdoptComponent(iterator->GetEntity(), kMaterialDisplacement, VL_INVALID);
}

namespace {

// A copy of the component's name, or null.
char *ComponentName(_KtEntity *material, KtNat32 variable) noexcept {
  _KtEntity *component = nullptr;
  if (ReadEntity(material, variable, &component) != VL_OK) return nullptr;
  KtData cell{};
  if (KiEntityGetVariable(component, KI_ENTITY_VAR_NAME, &cell) != VL_OK) return nullptr;
  // The string read from a variable is handed over to the caller, so unlike in ReadText no copy is
  // made. Cache takes it and frees it later.
  return const_cast<char *>(cell.value.str);
}

}  // namespace

void *MaterialImpl::GetBump() noexcept {
  if (!mEntity) return nullptr;
  // When the component or its name cannot be read, Cache gets null, so the name returned earlier
  // is freed all the same.
  return Cache(ComponentName(mEntity, kMaterialDisplacement));
}

void *MaterialImpl::GetFinish() noexcept {
  if (!mEntity) return nullptr;
  return Cache(ComponentName(mEntity, kMaterialReflectance));
}

void *MaterialImpl::GetTextureFileName(float *width, float *height) noexcept {
  if (!mEntity) return nullptr;
  _KtEntity *c = nullptr;
  KtNat32 index = 0;
  if (Component(mEntity, kMaterialColour, &c, &index) != VL_OK) return nullptr;
  // Both image shaders hold a file name, a width and a height, but under numbers of their own, so
  // the three are chosen together by the shader's index.
  KtNat32 name = 0, w = 0, h = 0;
  if (index == kWrappedImage) {
    name = kWrappedImageFileName, w = kWrappedImageWidth, h = kWrappedImageHeight;
  } else if (index == kWrappedFilteredImage) {
    name = kWrappedFilteredFileName, w = kWrappedFilteredWidth, h = kWrappedFilteredHeight;
  } else {
    return nullptr;
  }
  // The name is the one the material holds: after SetTexture with "/maps/oak.png" and a successful
  // path change, this gives "oak.png". The sizes below are read even when there is no name.
  void *text = Cache(ReadText(c, name));
  ReadFloat(c, w, width);
  ReadFloat(c, h, height);
  return text;
}

KtStatus MaterialImpl::GetTextureFilterColour(float *filterColour) noexcept {
  if (!mEntity || !filterColour) return VL_INVALID;
  _KtEntity *c = nullptr;
  KtNat32 index = 0;
  // Only the filtered shader has a filter colour, so a material on kWrappedImage is refused here
  // although GetTextureFileName accepts it.
  if (Component(mEntity, kMaterialColour, &c, &index) != VL_OK || index != kWrappedFilteredImage) return VL_INVALID;
  KtData cell{};
  const KtStatus status = Read(c, kWrappedFilteredColour, &cell);
  if (status == VL_OK) CopyTriple(cell, filterColour);
  return status;
}

void *MaterialImpl::GetTransparencyTextureFileName(float *width, float *height, int *useAlpha,
                                                   int *invertMask) noexcept {
  if (!mEntity) return nullptr;
  _KtEntity *t = nullptr;
  KtNat32 index = 0;
  // On any other transparency shader the call ends before Cache, so a name returned earlier stays
  // alive and the outputs are untouched.
  if (Component(mEntity, kMaterialTransparency, &t, &index) != VL_OK || index != kWrappedMask) return nullptr;
  void *text = Cache(ReadText(t, kWrappedMaskFileName));
  ReadFloat(t, kWrappedMaskWidth, width);
  ReadFloat(t, kWrappedMaskHeight, height);
  ReadFlag(t, kWrappedMaskUseAlpha, useAlpha);
  ReadFlag(t, kWrappedMaskInvert, invertMask);
  return text;
}

void *MaterialImpl::GetBumpTextureFileName(float *width, float *height, float *amplitude, int *useAlpha) noexcept {
  if (!mEntity) return nullptr;
  _KtEntity *d = nullptr;
  KtNat32 index = 0;
  // The shader is checked first because the four values below use argument numbers of this bump
  // shader.
  if (Component(mEntity, kMaterialDisplacement, &d, &index) != VL_OK || index != kWrappedBumpMap) return nullptr;
  void *text = Cache(ReadText(d, kWrappedBumpFileName));
  ReadFloat(d, kWrappedBumpWidth, width);
  ReadFloat(d, kWrappedBumpHeight, height);
  ReadFloat(d, kWrappedBumpAmplitude, amplitude);
  ReadFlag(d, kWrappedBumpUseAlpha, useAlpha);
  return text;
}

int MaterialImpl::IsTransparent() noexcept {
  if (!mEntity) return 0;
  _KtEntity *e = nullptr;
  KtNat32 index = 0;
  // Every shader but the opaque one counts, so a mask makes the material transparent whatever its
  // image holds.
  if (Component(mEntity, kMaterialTransparency, &e, &index) == VL_OK && index != kOpaque) return 1;
  if (Component(mEntity, kMaterialReflectance, &e, &index) != VL_OK) return 0;
  // An opaque or unreadable transparency component does not settle the matter: a material with
  // opaque coverage and a kGlass reflectance still answers 1.
  return index == kBlurredGlass || index == kTransmittingReflectance || index == kGlass;
}

KtStatus MaterialImpl::AddSticker(Prim *, int, int, void *, void *) noexcept { return VL_OK; }

}  // namespace velum
