/*
** The final-gather object: allocation, the per-image bracket of its two
** light sources, and the initialisation that fills the cache from the
** view before an image. Runs on the thread that prepares the image; the
** point call-backs it hands out run on farm threads and write only the
** debug store (locked) and whatever the caller's function writes.
*/
#include "render/irradiance/object/fg_object.h"

#include "ki/final_gather_ids.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "render/irradiance/init/view_init.h"
#include "system/kit/cells.h"

namespace {


// Scales the point by the sub-image before the debug store takes it.
KtStatus InitPointFunc(KtFloat x, KtFloat y, void *values, int sampled, void *record) {
  const auto *d = static_cast<const KtICInitPointData *>(record);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  // The four values are used as low and high x, then low and high y, both ends inclusive, hence
  // the + 1. With {0, 639, 0, 479} the point (320, 120) reaches the store as (0.5, 0.25).
  KtNat32 r[4] = {};
  KtStatus status = KiViewGetSubImage(KiViewGet(), r);
  if (KI_FAILED(status)) return status;
  status = d->debug(x / float(r[1] - r[0] + 1), y / float(r[3] - r[2] + 1), values, sampled, d->store);
  // The caller's function runs second, with the unscaled point, and its status becomes the result.
  // Without one, the debug status stands.
  if (KI_FAILED(status) || !d->caller) return status;
  return d->caller(x, y, values, sampled, d->caller_data);
}

// Holds the calling thread's initialising flag and published call-back
// for the length of one initialisation, on every path out.
class Initialising {
 public:
  // Raised on the calling thread's record. ic_contx_copy copies the flag, so render threads
  // started during the fill see it raised too.
  explicit Initialising(kv_ic_type_vars *vars) noexcept : vars_(vars) {
    if (vars_) vars_->cache_initialising = 1;
  }
  ~Initialising() {
    // The destructor clears both fields instead of restoring earlier values, so two of these must
    // not nest on one thread: the inner one would end the outer one's state.
    if (vars_) vars_->cache_initialising = 0, vars_->point_callback = nullptr;
  }
  void Publish(const KtICPointCallback *callback) noexcept {
    if (vars_) vars_->point_callback = callback;
  }
  // A copy's destructor would lower the flag while the original initialisation still runs.
  Initialising(const Initialising &) = delete;
  Initialising &operator=(const Initialising &) = delete;

 private:
  kv_ic_type_vars *vars_;
};

KtShader shader_of(const KtData &cell) noexcept { return static_cast<KtShader>(cell.value.ptr); }

}  // namespace

// A null shader or an absent argument gives KI_STATUS_FAIL before the cell is written, so callers
// that zeroed their cell can still read it as null.
KtStatus ic_interface_get_arg(KtShader shader, const char *name, KtData *cell) noexcept {
  KtBoolean has = 0;
  if (!shader || KvShaderHasArg(shader, name, &has) != KI_STATUS_OK || !has) return KI_STATUS_FAIL;
  return KiShaderGetArg(shader, name, cell);
}

// Ask on the thread that runs the initialisation: ic_contx_copy does not carry the published
// pointer into a worker's record.
const KtICPointCallback *kv_ic_init_point_callback() noexcept {
  const kv_ic_type_vars *vars = kv_ic_vars();
  return vars ? vars->point_callback : nullptr;
}

// Neither light source is checked here, so the other methods test each pointer before using it.
KtICFGObject *KvICFGObjectInit() noexcept {
  auto *o = static_cast<KtICFGObject *>(KiAllocate(sizeof(KtICFGObject)));
  if (!o) return nullptr;
  *o = KtICFGObject{kv_ic_init_plug(), kv_ic_init_specular_light_source(), 0, {}, {}};
  return o;
}

KtStatus KvICFGObjectTerm(KtICFGObject *o) noexcept {
  if (!o) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = KI_STATUS_OK;
  // Status bits are gathered, not returned early, so a failing first source still lets the second
  // one and the object be released.
  if (o->irradiance) status |= kv_ic_term_plug(o->irradiance);
  if (o->specular) status |= kv_ic_term_specular_light_source(o->specular);
  KiDeallocate(o);
  return status;
}

// ImageBegin and ImageEnd both test this flag. Keep it unchanged between them, or the specular
// source is begun without being ended, or ended without being begun.
void KvICFGObjectEnable(KtICFGObject *o, KtBoolean flag) noexcept {
  if (o) o->specular_enabled = flag;
}

KtStatus KvICFGObjectHasCache(KtICFGObject *o, KtBoolean *out) noexcept {
  // Zeroed before any check, so a caller that ignores the status reads "no cache".
  if (out) *out = 0;
  KtICLightSourceData *d = o ? kv_ic_plug_data(o->irradiance) : nullptr;
  if (!d) return KI_STATUS_UNKNOWN_ID;
  if (out) *out = kv_ic_cache_has_data(d->cache) ? 1 : 0;
  return KI_STATUS_OK;
}

KtStatus KvICFGObjectResetCache(KtICFGObject *o) noexcept {
  KtICLightSourceData *d = o ? kv_ic_plug_data(o->irradiance) : nullptr;
  return d ? kv_ic_cache_reset(d->cache) : KI_STATUS_UNKNOWN_ID;
}

KtStatus KvICFGObjectImageBegin(KtICFGObject *o) noexcept {
  if (!o) return KI_STATUS_UNKNOWN_ID;
  // The sources analyse materials on render threads; analysed here first,
  // no render thread resets a material's shaders while others shade.
  KtStatus status = kv_ic_analyse_scene_materials();
  if (o->irradiance)
    status |= KvLightSourceRegister(o->irradiance, KV_IC_SOURCE_TYPE_IRRADIANCE) | KvLightSourceEnable(o->irradiance, 1);
  if (o->specular && o->specular_enabled)
    status |= kv_ic_specular_source_image_begin(o->specular) | KvLightSourceEnable(o->specular, 1);
  return status;
}

KtStatus KvICFGObjectImageEnd(KtICFGObject *o) noexcept {
  if (!o) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = KI_STATUS_OK;
  // Undoes ImageBegin in reverse, specular source before irradiance, and goes on after a failure
  // so that both are taken out.
  if (o->specular && o->specular_enabled)
    status |= KvLightSourceEnable(o->specular, 0) | kv_ic_specular_source_image_end(o->specular);
  if (o->irradiance)
    status |= KvLightSourceEnable(o->irradiance, 0) |
              KvLightSourceUnregister(o->irradiance, KV_IC_SOURCE_TYPE_IRRADIANCE);
  return status;
}

KtStatus KvICFGObjectInitialiseCache(KtICFGObject *o, KtShader shader, KtIrradiancePointFunc function,
                                     void *data) noexcept {
  // Declared before the first return, so even a call that is refused or finds nothing to do lowers
  // the flag again.
  Initialising initialising(kv_ic_vars());
  KtICLightSourceData *d = o ? kv_ic_plug_data(o->irradiance) : nullptr;
  if (!d || !d->cache) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = KI_STATUS_OK;
  if (shader && KI_FAILED(status = KiShaderReset(shader))) return status;
  if (KI_FAILED(status = KiRandomInitialise(KtInt32(KI_IRRADIANCE_FILL_SEED)))) return status;
  KtData cell{};
  // A missing or null parameter shader means no initialisation was asked for, which is success. A
  // null shader argument ends here as well.
  if (ic_interface_get_arg(shader, "final gather parameters", &cell) != KI_STATUS_OK || !cell.value.ptr)
    return KI_STATUS_OK;
  const KtShader parameters = shader_of(cell);
  if (ic_interface_get_arg(parameters, "initialisation", &cell) != KI_STATUS_OK || !cell.value.ptr)
    return KI_STATUS_OK;
  const KtShader initialisation = shader_of(cell);
  KtData show{};
  const bool showing = ic_interface_get_arg(shader, "show cache", &show) == KI_STATUS_OK && show.value.n32;
  // Drops only this object's reference; a display shader still holding the old store keeps it
  // alive. The pointer is cleared because no new store may follow.
  if (d->debug) kv_ic_debug_store_destroy(d->debug), d->debug = nullptr;
  if (showing) d->debug = kv_ic_debug_store_create();
  if (d->debug) {
    // Both records live in the object, not on the stack, so the published address stays valid
    // until the guard withdraws it.
    o->init_point_data = {function, data, kv_ic_debug_store_point_callback, d->debug};
    o->fd = {InitPointFunc, &o->init_point_data};
    initialising.Publish(&o->fd);
  }
  status = KiShaderReset(initialisation);
  // Executing the parameter shader does the actual fill, so the store and call-back must be in
  // place by now. Any status other than OK is returned and skips the specular reset.
  if (const KtStatus s = KiShaderExecute(parameters)) return s;
  (void)status;  // a failing reset of the initialisation shows in its execution
  if (ic_interface_get_arg(shader, "specular term", &cell) == KI_STATUS_OK && cell.value.ptr)
    return KiShaderReset(shader_of(cell));
  return KI_STATUS_OK;
}

KtStatus KvICFGObjectInitialiseShowCache(KtICFGObject *o, KtShader shader) noexcept {
  KtICLightSourceData *d = o ? kv_ic_plug_data(o->irradiance) : nullptr;
  if (!o || !shader || !d || !d->debug) return KI_STATUS_UNKNOWN_ID;
  // The post-process is handed the store, counted, not the lists' heads:
  // its owners free it while a display may still draw.
  KtStatus status = KI_STATUS_OK;
  // Both arguments receive the same store, each with its own reference. A new store goes from 1
  // (the object) to 3 after the loop.
  for (const char *name : {"init point list", "render point list"}) {
    KtData held{};
    // An argument already holding this store is left alone, so repeated calls keep the count at 3
    // instead of raising it each time.
    if (ic_interface_get_arg(shader, name, &held) == KI_STATUS_OK && held.value.ptr == d->debug) continue;
    const KtData cell = kv_cell_pointer(KI_TYPE_POINTER, d->debug);
    const KtStatus set = KiShaderSetArg(shader, name, &cell);
    status |= set;
    // A refused argument holds nothing new, so no reference is taken and the old store's is not
    // dropped.
    if (KI_FAILED(set)) continue;
    kv_ic_debug_store_retain(d->debug);
    // The reference held for the previous store is dropped only once the argument no longer points
    // at it. When the second argument moves on too, that store can be freed.
    if (held.value.ptr) kv_ic_debug_store_destroy(static_cast<KtICDebugStore *>(held.value.ptr));
  }
  return status;
}

KtStatus KvICFGObjectInitialiseFromInterface(void *data, KtShader shader) noexcept {
  const KtData cell = kv_cell_pointer(KI_TYPE_POINTER, data);
  const KtStatus status = KiShaderSetArg(shader, "interface data", &cell);
  // The reset follows the new argument and is skipped if the argument could not be set.
  return KI_FAILED(status) ? status : KiShaderReset(shader);
}

namespace {

struct Progress {
  KvICFGProgressFunc function;
  void *data;
};
// Adapts a plain progress function to the point call-back's form, ignoring the point. It does not
// test the function, so it must be handed out only with a non-null one.
KtStatus progress_point(KtFloat, KtFloat, void *, int, void *record) {
  const auto *p = static_cast<const Progress *>(record);
  return p->function(p->data);
}
// An unchecked cast; a null object passes through and is refused by the typed methods.
KtICFGObject *object_of(void *object) noexcept { return static_cast<KtICFGObject *>(object); }

}  // namespace

KtStatus ic_fg_cb_image_begin(void *o) noexcept { return KvICFGObjectImageBegin(object_of(o)); }
KtStatus ic_fg_cb_image_end(void *o) noexcept { return KvICFGObjectImageEnd(object_of(o)); }
KtStatus ic_fg_cb_reset_cache(void *o) noexcept { return KvICFGObjectResetCache(object_of(o)); }
KtStatus ic_fg_cb_initialise_cache(void *o, void *shader, KvICFGProgressFunc progress, void *data) noexcept {
  // The object keeps this stack address in init_point_data after the return, but the call-back
  // leading to it is withdrawn by then. Points must not be reported later than that.
  Progress record{progress, data};  // lives for the whole initialisation
  return KvICFGObjectInitialiseCache(object_of(o), static_cast<KtShader>(shader), progress ? progress_point : nullptr,
                                     &record);
}
KtStatus ic_fg_cb_initialise_show(void *o, void *shader) noexcept {
  return KvICFGObjectInitialiseShowCache(object_of(o), static_cast<KtShader>(shader));
}
KtStatus ic_fg_cb_has_cache(void *o, KtBoolean *out) noexcept { return KvICFGObjectHasCache(object_of(o), out); }
