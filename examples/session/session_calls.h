// C++ only. The engine's session calls behind one function, as the first
// user program makes them: a session of the scene's parts, saved as a
// session file, and its view through the camera rendered by the full ray
// tracer into a PNG. What the session layer's own session and view will do
// for a program.
#ifndef VELUM_EXAMPLES_SESSION_CALLS_H
#define VELUM_EXAMPLES_SESSION_CALLS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "ki/entity_search.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "velum/vl_base.h"
#include "velum/vl_mesh.h"

namespace velum_example {

inline KtStatus Set(_KtEntity *e, KtNat32 variable, KtData cell) { return KiEntitySetVariable(e, variable, &cell); }

// The object's entity, which the session takes over; the object goes.
inline _KtEntity *Hand(velum::Entity *object) {
  _KtEntity *e = object->GetEntity();
  object->_SetEntity(nullptr);
  return delete object, e;
}

// The session takes the meshes' primitives and the parts over (the
// materials, the sky, the light studio, the camera); its view renders at
// width x height. The file is saved before the render, as the scene was made.
inline KtStatus RenderAndSave(velum::Mesh *const (&meshes)[2], _KtEntity *const (&parts)[5], KtNat32 width,
                              KtNat32 height, const std::string &kga, const std::string &png) {
  KtEntity session = KiEntityCreateSession("session scene", nullptr);
  KtEntity scene = KiEntityCreateScene("scene", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "scene"));
  KtDriver driver = KiDriverFindFromName("kidrvpng");
  KtEntity view = KiEntityCreateSessionView("view", session, reinterpret_cast<uintptr_t>(driver), nullptr, nullptr);
  KtPrimRef prims = nullptr;
  for (velum::Mesh *mesh : meshes) {
    prims = KiPrimitiveReferenceAppend(prims, KiPrimitiveReferenceCreate(mesh->GetPrim()));
    mesh->SetPrim(mesh->GetPrim(), 0);  // the session's now
    delete mesh;
  }
  constexpr KtNat32 kOwn = KI_SESSION_EDIT_PRIMITIVES | KI_SESSION_EDIT_OWN;
  KtStatus s = KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, kOwn, KtNat32{0}, prims);
  constexpr KtNat32 kIntoScene = 0x40030000u;  // exchange: move in quietly
  for (_KtEntity *e : parts) {  // the materials to the session, the camera to the view, the rest to the scene
    const KtNat32 type = KiEntityGetType(e, nullptr);
    if (type == KI_ENTITY_TYPE_MATERIAL) s |= KiEntitySetEntity(session, e, nullptr, 0);
    else if (type == KI_ENTITY_TYPE_VIEW_CONFIG) s |= KiEntitySetEntity(view, e, nullptr, KI_ENTITY_MOVE_ADD);
    else s |= KiEntitySetEntity(scene, e, nullptr, kIntoScene);
  }
  s |= KiEntitySetEntity(session, scene, nullptr, 0);  // in the session before it is its current scene
  s |= Set(session, KI_SESSION_VAR_SET_CURRENT + KI_ENTITY_TYPE_SCENE, {KI_TYPE_GENERIC_PTR, 0, {.ptr = scene}}) |
       Set(view, KI_SESSION_VIEW_VAR_WIDTH, {KI_TYPE_NAT32, 0, {.n32 = width}}) |
       Set(view, KI_SESSION_VIEW_VAR_HEIGHT, {KI_TYPE_NAT32, 0, {.n32 = height}}) |
       Set(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, {KI_TYPE_ENUM, 0, {.n32 = KI_EXECUTE_FULL_TRACER}}) |
       Set(session, KI_SESSION_VAR_SESSION_VIEW, {KI_TYPE_GENERIC_PTR, 0, {.ptr = view}});
  if (!KI_FAILED(s)) s = KiSessionSaveToKGA(session, kga.c_str());
  FILE *file = KI_FAILED(s) ? nullptr : std::fopen(png.c_str(), "wb");
  if (file) {
    KtData device{KI_TYPE_GENERIC_PTR, 0, {.ptr = file}};
    s = Set(view, KI_SESSION_VIEW_VAR_DEVICE, device) | KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &device);
    if (!KI_FAILED(s)) s = KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0});
    device.value.ptr = nullptr;
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &device);
    if (std::fclose(file) != 0) s |= KI_STATUS_FAIL;
  } else if (!KI_FAILED(s)) {
    s = KI_STATUS_FAIL;  // the picture's file cannot be made
  }
  return KiEntityDestroy(session) | s;
}

}  // namespace velum_example

#endif
