// The thin wrappers: real-time light studios, sceneries, the three-colour
// graduated background and the depth-cue foreground, and the content
// manager's copies of them from the packs.
#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/session.h"
#include "velum/vl_background.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_material.h"
#include "velum/vl_scenery.h"
#include "vl/internal/entity_copy.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

using namespace st;

// Small setters and getters that check their pointers and then pass cells to the shared
// shader-argument helpers Read and Write. The background goes through SlotsFor, which fetches up
// to four shader entities: colours are written to each one present and read back from the first.
// The foreground reads and writes its own entity directly. A scenery hands a material to its
// children through references.
RealTimeLightStudio::~RealTimeLightStudio() = default;
RealTimeLightStudioImpl::~RealTimeLightStudioImpl() = default;

// ---- sceneries ----

SceneryImpl::~SceneryImpl() = default;

int Scenery::SetMaterial(Material *material) noexcept {
  _KtEntity *target = material ? material->GetEntity() : nullptr;
  if (!mEntity || !target) return VL_FAIL;
  KtEntityRef list = nullptr;
  KiEntityGetChildren(mEntity, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), 0, &list);
  for (KtEntityRef node = list; node; node = node->next) {
    // Each child gets a reference of its own to the one material entity, so later changes to that
    // material can be seen through all of them. A child is passed over if no reference could be
    // made.
    _KtEntity *reference = KiEntityCreateReference(nullptr, target);
    if (reference && KiEntitySetEntity(node->entity, reference, nullptr, kSetAsComponent) != VL_OK)
      KiEntityDestroy(reference);  // a child that refuses it leaves no stray reference
  }
  // Frees the list of children, not the children.
  if (list) KiEntityRefDestroy(list);
  return VL_FAIL;
}

Scenery *Scenery::CopyScenery() noexcept { return WrapCopy<SceneryImpl>(mEntity, nullptr, false); }

// ---- the three-colour graduated background ----

ThreeGraduatedBackground::~ThreeGraduatedBackground() = default;
int ThreeGraduatedBackground::GetType() { return 5; }
ThreeGraduatedBackgroundImpl::~ThreeGraduatedBackgroundImpl() = default;

namespace {
// The order must match the colour arrays built in SetColours and GetColours, since the same index
// picks the argument and the colour.
constexpr KtNat32 kThreeColours[] = {kThreeGraduatedTop, kThreeGraduatedMiddle, kThreeGraduatedBottom};

// The slots' shader entities, once the background has an entity and all three colours are given.
KtStatus SlotsFor(Background &background, float *const colours[3], _KtEntity *slots[4]) noexcept {
  // These checks come before any shader data is fetched, so a missing entity or colour changes
  // nothing, not even the first two colours.
  if (!background.GetEntity()) return VL_INVALID;
  for (int i = 0; i < 3; ++i)
    if (!colours[i]) return VL_INVALID;
  return background._GetShaderData(slots);
}
}  // namespace

KtStatus ThreeGraduatedBackgroundImpl::SetColours(float *top, float *middle, float *bottom) noexcept {
  float *const colours[] = {top, middle, bottom};
  // Starts as nulls, so a slot that is not filled in is skipped by the loops.
  _KtEntity *slots[4] = {};
  const KtStatus read = SlotsFor(*this, colours, slots);
  if (read != VL_OK) return read;
  KtStatus status = VL_OK;
  for (_KtEntity *slot : slots)
    for (int i = 0; slot && i < 3; ++i) status |= Write(slot, kThreeColours[i], Colour(colours[i]));
  return status;
}

KtStatus ThreeGraduatedBackgroundImpl::GetColours(float *top, float *middle, float *bottom) noexcept {
  float *const colours[] = {top, middle, bottom};
  _KtEntity *slots[4] = {};
  const KtStatus read = SlotsFor(*this, colours, slots);
  if (read != VL_OK) return read;
  // SetColours writes the same three colours to each slot, so the first can speak for all. Without
  // a first slot the outputs stay untouched and the call still succeeds.
  if (!slots[0]) return VL_OK;
  KtStatus status = VL_OK;
  for (int i = 0; i < 3; ++i) {
    KtData cell{};
    const KtStatus s = Read(slots[0], kThreeColours[i], &cell);
    // A colour that could not be read leaves its output alone while the others are still
    // delivered.
    if (s == VL_OK) CopyTriple(cell, colours[i]);
    status |= s;
  }
  return status;
}

// ---- the depth-cue foreground ----

DepthCueForeground::~DepthCueForeground() = default;
int DepthCueForeground::GetType() { return 0; }
DepthCueForegroundImpl::~DepthCueForegroundImpl() = default;

KtStatus DepthCueForegroundImpl::SetBackgroundColour(float *colour) noexcept {
  if (!mEntity || !colour) return VL_INVALID;
  return Write(mEntity, kDepthCueColour, Colour(colour)) | VL_INVALID;
}

KtStatus DepthCueForegroundImpl::GetBackgroundColour(float *colour) noexcept {
  if (!mEntity || !colour) return VL_INVALID;
  KtData cell{};
  const KtStatus status = Read(mEntity, kDepthCueColour, &cell);
  if (status == VL_OK) CopyTriple(cell, colour);
  return status | VL_INVALID;
}

KtStatus DepthCueForegroundImpl::SetClipping(float nearDistance, float farDistance) noexcept {
  if (!mEntity) return VL_INVALID;
  // Both distances are written even if one write fails, and they are not compared with each other.
  return Write(mEntity, kDepthCueNear, kv_cell_float(nearDistance)) |
         Write(mEntity, kDepthCueFar, kv_cell_float(farDistance));
}

KtStatus DepthCueForegroundImpl::GetClipping(float *nearDistance, float *farDistance) noexcept {
  if (!mEntity) return VL_INVALID;
  KtData nearCell{}, farCell{};
  const KtStatus nearRead = Read(mEntity, kDepthCueNear, &nearCell);
  if (nearRead == VL_OK && nearDistance) *nearDistance = nearCell.value.f32;
  const KtStatus farRead = Read(mEntity, kDepthCueFar, &farCell);
  // The far distance is delivered only if the near one was read too. If just the far read fails,
  // the near output has already been set.
  if (nearRead == VL_OK && farRead == VL_OK && farDistance) *farDistance = farCell.value.f32;
  return nearRead | farRead;
}

}  // namespace velum
