/*
** A session view's controllers: the control interface in child slot 28
** (the "rendering controller") is the root of a tree holding a "render
** controller", whose three style arguments carry the render styles of
** the active, automatic and standard methods, and a "GI controller" with
** a "radiosity controller", whose "radiosity control" argument carries
** the view's radiosity control. The tree is made on first need; the
** arguments are read and written by shader-table index (cached by the
** type's update step).
**
** The class update (or, before it, the first style or radiosity control
** given to the view) moves, once per record, the styles and the radiosity
** control a view held itself into its controllers; afterwards the
** controllers own them.
**
** Runs inside the session manager's interface guard.
*/
#include "ki/entity_search.h"
#include "ki/interfaces.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_utilities.h"
#include "ki/shader_table.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/shaders/arguments/entity_arguments.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kOwnTree = 0x1000000u;    // search option: below the view's control interface
constexpr KtNat32 kPlace = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
constexpr KtNat32 kDetach = KI_ENTITY_MOVE_TAKE_OUT;
constexpr KtNat32 kPrivileged = 0x403FFu;   // access word of the migration's core calls

struct ControllerRow {
  const char *interface;
  KtNat32 name;  // message of the standard name
};
constexpr ControllerRow kRendering{"rendering controller", 950}, kRender{"render controller", 951},
    kGi{"GI controller", 952}, kRadiosity{"radiosity controller", 953};

// Table paths of the cached argument indices, in KvSnViewArgIndex order.
constexpr const char *kArgumentPaths[KV_SN_VIEW_ARG_INDICES][3] = {
    {"interface", "render controller", "active render"},
    {"interface", "render controller", "auto render"},
    {"interface", "render controller", "standard render"},
    {"interface", "radiosity controller", "radiosity control"},
    {"interface", "radiosity controller", "radiosity refinement"},
};

KtStatus cache_arg_indices(KtSessionViewTypeState *s) noexcept;

// Looked up again while the table has not answered (before the type's first update step).
KtNat32 arg_index(KvSnViewArgIndex which) noexcept {
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  if (!s) return 0;
  if (!s->arg_indices[which]) cache_arg_indices(s);
  return s->arg_indices[which];
}

// The method's argument of the render controller.
KvSnViewArgIndex method_arg(const KtSessionViewData *v, const KtRenderMethod *m) noexcept {
  if (m == &v->active_method) return KV_SN_VIEW_ARG_ACTIVE;
  if (m == &v->auto_method) return KV_SN_VIEW_ARG_AUTO;
  return KV_SN_VIEW_ARG_STANDARD;
}

KtStatus set_entity_arg(KtEntity controller, KvSnViewArgIndex which, KtEntity entity) noexcept {
  const KtNat32 index = arg_index(which);
  if (!controller || !index) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_argument_set(controller, index, kv_cell_pointer(KI_TYPE_SHADER, entity));
}

KtStatus cache_arg_indices(KtSessionViewTypeState *s) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < KV_SN_VIEW_ARG_INDICES; ++i)
    if (!s->arg_indices[i]) s->arg_indices[i] = kv_sn_shade_get_index(3, kArgumentPaths[i]);
  return KI_STATUS_OK;
}

// A control interface around a fresh interface shader, named by its message.
KtEntity make_controller(const ControllerRow &row) noexcept {
  KtShader shader = KiInterfaceCreate(row.interface);
  if (!shader) return nullptr;
  char name[KI_SESMAN_NAME_BUFFER];
  const bool named = kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, row.name, name, sizeof name) == KI_STATUS_OK;
  return kv_sn_control_interface_create(named ? name : nullptr, shader);
}

// A controller made and placed under parent.
KtStatus add_controller(const ControllerRow &row, KtEntity parent, KtEntity *out) noexcept {
  KtEntity e = make_controller(row);
  if (!e) return KI_STATUS_NO_MEMORY;
  const KtStatus s = kv_sn_entity_exchange(e, parent, nullptr, kPlace);
  if (KI_FAILED(s)) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return s;
  }
  *out = e;
  return KI_STATUS_OK;
}

// The class brings its children up to date itself, from its table by key:
// listing them would allocate, and a refused node would leave one out unseen.
void update_children(KtSessionViewData *v) noexcept {
  for (KtNat32 key : {KI_SESSION_VIEW_KEY_SCENE, KI_SESSION_VIEW_KEY_TEXTURE_SPACE, KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL,
                      KI_SESSION_VIEW_KEY_VIEW_CONFIG, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE})
    if (KtEntity child = kv_sn_entity_table_get_entity(&v->children, key)) kv_sn_entity_update_state(child, 0, nullptr);
}

// Once per record: the styles and the radiosity control the view holds
// itself go to its controllers, which own them from then on (and a method
// only mirrors its controller's argument).
void hand_over_own(KtSessionViewData *v) noexcept {
  if (v->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED) return;
  v->view_int_flags |= KI_SESSION_VIEW_INT_MIGRATED;
  KtRenderMethod *const methods[] = {&v->active_method, &v->auto_method, &v->std_method};
  bool styled = false;
  for (KtRenderMethod *m : methods) styled |= m->style != nullptr;
  KtEntity control = kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL);
  if (!styled && !control) return;
  KtEntity render = nullptr, radiosity = nullptr;
  if (KI_FAILED(sn_session_view_init_controller(v, styled ? &render : nullptr, control ? &radiosity : nullptr)))
    return;  // the methods keep their styles, which the view still owns
  for (KtRenderMethod *m : methods) {
    KtEntity style = m->style;
    if (!style) continue;
    kv_sn_entity_update_state(style, 0, nullptr);  // shader code runs here: no privilege
    // Only the two core calls that move the style run privileged.
    const KtNat32 saved = kv_sn_entity_set_access_override(kPrivileged);
    if (kv_sn_entity_get_parent(style)) kv_sn_entity_exchange(style, nullptr, nullptr, kDetach);
    set_entity_arg(render, method_arg(v, m), style);
    kv_sn_entity_set_access_override(saved);
  }
  if (control) {
    kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL, nullptr);
    control->parent = nullptr;
    const KtNat32 saved = kv_sn_entity_set_access_override(kPrivileged);
    set_entity_arg(radiosity, KV_SN_VIEW_ARG_RADIOSITY_CONTROL, control);
    kv_sn_entity_set_access_override(saved);
  }
}

}  // namespace

KtStatus sn_session_view_cache_arg_indices(KtSessionViewTypeState *s) noexcept { return cache_arg_indices(s); }

KtEntity kv_sn_session_view_find_controller(KtSessionViewData *v, KtNat32 capability, KtNat32 options,
                                            KtInt32) noexcept {
  // A session's own controllers come with the session type; the view's are below its control interface.
  KtEntity root = v ? kv_sn_session_view_get_child(v, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE) : nullptr;
  return root ? kv_sn_entity_find_with_capability(root, capability, options) : nullptr;
}

KtEntity sn_session_view_find_controller(KtSessionViewData *v, KtNat32 capability, KtInt32 also_session) noexcept {
  return kv_sn_session_view_find_controller(v, capability, kOwnTree, also_session);
}

KtEntity sn_sview_entity_find_arg_with_capability(KtEntity controller, KtNat32 code) noexcept {
  KvSnViewArgIndex which;
  switch (code) {
    case KV_SN_VIEW_ARG_CODE_ACTIVE: which = KV_SN_VIEW_ARG_ACTIVE; break;
    case KV_SN_VIEW_ARG_CODE_AUTO: which = KV_SN_VIEW_ARG_AUTO; break;
    case KV_SN_VIEW_ARG_CODE_STANDARD: which = KV_SN_VIEW_ARG_STANDARD; break;
    default: return nullptr;
  }
  const KtNat32 index = arg_index(which);
  return controller && index ? kv_sn_argument_entity(controller, index) : nullptr;
}

KtEntity sn_session_view_find_arg_with_capability(KtSessionViewData *v, KtNat32 capability, KtNat32 code) noexcept {
  return sn_sview_entity_find_arg_with_capability(sn_session_view_find_controller(v, capability, 1), code);
}

KtStatus sn_session_view_init_controller(KtSessionViewData *v, KtEntity *render, KtEntity *radiosity) noexcept {
  if (!v || !v->entity) return KI_STATUS_BAD_ARGUMENT;
  KtEntity root = kv_sn_session_view_get_child(v, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
  if (!root) {
    KtEntity e = make_controller(kRendering);
    if (!e) return KI_STATUS_NO_MEMORY;
    const KtStatus s = sn_session_view_set_child(v, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE, e);
    if (KI_FAILED(s)) {
      kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
      return s;
    }
    root = e;
  }
  if (render && !(*render = sn_session_view_find_controller(v, KV_SN_CAPABILITY_RENDER_CONTROLLER, 0)))
    if (KtStatus s = add_controller(kRender, root, render); KI_FAILED(s)) return s;
  if (radiosity && !(*radiosity = sn_session_view_find_controller(v, KV_SN_CAPABILITY_RADIOSITY_CONTROLLER, 0))) {
    KtEntity gi = nullptr;
    if (KtStatus s = add_controller(kGi, root, &gi); KI_FAILED(s)) return s;
    if (KtStatus s = add_controller(kRadiosity, gi, radiosity); KI_FAILED(s)) return s;
  }
  return KI_STATUS_OK;
}

KtStatus sn_session_view_update_from_controller(KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtEntity render = sn_session_view_find_controller(v, KV_SN_CAPABILITY_RENDER_CONTROLLER, 1);
  if (!render) {  // no controller holds styles: a view's own stand, a gone controller's go
    sn_session_view_drop_mirrored_styles(v);
    return KI_STATUS_OK;
  }
  const struct {
    KtRenderMethod *method;
    KtNat32 code;
  } kFrom[] = {{&v->active_method, KV_SN_VIEW_ARG_CODE_ACTIVE},
               {&v->auto_method, KV_SN_VIEW_ARG_CODE_AUTO},
               {&v->std_method, KV_SN_VIEW_ARG_CODE_STANDARD}};
  for (const auto &f : kFrom)
    if (KtEntity style = sn_sview_entity_find_arg_with_capability(render, f.code); style != f.method->style)
      kv_sn_render_method_assign_style(f.method, style);
  return KI_STATUS_OK;
}

void sn_session_view_drop_mirrored_styles(KtSessionViewData *v) noexcept {
  if (!(v->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED)) return;
  for (KtRenderMethod *m : {&v->active_method, &v->auto_method, &v->std_method})
    if (m->style) kv_sn_render_method_assign_style(m, nullptr);
}

KtStatus sn_session_view_exchange_style(KtSessionViewData *v, KtRenderMethod *m, KtEntity style) noexcept {
  KtEntity render = nullptr;
  if (KtStatus s = sn_session_view_init_controller(v, &render, nullptr); KI_FAILED(s)) return s;
  // A view's own styles go first: the update would otherwise move later,
  // from its methods, what the controller may have replaced meanwhile.
  hand_over_own(v);
  kv_sn_render_method_assign_style(m, style);
  return set_entity_arg(render, method_arg(v, m), style);
}

KtStatus sn_session_view_set_radiosity_control(KtSessionViewData *v, KtEntity control) noexcept {
  KtEntity radiosity = nullptr;
  if (KtStatus s = sn_session_view_init_controller(v, nullptr, &radiosity); KI_FAILED(s)) return s;
  hand_over_own(v);  // as for a style
  return set_entity_arg(radiosity, KV_SN_VIEW_ARG_RADIOSITY_CONTROL, control);
}

KtEntity sn_session_view_controller_arg(KtEntity controller, KvSnViewArgIndex which) noexcept {
  const KtNat32 index = arg_index(which);
  return controller && index ? kv_sn_argument_entity(controller, index) : nullptr;
}

KtEntity sn_session_view_radiosity_control(KtSessionViewData *v) noexcept {
  return sn_session_view_controller_arg(sn_session_view_find_controller(v, KV_SN_CAPABILITY_RADIOSITY_CONTROLLER, 0),
                                        KV_SN_VIEW_ARG_RADIOSITY_CONTROL);
}

KtStatus sn_session_view_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  auto *v = static_cast<KtSessionViewData *>(data);
  if (state) *state = KV_SN_VIEW_UPDATE_STATE;
  if (!v) return KI_STATUS_OK;
  update_children(v);
  hand_over_own(v);
  return KI_STATUS_OK;
}
