// The view's final-gather phase switched on: a "final gather controller"
// under the view's GI controller, under its rendering controller, as the
// session layer keeps them. The view then renders through its method with
// one bounce of indirect light gathered from the irradiance cache. Used by
// velum_render's final-gather renderer and by the examples' tests.
#ifndef VELUM_EXAMPLES_FINAL_GATHER_PHASE_H
#define VELUM_EXAMPLES_FINAL_GATHER_PHASE_H

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/interfaces.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace velum_example {

// KI_STATUS_OK, or the failing step's status. rays: the gather's "number
// of rays", 0 for the controller's default.
inline KtStatus AttachFinalGather(KtEntity view, KtNat32 rays = 0) {
  KtShader controller = KiInterfaceCreate("final gather controller");
  if (!controller) return KI_STATUS_NOT_SUPPORTED;
  if (rays) {
    KtData cell{};
    if (const KtStatus s = KiShaderGetArg(controller, "final gather parameters", &cell); KI_FAILED(s)) return s;
    KtData n{};
    n.type = KI_TYPE_NAT32;
    n.value.n32 = rays;
    if (const KtStatus s = KiShaderSetArg(static_cast<KtShader>(cell.value.ptr), "number of rays", &n); KI_FAILED(s))
      return s;
  }
  // The controller keeps the gathering and specular interfaces it owns as
  // its arguments: they are no entities of a kind of their own.
  KtData flags{};
  flags.type = KI_TYPE_BITFIELD;
  flags.value.n32 = KI_ENTITY_ADD_FLAGS | 0x200;
  if (const KtStatus s = KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flags); KI_FAILED(s)) return s;
  KtEntity gather = KiEntityCreateControlInterface("final gather", controller);
  flags.value.n32 = KI_ENTITY_REMOVE_FLAGS | 0x200;
  KtStatus status = KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flags);
  KtShader gi_shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "GI controller");
  KtShader rendering_shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller");
  KtEntity gi = gi_shader ? KiEntityCreateControlInterface("gi", gi_shader) : nullptr;
  KtEntity rendering = rendering_shader ? KiEntityCreateControlInterface("rendering", rendering_shader) : nullptr;
  if (!gather || !gi || !rendering) return status | KI_STATUS_FAIL;
  status |= KiEntitySetEntity(gi, gather, nullptr, KI_ENTITY_MOVE_ADD);
  status |= KiEntitySetEntity(rendering, gi, nullptr, KI_ENTITY_MOVE_ADD);
  return status | KiEntitySetEntity(view, rendering, nullptr, KI_ENTITY_MOVE_ADD);
}

}  // namespace velum_example

#endif
