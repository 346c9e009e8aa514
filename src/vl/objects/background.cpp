/*
** Backgrounds: the kind by the main slot's shader, the slot read, the
** environment placement walked over every environment background slot
** (primary argument set first, the alternative one where the engine refuses
** the primary index), and the kind classes' slot rules.
*/
#include "velum/vl_background.h"

#include <new>

#include "ki/image.h"
#include "ki/status.h"
#include "velum/vl_image.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

using namespace st;

bool Refused(KtStatus status) noexcept { return KI_FAILED(status); }

bool HasShader(_KtEntity *slot, KtNat32 index) noexcept {
  KtNat32 current = 0;
  return slot && ReadIndex(slot, &current) == VL_OK && current == index;
}

// A write to the primary index, and to the alternative one when refused.
KtStatus WriteEither(_KtEntity *environment, EnvironmentArgument argument, const KtData &cell) noexcept {
  // A refusal stays in the result even when the alternative write succeeds, because the two
  // statuses are ORed. A primary status that is no failure is returned alone.
  const KtStatus primary = Write(environment, argument.primary, cell);
  return Refused(primary) ? primary | Write(environment, argument.alternative, cell) : primary;
}

// An engine image the caller may release on its own: another reference on
// a shared one, else a copy, so that the shader's own image stays alive.
Image *OwnImage(KtImage *engine) noexcept {
  if (!engine) return nullptr;
  KtImage *held = nullptr;
  if (engine->ShareMarker == KI_IMAGE_SHARE_MARKER) {
    KvImageAddRef(engine);
    held = engine;
  } else if (KiImageDup(engine, &held) != VL_OK) {
    return nullptr;
  }
  Image *image = new (std::nothrow) Image();
  if (!image) {
    // By now held is a reference or copy of its own, so it must be released when there is no
    // object to carry it.
    KiImageDestroy(held);
    return nullptr;
  }
  image->SetImage(held);
  return image;
}

// The image argument of an environment (primary, else alternative) as an image object.
Image *EnvironmentImage(_KtEntity *shader) noexcept {
  _KtEntity *environment = nullptr;
  if (!shader || SubShader(shader, kEnvironmentInterface, &environment) != VL_OK || !environment) return nullptr;
  KtData cell{};
  if (Read(environment, kEnvironmentImage.primary, &cell) != VL_OK &&
      Read(environment, kEnvironmentImage.alternative, &cell) != VL_OK)
    return nullptr;
  return OwnImage(static_cast<KtImage *>(cell.value.ptr));
}

// The slot walk of the placement operations: `writes(environment)` on the
// environment of every slot holding the environment background.
template <class Writes>
KtStatus EnvironmentWalk(Background &background, Writes writes) noexcept {
  if (!background.GetEntity()) return VL_INVALID;
  _KtEntity *slots[4];
  const KtStatus read = background._GetShaderData(slots);
  if (read != VL_OK) return read;
  KtStatus status = VL_OK;
  for (_KtEntity *slot : slots) {
    if (!HasShader(slot, kEnvironmentBackground)) continue;
    _KtEntity *environment = nullptr;
    status |= SubShader(slot, kEnvironmentInterface, &environment);
    // Once status is not VL_OK, later slots still have their environment looked up but are no
    // longer written.
    if (status != VL_OK || !environment) continue;
    status = writes(environment);
  }
  return status;
}

// Which argument set an environment has: the primary kind read's status, and whether it was refused.
KtStatus Probe(_KtEntity *environment, bool *alternative) noexcept {
  KtData cell{};
  // Only a failing status selects the alternative set; another non-OK status keeps the primary
  // one.
  const KtStatus status = Read(environment, kEnvironmentKind.primary, &cell);
  *alternative = Refused(status);
  return status;
}

// The slot rules of the kind classes. `Each` calls `apply(slot)` per slot and ORs the statuses.
enum class Rule { kMatching, kFilled, kImage };

// The shader index counts only for kMatching; callers using the other rules pass 0. Unlike in
// EnvironmentWalk, a slot that fails does not keep the later ones from being applied, since each
// status is only ORed in.
template <class Apply>
KtStatus Each(Background &background, Rule rule, KtNat32 shader, Apply apply) noexcept {
  if (!background.GetEntity()) return VL_INVALID;
  _KtEntity *slots[4];
  const KtStatus read = background._GetShaderData(slots);
  if (read != VL_OK) return read;
  KtStatus status = VL_OK;
  // Image writes go to slots 0 and 3 without a look at their shader. Slots 1 and 2 are left out,
  // slot 1 being the reflection slot.
  if (rule == Rule::kImage) {
    for (_KtEntity *slot : {slots[0], slots[3]})
      if (slot) status |= apply(slot);
    return status;
  }
  for (_KtEntity *slot : slots)
    if (slot && (rule == Rule::kFilled || HasShader(slot, shader))) status |= apply(slot);
  return status;
}

// The main slot's shader: VL_OK with null when it is empty.
KtStatus MainSlot(Background &background, _KtEntity **main) noexcept {
  *main = nullptr;
  if (!background.GetEntity()) return VL_INVALID;
  _KtEntity *slots[4];
  const KtStatus read = background._GetShaderData(slots);
  *main = slots[0];
  // A failed read of any of the four slots fails this call too, so main may be set beside a bad
  // status; callers test the status first.
  return read;
}

// All the pointers are tested before anything is read, so a null one leaves every output
// untouched. An empty main slot gives VL_OK with the colours as they were, and a colour whose read
// fails is not written while the others still are.
KtStatus ReadColours(Background &background, const KtNat32 *arguments, float *const *colours, int count) noexcept {
  for (int i = 0; i < count; ++i)
    if (!colours[i]) return VL_INVALID;
  _KtEntity *main = nullptr;
  const KtStatus read = MainSlot(background, &main);
  if (read != VL_OK || !main) return read;
  KtStatus status = VL_OK;
  for (int i = 0; i < count; ++i) {
    KtData cell{};
    const KtStatus s = Read(main, arguments[i], &cell);
    if (s == VL_OK) CopyTriple(cell, colours[i]);
    status |= s;
  }
  return status;
}

// Slots with another shader are skipped, as the argument indices belong to this one. With no
// matching slot the result is VL_OK and nothing is written.
KtStatus WriteColours(Background &background, KtNat32 shader, const KtNat32 *arguments, float *const *colours,
                      int count) noexcept {
  for (int i = 0; i < count; ++i)
    if (!colours[i]) return VL_INVALID;
  return Each(background, Rule::kMatching, shader, [&](_KtEntity *slot) {
    KtStatus status = VL_OK;
    for (int i = 0; i < count; ++i) status |= Write(slot, arguments[i], Colour(colours[i]));
    return status;
  });
}

// The value of the last successful read of `argument` over every filled slot.
bool LastRead(Background &background, KtNat32 argument, KtData *out) noexcept {
  bool found = false;
  // Slots are visited from 0 to 3 and each success overwrites the one before: with slots 0 and 2
  // readable, slot 2's value is returned. The status of Each is dropped, as found already tells
  // whether out was written.
  Each(background, Rule::kFilled, 0, [&](_KtEntity *slot) {
    KtData cell{};
    if (Read(slot, argument, &cell) == VL_OK) *out = cell, found = true;
    return VL_OK;
  });
  return found;
}

// Both 3 and 4 give 270, so either reads back through GetRotation as kRotate270. A value outside 1
// to 4 gives 0.
int Degrees(ImageBackground::RotationType rotation) noexcept {
  switch (rotation) {
    case 1: return 90;
    case 2: return 180;
    case 3:
    case 4: return 270;
    default: return 0;
  }
}

// The environments' image slot walk of the image 3D background: slots 407
// then 1067; once a slot leaves a non-zero status the next is not visited.
template <class Visit>
KtStatus ImageSlotWalk(Background &background, Visit visit) noexcept {
  if (!background.GetEntity()) return VL_INVALID;
  _KtEntity *slots[4];
  const KtStatus read = background._GetShaderData(slots);
  if (read != VL_OK) return read;
  KtStatus status = VL_OK;
  for (_KtEntity *slot : {slots[0], slots[3]}) {
    if (!slot) continue;
    _KtEntity *environment = nullptr;
    status |= SubShader(slot, kEnvironmentInterface, &environment);
    if (status != VL_OK || !environment) continue;
    // A true result ends the walk with the status as it stands. A false one goes on to the second
    // slot, which is visited only if visit left VL_OK in status.
    if (visit(environment, &status)) break;
  }
  return status;
}

// The reflection slot's environment; VL_OK with null when there is none.
KtStatus ReflectionEnvironment(Background &background, _KtEntity **environment) noexcept {
  *environment = nullptr;
  if (!background.GetEntity()) return VL_INVALID;
  _KtEntity *slots[4];
  const KtStatus read = background._GetShaderData(slots);
  if (read != VL_OK) return read;
  // An empty reflection slot is not an error, so callers must test the environment as well as the
  // status.
  if (!slots[1]) return VL_OK;
  return SubShader(slots[1], kEnvironmentInterface, environment);
}

void *EnvironmentName(_KtEntity *environment) noexcept {
  KtData cell{};
  const KtStatus primary = Read(environment, kEnvironmentFileName.primary, &cell);
  if (Refused(primary) && Read(environment, kEnvironmentFileName.alternative, &cell) != VL_OK) return nullptr;
  return const_cast<char *>(cell.value.str);
}

KtData EngineImage(Image *image) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, image->GetImage()); }

}  // namespace

Background::Background(_KtEntity *entity) noexcept : Entity(entity) {}

Background::~Background() = default;

// The kind is worked out from the shader now in the main slot, so it follows a change of shader.
// The result 6 stands for no entity, an empty or unreadable main slot, or a shader outside the
// list. The kind classes give a fixed number instead.
int Background::GetType() {
  if (!mEntity) return 6;
  _KtEntity *main = nullptr;
  KtNat32 index = 0;
  if (SubShader(mEntity, kMainSlot, &main) != VL_OK || !main || ReadIndex(main, &index) != VL_OK) return 6;
  switch (index) {
    case kImageBackground: return 0;
    case kEnvironmentBackground: return 1;
    case kGraduatedBackground: return 2;
    case kHorizonBackground: return 3;
    case kPlainBackground: return 4;
    case kThreeGraduatedBackground: return 5;
    default: return 6;
  }
}

KtStatus Background::_GetShaderData(_KtEntity *slots[4]) noexcept {
  if (!slots) return VL_INVALID;
  // The slots are cleared before the entity test, so callers find null and not stray pointers
  // after a failure.
  for (int i = 0; i < 4; ++i) slots[i] = nullptr;
  if (!mEntity) return VL_INVALID;
  KtStatus status = VL_OK;
  // All four are looked up even after a failure. Slot 0 is the main one and slot 1 the reflection;
  // MainSlot, ReflectionEnvironment and the image walks index the result by position, so
  // kBackgroundSlots must keep its order.
  for (int i = 0; i < 4; ++i) status |= SubShader(mEntity, kBackgroundSlots[i], &slots[i]);
  return status;
}

int Background::IsInfinite() noexcept {
  _KtEntity *main = nullptr, *environment = nullptr;
  if (MainSlot(*this, &main) != VL_OK || !main) return 0;
  if (SubShader(main, kEnvironmentInterface, &environment) != VL_OK || !environment) return 0;
  KtData cell{};
  if (Read(environment, kEnvironmentKind.primary, &cell) != VL_OK) Read(environment, kEnvironmentKind.alternative, &cell);
  // The kind is written as kEnvironmentInfinite, but the raw value read back is compared with the
  // separate Entry constant, so the two must not be swapped.
  return cell.value.n32 == kEnvironmentInfiniteEntry ? 1 : 0;
}

// The main slot's environment answers for the whole background. With an empty main slot or no
// environment, the status of that step is returned and no output is written. Once the environment
// is reached, hemisphere is always set, but each other output only when its own read succeeds.
KtStatus Background::GetFixedData(int *hemisphere, float *centre, float *size, float *horizon) noexcept {
  if (!hemisphere || !centre || !size || !horizon || !mEntity) return VL_INVALID;
  _KtEntity *main = nullptr, *environment = nullptr;
  KtStatus status = MainSlot(*this, &main);
  if (status != VL_OK || !main) return status;
  if ((status = SubShader(main, kEnvironmentInterface, &environment)) != VL_OK || !environment) return status;
  KtData kind{}, point{}, extent{}, position{};
  status = Read(environment, kEnvironmentKind.primary, &kind);
  // The refusal stays in status, so for an environment with the alternative set the result is not
  // VL_OK even when all the values have been filled in.
  const bool alternative = Refused(status);
  if (alternative) Read(environment, kEnvironmentKind.alternative, &kind);
  *hemisphere = kind.value.n32 == kEnvironmentHemisphereEntry ? 1 : 0;
  // One set serves the whole call: the kind read decides it once, and the centre, size and horizon
  // follow.
  auto pick = [alternative](EnvironmentArgument a) { return alternative ? a.alternative : a.primary; };
  KtStatus s = Read(environment, pick(kEnvironmentCentre), &point);
  if (s == VL_OK) CopyTriple(point, centre);
  status |= s;
  s = Read(environment, pick(kEnvironmentSize), &extent);
  if (s == VL_OK) *size = static_cast<float>(extent.value.f64);
  status |= s;
  s = Read(environment, pick(kEnvironmentHorizon), &position);
  if (s == VL_OK) *horizon = static_cast<float>(position.value.f64);
  return status | s;
}

KtStatus Background::SetAsFixed(int hemisphere, const float *centre, float size) noexcept {
  if (!centre) return VL_INVALID;
  const KtData kind = kv_cell_enum(hemisphere ? kEnvironmentHemisphere : kEnvironmentFixed);
  const KtData point = kv_cell_triple(KI_TYPE_POINT, centre[0], centre[1], centre[2]);
  const KtData extent = kv_cell_double(size);
  return EnvironmentWalk(*this, [&](_KtEntity *environment) {
    // The kind write also finds out which set the environment takes. If it is refused, all three
    // values go to the alternative indices, so the centre and size never land in a different set
    // from the kind.
    const KtStatus primary = Write(environment, kEnvironmentKind.primary, kind);
    if (!Refused(primary))
      return Write(environment, kEnvironmentCentre.primary, point) | Write(environment, kEnvironmentSize.primary, extent);
    return primary | Write(environment, kEnvironmentKind.alternative, kind) |
           Write(environment, kEnvironmentCentre.alternative, point) |
           Write(environment, kEnvironmentSize.alternative, extent);
  });
}

KtStatus Background::SetAsInfinite() noexcept {
  return EnvironmentWalk(*this, [](_KtEntity *environment) {
    return WriteEither(environment, kEnvironmentKind, kv_cell_enum(kEnvironmentInfinite));
  });
}

namespace {

KtStatus SetProbed(Background &background, EnvironmentArgument argument, KtData cell) noexcept {
  return EnvironmentWalk(background, [&](_KtEntity *environment) {
    bool alternative = false;
    // The kind is read, not written, to find the argument set, so the placement kind stays as it
    // was and only one value changes. A refused probe is kept in the status returned, even when
    // the alternative write succeeds.
    const KtStatus probe = Probe(environment, &alternative);
    return probe | Write(environment, alternative ? argument.alternative : argument.primary, cell);
  });
}

}  // namespace

KtStatus Background::SetFixedSize(float size) noexcept { return SetProbed(*this, kEnvironmentSize, kv_cell_double(size)); }

KtStatus Background::SetFixedHorizonPosition(float position) noexcept {
  return SetProbed(*this, kEnvironmentHorizon, kv_cell_double(position));
}

int Background::SetReflectedEnvironment(void *fileName, float intensity) noexcept {
  _KtEntity *reflection = nullptr, *environment = nullptr;
  if (!mEntity || SubShader(mEntity, kReflectionSlot, &reflection) != VL_OK || !reflection) return VL_FAIL;
  // The intensity belongs to the reflection shader, the file name to the environment below it. The
  // intensity is written first and stays changed when there is no environment to name.
  if (Write(reflection, kEnvironmentIntensity, kv_cell_float(intensity)) != VL_OK) return VL_FAIL;
  if (SubShader(reflection, kEnvironmentInterface, &environment) != VL_OK || !environment) return VL_FAIL;
  const TextCell name(fileName);
  WriteEither(environment, kEnvironmentFileName, name.cell());
  return VL_FAIL;
}

void *Background::GetReflectedEnvironment(float *intensity) noexcept {
  _KtEntity *reflection = nullptr, *environment = nullptr;
  if (!mEntity || SubShader(mEntity, kReflectionSlot, &reflection) != VL_OK || !reflection) return nullptr;
  KtData cell{};
  if (Read(reflection, kEnvironmentIntensity, &cell) != VL_OK) return nullptr;
  // The pointer may be null. When given, it is filled in even if the environment then turns out to
  // be missing and null is returned.
  if (intensity) *intensity = cell.value.f32;
  if (SubShader(reflection, kEnvironmentInterface, &environment) != VL_OK || !environment) return nullptr;
  return EnvironmentName(environment);
}

BackgroundImpl::~BackgroundImpl() = default;

// ---- Plain, graduated, horizon -------------------------------------------

PlainBackground::~PlainBackground() = default;
// This fixed number, like those of the other plain kinds below, matches the one
// Background::GetType gives for the same shader; the slot itself is not read.
int PlainBackground::GetType() { return 4; }
PlainBackgroundImpl::~PlainBackgroundImpl() = default;

KtStatus PlainBackgroundImpl::SetColour(float *colour) noexcept {
  return WriteColours(*this, kPlainBackground, &kPlainBackgroundColour, &colour, 1);
}

KtStatus PlainBackgroundImpl::GetColour(float *colour) noexcept {
  return ReadColours(*this, &kPlainBackgroundColour, &colour, 1);
}

GraduatedBackground::~GraduatedBackground() = default;
int GraduatedBackground::GetType() { return 2; }
GraduatedBackgroundImpl::~GraduatedBackgroundImpl() = default;

namespace {
// The entries pair by position with the colours arrays built in SetColours and GetColours, top
// first, so all three must keep one order.
constexpr KtNat32 kGraduatedColours[] = {kGraduatedTop, kGraduatedBottom};
// The four colours are consecutive arguments: sky at kHorizonSky, then horizonSky, horizonGround
// and ground at +1, +2 and +3.
constexpr KtNat32 kHorizonColours[] = {kHorizonSky, kHorizonSky + 1, kHorizonSky + 2, kHorizonSky + 3};
}  // namespace

KtStatus GraduatedBackgroundImpl::SetColours(float *top, float *bottom) noexcept {
  float *const colours[] = {top, bottom};
  return WriteColours(*this, kGraduatedBackground, kGraduatedColours, colours, 2);
}

KtStatus GraduatedBackgroundImpl::GetColours(float *top, float *bottom) noexcept {
  float *const colours[] = {top, bottom};
  return ReadColours(*this, kGraduatedColours, colours, 2);
}

HorizonBackground::~HorizonBackground() = default;
int HorizonBackground::GetType() { return 3; }
HorizonBackgroundImpl::~HorizonBackgroundImpl() = default;

KtStatus HorizonBackgroundImpl::SetColours(float *sky, float *horizonSky, float *horizonGround, float *ground) noexcept {
  float *const colours[] = {sky, horizonSky, horizonGround, ground};
  return WriteColours(*this, kHorizonBackground, kHorizonColours, colours, 4);
}

KtStatus HorizonBackgroundImpl::SetBlend(float blend) noexcept {
  // The blend goes to each filled slot, not only to those with the horizon shader, and a slot's
  // refusal shows in the result. SetColours writes to matching slots only.
  return Each(*this, Rule::kFilled, 0, [blend](_KtEntity *slot) { return Write(slot, kHorizonBlend, kv_cell_float(blend)); });
}

KtStatus HorizonBackgroundImpl::SetUp(float *up) noexcept {
  if (!up) return VL_INVALID;
  const KtData cell = kv_cell_triple(KI_TYPE_VECTOR, up[0], up[1], up[2]);
  return Each(*this, Rule::kFilled, 0, [&cell](_KtEntity *slot) { return Write(slot, kHorizonUp, cell); });
}

KtStatus HorizonBackgroundImpl::GetColours(float *sky, float *horizonSky, float *horizonGround, float *ground) noexcept {
  float *const colours[] = {sky, horizonSky, horizonGround, ground};
  return ReadColours(*this, kHorizonColours, colours, 4);
}

// ---- Image ----------------------------------------------------------------

ImageBackground::~ImageBackground() = default;
int ImageBackground::GetType() { return 0; }
ImageBackgroundImpl::~ImageBackgroundImpl() = default;

Image *ImageBackgroundImpl::GetImage() noexcept {
  _KtEntity *main = nullptr;
  KtData cell{};
  // Only the main slot is asked, though SetImage also writes slot 3. The caller gets an Image
  // object of its own to release.
  if (MainSlot(*this, &main) != VL_OK || !main || Read(main, kImageBackgroundImage, &cell) != VL_OK) return nullptr;
  return OwnImage(static_cast<KtImage *>(cell.value.ptr));
}

KtStatus ImageBackgroundImpl::SetXOffset(float x) noexcept {
  return Each(*this, Rule::kFilled, 0, [x](_KtEntity *slot) { return Write(slot, kImageBackgroundXOffset, kv_cell_float(x)); });
}

float ImageBackgroundImpl::GetXOffset() noexcept {
  KtData cell{};
  // Without a readable slot the result is 0, the same as for a real offset of 0.
  return LastRead(*this, kImageBackgroundXOffset, &cell) ? cell.value.f32 : 0.0f;
}

KtStatus ImageBackgroundImpl::SetYOffset(float y) noexcept {
  return Each(*this, Rule::kFilled, 0, [y](_KtEntity *slot) { return Write(slot, kImageBackgroundYOffset, kv_cell_float(y)); });
}

float ImageBackgroundImpl::GetYOffset() noexcept {
  KtData cell{};
  return LastRead(*this, kImageBackgroundYOffset, &cell) ? cell.value.f32 : 0.0f;
}

KtStatus ImageBackgroundImpl::SetRotation(RotationType rotation) noexcept {
  // The value written is the angle in degrees, not the RotationType number: 1 is written as 90.
  // GetRotation maps the angle back.
  const KtData cell = kv_cell_enum(static_cast<KtNat32>(Degrees(rotation)));
  return Each(*this, Rule::kFilled, 0, [&cell](_KtEntity *slot) { return Write(slot, kImageBackgroundRotation, cell); });
}

ImageBackground::RotationType ImageBackgroundImpl::GetRotation() noexcept {
  KtData cell{};
  if (!LastRead(*this, kImageBackgroundRotation, &cell)) return kRotate0;
  switch (EnumValue(cell)) {
    case 90: return kRotate90;
    case 180: return kRotate180;
    case 270: return kRotate270;
    default: return kRotate0;
  }
}

KtStatus ImageBackgroundImpl::SetAspectMode(AspectModeType mode) noexcept {
  // A mode outside 1 to 5 is written as 0: 7 becomes 0 and reads back as kAspectNone.
  const KtData cell = kv_cell_enum(mode >= 1 && mode <= 5 ? static_cast<KtNat32>(mode) : 0u);
  return Each(*this, Rule::kFilled, 0, [&cell](_KtEntity *slot) { return Write(slot, kImageBackgroundAspect, cell); });
}

ImageBackground::AspectModeType ImageBackgroundImpl::GetAspectMode() noexcept {
  KtData cell{};
  if (!LastRead(*this, kImageBackgroundAspect, &cell)) return kAspectNone;
  const KtNat32 mode = EnumValue(cell);
  return mode >= 1 && mode <= 5 ? static_cast<AspectModeType>(mode) : kAspectNone;
}

void *ImageBackgroundImpl::GetImageName() noexcept {
  if (!mEntity) return nullptr;
  _KtEntity *slots[4];
  if (_GetShaderData(slots) != VL_OK) return nullptr;
  // Slot 3 is used only when the main slot is empty. A main slot whose name cannot be read gives
  // null without trying it.
  _KtEntity *slot = slots[0] ? slots[0] : slots[3];
  KtData cell{};
  if (!slot || Read(slot, kImageBackgroundFileName, &cell) != VL_OK) return nullptr;
  return const_cast<char *>(cell.value.str);
}

KtStatus ImageBackgroundImpl::SetImage(void *fileName) noexcept {
  const TextCell name(fileName);
  return Each(*this, Rule::kImage, 0, [&name](_KtEntity *slot) { return Write(slot, kImageBackgroundFileName, name.cell()); });
}

KtStatus ImageBackgroundImpl::SetImage(Image *image) noexcept {
  if (!image) return VL_INVALID;
  // The image and the file name are separate arguments of the shader, and neither SetImage clears
  // the one the other writes.
  const KtData cell = EngineImage(image);
  return Each(*this, Rule::kImage, 0, [&cell](_KtEntity *slot) { return Write(slot, kImageBackgroundImage, cell); });
}

// ---- Image 3D and image reflection ----------------------------------------

Image3DBackground::~Image3DBackground() = default;
int Image3DBackground::GetType() { return 1; }
Image3DBackgroundImpl::~Image3DBackgroundImpl() = default;

Image *Image3DBackgroundImpl::GetImage() noexcept {
  _KtEntity *main = nullptr;
  if (MainSlot(*this, &main) != VL_OK) return nullptr;
  return EnvironmentImage(main);
}

void *Image3DBackgroundImpl::GetImageName() noexcept {
  void *name = nullptr;
  ImageSlotWalk(*this, [&name](_KtEntity *environment, KtStatus *) {
    name = EnvironmentName(environment);
    // The walk ends at the first environment: its name is the answer even when null, and slot 3 is
    // asked only when slot 0 gave no environment.
    return true;
  });
  return name;
}

KtStatus Image3DBackgroundImpl::SetImage(void *fileName) noexcept {
  const TextCell name(fileName);
  // WriteEither keeps a refusal in the status, so when slot 0 takes only the alternative index the
  // walk goes no further and slot 3 keeps its name.
  return ImageSlotWalk(*this, [&name](_KtEntity *environment, KtStatus *status) {
    *status = WriteEither(environment, kEnvironmentFileName, name.cell());
    return false;
  });
}

KtStatus Image3DBackgroundImpl::SetImage(Image *image) noexcept {
  if (!image) return VL_INVALID;
  const KtData cell = EngineImage(image);
  return ImageSlotWalk(*this, [&cell](_KtEntity *environment, KtStatus *status) {
    *status = WriteEither(environment, kEnvironmentImage, cell);
    return false;
  });
}

ImageReflection::~ImageReflection() = default;
// This is the same number as for Image3DBackground, so GetType alone does not tell the two apart.
int ImageReflection::GetType() { return 1; }
ImageReflectionImpl::~ImageReflectionImpl() = default;

Image *ImageReflectionImpl::GetImage() noexcept {
  if (!mEntity) return nullptr;
  _KtEntity *slots[4];
  if (_GetShaderData(slots) != VL_OK) return nullptr;
  // The image comes from the reflection slot, not the main one, but a failed read of any slot has
  // already returned null above.
  return EnvironmentImage(slots[1]);
}

void *ImageReflectionImpl::GetImageName() noexcept {
  _KtEntity *environment = nullptr;
  if (ReflectionEnvironment(*this, &environment) != VL_OK || !environment) return nullptr;
  return EnvironmentName(environment);
}

KtStatus ImageReflectionImpl::SetImage(void *fileName) noexcept {
  _KtEntity *environment = nullptr;
  const KtStatus status = ReflectionEnvironment(*this, &environment);
  // Without a reflection slot the status is VL_OK though nothing has been written.
  if (status != VL_OK || !environment) return status;
  const TextCell name(fileName);
  return WriteEither(environment, kEnvironmentFileName, name.cell());
}

KtStatus ImageReflectionImpl::SetImage(Image *image) noexcept {
  if (!image) return VL_INVALID;
  _KtEntity *environment = nullptr;
  const KtStatus status = ReflectionEnvironment(*this, &environment);
  if (status != VL_OK || !environment) return status;
  return WriteEither(environment, kEnvironmentImage, EngineImage(image));
}

}  // namespace velum
