/*
** The class "Procedural Geometry Class": a procedural primitive with no
** data of its own whose interface shader, run at expansion, publishes a
** list of primitives it made ("kigeometry"), their bounds and their
** placement. The expansion takes those primitives over, places them and
** makes them its results; what the shader marks temporary goes with the
** contraction of the result.
**
** The shader database, the interfaces module (which stores a primitive's
** interface) and the transforms module are reached through the call-backs
** fetched at update; without them no such primitive is made. The class is
** made at module start and destroyed at stop; its slots keep no state, so
** any thread may expand under the model's expansion rules.
*/
#include "geometry/model/procgeom/procgeom_private.h"
#include "ki/shader.h"

namespace {

constexpr const char *kClassName = "Procedural Geometry Class";
// Reading or writing the class's data in object streams: refused without
// a failure bit, so the rest of the primitive still goes through.
constexpr KtStatus kNoStreamForm = 256;

using ExecuteEntry = KtStatus (*)(KtShader, KtNat32, KtData *);
using GetPredefined = KtStatus (*)(KtShader, const char *, KtData *, KtBoolean *);
using ShaderDestroy = KtStatus (*)(KtShader);
using SetArg = KtStatus (*)(KtShader, const char *, const KtData *);
using SetInterface = KtStatus (*)(KtPrim, KtShader);
using GetInterface = KtShader (*)(KtPrim);

KtShader interface_of(KtPrim prim) noexcept {
  auto get = kv_pg_fetched<GetInterface>(&KvPgFetched::primitive_get_interface);
  return prim && get ? get(prim) : nullptr;
}

KtStatus run(KtShader shader, KtNat32 entry) noexcept {
  auto execute = kv_pg_fetched<ExecuteEntry>(&KvPgFetched::shader_execute_entry);
  return execute ? execute(shader, entry, nullptr) : KtStatus(KI_STATUS_NOT_SUPPORTED);
}

// Create and bounds take the forms the procedural primitives call them with.
void pg_proc_geom_create(KtPrim, void *) noexcept {}

KtStatus pg_proc_geom_destroy(KtPrim prim, void *) noexcept {
  auto destroy = kv_pg_fetched<ShaderDestroy>(&KvPgFetched::shader_destroy);
  if (KtShader shader = interface_of(prim); shader && destroy) destroy(shader);
  return KI_STATUS_OK;
}

void *pg_proc_geom_copy(KtPrim, void *) noexcept { return nullptr; }

KtStatus pg_proc_geom_debug(KtPrim, void *) noexcept { return KI_STATUS_OK; }

KtStatus pg_proc_geom_read(KtPrim, void **, void *) noexcept { return kNoStreamForm; }

KtStatus pg_proc_geom_write(KtPrim, void *, void *) noexcept { return kNoStreamForm; }

void pg_proc_geom_bounds(KtPrim prim, void *) noexcept {
  KtShader shader = interface_of(prim);
  if (!shader) return;
  kv_pg_shader_reset(shader);
  if (KI_FAILED(run(shader, KI_SHADER_ENTRY_BOUNDS))) return;
  KtData cell{};
  bool found = false;
  if (KI_FAILED(kv_pg_shader_predefined(shader, "kigeometrybounds", &cell, &found)) || !found) return;
  KtTransform placement = nullptr;
  pg_calculate_transform(shader, &placement, nullptr);
  KtFloat box[6];
  if (!KI_FAILED(kv_pg_transform_bounds(box, cell.value.f, placement))) KiPrimitiveSetBounds(prim, box);
  kv_pg_transform_destroy(placement);
}

// Places one made primitive; the placement is the caller's.
void place(KtPrim prim, KtPrim made, KtTransform placement, int scaled, bool temporary) noexcept {
  if (placement) {
    KtTransform own = kv_pg_transform_of(made);
    if (KtTransform both = own ? kv_pg_transform_combine(own, placement) : nullptr) {
      kv_pg_primitive_set_transform(made, both);
      kv_pg_transform_destroy(both);
    } else {
      kv_pg_primitive_set_transform(made, placement);
    }
  }
  KiPrimitiveExpandUpdate(prim, made, 0);
  KiPrimitiveExpandUpdateProcedural(prim, made, prim, 0);
  if (scaled) made->flags |= KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
  if (temporary) made->flags |= KI_PRIM_FLAG_TEMPORARY;
}

KtPrimRef pg_proc_geom_expand(KtPrim prim, void *, KtContents, KtNat32) noexcept {
  KtShader shader = interface_of(prim);
  if (!shader) return nullptr;
  kv_pg_shader_reset(shader);
  if (run(shader, KI_SHADER_ENTRY_UNIFORMS) != KI_STATUS_OK || run(shader, KI_SHADER_ENTRY_FULL) != KI_STATUS_OK)
    return nullptr;
  KtData cell{};
  bool found = false;
  if (KI_FAILED(kv_pg_shader_predefined(shader, "kigeometry", &cell, &found)) || !found) return nullptr;
  auto list = static_cast<KtPrimRef>(cell.value.ptr);
  if (!list) return nullptr;
  // The nodes become the result's: the argument must not name them at the
  // next expansion, when a shader that publishes nothing would hand them
  // out again.
  if (auto forget = kv_pg_fetched<SetArg>(&KvPgFetched::shader_set_arg)) {
    const KtData none = {KI_TYPE_GENERIC_PTR, 0, {}};
    forget(shader, "kigeometry", &none);
  }
  bool temporary = false;
  if (!KI_FAILED(kv_pg_shader_predefined(shader, "kitempgeometry", &cell, &found)) && found)
    temporary = cell.value.boolean != 0;
  KtPrimRef result = nullptr;
  while (list) {
    KtPrimRef node = nullptr;
    list = KiPrimitiveReferenceRemove(list, &node);
    KtTransform placement = nullptr;
    int scaled = 0;
    if (KI_FAILED(pg_calculate_transform(shader, &placement, &scaled))) {
      kv_pg_transform_destroy(placement);  // half built: the primitive stays where it is
      placement = nullptr;
    }
    if (!node->primitive) {
      KiPrimitiveReferenceDestroy(node, 0);
    } else {
      place(prim, node->primitive, placement, scaled, temporary);
      result = KiPrimitiveReferenceAppend(result, node);
    }
    kv_pg_transform_destroy(placement);
  }
  return result;
}

}  // namespace

KtStatus kv_pg_shader_predefined(KtShader shader, const char *name, KtData *value, bool *found) noexcept {
  *found = false;
  *value = KtData{};
  auto get = kv_pg_fetched<GetPredefined>(&KvPgFetched::shader_get_predefined_arg);
  if (!get || !shader) return KI_STATUS_NOT_SUPPORTED;
  KtBoolean there = KI_FALSE;
  const KtStatus status = get(shader, name, value, &there);
  *found = there != KI_FALSE;
  return status;
}

KtPrim KiPrimitiveCreateProcGeom(KtShader shader) noexcept {
  kv_pg_vars *v = kv_pg_module();
  auto attach = kv_pg_fetched<SetInterface>(&KvPgFetched::primitive_set_interface);
  if (!shader || !v || !v->proc_geom_class || !attach) return nullptr;
  KtPrim prim = KiPrimitiveCreateProcedural(v->proc_geom_class, nullptr);
  if (!prim) return nullptr;
  prim->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  const KtNat32 texture = KI_PROP_VERT_TEXTURE;
  KtContents contents = KiPrimitiveGetContents(prim);
  bool laid_out = KiContentsFindOffset(contents, texture) >= 0;
  if (!laid_out) {
    KtContents wider = KiContentsUnion(contents, 1, &texture);
    laid_out = wider && !KI_FAILED(KiPrimitiveSetContents(prim, wider));
  }
  if (!laid_out || KI_FAILED(attach(prim, shader))) {
    KiPrimitiveDestroy(prim);  // nothing attached yet: the shader stays the caller's
    return nullptr;
  }
  kv_pg_shader_reset(shader);
  return prim;
}

KtStatus kv_pg_init_proc_geom() noexcept {
  // Out of memory fails the start like every other step: a module that
  // came up without the class would refuse every geometry shader later.
  kv_pg_vars *v = kv_pg_module();
  v->proc_geom_class = kv_pg_procedural_class_make(kClassName, {{KI_PROCEDURAL_SLOT_CREATE, pg_proc_geom_create},
                                                                {KI_PROCEDURAL_SLOT_DESTROY, pg_proc_geom_destroy},
                                                                {KI_PROCEDURAL_SLOT_EXPAND, pg_proc_geom_expand},
                                                                {KI_PROCEDURAL_SLOT_BOUNDS, pg_proc_geom_bounds},
                                                                {KI_PROCEDURAL_SLOT_COPY, pg_proc_geom_copy},
                                                                {KI_PROCEDURAL_SLOT_DEBUG, pg_proc_geom_debug},
                                                                {KI_PROCEDURAL_SLOT_STREAM_READ, pg_proc_geom_read},
                                                                {KI_PROCEDURAL_SLOT_STREAM_WRITE, pg_proc_geom_write}});
  return v->proc_geom_class ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_pg_term_proc_geom() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !v->proc_geom_class) return KI_STATUS_OK;
  const KtStatus status = KiProceduralClassDestroy(v->proc_geom_class);
  v->proc_geom_class = nullptr;
  return status;
}
