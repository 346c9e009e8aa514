/*
** The session: session files restored, unpacked and written, the wrapper
** lists, geometry taken in, hidden and out, bounds through the session's
** model-bounds variable, the manifest made on first use, the export
** through the helper, and the scene services (transparency in real-time
** shadows, the multiple-bouncing reference, the real-time merge, which
** destroys only the primitives it emptied). And the least of the session
** view: its orientation (z up, y north, -y the front face until the view
** says otherwise). Driven from the application's thread.
*/
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/session.h"
#include "ki/sesman_session_ids.h"
#include "ki/types.h"
#include "velum/vl_application.h"
#include "velum/vl_archive_handler.h"
#include "velum/vl_background.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_export.h"
#include "velum/vl_light.h"
#include "velum/vl_lists.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_material.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_prim.h"
#include "velum/vl_selection.h"
#include "velum/vl_session.h"
#include "velum/vl_texture_space.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"

namespace velum {

// ---- restore helpers ----

namespace {

// The helper whose restore runs on this thread.
thread_local RestoreHelper *mCurrRestoreHelper = nullptr;

// The entity reader's stream function: the bytes come from the running helper.
KtStatus restoreHelperRead(void *buffer, KtNat32 length, FILE *) noexcept {
  // The reader's callback has no argument for a context, so the helper is found through the
  // thread's pointer. Without a running helper the read fails.
  return mCurrRestoreHelper ? mCurrRestoreHelper->DataRead(buffer, length) : VL_FAIL;
}

}  // namespace

RestoreHelper::~RestoreHelper() = default;
PrivateRestoreHelper::~PrivateRestoreHelper() = default;

_KtEntity *RestoreHelper::DoRestore() noexcept {
  if (mCurrRestoreHelper) return nullptr;  // the running read owns the stream function
  // The pointer is set just for the length of the read and cleared whatever the outcome, or each
  // later restore on this thread would be refused.
  mCurrRestoreHelper = this;
  _KtEntity *entity = KiEntityRead(nullptr, restoreHelperRead, 0);
  mCurrRestoreHelper = nullptr;
  return entity;
}

// ---- the session ----

namespace {

constexpr KtNat32 kMaterialRepository = KI_SESSION_VAR_USER_REPOSITORY | KI_ENTITY_TYPE_MATERIAL;
constexpr KtNat32 kTextureSpaceRepository = KI_SESSION_VAR_USER_REPOSITORY | KI_ENTITY_TYPE_TEXTURE_SPACE;
constexpr KtNat32 kViewRepository = KI_SESSION_VAR_USER_REPOSITORY | KI_ENTITY_TYPE_VIEW;
constexpr KtNat32 kAddPrimitives = KI_SESSION_EDIT_PRIMITIVES | 1u;                             // 5
constexpr KtNat32 kRemovePrimitives = KI_SESSION_EDIT_OWN | KI_SESSION_EDIT_PRIMITIVES | 2u;    // 38
constexpr KtNat32 kViewVariables[] = {KI_SESSION_VIEW_VAR_WIDTH,     KI_SESSION_VIEW_VAR_HEIGHT,
                                      KI_SESSION_VIEW_VAR_DEVICE,    KI_SESSION_VIEW_VAR_DRIVER,
                                      KI_SESSION_VIEW_VAR_DEV_WIDTH, KI_SESSION_VIEW_VAR_DEV_HEIGHT,
                                      KI_SESSION_VIEW_VAR_X_OFFSET,  KI_SESSION_VIEW_VAR_Y_OFFSET};
const _KtMask *const kEveryEntity = reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES);

// The children of the entity the session variable names, in the engine's order.
std::vector<_KtEntity *> RepositoryChildren(_KtEntity *session, KtNat32 variable) {
  // The children are copied into a vector and the engine's list is freed before the return, so
  // callers can loop without holding it. A missing repository gives an empty vector.
  std::vector<_KtEntity *> out;
  KtData cell{};
  if (KiEntityGetVariable(session, variable, &cell) != VL_OK || !cell.value.ptr) return out;
  KtEntityRef list = nullptr;
  KiEntityGetChildren(static_cast<_KtEntity *>(cell.value.ptr), kEveryEntity, 0, &list);
  for (KtEntityRef node = list; node; node = node->next) out.push_back(node->entity);
  if (list) KiEntityRefDestroy(list);
  return out;
}

// The wrapper of the list's node, walked from the head.
template <class T>
T *At(const GenListHdlr &list, unsigned index) noexcept {
  // An index past the end gives null, which is what ends the callers' counting loops. A loop by
  // index walks the list anew for each element.
  GenericList *node = list.GetList(index);
  return node ? static_cast<T *>(node->mSlots[0]) : nullptr;
}

KtStatus Push(GenListHdlr &list, void *wrapper) noexcept {
  // On failure the list holds nothing of the wrapper, which stays the caller's to delete.
  GenericList *node = list.Add();
  if (!node) return VL_INVALID;
  node->mSlots[0] = wrapper;
  return VL_OK;
}

// Deletes every wrapper of the list and frees its nodes.
template <class T>
void DeleteAll(GenListHdlr &list) noexcept {
  // The head is read again on each pass because the node just handled is gone. The wrapper is
  // deleted first, while its node can still be read.
  while (GenericList *node = list.mHead) {
    delete static_cast<T *>(node->mSlots[0]);
    list.Remove(node, 1);
  }
}

// One action of the session on the primitives: the action takes the list.
KtStatus Edit(_KtEntity *session, KtNat32 mode, KtPrimRef list) noexcept {
  // Since the list is handed over, callers must not destroy or reuse it after this call, and need
  // a second list if they want the references later.
  return KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, mode, KtNat32{0}, static_cast<void *>(list));
}

// A reference list over the wrapped primitives of the list; null for none.
KtPrimRef References(PrimList &prims) noexcept {
  KtPrimRef refs = nullptr;
  for (Prim *p = prims.GetFirst(); p; p = prims.GetNext())
    if (p->GetPrim())
      if (KtPrimRef node = KiPrimitiveReferenceCreate(p->GetPrim())) refs = KiPrimitiveReferenceAppend(refs, node);
  return refs;
}

KtPrimRef SessionPrimitives(_KtEntity *session) noexcept {
  // The list returned is the session's own and is not destroyed by the callers here. It starts at
  // the last node of the ring, so next of it is the first primitive.
  KtData cell{};
  if (KiEntityGetVariable(session, KI_SESSION_VAR_PRIMITIVES, &cell) != VL_OK) return nullptr;
  return static_cast<KtPrimRef>(cell.value.ptr);
}

template <class F>
void EachPrimitive(KtPrimRef list, F f) {
  if (!list) return;
  // Ends when it comes round to the start or meets a null next, so a ring and an open list both
  // work. The node is read again after f, so f must not free it.
  KtPrimRef node = list;
  do {
    f(node->primitive);
    node = node->next;
  } while (node && node != list);
}

}  // namespace

Session::Session() noexcept : Session(nullptr) {}

Session::Session(_KtEntity *entity) noexcept
    : Entity(entity), mMaterials(1), mSessionViews(1), mTextureSpaces(1),
      mSelectionSets(new SelectionSetManager(this)), mHidden(nullptr), mBounds{}, mManifest(nullptr),
      mMultipleBouncing(nullptr) {}

Session::~Session() {
  delete mManifest;
  // Also the wrappers added before the session had its entity.
  DeleteAll<Material>(mMaterials);
  DeleteAll<TextureSpace>(mTextureSpaces);
  // The selection sets go after the materials. Their cleaning finds the material list empty and
  // passes over highlighted sets that have a material, so no deleted wrapper is read.
  delete mSelectionSets;
  DeleteAll<SessionView>(mSessionViews);
  if (mHidden) KiPrimitiveReferenceDestroy(mHidden, 0);
}

KtStatus Session::Create(void *name) noexcept {
  // A session that has its entity already is left alone and reported as fine, so a second call
  // does not rename or replace it.
  if (mEntity) return VL_OK;
  st::TextCell text(name);
  _KtEntity *session = KiEntityCreateSession(text.copy, nullptr);
  if (!session) return VL_INVALID;
  // The geometry unit in force now is kept in the session for both the geometry and the display
  // unit. If it can't be read, the session is made without them.
  KtData unit{};
  if (KiControlGet(KI_CONTROL_GEOMETRY_UNITS, &unit) == VL_OK)
    for (KtNat32 control : {KI_CONTROL_GEOMETRY_UNITS, KI_CONTROL_GEOMETRY_DISPLAY_UNITS})
      KiEntityAction(session, KI_SESSION_ACTION_KEEP_CONTROL, control, &unit);
  _SetEntity(session);
  return VL_OK;
}

KtStatus Session::RestoreKGA(void *path, int assign) noexcept {
  if (mEntity) return VL_OK;
  st::TextCell file(path);
  if (!file.copy) return VL_INVALID;
  _KtEntity *session = KiSessionCreateFromKGA(file.copy, 0);
  if (!session) return VL_INVALID;
  // The entity is set before unpacking, because UnpackSession refuses to run without one.
  _SetEntity(session);
  KtData name = file.cell();
  KiEntitySetVariable(session, KI_SESSION_VAR_FILE_NAME, &name);
  // A helper for this call alone: the wrapper lists are filled by UnpackSession itself, and the
  // helper is just told of each object.
  PrivateRestoreHelper helper;
  return UnpackSession(helper, assign);
}

KtStatus Session::RestoreSession(_KtEntity *entity, int assign) noexcept {
  if (mEntity) return VL_OK;
  if (!entity) return VL_INVALID;
  _SetEntity(entity);
  PrivateRestoreHelper helper;
  return UnpackSession(helper, assign);
}

KtStatus Session::RestoreSession(RestoreHelper &helper) noexcept {
  // Unlike the two restores above, a session already filled is a failure here, as the helper's
  // data would go unread. Primitives without a material are left so, since assign is passed as 0.
  if (mEntity) return VL_FAIL;
  _KtEntity *entity = helper.DoRestore();
  if (!entity) return VL_FAIL;
  _SetEntity(entity);
  return UnpackSession(helper, 0);
}

// Wraps what the session's repositories hold: materials first, then texture spaces, then views, so
// the helper has been told of the materials before a view's lights arrive. On an early return the
// wrappers already listed stay with the session and go with it. A nonzero assign then gives a
// plain material to each primitive that has none.
KtStatus Session::UnpackSession(RestoreHelper &helper, int assign) noexcept {
  if (!mEntity) return VL_INVALID;
  KtStatus status = VL_OK;
  try {
    for (_KtEntity *e : RepositoryChildren(mEntity, kMaterialRepository)) {
      Material *m = new MaterialImpl(e);
      if (!m || Push(mMaterials, m) != VL_OK) {
        if (m) m->_SetEntity(nullptr), delete m;  // the session's tree keeps the entity
        return VL_INVALID;
      }
      helper.AddMaterial(m);
    }
    for (_KtEntity *e : RepositoryChildren(mEntity, kTextureSpaceRepository)) {
      TextureSpace *t = _CreateTextureSpace(e);
      if (!t || Push(mTextureSpaces, t) != VL_OK) {
        if (t) t->_SetEntity(nullptr), delete t;
        return VL_INVALID;
      }
      helper.AddTextureSpace(t);
    }
    for (_KtEntity *e : RepositoryChildren(mEntity, kViewRepository)) {
      // A restored view stops fitting itself to the model, lays sub-images over the picture and brings no default lights.
      KtData first = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_SESSION_VIEW_AUTO_FIT_GEOMETRY);
      KtData second = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_SESSION_VIEW_OVERLAY_SUB_IMAGE |
                                                         KI_SESSION_VIEW_NO_DEFAULT_LIGHTS);
      KtData grey = kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f);
      KiEntitySetVariable(e, KI_SESSION_VIEW_VAR_FLAGS, &first);
      KiEntitySetVariable(e, KI_SESSION_VIEW_VAR_FLAGS, &second);
      KiEntitySetVariable(e, KI_SESSION_VIEW_VAR_FILL_COLOUR, &grey);
      SessionView *view = new SessionViewImpl(e);
      if (!view || Push(mSessionViews, view) != VL_OK) {
        if (view) view->_SetEntity(nullptr), delete view;
        return VL_INVALID;
      }
      // The view knows its session before it becomes active and before the helper sees it. After
      // the loop the last view restored is the active one.
      view->SetSession(this);
      SessionView::SetActiveSessionView(view);
      // Results are joined bit by bit, so one view that fails does not stop the next and still
      // shows in the final status.
      status |= UnpackSessionView(view, helper);
    }
  } catch (...) {
    return VL_INVALID;
  }
  if (!assign) return status;

  KtPrimRef prims = SessionPrimitives(mEntity);
  if (!prims) return status;
  // Asked before anything is assigned, because the first assignment below would change the answer.
  // If some primitive had a material, the bare ones share one plain material; if none had, each
  // gets its own. Of 5 primitives with 2 dressed, 3 share one new material; with none dressed, 5
  // materials are made.
  bool someHadOne = false;
  EachPrimitive(prims, [&](KtPrim p) { someHadOne = someHadOne || KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL); });
  Material *shared = nullptr;
  EachPrimitive(prims, [&](KtPrim p) {
    if (KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL)) return;
    Material *plain = someHadOne ? shared : nullptr;
    if (!plain) {
      plain = NewPlainMaterial();
      // AddMaterial fails only before the wrapper is listed, so deleting it here can't leave a
      // dead entry. The primitive stays bare and the walk goes on with the next one.
      if (!plain || AddMaterial(plain) != VL_OK) {
        delete plain;
        status |= VL_INVALID;
        return;
      }
      if (someHadOne) shared = plain;
    }
    status |= KiPrimitiveSetEntity(p, KI_ENTITY_TYPE_MATERIAL, plain->GetEntity());
  });
  return status;
}

KtStatus Session::UnpackSessionView(SessionView *view, RestoreHelper &helper) noexcept {
  // Begin and end are called as a pair even when the view has no studio or begin reports an error;
  // the lights come between them, fixed ones first.
  const KtStatus status = helper.BeginSessionView(view);
  if (ArtificialLightStudio *studio = view ? view->GetArtificialLightStudio() : nullptr) {
    for (unsigned i = 0; Light *light = studio->GetFixedLight(i); ++i) helper.AddFixedLight(light);
    for (unsigned i = 0; Light *light = studio->GetRealTimeLight(i); ++i) helper.AddRealTimeLight(light);
  }
  return status | helper.EndSessionView(view);
}

KtStatus Session::ExportKGA(void *path, int embed) noexcept {
  if (!mEntity) return VL_INVALID;
  st::TextCell file(path);
  if (!file.copy) return VL_INVALID;
  // Embedding is done on the material entities in the session's repository, so a wrapper listed
  // without being attached there is not reached.
  if (embed)
    for (_KtEntity *e : RepositoryChildren(mEntity, kMaterialRepository))
      KiEntityAction(e, KI_ENTITY_ACTION_EMBED_TEXTURE, KtNat32{0});
  // The save looks a file up along the search path: a folder that is not
  // there would send the file to another one.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(file.copy).parent_path();
  // A bare file name has no parent folder and skips the test. The error argument keeps
  // is_directory from throwing; a folder that can't be examined counts as missing.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) return VL_FAIL;
  KtStatus status = VL_OK;
  SessionView *active = SessionView::GetActiveSessionView();
  if (active && active->GetEntity()) {
    // The offsets are set to zero on the active view itself, whichever session it belongs to, and
    // keep that value after the save.
    for (KtNat32 variable : {KI_SESSION_VIEW_VAR_X_OFFSET, KI_SESSION_VIEW_VAR_Y_OFFSET}) {
      KtData zero = kv_cell_nat32(0);
      status |= KiEntitySetVariable(active->GetEntity(), variable, &zero);
    }
    // The view saved with the session is the file's current one, the view a reader renders.
    if (active->GetSession() == this) {
      KtData current = kv_cell_pointer(KI_TYPE_GENERIC_PTR, active->GetEntity());
      status |= KiEntitySetVariable(mEntity, KI_SESSION_VAR_SESSION_VIEW, &current);
    }
  }
  // The save is tried even if setting a variable failed; the joined status then reports both.
  return status | KiSessionSaveToKGA(mEntity, file.copy);
}

KtStatus Session::ExportSession(ExportHelper &helper) noexcept {
  if (!mEntity) return VL_FAIL;
  // The helper must know its session before DoExport runs.
  helper.SetSession(this);
  return helper.DoExport();
}

Manifest *Session::GetManifest() noexcept {
  // The manifest belongs to the session, which deletes it; callers get the same one each time.
  if (!mManifest) mManifest = new Manifest(this);
  return mManifest;
}

// A new handler for each call, which the session does not keep track of.
ArchiveHandlerImpl *Session::CreateArchiveHandler() noexcept { return new ArchiveHandlerImpl(mEntity); }

// ---- views ----

SessionView *Session::CreateSessionView(void *name, SessionView *templ) noexcept {
  // The engine's entity tree is changed by one thread at a time: a render a
  // thread runs (reading the session's views, studios and masks) ends
  // before a view is made; it keeps drawing the view it was asked for.
  RenderHelper::WaitForRender();
  // A template without an entity counts as no template. Each way out that fails also clears the
  // active view, so the caller does not go on drawing in the previous one by mistake.
  _KtEntity *from = templ ? templ->GetEntity() : nullptr;
  if (!from) {
    SessionViewImpl *view = new SessionViewImpl(nullptr);
    // Create runs before Push, so a view that could not be made is not listed and can simply be
    // deleted.
    if (!view || KI_FAILED(view->Create(name, this)) || Push(mSessionViews, view) != VL_OK) {
      delete view;
      SessionView::SetActiveSessionView(nullptr);
      return nullptr;
    }
    SessionView::SetActiveSessionView(view);
    return view;
  }
  // Copying from a template needs a session entity to hold the new view, so this is refused before
  // anything is made.
  if (!mEntity) {
    SessionView::SetActiveSessionView(nullptr);
    return nullptr;
  }
  st::TextCell text(name);
  _KtEntity *entity = KiEntityCreateSessionView(text.copy, mEntity, 0, nullptr, nullptr);
  if (!entity) {
    SessionView::SetActiveSessionView(nullptr);
    return nullptr;
  }
  // Size, device and offsets are carried over one by one; a variable the template can't give is
  // left as the new view has it.
  for (KtNat32 variable : kViewVariables) {
    KtData cell{};
    if (KiEntityGetVariable(from, variable, &cell) == VL_OK) KiEntitySetVariable(entity, variable, &cell);
  }
  KtEntityRef children = nullptr;
  // The template's children are copied, not shared, so both views can be changed or deleted on
  // their own. A copy the new view does not accept has no owner and is destroyed at once.
  KiEntityGetChildren(from, kEveryEntity, 0, &children);
  for (KtEntityRef node = children; node; node = node->next)
    if (_KtEntity *copy = KiEntityCopy(node->entity, nullptr))
      if (KiEntitySetEntity(entity, copy, nullptr, st::kSetAsComponent) != VL_OK) KiEntityDestroy(copy);
  if (children) KiEntityRefDestroy(children);
  SessionView *view = new SessionViewImpl(entity);
  if (!view || Push(mSessionViews, view) != VL_OK) {
    // Once wrapped, the entity goes with its wrapper; without a wrapper it has to be destroyed
    // directly.
    if (view) delete view;
    else KiEntityDestroy(entity);
    SessionView::SetActiveSessionView(nullptr);
    return nullptr;
  }
  view->SetSession(this);
  SessionView::SetActiveSessionView(view);
  return view;
}

KtStatus Session::DestroySessionView(SessionView *view) noexcept {
  // The view is looked up by address first, so a pointer this session does not list is refused
  // without being read. The node is found before the delete because the address is the key.
  GenericList *node = view ? mSessionViews.InList(view, 0) : nullptr;
  if (!node) return VL_INVALID;
  delete view;
  mSessionViews.Remove(node, 1);
  return VL_OK;
}

SessionView *Session::GetSessionView(unsigned index) noexcept { return At<SessionView>(mSessionViews, index); }

// ---- materials and texture spaces ----

namespace {

// With no session entity yet, the wrapper is only listed. The result tells whether the list took
// it, and on failure the caller still owns it.
KtStatus Add(GenListHdlr &list, _KtEntity *session, Entity *wrapper) noexcept {
  if (!wrapper || Push(list, wrapper) != VL_OK) return VL_INVALID;
  if (session && wrapper->GetEntity()) KiEntitySetEntity(session, wrapper->GetEntity(), nullptr, st::kSetAsComponent);
  return VL_OK;
}

// Takes the wrapper off the list and its entity out of the tree without deleting either, so both
// are the caller's again. A wrapper not listed is refused.
KtStatus Remove(GenListHdlr &list, Entity *wrapper) noexcept {
  GenericList *node = wrapper ? list.InList(wrapper, 0) : nullptr;
  if (!node) return VL_INVALID;
  list.Remove(node, 1);
  return wrapper->GetEntity() ? KiEntitySetEntity(nullptr, wrapper->GetEntity(), nullptr, KI_ENTITY_MOVE_TAKE_OUT)
                              : VL_OK;
}

}  // namespace

KtStatus Session::AddMaterial(Material *material) noexcept { return Add(mMaterials, mEntity, material); }
KtStatus Session::RemoveMaterial(Material *material) noexcept { return Remove(mMaterials, material); }
Material *Session::GetMaterial(unsigned index) noexcept { return At<Material>(mMaterials, index); }
KtStatus Session::AddTextureSpace(TextureSpace *space) noexcept { return Add(mTextureSpaces, mEntity, space); }
KtStatus Session::RemoveTextureSpace(TextureSpace *space) noexcept { return Remove(mTextureSpaces, space); }
TextureSpace *Session::GetTextureSpace(unsigned index) noexcept { return At<TextureSpace>(mTextureSpaces, index); }

KtStatus Session::DestroyMaterials() noexcept {
  if (!mEntity) return VL_INVALID;
  // Wrappers got earlier from GetMaterial are dead after this.
  DeleteAll<Material>(mMaterials);
  return VL_OK;
}

KtStatus Session::DestroyTextureSpaces() noexcept {
  if (!mEntity) return VL_INVALID;
  DeleteAll<TextureSpace>(mTextureSpaces);
  return VL_OK;
}

Material *Session::FindMaterial(_KtEntity *entity) noexcept {
  // Compares entities, not wrappers, and gives the first match in list order. Asking with null
  // finds a listed wrapper that has no entity, if there is one.
  for (unsigned i = 0; Material *m = GetMaterial(i); ++i)
    if (m->GetEntity() == entity) return m;
  return nullptr;
}

TextureSpaceImpl *Session::_CreateTextureSpace(_KtEntity *entity) noexcept { return new TextureSpaceImpl(entity); }

namespace {

ContentManager *Content() noexcept {
  Application *application = Application::Instance();
  return application ? application->GetContentManager() : nullptr;
}

}  // namespace

// Tries the content manager first and makes a plain entity when that gives nothing or throws. The
// result is on no list: the caller must add it to a session or delete it.
Material *Session::NewPlainMaterial() noexcept {
  if (ContentManager *content = Content()) {
    Material *m = nullptr;
    try {
      vl_text::Literal plain("Plain");
      m = content->GetMaterial(plain.get(), plain.get(), ContentManager::kMaterialStandard);
    } catch (...) {
    }
    if (m && m->GetEntity()) return m;
    delete m;  // a refused copy wraps no entity
  }
  // No pack has one: a plain material of the session's own.
  _KtEntity *entity = KiEntityCreateMaterial("Plain", nullptr);
  if (!entity) return nullptr;
  Material *m = new MaterialImpl(entity);
  if (!m) KiEntityDestroy(entity);
  return m;
}

// ---- geometry ----

KtStatus Session::AddPrim(Prim *prim) noexcept {
  // One null stands for each refusal: no session entity, no primitive, or no memory for the
  // reference. The edit takes the reference, so it is not freed here.
  KtPrimRef one = mEntity && prim && prim->GetPrim() ? KiPrimitiveReferenceCreate(prim->GetPrim()) : nullptr;
  return one ? Edit(mEntity, kAddPrimitives, one) : VL_INVALID;
}

KtStatus Session::RemovePrim(Prim *prim) noexcept {
  KtPrimRef one = mEntity && prim && prim->GetPrim() ? KiPrimitiveReferenceCreate(prim->GetPrim()) : nullptr;
  return one ? Edit(mEntity, kRemovePrimitives, one) : VL_INVALID;
}

KtStatus Session::AddPrimList(PrimList *list) noexcept {
  // An empty list gives no references and so counts as invalid, the same as a null list.
  KtPrimRef refs = mEntity && list ? References(*list) : nullptr;
  return refs ? Edit(mEntity, kAddPrimitives, refs) : VL_INVALID;
}

KtStatus Session::RemovePrimList(PrimList *list) noexcept {
  KtPrimRef refs = mEntity && list ? References(*list) : nullptr;
  return refs ? Edit(mEntity, kRemovePrimitives, refs) : VL_INVALID;
}

KtStatus Session::HidePrim(Prim *prim) noexcept {
  if (!mEntity || !prim || !prim->GetPrim()) return VL_INVALID;
  // The reference is made before the primitive leaves the session. Made afterwards, a lack of
  // memory would leave the primitive removed with nothing to bring it back by.
  KtPrimRef kept = KiPrimitiveReferenceCreate(prim->GetPrim());
  if (!kept) return VL_INVALID;
  const KtStatus status = RemovePrim(prim);
  if (status == VL_OK) mHidden = KiPrimitiveReferenceAppend(mHidden, kept);
  else KiPrimitiveReferenceDestroy(kept, 0);  // still shown: nothing to bring back
  return status;
}

KtStatus Session::UnHideAllGeometry() noexcept {
  if (!mEntity || !mHidden) return VL_OK;
  // The member is cleared before the edit because the action takes the list; kept, it would be
  // freed again by the destructor.
  KtPrimRef hidden = mHidden;
  mHidden = nullptr;
  return Edit(mEntity, kAddPrimitives, hidden);
}

KtStatus Session::ClearAllPrims(int destroy) noexcept {
  if (!mEntity || !destroy) return VL_INVALID;
  KtPrimRef prims = SessionPrimitives(mEntity);
  // Two copies are needed. The removal uses up one while changing the session's own list, and the
  // other still names the primitives so they can be destroyed once they are out of the session.
  KtPrimRef copy = prims ? KiPrimitiveReferenceCopy(prims, 0) : nullptr;
  if (copy) {
    KtPrimRef removal = KiPrimitiveReferenceCopy(copy, 0);
    if (removal) Edit(mEntity, kRemovePrimitives, removal);
    KiPrimitiveReferenceDestroy(copy, 1);
  }
  if (mHidden) KiPrimitiveReferenceDestroy(mHidden, 1), mHidden = nullptr;
  KiPrimitiveListSet(nullptr);
  return VL_INVALID;
}

// Gives new wrappers in the session's order, starting from next of the last node. A session
// without primitives gives null, not an empty list.
PrimList *Session::GetPrimList() noexcept {
  KtPrimRef prims = mEntity ? SessionPrimitives(mEntity) : nullptr;
  if (!prims) return nullptr;
  PrimList *list = new PrimList;
  if (!list) return nullptr;
  bool complete = true;
  EachPrimitive(prims->next, [&](KtPrim p) {
    // After the first failure no more wrappers are made and the rest of the walk does nothing: the
    // caller gets the whole list or null.
    Prim *wrapper = complete ? new Prim(p, 0) : nullptr;
    if (!wrapper || list->AddPrim(wrapper) != VL_OK) {
      delete wrapper;
      complete = false;
    }
  });
  if (!complete) {
    delete list;
    return nullptr;
  }
  return list;
}

KtStatus Session::GetBounds(float bounds[6], int refresh) noexcept {
  if (!mEntity || !bounds) return VL_INVALID;
  KtStatus status = VL_INVALID;
  if (refresh) {
    KtData cell{};
    status = KiEntityGetVariable(mEntity, KI_SESSION_VAR_MODEL_BOUNDS, &cell);
    // mBounds keeps the last good reading. Without refresh, or when the read fails, the caller
    // gets that reading, or zeros if there has been none.
    if (status == VL_OK) std::memcpy(mBounds, cell.value.bytes, sizeof mBounds);
  }
  std::memcpy(bounds, mBounds, sizeof mBounds);
  return status;
}

KtStatus Session::SetUnits(unsigned unit) noexcept {
  if (!mEntity) return VL_INVALID;
  KtData cell = kv_cell_enum(unit);
  // Both controls get the same unit, as in Create, so lengths are shown in the unit they are
  // stored in.
  for (KtNat32 control : {KI_CONTROL_GEOMETRY_UNITS, KI_CONTROL_GEOMETRY_DISPLAY_UNITS})
    KiEntityAction(mEntity, KI_SESSION_ACTION_KEEP_CONTROL, control, &cell);
  return VL_INVALID;
}

// ---- scene services ----

namespace {

// The set of the material made or refreshed; true when its shadow casting had to follow a new transparency.
bool FollowTransparency(SelectionSetManager &sets, Material *material) noexcept {
  SelectionSet *set = nullptr;
  int created = 0;
  sets.UpdateSelectionSets(material, &set, 0, &created);
  if (!set) return false;
  const int transparent = material->IsTransparent();
  // A reused set still has the transparency of its last update, so the two values can differ. A
  // new set already had it written by UpdateSelectionSets, which is why created is tested as well.
  // A set stored with 0 whose material now says 1 goes on and has its shadow casting switched off.
  if (!created && set->mTransparency == transparent) return false;
  set->mTransparency = transparent;
  set->SetupRealTimeTransparency();
  return true;
}

// The stored first polygon of the primitive; null when it has none.
bool HasPolygons(KtPrim prim) noexcept {
  // The property's value is the address of a place that holds the polygon pointer, so there are
  // two steps: the place must exist, and the pointer read from it must not be null.
  KtData cell{};
  if (KiPrimitiveGetProperty(prim, KI_PROP_PRIM_POLYS, &cell) != VL_OK || !cell.value.ptr) return false;
  void *first;
  std::memcpy(&first, cell.value.ptr, sizeof first);
  return first != nullptr;
}

}  // namespace

KtStatus Session::UpdateSelectionTransparency(Material *material) noexcept {
  if (!mSelectionSets) return VL_OK;
  // In the loop over the materials FollowTransparency stands left of the ||, so it runs for each
  // one even after a change was seen. The other way round, the first change would stop the
  // updates.
  bool changed = false;
  if (material) changed = FollowTransparency(*mSelectionSets, material);
  else
    for (unsigned i = 0; Material *m = GetMaterial(i); ++i) changed = FollowTransparency(*mSelectionSets, m) || changed;
  if (!changed) return VL_OK;
  // A sun placed again makes the real-time renderer cast its shadows anew.
  SessionView *view = GetSessionView(0);
  NaturalLightStudio *studio = view ? view->GetNaturalLightStudio() : nullptr;
  float altitude = 0, azimuth = 0;
  if (studio && studio->GetAltitudeAzimuth(&altitude, &azimuth) == VL_OK) {
    // The azimuth moves by 0.01 and back, 120 to 120.01 to 120, so the sun ends where it was. Only
    // the session's first view is treated.
    studio->SetAltitudeAzimuth(altitude, azimuth + 0.01f);
    studio->SetAltitudeAzimuth(altitude, azimuth);
  }
  return VL_OK;
}

KtStatus Session::OptimiseForMultipleBouncing(Prim *prim) noexcept {
  // Works once for a session: with mMultipleBouncing set, later calls are refused, whatever the
  // primitive.
  if (!mEntity || !prim || !prim->GetPrim() || mMultipleBouncing) return VL_INVALID;
  ContentManager *content = Content();
  ContentUtils *utils = content ? content->GetContentUtils() : nullptr;
  _KtEntity *refinements = utils ? utils->mRadiosityRefinements : nullptr;
  _KtEntity *found = nullptr;
  try {
    vl_text::Literal name("NoBounceNoReceive");
    EntityFind find(refinements);  // finds nothing without a root
    found = find.BeginFind(name.get(), nullptr, KI_ENTITY_TYPE_RADIOSITY_REF, nullptr, 1, 1, 1);
  } catch (...) {
  }
  // The found entity belongs to the content manager's set, so the session gets a copy of its own.
  // A throw during the search leaves found null and ends here too.
  _KtEntity *copy = found ? KiEntityCopy(found, nullptr) : nullptr;
  if (!copy) return VL_INVALID;
  if (KI_FAILED(KiEntitySetEntity(mEntity, copy, nullptr, st::kSetAsComponent))) {
    KiEntityDestroy(copy);  // the session would not hold it
    return VL_INVALID;
  }
  // The session's tree owns the copy; this pointer only remembers it, and the destructor does not
  // free it.
  mMultipleBouncing = copy;
  return KiPrimitiveSetEntity(prim->GetPrim(), KI_ENTITY_TYPE_RADIOSITY_REF, copy);
}

KtStatus Session::OptimiseGeometryForRealtime(int) noexcept {
  KtData on = kv_cell_boolean(1);
  KiControlSet(KI_CONTROL_OPENGL_ALWAYS_TEXTURE_COORDINATES, &on);
  if (!mEntity || !mSelectionSets) return VL_OK;
  // Sets left from earlier would be returned without a scan and could miss or outlive primitives,
  // so the merge starts from none.
  mSelectionSets->CleanSelectionSets();
  // The primitives the merges worked on: after them the kept ones carry the
  // mark and the ones emptied into them hold no polygons; any other was left as it was.
  std::vector<KtPrim> worked;
  bool room = true;
  auto merge = [&](Material *material) {
    SelectionSet *set = nullptr;
    mSelectionSets->UpdateSelectionSets(material, &set, 0, nullptr);
    if (!set || !set->mPrims) return;
    try {
      // Only primitives that have polygons now are noted. One found without any after the merge
      // was therefore emptied by it, while one that was empty from the start is not in the list
      // and is not destroyed.
      for (Prim *p = set->mPrims->GetFirst(); p; p = set->mPrims->GetNext())
        if (p->GetPrim() && HasPolygons(p->GetPrim())) worked.push_back(p->GetPrim());
    } catch (...) {
      room = false;  // this set and the rest stay unmerged
      return;
    }
    set->mPrims->MergeMeshes(100);  // the set's wrappers go with the sets, the primitives stay
  };
  try {
    std::set<_KtEntity *> seen;  // two wrappers of one material make one set
    for (unsigned i = 0; room && GetMaterial(i); ++i)
      if (_KtEntity *e = GetMaterial(i)->GetEntity(); e && seen.insert(e).second) merge(GetMaterial(i));
  } catch (...) {
    room = false;
  }
  // The primitives without a material are merged as a set of their own, after those of the
  // materials.
  if (room) merge(nullptr);
  // Out of the session: the kept ones (to come back) and the emptied ones
  // (destroyed). One that cannot be listed stays in, and is not destroyed.
  KtPrimRef out = nullptr, back = nullptr;
  std::vector<KtPrim> emptied;
  try {
    // The space is taken ahead so that push_back in the loop below can't throw halfway, with some
    // primitives already listed for removal. No more can be emptied than were worked on.
    emptied.reserve(worked.size());
  } catch (...) {
    // All stay in the session, the emptied ones harmless.
    for (KtPrim p : worked) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_MARKED);
    worked.clear();
  }
  for (KtPrim p : worked) {
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    // Three cases. If A took in B while C was left as it was, A is marked and goes to out and
    // back, B has no polygons and goes to out and emptied, and C has polygons but no mark and is
    // skipped.
    const bool kept = flags & KI_PRIM_FLAG_MARKED;
    if (kept) KiPrimitiveSetFlags(p, flags & ~KI_PRIM_FLAG_MARKED);
    else if (HasPolygons(p)) continue;
    KtPrimRef gone = KiPrimitiveReferenceCreate(p);
    // A kept primitive needs two references, because each edit uses up the list it is given.
    KtPrimRef again = kept && gone ? KiPrimitiveReferenceCreate(p) : nullptr;
    if (!gone || (kept && !again)) {
      if (gone) KiPrimitiveReferenceDestroy(gone, 0);
      continue;
    }
    out = KiPrimitiveReferenceAppend(out, gone);
    if (kept) back = KiPrimitiveReferenceAppend(back, again);
    else emptied.push_back(p);
  }
  // The order matters: the emptied primitives leave the session before they are destroyed, so it
  // does not list a dead one, and the kept ones are added again last.
  if (out) Edit(mEntity, kRemovePrimitives, out);
  for (KtPrim p : emptied) KiPrimitiveDestroy(p);
  if (back) Edit(mEntity, kAddPrimitives, back);
  // The sets still wrap primitives that were just destroyed, so they must go before anyone asks
  // for them.
  mSelectionSets->CleanSelectionSets();
  return VL_OK;
}

KtStatus SessionView::RenderCancel() noexcept { return RenderHelper::RenderCancel(); }

Background *SessionView::GetImage3DBackground(Background *background) noexcept {
  if (!background || !background->GetEntity()) return nullptr;
  // The new background is made around a copy, so the one passed in stays as it was. The caller
  // owns the result.
  _KtEntity *copy = KiEntityCopy(background->GetEntity(), nullptr);
  if (!copy) return nullptr;
  Background *made = new Image3DBackgroundImpl(copy);
  if (!made) KiEntityDestroy(copy);
  return made;
}

KtStatus setUpHemiBackplates(Session *session, const float up[3], Background *background) noexcept {
  if (!session || !up || !background) return VL_INVALID;
  float b[6];
  // The bounds are read anew, since the values kept from an earlier call may be out of date; a
  // failed read leaves the background untouched.
  const KtStatus read = session->GetBounds(b, 1);
  if (read != VL_OK) return read;
  // The bounds come as low and high pairs for each axis, so this gives the three side lengths and,
  // below, the middle of the box.
  const float d[3] = {b[1] - b[0], b[3] - b[2], b[5] - b[4]};
  const float c[3] = {0.5f * (b[0] + b[1]), 0.5f * (b[2] + b[3]), 0.5f * (b[4] + b[5])};
  const float m = std::max({d[0], d[1], d[2]});
  float f = 1.0f, own = 1.0f;
  Background::HemispherePlacement &last = background->mHemispherePlacement;
  if (background->GetType() == 1) {
    int hemisphere = 0;
    float centre[3], size = 1.0f, horizon = 0.5f;
    background->GetFixedData(&hemisphere, centre, &size, &horizon);
    // The size a previous placement wrote is not the background's own.
    own = last.placed && size == last.written ? last.own : size;
    KtData scale{};
    f = own * (KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &scale) == VL_OK ? scale.value.f32 : 1.0f);
  }
  float p[3];
  // From the middle, half the box down against up and then 1% of the longest side further, so the
  // dome's base lies just under the model. This counts on up having length 1. For a box of 10 by
  // 20 by 4 from the origin with z up, p is (5, 10, -0.2), and with f at 1 the size placed is 120.
  for (int i = 0; i < 3; ++i) p[i] = c[i] - 0.5f * d[i] * up[i] - 0.01f * m * up[i];
  const float placed = 6.0f * m * f;
  const KtStatus status = background->SetAsFixed(1, p, placed);
  if (background->GetType() == 1) {
    int hemisphere = 0;
    float centre[3], written = placed, horizon = 0.5f;
    // The size is read back as the background holds it, because the test for a previous placement
    // compares for equality and a rounded value would not match the one computed here.
    background->GetFixedData(&hemisphere, centre, &written, &horizon);  // as stored (a double read back)
    last = {true, written, own};
  }
  return status;
}

}  // namespace velum
