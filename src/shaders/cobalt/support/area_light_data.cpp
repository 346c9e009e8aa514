/*
** The arguments of an area light's render data that other modules read:
** only the type data (32) is kept here; the area light shaders that fill
** the record are not built. Any thread: it only reads the record.
*/
#include "ki/cobalt_calls.h"
#include "ki/status.h"
#include "system/kit/cells.h"

KtStatus KiLightAreaRenderDataGetArg(const KtLightAreaRenderData *data, KtNat32 number, KtData *out) noexcept {
  if (!data || !out || number != KI_AREA_LIGHT_ARG_TYPE_DATA || !data->type_data) return KI_STATUS_BAD_ARGUMENT;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data->type_data);
  return KI_STATUS_OK;
}
