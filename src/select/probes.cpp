/*
** Light probes at a picked point: the direct lighting of the current
** lights and the final gather of the radiosity solution, and the hit
** call-backs that store either in an intersection record. The radiosity
** solution and the final-gather functions are late-bound call-backs of
** their modules, asked at every probe (they come and go with their
** modules). A probe runs on the calling thread, inside its light shading.
*/
#include "ki/cobalt_ids.h"
#include "ki/control.h"
#include "ki/radiosity_ids.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "select/select_private.h"

namespace {

using SolutionFunc = KtPrimRef (*)(void);
using BeginFunc = KtStatus (*)(void *object, KtNat32 klass, void **gatherer);
using EndFunc = KtStatus (*)(void *gatherer);
using IrradianceFunc = KtStatus (*)(void *gatherer, const KtFloat point[3], const KtFloat normal[3], KtFloat colour[3],
                                    KtNat32 *word);

void narrow(const KtDouble in[3], KtFloat out[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(in[i]);
}

// Probes at the record's point and normal and keeps the colour in its user data.
KtStatus store_probe(KtIntersection *record, KtNat32 flags) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  KtData point{}, normal{};
  KtStatus status = KiIntersectionGetData(record, KI_INTERSECTION_POINT_DOUBLE, &point);
  status |= KiIntersectionGetData(record, KI_INTERSECTION_NORMAL_DOUBLE, &normal);
  if (KI_FAILED(status)) return status;
  KtFloat colour[3];
  status = flags & KI_SELECT_PROBE_FINAL_GATHER
               ? KvIntersectionProbeFinalGather(point.value.d, normal.value.d, flags, colour)
               : KvIntersectionProbeDirect(point.value.d, normal.value.d, colour);
  if (KI_FAILED(status)) return status;
  KtData cell{};
  cell.type = KI_TYPE_COLOUR;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = colour[i];
  return status | KiIntersectionSetData(record, KI_INTERSECTION_USER_DATA, &cell);
}

}  // namespace

extern "C" {

KtStatus KvIntersectionProbeDirect(const KtDouble point[3], const KtDouble normal[3], KtFloat colour[3]) noexcept {
  if (!point || !normal || !colour) return KI_STATUS_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0;
  KtFloat p[3], n[3];
  narrow(point, p), narrow(normal, n);
  KtNat32 flags = 0;
  KtStatus status = KiLightShadingInitialise(0, &flags);
  if (const KtShaderRef list = KiLightListGet()) {
    KtShaderRef r = list;
    do {
      if (r->shader) {
        if (KtGenericLight *light = KiLightAliasGetLight(r->shader))  // the shader's own record outside farmed renders
          status |= KiLightGenericLightInitialise(light);
        KtFloat e[3] = {0, 0, 0};
        KtInt32 positive = 0;
        status |= KiLightIrradianceAtPoint(r->shader, 1, nullptr, nullptr, p, n, 0, 0, 0, e, &positive);
        if (positive)
          for (int i = 0; i < 3; ++i) colour[i] += e[i];
      }
      r = r->next;
    } while (r && r != list);
  }
  return status | KiLightShadingTerminate();
}

KtStatus KvIntersectionProbeFinalGather(const KtDouble point[3], const KtDouble normal[3], KtNat32 flags,
                                        KtFloat colour[3]) noexcept {
  if (!point || !normal || !colour) return KI_STATUS_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0;
  const auto solution_of = KvCallBackAs<SolutionFunc>(KI_CALL_BACK_RADIOSITY_GET_SOLUTION);
  const auto begin = KvCallBackAs<BeginFunc>(KI_CALL_BACK_COBALT_FINAL_GATHER);
  const auto end = KvCallBackAs<EndFunc>(KI_CALL_BACK_COBALT_FINAL_GATHER_END);
  const auto irradiance = KvCallBackAs<IrradianceFunc>(KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE);
  const KtPrimRef solution = solution_of ? solution_of() : nullptr;
  if (!solution || !begin || !end || !irradiance) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (flags & KI_SELECT_PROBE_FINAL_GATHER) {
    void *gatherer = nullptr;
    status = begin(solution, KI_FINAL_GATHER_CLASS_RADIOSITY, &gatherer);
    if (KI_FAILED(status) || !gatherer) return KI_FAILED(status) ? status : KI_STATUS_BAD_ARGUMENT;
    KtFloat p[3], n[3];
    narrow(point, p), narrow(normal, n);
    KtNat32 word = 0;
    status |= irradiance(gatherer, p, n, colour, &word);
    status |= end(gatherer);
  }
  if (flags & KI_SELECT_PROBE_DIRECT) {
    KtFloat direct[3];
    status |= KvIntersectionProbeDirect(point, normal, direct);
    for (int i = 0; i < 3; ++i) colour[i] += direct[i];
  }
  return status;
}

KtStatus KvIntersectionProbeHitDirect(KtIntersection *record, const KtDouble *, const KtDouble *, KtPrim,
                                      KtVert) noexcept {
  return store_probe(record, KI_SELECT_PROBE_DIRECT);
}

KtStatus KvIntersectionProbeHitFinalGather(KtIntersection *record, const KtDouble *, const KtDouble *, KtPrim,
                                           KtVert) noexcept {
  const KtNat32 flags = record && record->user.type == KI_TYPE_NAT32 ? record->user.value.n32 : 0;
  return store_probe(record, flags | KI_SELECT_PROBE_FINAL_GATHER);
}

}  // extern "C"
