/*
** The lens presets: the name-ordered store of preset cameras, each owning
** its own copy of a "lens flares" instance whose arguments are the preset,
** the camera manager that builds the nine built-in presets, and the lens
** type names.
**
** The store lives in module 68's flare record (made at initialise, freed at
** terminate); it is built and emptied on the thread that starts and stops
** the module and only read meanwhile, from the thread running a "lens
** flares" instance's uniforms. No lock.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "render/postprocess/flares/flare_private.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *lens_type_name[] = {"standard", "lens35",    "lens50", "lens105", "polygon",
                                          "polygon35", "polygon50", "star4",  "spark"};

KtFlareCameraStore *store() noexcept {
  KvSpFlares *f = kv_sp_flares();
  if (!f) return nullptr;
  if (f->presets_pending) {
    // Making them looks at the store again (each preset's uniforms read
    // the standard camera): the flag is down before they are made.
    std::lock_guard<std::mutex> hold(f->presets_making);
    if (f->presets_pending) {
      f->presets_pending = false;
      kv_sp_cman_init();  // a preset that cannot be made is missing, as at a failed start
    }
  }
  return f->store;
}

const char *name_of(KtShader shader) noexcept {
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char *const *args = nullptr;
  return shader && KiShaderEnquire(shader, &cls, &name, &count, &args) == KI_STATUS_OK ? name : nullptr;
}

}  // namespace

const char *sp_lens_type_get_name(KtNat32 type) noexcept {
  if (type < std::size(lens_type_name)) return lens_type_name[type];
  return type == KV_SP_LENS_CUSTOM ? "custom" : "invalid";
}

KtStatus kv_sp_cam_init() noexcept {
  KvSpFlares *f = kv_sp_flares();
  if (!f) return KI_STATUS_BAD_ARGUMENT;
  if (f->store) return KI_STATUS_OK;
  auto *s = static_cast<KtFlareCameraStore *>(KiAllocate(sizeof(KtFlareCameraStore)));
  if (!s) return KI_STATUS_NO_MEMORY;
  s->head = nullptr;
  s->cameras = KiFreeListCreate(KV_SP_FREE_CAMERAS, sizeof(KtFlareCamera));
  if (!s->cameras) {
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  f->store = s;
  return KI_STATUS_OK;
}

KtStatus kv_sp_cam_term() noexcept {
  KvSpFlares *f = kv_sp_flares();
  if (!f || !f->store) return KI_STATUS_OK;
  KiFreeListDestroy(f->store->cameras);
  KiDeallocate(f->store);
  f->store = nullptr;
  return KI_STATUS_OK;
}

KtFlareCamera *kv_sp_cam_camera_create(const char *name) noexcept {
  KtFlareCameraStore *s = store();
  if (!s || !name) return nullptr;
  auto *c = static_cast<KtFlareCamera *>(KiFreeListAllocate(s->cameras));
  if (!c) return nullptr;
  const size_t n = std::strlen(name) + 1;
  c->name = static_cast<char *>(KiAllocate(n));
  if (!c->name) {
    KiFreeListDeallocate(s->cameras, c);
    return nullptr;
  }
  std::memcpy(c->name, name, n);
  c->shaders = nullptr;
  c->next = nullptr;
  return c;
}

KtStatus kv_sp_cam_store(KtFlareCamera *camera) noexcept {
  KtFlareCameraStore *s = store();
  if (!s || !camera) return KI_STATUS_BAD_ARGUMENT;
  KtFlareCamera **at = &s->head;
  while (*at && std::strcmp((*at)->name, camera->name) < 0) at = &(*at)->next;
  if (*at && std::strcmp((*at)->name, camera->name) == 0) return KI_STATUS_BAD_ARGUMENT;
  camera->next = *at;
  *at = camera;
  return KI_STATUS_OK;
}

KtFlareCamera *kv_sp_cam_first() noexcept {
  KtFlareCameraStore *s = store();
  return s ? s->head : nullptr;
}

KtFlareCamera *kv_sp_cam_retrieve(const char *name) noexcept {
  KtFlareCameraStore *s = store();
  if (!s || !name) return nullptr;
  KtFlareCamera *c = s->head;
  while (c && std::strcmp(c->name, name) < 0) c = c->next;
  return c && std::strcmp(c->name, name) == 0 ? c : nullptr;
}

KtShader kv_sp_cam_get_shader(KtFlareCamera *camera, const char *shader_name) noexcept {
  if (!camera || !camera->shaders || !shader_name) return nullptr;
  KtShaderRef n = camera->shaders;
  do {
    n = n->next;
    const char *name = name_of(n->shader);
    if (name && std::strcmp(name, shader_name) == 0) return n->shader;
  } while (n != camera->shaders);
  return nullptr;
}

KtStatus kv_sp_cam_set_shader(KtFlareCamera *camera, KtShader shader) noexcept {
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char *const *args = nullptr;
  if (!camera || !shader || KiShaderEnquire(shader, &cls, &name, &count, &args) != KI_STATUS_OK ||
      cls != KI_SHADER_CLASS_POSTPROCESS)
    return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KiShaderReset(shader);
  KtShader copy = KiShaderCopy(shader);
  if (!copy) return s | KI_STATUS_NO_MEMORY;
  // A copy whose uniforms failed (their memory ran out) is no camera's shader.
  s |= KiShaderReset(copy);
  if (KI_FAILED(s)) {
    KiShaderDestroy(copy);
    return s;
  }
  KtShaderRef node = KiShaderReferenceCreate(copy);
  if (!node) {
    KiShaderDestroy(copy);
    return s | KI_STATUS_NO_MEMORY;
  }
  // The camera keeps one shader of a name: an earlier one goes with its shader.
  const char *copy_name = name_of(copy);
  KtShaderRef kept = nullptr, list = camera->shaders;
  while (list) {
    KtShaderRef first = nullptr;
    list = KiShaderReferenceRemove(list, &first);
    const char *n = name_of(first->shader);
    if (n && copy_name && std::strcmp(n, copy_name) == 0) KiShaderReferenceDestroy(first, 1);
    else kept = KiShaderReferenceAppend(kept, first);
  }
  camera->shaders = KiShaderReferenceAppend(kept, node);
  return s;
}

void kv_sp_cam_camera_destroy(KtFlareCamera *camera) noexcept {
  KtFlareCameraStore *s = store();
  if (!camera) return;
  if (s)
    for (KtFlareCamera **at = &s->head; *at; at = &(*at)->next)
      if (*at == camera) {
        *at = camera->next;
        break;
      }
  if (camera->shaders) KiShaderReferenceDestroy(camera->shaders, 1);
  KiDeallocate(camera->name);
  if (s) KiFreeListDeallocate(s->cameras, camera);
}

void kv_sp_cam_purge() noexcept {
  KtFlareCameraStore *s = store();
  while (s && s->head) kv_sp_cam_camera_destroy(s->head);
}

namespace {

// One argument change of a preset: a name and a typed value.
struct PresetArg {
  const char *name;
  KtData value;
};

KtData e(KtNat32 v) { return kv_cell_enum(v); }
KtData u(KtNat32 v) { return kv_cell_nat32(v); }
KtData f(KtFloat v) { return kv_cell_float(v); }
KtData rgb(KtFloat r, KtFloat g, KtFloat b) { return kv_cell_triple(KI_TYPE_COLOUR, r, g, b); }

}  // namespace

KtStatus kv_sp_cman_init() noexcept {
  KtShader t = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
  if (!t) {
    kv_sp_cam_purge();
    return KI_STATUS_BAD_ARGUMENT;
  }
  constexpr KtNat32 kNoBase = ~0u;
  const struct Preset {
    const char *camera;  // null: only the base is set and reset
    KtNat32 base;
    std::initializer_list<PresetArg> args;
    bool reset_after;
  } presets[] = {
      {"standard", kNoBase, {}, false},
      {nullptr, KV_SP_LENS_CUSTOM, {}, false},
      {"polygon", 0, {{"ghosts shape", e(3)}}, true},
      {"lens35", 0, {{"rays type", e(3)}, {"glow focus", f(0.8f)}, {"ghosts", u(5)}}, false},
      {"polygon35", 1, {{"ghosts shape", e(2)}}, false},
      {"lens50", 0, {{"glow colour", rgb(1.0f, 0.4f, 0.8f)}, {"rays range", f(0.5f)}, {"ghosts", u(8)}}, false},
      {"polygon50", 2, {{"ghosts shape", e(2)}}, false},
      {"lens105",
       0,
       {{"glow colour", rgb(0.2f, 0.2f, 1.0f)},
        {"glow focus", f(0.8f)},
        {"glow radius", f(10)},
        {"halo colour", rgb(0.6f, 0.6f, 1.0f)},
        {"halo width", f(6)},
        {"halo radius", f(4)},
        {"rays type", e(3)},
        {"rays count", u(2)},
        {"rays range", f(0.8f)},
        {"rays factor", f(0.8f)},
        {"ghosts", u(20)},
        {"ghosts shape", e(3)},
        {"rotation", f(5)}},
       false},
      {"spark",
       0,
       {{"glow colour", rgb(0.8f, 0.8f, 1.0f)},
        {"glow radius", f(3)},
        {"ghosts shape", e(0)},
        {"halo shape", e(0)},
        {"rays type", e(3)},
        {"rays count", u(5)},
        {"rays contrast", f(0.3f)},
        {"rays factor", f(2.5f)},
        {"rotation", f(30)}},
       false},
      {"star4",
       8,
       {{"rays type", e(2)}, {"rays count", u(2)}, {"rays contrast", f(0.2f)}, {"rays factor", f(1.5f)},
        {"rays range", f(2.0f)}},
       false},
  };
  KtStatus status = KI_STATUS_OK;
  for (const Preset &p : presets) {
    KtFlareCamera *camera = nullptr;
    if (p.camera) {
      camera = kv_sp_cam_camera_create(p.camera);
      if (!camera) status |= KI_STATUS_NO_MEMORY;
    }
    if (p.base != kNoBase) {
      const KtData lens = e(p.base);
      status |= KiShaderSetArg(t, "lens", &lens);
      status |= KiShaderReset(t);
    }
    for (const PresetArg &a : p.args) status |= KiShaderSetArg(t, a.name, &a.value);
    if (p.reset_after) status |= KiShaderReset(t);
    if (!camera) continue;
    status |= kv_sp_cam_set_shader(camera, t);
    const KtStatus stored = kv_sp_cam_store(camera);
    if (stored) kv_sp_cam_camera_destroy(camera);
    status |= stored;
  }
  KiShaderDestroy(t);
  if (status) kv_sp_cam_purge();  // all presets or none
  return status;
}

KtStatus kv_sp_cman_term() noexcept {
  // Presets never looked at were never made: making them only to purge
  // them was most of the module's shut-down.
  if (KvSpFlares *f = kv_sp_flares()) f->presets_pending = false;
  kv_sp_cam_purge();
  return KI_STATUS_OK;
}
