/*
** The standard renderer (module 12, "kirenstd"), its least layer: the
** settings the ray-tracing renderers read at every render start (render
** depths, pixel contributions, the selector), the pixel format and
** oversampling, the render status word, and the hooks it holds (scan-out,
** pixel writer, background filler, ray ambient colour, memory pressure,
** memory exhausted). The scan-line framework that renders with
** them is not built: its executes answer "not supported".
**
** One process-wide record made at initialise and freed at terminate;
** settings are plain words, read by render threads at their start.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/module.h"
#include "ki/scan_line_ids.h"
#include "ki/shading_reflectance.h"
#include "ki/standard_renderer.h"
#include "ki/standard_renderer_ids.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

struct KvSrRecord {
  KtNat32 interrupt[6];  // first and interval of the flat, Gouraud and Phong classes
  KtNat32 oversampling;
  KtNat32 pixel_format;
  KtNat32 selector;
  KtNat32 depth[4];          // render depths 1-4
  KtDouble contribution[4];  // pixel contributions 1-4, answered as floats
  KtStatus render_status;
  void *scan_out, *converter, *background, *ray_ambient, *slice, *memory_policy;
};

KvSrRecord *g_record = nullptr;

void *record() noexcept { return g_record; }

template <int K>
KtStatus get_contribution(const void *r, KtData *cell) noexcept {
  *cell = kv_cell_float(KtFloat(static_cast<const KvSrRecord *>(r)->contribution[K]));
  return KI_STATUS_OK;
}
template <int K>
KtStatus set_contribution(void *r, const KtData *cell) noexcept {
  static_cast<KvSrRecord *>(r)->contribution[K] = cell->value.f32;
  return KI_STATUS_OK;
}
KtStatus get_status_word(const void *r, KtData *cell) noexcept {
  *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &static_cast<KvSrRecord *>(const_cast<void *>(r))->render_status);
  return KI_STATUS_OK;
}
KtStatus ignore(void *, const KtData *) noexcept { return KI_STATUS_OK; }  // setting the word's address does nothing

using R = KvSrRecord;
#define KV_SR_NAT(id, member) KV_CONTROL_FIELD(id, KI_TYPE_NAT32, R, member)
const KvControlRow kControls[] = {
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_FLAT_FIRST, KI_TYPE_NAT32, offsetof(R, interrupt), sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_FLAT_INTERVAL, KI_TYPE_NAT32, offsetof(R, interrupt) + 4, sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_GOURAUD_FIRST, KI_TYPE_NAT32, offsetof(R, interrupt) + 8, sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_GOURAUD_INTERVAL, KI_TYPE_NAT32, offsetof(R, interrupt) + 12, sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_PHONG_FIRST, KI_TYPE_NAT32, offsetof(R, interrupt) + 16, sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_PHONG_INTERVAL, KI_TYPE_NAT32, offsetof(R, interrupt) + 20, sizeof(KtNat32), nullptr, nullptr, true, true},
    KV_SR_NAT(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, oversampling),
    KV_CONTROL_FIELD(KI_CONTROL_SCAN_LINE_OUTPUT, KI_TYPE_ENUM, R, pixel_format),
    KV_CONTROL_FIELD(KI_CONTROL_STANDARD_RENDERER_SELECTOR, KI_TYPE_ENUM, R, selector),
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_TYPE_NAT32, offsetof(R, depth), sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, KI_TYPE_NAT32, offsetof(R, depth) + 4, sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, KI_TYPE_NAT32, offsetof(R, depth) + 8, sizeof(KtNat32), nullptr, nullptr, true, true},
    KvControlRow{KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, KI_TYPE_NAT32, offsetof(R, depth) + 12, sizeof(KtNat32), nullptr, nullptr, true, true},
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_TYPE_FLOAT, get_contribution<0>, set_contribution<0>),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_TYPE_FLOAT, get_contribution<1>, set_contribution<1>),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_TYPE_FLOAT, get_contribution<2>, set_contribution<2>),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_TYPE_FLOAT, get_contribution<3>, set_contribution<3>),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_MEMORY, KI_TYPE_GENERIC_PTR, get_status_word, ignore)),
};
const KvControlTable kControlTable = {.rows = kControls, .record = record, .unknown = KI_STATUS_UNKNOWN_ID};

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, R, scan_out),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER, R, converter),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_BACKGROUND, R, background),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT, R, ray_ambient),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE, R, slice),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED, R, memory_policy),
};
const KvCallBackTable kCallBacks = {.slots = kSlots, .record = record};

// The colour of a ray that is not traced further: the ambient light.
KtStatus sr_default_ray_ambient_colour(KtInt32, KtInt32, KtDouble, KtFloat *colour) noexcept {
  return colour ? KiAmbientTerm(colour) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus execute(KtNat32 id) noexcept {
  return id >= KI_EXECUTE_STANDARD_RENDERER_FLAT && id <= KI_EXECUTE_STANDARD_RENDERER_PHONG ? KI_STATUS_NOT_SUPPORTED
                                                                                            : KI_STATUS_UNKNOWN_ID;
}

KtStatus initialise() noexcept {
  if (g_record) return 0;
  auto *r = static_cast<R *>(KiAllocate(sizeof(R)));
  if (!r) return KI_STATUS_NO_MEMORY;
  std::memset(r, 0, sizeof *r);
  for (int k = 0; k < 6; ++k) r->interrupt[k] = k % 2 ? 10 : 1;
  r->oversampling = 1;
  r->pixel_format = KI_SCAN_LINE_PIXEL_RGB_NAT8;
  r->selector = KI_EXECUTE_STANDARD_RENDERER_PHONG;
  for (KtNat32 &d : r->depth) d = 10;
  const KtDouble contributions[4] = {0.05, 0.05, 0.0005, 0.0005};
  std::memcpy(r->contribution, contributions, sizeof contributions);
  r->ray_ambient = reinterpret_cast<void *>(&sr_default_ray_ambient_colour);
  g_record = r;
  return 0;
}

KtStatus terminate() noexcept {
  KiDeallocate(g_record);
  g_record = nullptr;
  return 0;
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_STANDARD_RENDERER, .name = "kirenstd",
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = initialise, .execute = execute, .terminate = terminate,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryStandardRenderer(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
