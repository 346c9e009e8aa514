/*
** The natural light studio: its "Sun" light placed by altitude and azimuth
** or by place, date and time, its other lights listed as sky lights, and
** the real-time copy of the studio a session view hands it, whose sun
** follows every placement.
**
** Date-and-time records have one owner, the sun's "time" argument holding
** them: a record written replaces (and frees) the one the argument held,
** and a record the light refused is freed here.
*/
#include "velum/vl_natural_light_studio.h"

#include <cmath>
#include <new>

#include "ki/clock.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "system/kit/cells.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_light.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"
#include "vl/registers/containers.h"

namespace velum {

namespace {

using namespace st;

// Wraps a studio entity and keeps Light objects for the lights found in it. The constructor looks
// up the sun and then lists the other lights in a vector, which callers walk through the iterator
// class. Placement calls first check the sun through SunValid, which searches again if the wrapper
// has lost its entity, and then write the same cells to the sun and to the real-time sun if one is
// attached. SetRealTimeSunStudio attaches that second studio, and from then on this object
// destroys it, either on replacement or in the destructor.
class LightIteratorImpl : public Vector<Light *>::Iterator, public NaturalLightStudioImpl::LightIterator {
 public:
  explicit LightIteratorImpl(Vector<Light *> *lights) : Vector<Light *>::Iterator(lights) {}
  Light *GetFirst() override {
    mStarted = true;
    return Begin();
  }
  // Until GetFirst has placed the iterator there is no position to advance from, so the answer is
  // null.
  Light *GetNext() override { return mStarted ? Next() : nullptr; }
  bool IsEnd() override { return End(); }

 private:
  bool mStarted = false;
};

class LightVectorImpl : public Vector<Light *>, public NaturalLightStudioImpl::LightVector {
 public:
  void AddLight(Light *light) override {
    // _PopulateSkyLights calls this and is noexcept, so an exception let out of here would end the
    // program.
    try {
      Append(light);
    } catch (...) {
    }
  }
  void RemoveLight(unsigned index) override { Remove(index); }
  NaturalLightStudioImpl::LightIterator *CreateLightIterator() override {
    // The iterator points at this vector and must not outlive it. The result is null when memory
    // runs out.
    return new (std::nothrow) LightIteratorImpl(this);
  }
};

// Lights found below the root by name ("": any) in the application's character type.
_KtEntity *FindLight(EntityFind &find, const char *name, int depth, int maximum) noexcept {
  const KtNat32 type = KI_ENTITY_TYPE_LIGHT;
  if (!vl_text::IsWide()) return find.BeginFind(const_cast<char *>(name), nullptr, type, nullptr, depth, 1, maximum);
  wchar_t wide[8] = {};
  // Copies at most seven characters, so the last element stays zero and ends the string. "Sun"
  // fills three.
  for (int i = 0; name[i] && i < 7; ++i) wide[i] = static_cast<wchar_t>(name[i]);
  return find.BeginFind(wide, nullptr, type, nullptr, depth, 1, maximum);
}

_KtEntity *FindSun(_KtEntity *studio) noexcept {
  if (!studio) return nullptr;
  EntityFind find(studio);
  return FindLight(find, "Sun", 0, 1);
}

Light *MakeLight(_KtEntity *entity) noexcept {
  // The entity may be null: the result is then a wrapper without an entity, which GetSunLight can
  // fill later.
  void *block = Base::VLAllocate(sizeof(LightImpl));
  return block ? new (block) LightImpl(entity) : nullptr;
}

// Writes `cell` to the sun and then to the real-time sun when there is one.
KtStatus WriteBoth(_KtEntity *sun, _KtEntity *realTime, KtNat32 argument, const KtData &cell) noexcept {
  KtStatus status = Write(sun, argument, cell);
  if (realTime) status |= Write(realTime, argument, cell);
  return status;
}

KtStatus WriteMode(_KtEntity *sun, _KtEntity *realTime, KtNat32 mode) noexcept {
  // The cell refers to this local array, which stays alive until both writes have returned.
  uint16_t list[1] = {static_cast<uint16_t>(mode)};
  return WriteBoth(sun, realTime, kSunPositionMode, kv_cell_array(KI_TYPE_NAT16_ARRAY, 1, list));
}

// Hands the record to the light's "time": the record it held is freed once
// the new one took, the new one when the light refused it.
KtStatus HandTime(_KtEntity *light, KtTimeDate *record) noexcept {
  if (!record) return VL_FAIL;
  KtData held{};
  // The old record has to be read before the write, because afterwards the argument no longer
  // leads to it.
  const KtTimeDate *old = Read(light, kSunDateTime, &held) == VL_OK ? static_cast<KtTimeDate *>(held.value.ptr) : nullptr;
  const KtStatus status = Write(light, kSunDateTime, kv_cell_pointer(KI_TYPE_GENERIC_PTR, record));
  KtData now{};
  // Ownership is settled by reading the pointer back, not by the status of the write. Handing over
  // the record already held frees nothing, thanks to the old != record test below.
  const bool taken = Read(light, kSunDateTime, &now) == VL_OK && now.value.ptr == record;
  if (!taken) KiTimeDateDestroy(record);
  else if (old && old != record) KiTimeDateDestroy(const_cast<KtTimeDate *>(old));
  return status;
}

// The horizontal unit vector at `degrees` from the default north (0, 1, 0),
// turned about the light's up (right-handed).
KtData NorthAt(_KtEntity *sun, float degrees) noexcept {
  // Up along z is the fallback when the light's up cannot be read or is too short to normalise.
  double up[3] = {0, 0, 1};
  KtData cell{};
  if (Read(sun, kSunUp, &cell) == VL_OK) {
    const double length = std::sqrt(double(cell.value.f[0]) * cell.value.f[0] + double(cell.value.f[1]) * cell.value.f[1] +
                                    double(cell.value.f[2]) * cell.value.f[2]);
    if (length > 1e-12)
      for (int i = 0; i < 3; ++i) up[i] = cell.value.f[i] / length;
  }
  // The default north made horizontal, then turned about up.
  double n[3] = {0, 1, 0};
  // The dot product of (0, 1, 0) with up is just up[1]. For up (0, 0.6, 0.8) the subtraction
  // leaves (0, 0.64, -0.48), which normalises to (0, 0.8, -0.6), at right angles to up.
  const double along = n[1] * up[1];
  for (int i = 0; i < 3; ++i) n[i] -= along * up[i];
  double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length < 1e-9) {  // up along y: north along z instead
    n[0] = 0, n[1] = 0, n[2] = 1;
    length = 1;
  }
  for (double &x : n) x /= length;
  // This is up cross north. With up (0, 0, 1) it is (-1, 0, 0), so 90 degrees turns north from (0,
  // 1, 0) to (-1, 0, 0).
  const double side[3] = {up[1] * n[2] - up[2] * n[1], up[2] * n[0] - up[0] * n[2], up[0] * n[1] - up[1] * n[0]};
  const double a = degrees * (M_PI / 180), c = std::cos(a), s = std::sin(a);
  return kv_cell_triple(KI_TYPE_VECTOR, float(c * n[0] + s * side[0]), float(c * n[1] + s * side[1]),
                        float(c * n[2] + s * side[2]));
}

void DestroyStudioCopy(_KtEntity *studio) noexcept {
  if (!studio) return;
  KiEntitySetEntity(nullptr, studio, nullptr, KI_ENTITY_MOVE_TAKE_OUT);
  KiEntityDestroy(studio);
}

}  // namespace

NaturalLightStudio::~NaturalLightStudio() = default;
NaturalLightStudioImpl::LightIterator::~LightIterator() = default;
NaturalLightStudioImpl::LightVector::~LightVector() = default;

NaturalLightStudioImpl::NaturalLightStudioImpl(_KtEntity *entity) noexcept
    : NaturalLightStudio(entity),
      mRealTimeSunStudio(nullptr),
      mRealTimeSun(nullptr),
      mSunLight(nullptr),
      mSunIntensity(1.0f),
      mSkyLights(nullptr) {
  // Called for its side effect of filling mSunLight.
  GetSunLight();
  _PopulateSkyLights();
}

NaturalLightStudioImpl::~NaturalLightStudioImpl() {
  // The real-time sun was found inside this studio, so it is not destroyed separately.
  DestroyStudioCopy(mRealTimeSunStudio);
  delete mSunLight;
  // The cast is needed to reach Size and At, and it holds because _PopulateSkyLights stores a
  // LightVectorImpl here. The lights go before the vector that lists them.
  if (auto *lights = static_cast<LightVectorImpl *>(mSkyLights)) {
    for (std::size_t i = 0; i < lights->Size(); ++i) delete lights->At(i);
    delete lights;
  }
}

// When this returns true, mSunLight is set and has an entity, which is why callers use it without
// another check.
bool NaturalLightStudioImpl::SunValid() noexcept {
  Light *sun = mEntity ? GetSunLight() : nullptr;
  return sun && sun->GetEntity();
}

Light *NaturalLightStudioImpl::GetSunLight() noexcept {
  if (mSunLight && mSunLight->GetEntity()) return mSunLight;
  _KtEntity *sun = FindSun(mEntity);
  // The existing wrapper is given the new entity instead of being replaced, so a Light pointer
  // handed out earlier stays valid.
  if (mSunLight) mSunLight->_SetEntity(sun);
  else mSunLight = MakeLight(sun);
  return mSunLight;
}

// Takes a snapshot of the studio's child lights at the time of the call. Without a studio entity
// the vector exists but is empty.
void NaturalLightStudioImpl::_PopulateSkyLights() noexcept {
  auto *lights = new (std::nothrow) LightVectorImpl;
  mSkyLights = lights;
  if (!lights || !mEntity) return;
  _KtEntity *sun = FindSun(mEntity);
  const KtNat32 type = KI_ENTITY_TYPE_LIGHT;
  _KtMask *mask = KiMaskOperation(nullptr, 1, 1, &type);
  KtEntityRef list = nullptr;
  KiEntityGetChildren(mEntity, mask, 0, &list);
  for (KtEntityRef node = list; node; node = node->next)
    if (node->entity != sun)
      if (Light *light = MakeLight(node->entity)) lights->AddLight(light);
  if (list) KiEntityRefDestroy(list);
}

NaturalLightStudioImpl::LightIterator *NaturalLightStudioImpl::GetSkyLightIterator() noexcept {
  return mSkyLights ? mSkyLights->CreateLightIterator() : nullptr;
}

KtStatus NaturalLightStudioImpl::SetAltitudeAzimuth(float altitude, float azimuth) {
  if (!SunValid()) return VL_INVALID;
  _KtEntity *sun = mSunLight->GetEntity();
  // The bitwise OR runs all the writes even if one fails. C++ does not fix the order of its
  // operands, so no write may depend on another.
  return WriteMode(sun, mRealTimeSun, kSunByAltitudeAzimuth) |
         WriteBoth(sun, mRealTimeSun, kSunAltitude, kv_cell_float(altitude)) |
         WriteBoth(sun, mRealTimeSun, kSunAzimuth, kv_cell_float(azimuth));
}

KtStatus NaturalLightStudioImpl::GetAltitudeAzimuth(float *altitude, float *azimuth) {
  if (!SunValid()) return VL_INVALID;
  _KtEntity *sun = mSunLight->GetEntity();
  KtData a{}, z{};
  // Both values are read before either is reported. A null pointer skips that output, and a failed
  // read leaves its output untouched.
  const KtStatus first = Read(sun, kSunAltitude, &a), second = Read(sun, kSunAzimuth, &z);
  if (altitude && first == VL_OK) *altitude = a.value.f32;
  if (azimuth && second == VL_OK) *azimuth = z.value.f32;
  return first | second;
}

KtStatus NaturalLightStudioImpl::SetLocationTime(int year, int month, int day, int hour, int minute, int second,
                                                 int zone, float latitude, float longitude, float northAngle) {
  if (!SunValid()) return VL_INVALID;
  _KtEntity *sun = mSunLight->GetEntity();
  KtTimeDate *record = KiTimeDateCreate();
  if (!record) return VL_FAIL;
  // An invalid date or time leaves that part at its default, unreported.
  KiTimeDateSetDate(record, year, month, day);
  KiTimeDateSetTime(record, hour, minute, second, zone);
  // Each sun must own a record of its own, as each will free it. The copy is made now because
  // HandTime may destroy the first record.
  KtTimeDate *copy = mRealTimeSun ? KiTimeDateCopy(record) : nullptr;
  KtStatus status = WriteMode(sun, mRealTimeSun, kSunByLocationTime) |
                    WriteBoth(sun, mRealTimeSun, kSunLongitude, kv_cell_float(longitude)) |
                    WriteBoth(sun, mRealTimeSun, kSunLatitude, kv_cell_float(latitude));
  status |= HandTime(sun, record);
  if (mRealTimeSun) status |= HandTime(mRealTimeSun, copy);
  // North is worked out for each light from its own up vector, so the two suns may get different
  // vectors for the same angle.
  status |= Write(sun, kSunNorth, NorthAt(sun, northAngle));
  if (mRealTimeSun) status |= Write(mRealTimeSun, kSunNorth, NorthAt(mRealTimeSun, northAngle));
  return status;
}

KtStatus NaturalLightStudioImpl::GetSunIntensity(float *intensity) {
  if (!mEntity || !intensity) return VL_INVALID;
  *intensity = mSunIntensity;
  return VL_OK;
}

KtStatus NaturalLightStudioImpl::SetSunIntensity(float intensity) {
  // Remembered even when there is no sun to write to, so GetSunIntensity returns it although this
  // call reports VL_INVALID.
  mSunIntensity = intensity;
  if (!SunValid()) return VL_INVALID;
  return Write(mSunLight->GetEntity(), kSunIntensity, kv_cell_float(intensity));
}

KtStatus NaturalLightStudioImpl::SetRealTimeSunShadows(int shadows) noexcept {
  if (!mRealTimeSun) return VL_OK;
  KtData cell{};
  const KtStatus read = Read(mRealTimeSun, kSunIntensity, &cell);
  if (read != VL_OK) return read;
  // A real-time sun with zero intensity keeps its shadow setting, and that counts as success.
  return cell.value.f32 > 0 ? Write(mRealTimeSun, kSunShadows, kv_cell_boolean(shadows ? 1 : 0)) : VL_OK;
}

// Passing the studio already attached keeps it and sets it up again; passing null destroys the old
// copy and detaches it.
void NaturalLightStudioImpl::SetRealTimeSunStudio(_KtEntity *studio, int shadows) noexcept {
  if (SunValid()) {
    KtData cell{};
    if (Read(mSunLight->GetEntity(), kSunIntensity, &cell) == VL_OK) mSunIntensity = cell.value.f32;
  }
  // The copy is the studio's: an earlier, different one would be lost.
  if (mRealTimeSunStudio != studio) DestroyStudioCopy(mRealTimeSunStudio);
  mRealTimeSunStudio = studio;
  mRealTimeSun = nullptr;
  if (!studio) return;
  mRealTimeSun = FindSun(studio);
  KtData cell{};
  if (mRealTimeSun && Read(mRealTimeSun, kSunIntensity, &cell) == VL_OK) {
    // A sun that shines is set to 0.5 whatever it had, so 3 becomes 0.5. One at 0 stays at 0 and
    // has its shadows turned off, even if the caller asked for them.
    if (cell.value.f32 > 0) {
      Write(mRealTimeSun, kSunIntensityUnits, kv_cell_enum(0));
      Write(mRealTimeSun, kSunIntensity, kv_cell_float(0.5f));
    } else {
      shadows = 0;
    }
    Write(mRealTimeSun, kSunShadows, kv_cell_boolean(shadows ? 1 : 0));
  }
  EntityFind find(studio);
  for (_KtEntity *light = FindLight(find, "", 1, 0); light; light = find.GetNextFoundEntity()) {
    KtNat32 index = 0;
    // Lights whose shader index is kRealTimeOffLight are disabled in the real-time copy; the
    // others are left as they are.
    if (ReadIndex(light, &index) == VL_OK && index == kRealTimeOffLight)
      KiEntityAction(light, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE, 0);
  }
}

}  // namespace velum
