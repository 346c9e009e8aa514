/*
** The RPC objects' icons: a private scene (a white "plain" background and
** a 48 x 48 session view with a pinhole camera on the origin) made at the
** first icon and kept until the type stops, in which the entity's
** primitive is rendered with its content placed at the origin. The
** placing arguments are put back as they were, whatever the render gave.
**
** Runs inside the session manager's guard.
*/
#include <iterator>

#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/types/rpc_object/rpc_object.h"
#include "system/kit/cells.h"

namespace {

// Draws one RPC object into a fresh image through a small scene that is built on first need and
// reused. The entry point fetches or builds the icon view, lends it the new image as device and a
// reference to the primitive as geometry, and has render_placed draw with neutral placing
// arguments. It then takes both loans back before returning. The view lives in the shared RPC
// state, so whatever is attached for one icon must be detached before the next.
constexpr KtNat32 kPlace = 0x40030000u;  // exchange flags: attach as a child
constexpr KtNat32 kIconSize = 48;
constexpr KtNat32 kRenderFlags = 0x1040001u;
constexpr KtNat32 kStandardExecute = KI_EXECUTE_ADVANCED_INTERMEDIATE;
constexpr KtNat32 kGeometryList = 4;
constexpr KtDouble kViewAngle = 60.0;
// The order matters: the neutral values in render_placed are matched to these names by position.
constexpr const char *kPlacing[] = {"up", "position", "rotation", "scale", "snap to view", "view dependency",
                                    "transparency"};

// Takes the cell by value so that callers can pass a temporary, whose address could not otherwise
// be given to the entity call.
KtStatus set_var(KtEntity e, KtNat32 id, KtData cell) noexcept { return kv_sn_entity_set_variable(e, id, &cell); }

// The background entity of a white "plain" background.
KtEntity make_background() noexcept {
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!plain) return nullptr;
  const KtFloat white[3] = {1, 1, 1};
  KiShaderSetColour(plain, white);
  KtEntity e = kv_sn_shader_backed_create(KI_ENTITY_TYPE_BACKGROUND, "$RPC icon background", plain);
  // When no entity was made the shader is still owned here; afterwards it belongs to the entity.
  if (!e) KiShaderDestroy(plain);
  return e;
}

// The icon scene and its session view, or null with the status.
KtEntity make_icon_view(KtStatus *status) noexcept {
  *status = KI_STATUS_NO_MEMORY;
  KtEntity background = make_background();
  if (!background) return nullptr;
  KtShader scene_shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "scene");
  KtEntity scene = scene_shader ? kv_sn_shader_backed_create(KI_ENTITY_TYPE_SCENE, "$RPC icon scene", scene_shader)
                                : nullptr;
  if (!scene) {
    // The same ownership rule as for the background: the shader is released here only when no
    // scene entity took it.
    if (scene_shader) KiShaderDestroy(scene_shader);
    kv_sn_entity_destroy(background, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  if (KI_FAILED(*status = kv_sn_entity_exchange(background, scene, nullptr, kPlace))) {
    // The two are not joined after a failed attach, so each has to be destroyed by itself.
    kv_sn_entity_destroy(background, KV_SN_DESTROY_DISCARD);
    kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtView view = KiViewCreate();
  // The camera sits one unit out on the x axis and looks back along it at the origin, with z up.
  // That is why the object must be moved to the origin before it is drawn.
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  KtEntity icon = nullptr;
  *status = view ? KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, kViewAngle)
                 : KtStatus(KI_STATUS_NO_MEMORY);
  if (!KI_FAILED(*status)) {
    icon = kv_sn_session_view_create("$RPC icon view", 1, nullptr, nullptr, view);
    *status = icon ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
  }
  if (view) KiViewDestroy(view);  // the session view keeps a copy
  if (icon) {
    *status |= set_var(icon, KI_SESSION_VIEW_VAR_WIDTH, kv_cell_nat32(kIconSize));
    *status |= set_var(icon, KI_SESSION_VIEW_VAR_HEIGHT, kv_cell_nat32(kIconSize));
    *status |= set_var(icon, KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | 0x4u));
    *status |= set_var(icon, KI_SESSION_VIEW_VAR_STD_EXECUTE, kv_cell_enum(kStandardExecute));
    // Attached last and only if every setting was accepted, so a half-configured view never gets
    // the scene.
    if (!KI_FAILED(*status)) *status |= kv_sn_entity_exchange(scene, icon, nullptr, kPlace);
  }
  if (KI_FAILED(*status) || !icon) {
    if (icon) kv_sn_entity_destroy(icon, KV_SN_DESTROY_DISCARD);
    if (!scene->parent) kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return icon;
}

// Renders the icon view with the content placed at the origin; the
// placing arguments are put back afterwards.
KtStatus render_placed(KtEntity icon, KtShader shader) noexcept {
  // Checked before any argument is changed, so an object without a usable file name returns with
  // nothing to put back.
  KtData name{};
  if (KI_FAILED(KiShaderGetArg(shader, "file name", &name)) || name.type != KI_TYPE_STRING || !name.value.str ||
      !name.value.str[0])
    return KI_STATUS_BAD_ARGUMENT;
  KtData saved[std::size(kPlacing)] = {};
  bool have[std::size(kPlacing)] = {};
  // Records which arguments the shader really has. One that could not be read is neither
  // overridden nor restored, since its slot in saved holds no value of the shader's.
  for (size_t i = 0; i < std::size(kPlacing); ++i) have[i] = !KI_FAILED(KiShaderGetArg(shader, kPlacing[i], &saved[i]));
  KtData up = kv_cell(KI_TYPE_VECTOR), origin = kv_cell(KI_TYPE_POINT);
  up.value.f[2] = 1;
  // In the order of kPlacing: up (0, 0, 1), position (0, 0, 0), rotation 0, scale 1, snap to view
  // on, view dependency off, transparency on.
  const KtData placed[] = {up, origin, kv_cell_float(0), kv_cell_float(1), kv_cell_boolean(1), kv_cell_boolean(0),
                           kv_cell_boolean(1)};
  static_assert(std::size(placed) == std::size(kPlacing));
  for (size_t i = 0; i < std::size(kPlacing); ++i)
    if (have[i]) KiShaderSetArg(shader, kPlacing[i], &placed[i]);
  // The status is held back, not returned at once, so the loop below runs after a failed render as
  // well.
  const KtStatus s = kv_sn_entity_action_call(icon, KI_SESSION_VIEW_ACTION_RENDER, kRenderFlags);
  for (size_t i = 0; i < std::size(kPlacing); ++i)
    if (have[i]) KiShaderSetArg(shader, kPlacing[i], &saved[i]);
  return s;
}

}  // namespace

KtStatus sn_rpc_object_create_image(KtEntity, KtRpcObjectData *t, KtImage **image) noexcept {
  KvSnRpcState *state = kv_sn_rpcnt_state();
  if (!state || !t || !image) return KI_STATUS_BAD_ARGUMENT;
  // A failed build leaves the word null, so the next icon request tries again.
  if (!state->icon_view) {
    KtStatus made = KI_STATUS_OK;
    if (!(state->icon_view = make_icon_view(&made))) return KI_FAILED(made) ? made : KtStatus(KI_STATUS_NO_MEMORY);
  }
  KtData view{};
  if (kv_sn_entity_get_variable(state->icon_view, KI_SESSION_VIEW_VAR_OWN_VIEW, &view) == KI_STATUS_OK && view.value.ptr)
    KiViewSet(static_cast<KtView>(view.value.ptr));
  // A record without a primitive gives a null reference and takes the same exit as a failed
  // allocation.
  KtPrimRef reference = t->primitive ? KiPrimitiveReferenceCreate(t->primitive) : nullptr;
  KtImage *made = KiImageCreate();
  if (!reference || !made) {
    if (made) KiImageDestroy(made);
    if (reference) KiPrimitiveReferenceDestroy(reference, 0);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus s = set_var(state->icon_view, KI_SESSION_VIEW_VAR_DEVICE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, made));
  // These statuses are gathered without stopping, so the detaching calls below are reached on
  // every path from here.
  s |= kv_sn_entity_action_call(state->icon_view, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, kGeometryList, 0, reference);
  KtShader shader = kv_sn_shader_desc_get_shader(t->descriptor);
  s |= shader ? render_placed(state->icon_view, shader) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  // Has to come before the reference is destroyed, or the kept view would go on pointing at it.
  // The cast gives the variable argument list a null of the expected pointer type.
  kv_sn_entity_action_call(state->icon_view, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, kGeometryList, 0,
                           static_cast<KtPrimRef>(nullptr));
  // The image is about to be destroyed or handed to the caller, so the kept view must let go of it
  // first.
  set_var(state->icon_view, KI_SESSION_VIEW_VAR_DEVICE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  KiPrimitiveReferenceDestroy(reference, 0);
  if (KI_FAILED(s)) {
    KiImageDestroy(made);
    return s;
  }
  // The caller's earlier picture is released only once a new one is ready; after a failure it is
  // still there unchanged.
  if (*image) KiImageDestroy(*image);
  *image = made;
  return KI_STATUS_OK;
}
