/*
** Polygon texture derivatives (see texture_derivatives.h). The world-to-
** texture transform of the texture-space layouts is not built yet, so
** this least layer always reports failure and the polygon set-up takes its
** default derivatives; the layouts replace the body.
*/
#include "kishader/texture/texture_derivatives.h"
#include "ki/status.h"

KtStatus kv_si_polygon_calculate_texture_derivatives(KtPrim, KtPoly, const KtFloat *, KtFloat *, KtFloat *,
                                                     KtFloat *, KtFloat *, KtNat32 *) noexcept {
  return KI_STATUS_NOT_SUPPORTED;
}
