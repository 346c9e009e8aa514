// C++ only. The engine moves every part of a session view's content makes:
// attach below a parent (taken out of where it was), detach, the children
// of one type, and the view's scene variable; and the copy of a content
// packs' item the view takes. Included by the session view's files and the
// drop scenery's build (which makes a view's content too).
#ifndef VL_VIEWS_VIEW_ENTITIES_H
#define VL_VIEWS_VIEW_ENTITIES_H

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/sesman_session_view_ids.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_controller.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"

namespace velum::view_entities {

// A copy of the packs' render style of that name, from the given style
// folder, as the controller's standard render; 0 when anything is missing
// (nothing installed), else the write's status.
KtStatus InstallPackStyle(Controller *controller, void *name, _KtEntity *ContentUtils::*folder) noexcept;

// The image driver of a file export kind (kBMP to kOwnImage) by name;
// null for another kind or a driver not registered.
KtDriver FileDriver(SessionView::FileExportType fType) noexcept;

// The view's scene child, read through the child's read id (the write id
// 0xB08408 the scene is known by answers KI_STATUS_FAIL to a read).
inline constexpr KtNat32 kSceneOfView =
    (KtNat32{KI_ENTITY_TYPE_VIEW} << KI_ENTITY_ID_TYPE_SHIFT) | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE);

// The children of that type below the entity, in the engine's order; the caller frees the list.
inline KtEntityRef Children(_KtEntity *entity, KtNat32 type) noexcept {
  _KtMask *mask = KiMaskOperation(nullptr, 1, 1, &type);
  KtEntityRef list = nullptr;
  KiEntityGetChildren(entity, mask, 0, &list);
  return list;
}

inline KtStatus Attach(_KtEntity *parent, _KtEntity *child) noexcept {
  return KiEntitySetEntity(parent, child, nullptr, st::kSetAsComponent);
}

inline KtStatus Detach(_KtEntity *child) noexcept {
  return child ? KiEntitySetEntity(nullptr, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT) : 0;
}

// A copy of the content packs' item of that name under the same name, by
// the manager's getter of its kind (the name in the layer's character
// type); null without a manager, such an item or memory. The caller owns it.
template <class T>
T *PackCopy(T *(ContentManager::*get)(void *, void *) noexcept, const char *name) noexcept {
  Application *app = Application::Instance();
  ContentManager *content = app ? app->GetContentManager() : nullptr;
  if (!content) return nullptr;
  try {
    vl_text::Literal text(name);
    return (content->*get)(text.get(), text.get());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace velum::view_entities

#endif
