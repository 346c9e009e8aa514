/*
** Module 23's controls, call-backs and execute ids, each from one table.
**
** A control row names the record that owns its word (the module record or
** a sub-module's slot) and its set rule: plain store, flag operation,
** read-only, or a rule of its own. A control whose owner has not started,
** or whose service is not built, answers KI_STATUS_BAD_ARGUMENT to a set
** (a get answers the type with a null value).
**
** The call-back rows are the module's functions by id, from its one
** function table (vm_bindings.cpp); an id without a built function answers
** KI_STATUS_BAD_ARGUMENT. KI_CALL_BACK_SESMAN_MATERIAL_NAME is the one
** settable call-back.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/plugin_ids.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/sesman.h"
#include "ki/sesman_application.h"
#include "ki/session.h"
#include "ki/shader_table.h"
#include "ki/shading_ids.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/text_copy.h"

namespace {

// ---- owners ----

void *vars_record() noexcept { return kv_sn_vars(); }
template <class Slot, Slot *KtSesmanVars::*member>
void *slot_record() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->*member : nullptr;
}
constexpr auto tree_record = slot_record<KvSnTreeSlot, &KtSesmanVars::tree>;
constexpr auto sview_record = slot_record<KvSnViewsSlot, &KtSesmanVars::sview>;
constexpr auto mouse_record = slot_record<KvSnMouseSlot, &KtSesmanVars::mouse>;
constexpr auto lprim_record = slot_record<KvSnLprimSlot, &KtSesmanVars::lprim>;
constexpr auto radio_record = slot_record<KvSnRadioSlot, &KtSesmanVars::radio>;

// ---- rules ----

template <class Record, KtNat32 Record::*word>
KtStatus flag_rule(void *record, const KtData *cell) noexcept {
  auto *r = static_cast<Record *>(record);
  r->*word = KiFlagOperation(r->*word, cell->value.n32);
  return KI_STATUS_OK;
}

// Booleans whose cell must say so.
template <int i>
KtStatus tone_rule(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_BOOLEAN) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KvSnViewsSlot *>(record)->tone_setting[i] = cell->value.boolean;
  return KI_STATUS_OK;
}

// Below the single nearest 1e-5 (and so 0 and every negative) stores 1.0;
// NaN is stored as given.
KtStatus scale_rule(void *record, const KtData *cell) noexcept {
  const KtDouble value = cell->value.f64;
  const bool keep = std::isnan(value) || value >= static_cast<KtDouble>(1e-5f);
  static_cast<KvSnLprimSlot *>(record)->view_scale = keep ? value : 1.0;
  return KI_STATUS_OK;
}

// An unchanged word answers 0 without telling the shading module, whose
// tone clamp follows bit 0x2.
KtStatus phases_rule(void *record, const KtData *cell) noexcept {
  auto *s = static_cast<KvSnViewsSlot *>(record);
  if (s->render_phases == cell->value.n32) return KI_STATUS_OK;
  s->render_phases = cell->value.n32;
  KtData on = kv_cell_boolean((s->render_phases & 0x2u) != 0);
  return KiControlSet(KI_CONTROL_SHADING_TONE_CLAMP, &on);
}

// The application object keeps the locale and reloads its messages in service.
KtStatus locale_rule(void *, const KtData *cell) noexcept { return kv_sn_appl_set_locale(cell->value.str); }

KtStatus customise_get(const void *, KtData *cell) noexcept {
  *cell = kv_cell_string("unknown");
  return KI_STATUS_OK;
}

KtStatus customise_set(void *, const KtData *cell) noexcept { return kv_sn_appl_customise(cell->value.str); }

KtStatus shader_file_rule(void *record, const KtData *cell) noexcept {
  auto *v = static_cast<KtSesmanVars *>(record);
  const char *text = cell->value.str;
  char *copy = text && *text ? kv_ss_text_copy(text) : nullptr;
  if (text && *text && !copy) return KI_STATUS_NO_MEMORY;
  KiDeallocate(v->shader_file);
  v->shader_file = copy;  // null or empty clears
  return KI_STATUS_OK;
}

// The data directory is set once per process run of the module: the first
// non-empty directory stays, with the search paths and plug-ins folder
// made from it.
KtStatus root_rule(void *record, const KtData *cell) noexcept {
  auto *v = static_cast<KtSesmanVars *>(record);
  const char *text = cell->value.str;
  if (!text || !*text || v->data_directory) return KI_STATUS_BAD_ARGUMENT;
  if (!(v->data_directory = kv_ss_text_copy(text))) return KI_STATUS_NO_MEMORY;
  std::string_view separator = "/";
  std::string trees = std::string(text).append(separator).append("textures").append(separator).append("trees");
  std::string plugins = std::string(text).append(separator).append("plugins");
  KtStatus status = kv_sn_search_path_add(0, text);
  if (!KI_FAILED(status)) status = kv_sn_search_path_add(2, trees.c_str());
  if (KI_FAILED(status)) return status;
  KtData folder = kv_cell_string(plugins.c_str());
  KiControlSet(KI_CONTROL_PLUGINS_DIRECTORY, &folder);  // no plug-ins manager is no fault
  return KI_STATUS_OK;
}

KtStatus archive_path_rule(void *, const KtData *cell) noexcept {
  if (!cell->value.str) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_search_path_add(1, cell->value.str);
}

KtStatus flags_rule(void *record, const KtData *cell) noexcept {
  auto *v = static_cast<KtSesmanVars *>(record);
  const KtNat32 op = cell->value.n32;
  v->flags = KiFlagOperation(v->flags, op);
  KtNat32 sense = 0;
  if (op & 0x4u) sense |= 0x9u;
  if (op & 0x10u) sense |= 0x30u;
  if (op & 0x40u) sense |= 0x20u;
  if (op & 0x80u) sense |= 0x80u;
  if (sense && v->mouse)
    v->mouse->options = KiFlagOperation(v->mouse->options, sense | (op & KV_SN_FLAG_OPERATION_BITS));
  v->write_options = (v->flags & 0x100u) ? 7u : 3u;
  return KI_STATUS_OK;
}

// The image-file filters: every kind with the leading entry, the kind's
// further capability bits added.
template <KtNat32 further>
KtStatus image_filter_get(const void *, KtData *cell) noexcept {
  const char *text = nullptr;
  const KtStatus s = kv_sn_utils_get_image_filter(KV_SN_OPEN_IMAGE_FILTER | further, &text);
  *cell = kv_cell_string(text);
  return s;
}

// Each row names the record that owns its word.
#define SN_PLAIN(id, type, owner, Record, member) kv_control_owned(KV_CONTROL_FIELD(id, type, Record, member), owner)
#define SN_READ_ONLY(id, type, owner, Record, member) \
  kv_control_owned(KV_CONTROL_READ_ONLY(id, type, Record, member), owner)
#define SN_RULE(id, type, owner, Record, member, rule) \
  kv_control_owned(KV_CONTROL_RULE_SET(id, type, Record, member, rule), owner)
#define SN_FLAGS(id, owner, Record, member) \
  SN_RULE(id, KI_TYPE_BITFIELD, owner, Record, member, (flag_rule<Record, &Record::member>))
#define SN_WEIGHT(id, i) SN_PLAIN(id, KI_TYPE_DOUBLE, sview_record, KvSnViewsSlot, weights[i])
// A control whose service comes with a later layer: its get answers a
// null value of the type and its set is refused.
#define SN_LATER(id, type) KV_CONTROL_RULES(id, type, nullptr, nullptr)
#define SN_IMAGE_FILTER(id, further) KV_CONTROL_RULES(id, KI_TYPE_STRING, image_filter_get<further>, nullptr)

// Rows without an owner are in the module record.
const KvControlRow kControlRows[] = {
    // the rights of new items, and logins: the host's alone
    kv_control_owned(kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS, KI_TYPE_BITFIELD,
                                                           KvSnTreeSlot, default_flags)),
                     tree_record),
    KV_CONTROL_RULES(KI_CONTROL_SESMAN_ARCHIVE_PATH, KI_TYPE_STRING, nullptr, archive_path_rule),
    kv_control_owned(KV_CONTROL_RULES(KI_CONTROL_SESMAN_NOTIFY_HANDLER, KI_TYPE_FUNC, kv_sn_notify_handler_get,
                                      kv_sn_notify_handler_set),
                     kv_sn_notify_owner),
    SN_READ_ONLY(KI_CONTROL_SESMAN_VERSION, KI_TYPE_NAT32, vars_record, KtSesmanVars, version),
    kv_control_host_only(
        KV_CONTROL_RULES(KI_CONTROL_SESMAN_CUSTOMISE, KI_TYPE_STRING, customise_get, customise_set)),
    SN_RULE(KI_CONTROL_SESMAN_LOCALE, KI_TYPE_STRING, vars_record, KtSesmanVars, locale, locale_rule),
    SN_RULE(KI_CONTROL_SESMAN_ROOT, KI_TYPE_STRING, vars_record, KtSesmanVars, data_directory, root_rule),
    SN_RULE(KI_CONTROL_SESMAN_FLAGS, KI_TYPE_BITFIELD, vars_record, KtSesmanVars, flags, flags_rule),
    SN_PLAIN(KI_CONTROL_SESMAN_CREATE_DEVICE, KI_TYPE_FUNC, vars_record, KtSesmanVars, create_device),
    SN_PLAIN(KI_CONTROL_SESMAN_DESTROY_DEVICE, KI_TYPE_FUNC, vars_record, KtSesmanVars, destroy_device),
    KV_CONTROL_RULES(KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC, KI_TYPE_GENERIC_PTR, kv_sn_prim_assoc_control_get,
                     kv_sn_prim_assoc_control_set),
    SN_RULE(KI_CONTROL_SESMAN_CUSTOM_SHADERS, KI_TYPE_STRING, vars_record, KtSesmanVars, shader_file, shader_file_rule),
    SN_IMAGE_FILTER(KI_CONTROL_SESMAN_IMAGE_FILTER_READ, 0),
    SN_LATER(KI_CONTROL_SESMAN_FILE_MODE, KI_TYPE_BITFIELD),
    SN_PLAIN(KI_CONTROL_SESMAN_DEFERRED_READ, KI_TYPE_BOOLEAN, vars_record, KtSesmanVars, deferred_read),
    SN_PLAIN(KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE, KI_TYPE_BOOLEAN, vars_record, KtSesmanVars, update_for_image),
    SN_IMAGE_FILTER(KI_CONTROL_SESMAN_IMAGE_FILTER_3, KV_SN_OPEN_FURTHER),
    SN_IMAGE_FILTER(KI_CONTROL_SESMAN_IMAGE_FILTER_5, KV_SN_OPEN_PLAIN_ONLY),
    SN_RULE(KI_CONTROL_SESMAN_RENDER_PHASES, KI_TYPE_BITFIELD, sview_record, KvSnViewsSlot, render_phases, phases_rule),
    SN_PLAIN(KI_CONTROL_SESMAN_VIEW_SETTING, KI_TYPE_BOOLEAN, sview_record, KvSnViewsSlot, view_setting),
    SN_PLAIN(KI_CONTROL_SESMAN_ANNOUNCE_DESTROY, KI_TYPE_BOOLEAN, vars_record, KtSesmanVars, announce_destroy),
    SN_FLAGS(KI_CONTROL_SESMAN_CAMERA_SENSE, mouse_record, KtMouseModuleData, options),
    SN_PLAIN(KI_CONTROL_SESMAN_SCAN_MARKER_LENGTH, KI_TYPE_NAT32, sview_record, KvSnViewsSlot, scan_marker_length),
    SN_PLAIN(KI_CONTROL_SESMAN_SCAN_MARKER_COLOUR, KI_TYPE_COLOUR, sview_record, KvSnViewsSlot, scan_marker_colour),
    SN_FLAGS(KI_CONTROL_SESMAN_INTERRUPT_FLAGS, sview_record, KvSnViewsSlot, interrupt_flags),
    SN_FLAGS(KI_CONTROL_SESMAN_LIGHT_VIEW_FLAGS, lprim_record, KvSnLprimSlot, view_flags),
    SN_RULE(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE, KI_TYPE_DOUBLE, lprim_record, KvSnLprimSlot, view_scale, scale_rule),
    SN_FLAGS(KI_CONTROL_SESMAN_VIEW_UPDATE_FLAGS, sview_record, KvSnViewsSlot, update_flags),
    SN_FLAGS(KI_CONTROL_SESMAN_PROGRESS_FLAGS, kv_sn_notify_owner, KtSnNotify, progress_flags),
    SN_WEIGHT(KI_CONTROL_SESMAN_WEIGHT_ALL, 0),
    SN_WEIGHT(KI_CONTROL_SESMAN_WEIGHT_RADIOSITY, 1),
    SN_WEIGHT(KI_CONTROL_SESMAN_WEIGHT_GATHER, 4),
    SN_WEIGHT(KI_CONTROL_SESMAN_WEIGHT_TONE, 5),
    SN_WEIGHT(KI_CONTROL_SESMAN_WEIGHT_RENDER, 6),
    SN_WEIGHT(KI_CONTROL_SESMAN_WEIGHT_POST, 7),
    SN_PLAIN(KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0, KI_TYPE_DOUBLE, radio_record, KvSnRadioSlot, weights[0]),
    SN_PLAIN(KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0 + 1, KI_TYPE_DOUBLE, radio_record, KvSnRadioSlot, weights[1]),
    SN_PLAIN(KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0 + 2, KI_TYPE_DOUBLE, radio_record, KvSnRadioSlot, weights[2]),
    SN_PLAIN(KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0 + 3, KI_TYPE_DOUBLE, radio_record, KvSnRadioSlot, weights[3]),
    SN_PLAIN(KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_4, KI_TYPE_DOUBLE, radio_record, KvSnRadioSlot, weights[4]),
    SN_RULE(KI_CONTROL_SESMAN_TONE_SETTING_1, KI_TYPE_BOOLEAN, sview_record, KvSnViewsSlot, tone_setting[0],
            tone_rule<0>),
    SN_RULE(KI_CONTROL_SESMAN_TONE_SETTING_2, KI_TYPE_BOOLEAN, sview_record, KvSnViewsSlot, tone_setting[1],
            tone_rule<1>),
};

// Sets read the value without looking at its type code, but where a rule
// asks for one (the tone settings).
const KvControlTable kControls = {.rows = kControlRows, .record = vars_record, .any_payload = true};

// ---- call-backs ----

const KvSlotRow kSlots[] = {KV_SLOT(KI_CALL_BACK_SESMAN_MATERIAL_NAME, KtSesmanVars, material_name)};

struct Renderer {
  KtNat32 id;
  KtNat32 module;    // 0: always the first choice
  KtNat32 execute;   // when the module is initialised
  KtNat32 fallback;
};

const Renderer kRenderers[] = {
    {KI_EXECUTE_SESMAN_RENDER, KI_MODULE_RAY_CORE, KI_EXECUTE_ADVANCED_INTERMEDIATE, KI_EXECUTE_ADVANCED_PREVIEW},
    {KI_EXECUTE_SESMAN_PREVIEW, 0, KI_EXECUTE_ADVANCED_FULL, 0},
    {KI_EXECUTE_SESMAN_FULL_RENDER, KI_MODULE_FULL_TRACER, KI_EXECUTE_FULL_TRACER, KI_EXECUTE_ADVANCED_FULL},
};

}  // namespace

KtStatus kv_sn_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControls, id, cell); }

KtStatus kv_sn_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControls, id, cell); }

// A null material-name function puts the session manager's own back.
KtStatus kv_sn_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  const KvCallBackTable table = {.functions = kv_sn_functions(), .slots = kSlots, .record = vars_record};
  if (mode == KI_CALL_BACK_SET && id == KI_CALL_BACK_SESMAN_MATERIAL_NAME && cell && !cell->value.ptr) {
    KtData own = kv_cell_function(reinterpret_cast<void *>(&kv_sn_primitive_get_material_name_from_entity));
    return kv_call_back_answer(table, mode, id, &own);
  }
  return kv_call_back_answer(table, mode, id, cell);
}

KtStatus kv_sn_execute(KtNat32 id) noexcept {
  for (const Renderer &r : kRenderers) {
    if (r.id != id) continue;
    if (r.module == 0 || KiModuleIsInitialised(r.module, 0) == KI_STATUS_OK) return KiExecute(r.execute);
    return KiExecute(r.fallback);
  }
  return KI_STATUS_BAD_ARGUMENT;
}
