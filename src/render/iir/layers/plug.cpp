/*
** The light-source plug: the IIR light collector stores every light
** contribution of a cache render in the current layer, per reflectance
** kind and light group; the IIR light source hands the stored values back
** in a regeneration, so the lights are not evaluated again.
**
** The source and collector are made at module start in the master record
** and shared by the thread copies; they are registered only between a
** plug image begin and its image end, on the executing thread. A stored
** value handed back covers every lighting component (0x47FF) with or
** without light groups: reporting 0 would have the oracle add the stored
** light and then light the point again, twice as bright.
*/
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "render/iir/iir_private.h"

namespace {

constexpr KtNat32 kAllComponents = 0x47FFu;
constexpr KtNat32 kDefaultGroup = 0;
constexpr KtNat32 kSourceType = 0;
constexpr KtNat32 kPlugContext = 1;

KtNat32 kind_of(void *reflectance_class) noexcept {
  return KiReflectanceClassGetId(static_cast<const KtReflectanceClass *>(reflectance_class));
}

KtNat32 group_id(void *group) noexcept { return KiLightGroupGetId(static_cast<const KtLightGroup *>(group)); }

KtStatus ir_light_source_image_begin(KtLightSource *source) noexcept {
  return source ? KvLightSourceEnable(source, 1) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus ir_light_source_image_end(KtLightSource *source) noexcept {
  return source ? KvLightSourceEnable(source, 0) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus ir_light_collector_image_begin(KtLightCollector *) noexcept { return KI_STATUS_OK; }
KtStatus ir_light_collector_image_end(KtLightCollector *) noexcept { return KI_STATUS_OK; }

// Outside a regeneration, or in a ray traced anew, the lights answer.
KtStatus fetch(KtNat32 kind, KtNat32 group, KtContribution *c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtIIRModuleState *v = kv_ir_vars();
  c->covered = 0;
  if (!v || v->ray_mode != KV_IR_RAY_MODE_REGENERATION) return KI_STATUS_OK;
  KtFloat colour[3] = {0, 0, 0};
  KtNat32 found = 0;
  const KtStatus s = kv_ir_di_retrieve_reflectance(v, kind, group, colour, &found);
  if (found) {
    c->covered = kAllComponents;
    for (int i = 0; i < 3; ++i) c->colour[i] = colour[i];
  }
  return s;
}

KtStatus ir_light_source_execute(KtLightSource *, void *, void *cls, KtContribution *c) noexcept {
  return fetch(kind_of(cls), kDefaultGroup, c);
}
KtStatus ir_light_source_execute_light_group(KtLightSource *, void *, void *group, void *cls,
                                             KtContribution *c) noexcept {
  return fetch(kind_of(cls), group_id(group), c);
}

KtStatus store(KtNat32 kind, KtNat32 group, const KtContribution *c) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !c) return KI_STATUS_BAD_ARGUMENT;
  return kv_ir_di_store_reflectance(v, kind, group, c->colour);
}

KtStatus ir_light_collector_execute(KtLightCollector *, void *, void *cls, KtContribution *c) noexcept {
  return store(kind_of(cls), kDefaultGroup, c);
}
KtStatus ir_light_collector_execute_light_group(KtLightCollector *, void *, void *group, void *cls,
                                                KtContribution *c) noexcept {
  return store(kind_of(cls), group_id(group), c);
}

KtFunc fn(auto f) noexcept { return reinterpret_cast<KtFunc>(f); }

}  // namespace

KtStatus kv_ir_init_plug() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  v->plug_source = KvLightSourceCreate();
  if (!v->plug_source) return KI_STATUS_NO_MEMORY;
  v->plug_collector = KvLightCollectorCreate();
  if (!v->plug_collector) {
    const KtStatus s = KvLightSourceDestroy(v->plug_source);
    v->plug_source = nullptr;
    return KI_STATUS_NO_MEMORY | s;
  }
  KtLightSource *s = v->plug_source;
  KtLightCollector *c = v->plug_collector;
  return KvLightSourceSetCallBack(s, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, fn(ir_light_source_image_begin)) |
         KvLightSourceSetCallBack(s, KI_LIGHT_SOURCE_CB_IMAGE_END, fn(ir_light_source_image_end)) |
         KvLightSourceSetCallBack(s, KI_LIGHT_SOURCE_CB_POINT, fn(ir_light_source_execute)) |
         KvLightSourceSetCallBack(s, KI_LIGHT_SOURCE_CB_GROUP, fn(ir_light_source_execute_light_group)) |
         KvLightCollectorSetCallBack(c, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, fn(ir_light_collector_image_begin)) |
         KvLightCollectorSetCallBack(c, KI_LIGHT_SOURCE_CB_IMAGE_END, fn(ir_light_collector_image_end)) |
         KvLightCollectorSetCallBack(c, KI_LIGHT_SOURCE_CB_POINT, fn(ir_light_collector_execute)) |
         KvLightCollectorSetCallBack(c, KI_LIGHT_SOURCE_CB_GROUP, fn(ir_light_collector_execute_light_group));
}

KtStatus kv_ir_term_plug() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (v->plug_source) status |= KvLightSourceDestroy(v->plug_source);
  if (v->plug_collector) status |= KvLightCollectorDestroy(v->plug_collector);
  v->plug_source = nullptr, v->plug_collector = nullptr;
  return status;
}

KtStatus kv_ir_plug_image_begin(KtIIRObject *object) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !v->plug_source || !v->plug_collector || !object) return KI_STATUS_UNKNOWN_ID;
  KtLightSource *s = v->plug_source;
  KtLightCollector *c = v->plug_collector;
  KtStatus status = KvLightSourceRegister(s, kSourceType) | KvLightCollectorRegister(c, kPlugContext);
  const bool groups = object->light_groups && KiLightGroupListGet();
  const KtNat32 on = groups ? KI_LIGHT_SOURCE_CB_GROUP : KI_LIGHT_SOURCE_CB_POINT;
  // The setters refuse a null function: the other slot is cleared in place.
  s->point = s->group = nullptr;
  c->call_backs[KI_LIGHT_SOURCE_CB_POINT] = c->call_backs[KI_LIGHT_SOURCE_CB_GROUP] = nullptr;
  status |= KvLightSourceSetCallBack(s, on, groups ? fn(ir_light_source_execute_light_group) : fn(ir_light_source_execute));
  status |= KvLightCollectorSetCallBack(c, on, groups ? fn(ir_light_collector_execute_light_group)
                                                      : fn(ir_light_collector_execute));
  return status | KvLightSourceContextPush(kPlugContext);
}

KtStatus kv_ir_plug_image_end() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !v->plug_source || !v->plug_collector) return KI_STATUS_UNKNOWN_ID;
  KtLightSource *s = v->plug_source;
  KtLightCollector *c = v->plug_collector;
  KtStatus status = KvLightSourceUnregister(s, kSourceType);
  s->image_begin = s->image_end = s->point = s->group = nullptr;
  status |= KvLightCollectorUnregister(c, kPlugContext);
  for (KtNat32 slot : {KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, KI_LIGHT_SOURCE_CB_IMAGE_END, KI_LIGHT_SOURCE_CB_POINT,
                       KI_LIGHT_SOURCE_CB_GROUP})
    c->call_backs[slot] = nullptr;
  KvLightSourceContextPop();
  return status;
}
