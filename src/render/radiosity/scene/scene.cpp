/*
** The radiosity scene's own shading: the module's "radiosity" reflectance
** instance, whose "ambient" the solution refreshes, and the default
** material of entities whose primitive has none. The scene initialise step
** makes the instance, the terminate step gives back both. Module thread
** only.
*/
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

KtStatus kv_ra_init_scene() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->radiosity_material = nullptr;
  s->radiosity_shader = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "radiosity");
  return s->radiosity_shader ? KI_STATUS_OK : KI_STATUS_RADIOSITY_NO_PROTOTYPE;
}

KtStatus kv_ra_term_scene() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (s->radiosity_shader) status |= KiShaderDestroy(s->radiosity_shader);  // our own reference
  if (s->radiosity_material) status |= KiMaterialDestroy(s->radiosity_material);
  s->radiosity_shader = nullptr;
  s->radiosity_material = nullptr;
  return status;
}
