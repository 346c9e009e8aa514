/*
** Light studios and the foreground and environment wrappers: the intensity
** scale through the studio's own variable, and a light found among the
** studio's light children.
*/
#include "ki/entity.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light.h"
#include "velum/vl_light_studio.h"

namespace velum {

LightStudio::~LightStudio() = default;

KtStatus LightStudio::SetIntensityScale(float scale) {
  if (!mEntity) return VL_INVALID;
  // The scale goes out as a double, so the float is widened first; its range is not checked here.
  KtData cell = kv_cell_double(scale);
  return KiEntitySetVariable(mEntity, KI_LIGHT_STUDIO_VAR_INTENSITY, &cell);
}

int LightStudio::ContainsLight(Light *light) noexcept {
  if (!mEntity || !light || !light->GetEntity()) return 0;
  const KtNat32 type = KI_ENTITY_TYPE_LIGHT;
  // The mask narrows the child list to light entities, so the loop below meets no other kind of
  // child.
  _KtMask *mask = KiMaskOperation(nullptr, 1, 1, &type);
  KtEntityRef list = nullptr;
  KiEntityGetChildren(mEntity, mask, 0, &list);
  int found = 0;
  // Lights are matched by entity and not by wrapper, so two Light objects on one entity get the
  // same answer. The walk stops at the first match, and an empty list leaves `found` at 0.
  for (KtEntityRef node = list; node && !found; node = node->next) found = node->entity == light->GetEntity();
  // The list is ours to free, after the walk, since the loop reads its nodes.
  if (list) KiEntityRefDestroy(list);
  return found;
}

AmbientLightStudio::~AmbientLightStudio() = default;
AmbientLightStudioImpl::~AmbientLightStudioImpl() = default;
FillLightStudio::~FillLightStudio() = default;
FillLightStudioImpl::~FillLightStudioImpl() = default;
KeyLightStudio::~KeyLightStudio() = default;
KeyLightStudioImpl::~KeyLightStudioImpl() = default;
ArtificialLightStudio::~ArtificialLightStudio() = default;

Foreground::~Foreground() = default;
int Foreground::GetType() { return 1; }
ForegroundImpl::~ForegroundImpl() = default;
Environment::~Environment() = default;
EnvironmentImpl::~EnvironmentImpl() = default;

}  // namespace velum
