// C++ only. The light studios the session layer makes itself (a view's
// artificial and main light studios and the artificial one's two groups):
// a "light studio" interface aligned with the view (alignment 0) and fixed
// in the world. Included by the layer's own sources only.
#ifndef VELUM_VL_INTERNAL_LIGHT_STUDIOS_H
#define VELUM_VL_INTERNAL_LIGHT_STUDIOS_H

#include "ki/sesman_light_studio_ids.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum::st {

// A new studio of that name (an engine text), not attached; null when the engine refuses it.
inline _KtEntity *NewLightStudio(const char *name) noexcept {
  _KtEntity *studio = KiEntityCreateLightStudio(name, static_cast<KtShader>(IntegerPointer(kLightStudio)));
  if (!studio) return nullptr;
  KtData alignment = kv_cell_enum(0);
  KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_ALIGNMENT, &alignment);
  Write(studio, kLightStudioFixedInWorld, kv_cell_boolean(1));
  return studio;
}

}  // namespace velum::st

#endif
