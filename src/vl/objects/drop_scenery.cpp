/*
** The drop scenery's catchers, found by name below the scenery and
** switched through their shader arguments and the primitive flags.
*/
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/sesman_primitive_ids.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_scenery.h"
#include "vl/internal/entity_copy.h"
#include "vl/internal/find_named.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

using namespace st;

constexpr char kSkyCatcher[] = "SkyCatcher", kLightCatcher[] = "LightCatcher", kShadowCatcher[] = "ShadowCatcher",
               kReflectionCatcher[] = "ReflectionCatcher";

// The first entity of that name and type (0: of any type) at any depth
// below the root: the catchers' materials sit below their quads.
_KtEntity *Find(_KtEntity *root, const char *name, KtNat32 type) noexcept {
  if (!root) return nullptr;
  EntityFind find(root);
  _KtMask *mask = type ? nullptr : reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES);
  return find.BeginFind(const_cast<char *>(name), mask, type, nullptr, 0, static_cast<KtNat32>(Below::kAnyDepth), 1);
}

// Shows (clears the disabled bit) or hides the primitive entity.
void Show(_KtEntity *primitive, bool shown) noexcept {
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, (shown ? KI_ENTITY_REMOVE_FLAGS : KI_ENTITY_ADD_FLAGS) |
                                                   KI_PRIMITIVE_ENTITY_DISABLED);
  KiEntitySetVariable(primitive, KI_PRIMITIVE_VAR_FLAGS, &cell);
}

// The light catcher material's reflectance, or null.
_KtEntity *CatcherReflectance(_KtEntity *root) noexcept {
  _KtEntity *reflectance = nullptr;
  ReadEntity(Find(root, kLightCatcher, KI_ENTITY_TYPE_MATERIAL), kMaterialReflectance, &reflectance);
  return reflectance;
}

// The reflection sub-shader of the light catcher's reflectance, or null.
_KtEntity *CatcherReflection(_KtEntity *root) noexcept {
  _KtEntity *reflectance = CatcherReflectance(root);
  KtData cell{};
  if (!reflectance || Read(reflectance, kShadowCatcherReflectance, &cell) != VL_OK) return nullptr;
  return static_cast<_KtEntity *>(cell.value.ptr);
}

}  // namespace

Scenery::~Scenery() = default;
DropScenery::~DropScenery() = default;
DropSceneryImpl::~DropSceneryImpl() = default;

void DropScenery::EnableSkyShadow(int on) noexcept {
  if (_KtEntity *sky = Find(mEntity, kSkyCatcher, KI_ENTITY_TYPE_PRIMITIVE)) Show(sky, on != 0);
}

int DropScenery::HasSkyShadow() noexcept { return Find(mEntity, kSkyCatcher, KI_ENTITY_TYPE_PRIMITIVE) ? 1 : 0; }

void DropScenery::SetDropReflectionBlur(float blur) noexcept {
  if (_KtEntity *reflection = CatcherReflection(mEntity))
    Write(reflection, kCatcherReflectionBlur, kv_cell_float(blur));
}

void DropScenery::SetDropReflectionBrightness(float brightness) noexcept {
  if (_KtEntity *reflection = CatcherReflection(mEntity))
    Write(reflection, kCatcherReflectionBrightness, kv_cell_float(brightness));
}

void DropScenery::SetDropSunLightBrightness(float brightness) noexcept {
  if (_KtEntity *reflectance = CatcherReflectance(mEntity))
    Write(reflectance, kShadowCatcherBrightness, kv_cell_float(brightness));
}

void DropScenery::EnableReflection(int on) noexcept {
  _KtEntity *reflection = Find(mEntity, kReflectionCatcher, 0);
  if (!reflection) return;
  if (!on) Write(reflection, kCatcherReflectionBrightness, kv_cell_float(0));
  _KtEntity *light = Find(mEntity, kLightCatcher, KI_ENTITY_TYPE_PRIMITIVE);
  _KtEntity *shadow = Find(mEntity, kShadowCatcher, 0);
  if (!light || !shadow) return;
  KtData cell{};
  // The switch reads back as its value's table entry: compare the value itself.
  const bool caught = Read(shadow, kShadowCatcherCatch, &cell) == VL_OK && EnumValue(cell) != 0;
  Show(light, caught || on);
}

void DropScenery::EnableSunShadow(int on) noexcept {
  _KtEntity *shadow = Find(mEntity, kShadowCatcher, 0);
  if (!shadow) return;
  Write(shadow, kShadowCatcherCatch, kv_cell_enum(on ? 2 : 0));
  _KtEntity *light = Find(mEntity, kLightCatcher, KI_ENTITY_TYPE_PRIMITIVE);
  _KtEntity *reflection = Find(mEntity, kReflectionCatcher, 0);
  if (!light || !reflection) return;
  KtData cell{};
  Read(reflection, kCatcherReflectionBrightness, &cell);
  Show(light, cell.value.f32 != 0 || on);
}

DropSceneryImpl *DropScenery::CopyScenery() noexcept { return WrapCopy<DropSceneryImpl>(mEntity, nullptr, false); }

}  // namespace velum
