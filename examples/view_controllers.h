// The controllers a session view renders by, as the session layer keeps
// them: a "rendering controller" entity under the view holding a "GI
// controller" (with a "final gather controller": the final-gather phase
// on, one bounce of indirect light from the irradiance cache) and a "post
// process controller" (its effects: the view's post-process phase runs
// them through the post-process list, each after the depth or light
// render it asks for). Used by velum_render and the examples' tests.
#ifndef VELUM_EXAMPLES_VIEW_CONTROLLERS_H
#define VELUM_EXAMPLES_VIEW_CONTROLLERS_H

#include <initializer_list>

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

class ViewControllers {
 public:
  explicit ViewControllers(KtEntity view) : view_(view) {}

  // KI_STATUS_OK, or the failing step's status. rays: the gather's
  // "number of rays", 0 for the controller's default.
  KtStatus FinalGather(KtNat32 rays = 0) {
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
    KtStatus status = KI_STATUS_OK;
    KtEntity gather = Owning("final gather", controller, status);
    KtEntity gi = Controller("gi", "GI controller");
    if (!gather || !gi) return status | KI_STATUS_FAIL;
    status |= KiEntitySetEntity(gi, gather, nullptr, KI_ENTITY_MOVE_ADD);
    return status | Attach(gi);
  }

  // The effects (post-process shaders, at most four) in the order they run.
  KtStatus PostProcess(std::initializer_list<KtShader> effects) {
    constexpr const char *kSlots[] = {"primary effect", "secondary effect", "tertiary effect", "quaternary effect"};
    if (effects.size() > 4) return KI_STATUS_BAD_ARGUMENT;
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "post process controller");
    if (!shader) return KI_STATUS_NOT_SUPPORTED;
    KtStatus status = KI_STATUS_OK;
    const char *const *slot = kSlots;
    for (KtShader effect : effects) {
      KtData cell{};
      cell.type = KI_TYPE_SHADER;
      cell.value.ptr = effect;
      status |= KiShaderSetArg(shader, *slot++, &cell);
    }
    KtEntity post = Owning("post", shader, status);
    if (KI_FAILED(status) || !post) return status | KI_STATUS_FAIL;
    return Attach(post);
  }

 private:
  // A controller entity that keeps the interfaces and shaders it holds as
  // its arguments: they are no entities of a kind of their own.
  KtEntity Owning(const char *name, KtShader shader, KtStatus &status) {
    KtData flags{};
    flags.type = KI_TYPE_BITFIELD;
    flags.value.n32 = KI_ENTITY_ADD_FLAGS | 0x200;
    status |= KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flags);
    KtEntity entity = KiEntityCreateControlInterface(name, shader);
    flags.value.n32 = KI_ENTITY_REMOVE_FLAGS | 0x200;
    status |= KiControlSet(KI_CONTROL_SESMAN_FLAGS, &flags);
    return entity;
  }
  KtEntity Controller(const char *name, const char *interface) {
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, interface);
    return shader ? KiEntityCreateControlInterface(name, shader) : nullptr;
  }
  // The controller under the view's rendering controller, made on first use.
  KtStatus Attach(KtEntity controller) {
    if (!rendering_) {
      rendering_ = Controller("rendering", "rendering controller");
      if (!rendering_) return KI_STATUS_FAIL;
      if (const KtStatus s = KiEntitySetEntity(view_, rendering_, nullptr, KI_ENTITY_MOVE_ADD); KI_FAILED(s)) return s;
    }
    return KiEntitySetEntity(rendering_, controller, nullptr, KI_ENTITY_MOVE_ADD);
  }
  KtEntity view_, rendering_ = nullptr;
};

}  // namespace velum_example

#endif
