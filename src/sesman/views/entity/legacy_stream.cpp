/*
** The session view in legacy object streams and session files (class
** slots 12 and 13): one record of plain words, strings, colours and
** bounds whose fields come and go with the entity-item revision of the
** stream, then the view's entity table and, from revision 17 on, its
** render methods. Drivers travel by name.
**
** A read trusts the stream no more than the archive reader does: driver
** kinds come from the driver found by name, only the application bit of
** the internal flags is taken, a mouse action past the table is dropped.
** A view record from the stream is never an address of ours: the object
** layer makes it, and the view owns it.
**
** Runs on the thread of the stream's read or write, inside the session
** manager's interface guard.
*/
#include "ki/data_object.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/sesman_ids.h"
#include "ki/view.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/type_module.h"
#include "sesman/views/entity/session_view.h"

namespace {

constexpr KtNat32 kViewRecord = KI_DATA_OBJECT_VIEW | KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kWrittenExecute = KI_EXECUTE_ADVANCED_PREVIEW;  // old method words: the renderer's default
constexpr KtNat32 kNotPredefined = 0xFFFFFFFFu;
constexpr KtNat32 kGeomIds = 252;               // shared geometry ids; above: the view's own

KtStatus put(KtNat32 type, const void *value, _KtStream *s) noexcept {
  return KvDataObjectWrite(nullptr, type, const_cast<void *>(value), s);
}
KtStatus put_word(KtNat32 word, _KtStream *s) noexcept { return put(KI_DATA_OBJECT_NAT32, &word, s); }
KtStatus put_text(const char *text, _KtStream *s) noexcept { return put(KI_DATA_OBJECT_STRING, &text, s); }
KtStatus get(KtNat32 type, void *destination, _KtStream *s) noexcept {
  return KvDataObjectRead(nullptr, type, destination, s);
}

void free_text(char *text) noexcept {
  if (!text) return;
  if (KtDataObjectDeallocator release = KiDataObjectGetDeallocator(KI_DATA_OBJECT_STRING)) release(text);
  else KiDeallocate(text);
}

// The view value a record stores: the view configuration's view (the
// displaced configuration's during a preview), else the view's own.
uintptr_t view_value(KtSessionViewData *v) noexcept {
  KtEntity config = (v->preview_flags & 0x2u) ? v->preview_view_config
                                              : kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG);
  KtData cell{};
  if (config) {
    if (kv_sn_entity_get_variable(config, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &cell) != KI_STATUS_OK) return 0;
    return reinterpret_cast<uintptr_t>(cell.value.ptr);
  }
  return v->own_view;
}

KtStatus put_view(uintptr_t value, KtNat32 revision, _KtStream *s) noexcept {
  const bool predefined = value < KI_SESSION_VIEW_PREDEFINED_VIEWS;
  KtStatus status = KI_STATUS_OK;
  if (revision >= KI_SESSION_VIEW_STREAM_PREDEFINED) {
    status |= put_word(predefined ? KtNat32(value) : kNotPredefined, s);
    if (predefined) return status;
  }
  KtView view = predefined ? nullptr : reinterpret_cast<KtView>(value);
  return status | put(kViewRecord, &view, s);
}

// Fields 4 and 5: a predefined number, or a view record the caller owns.
KtStatus get_view(KtNat32 revision, uintptr_t *value, _KtStream *s) noexcept {
  *value = 0;
  if (revision >= KI_SESSION_VIEW_STREAM_PREDEFINED) {
    KtNat32 number = 0;
    if (KtStatus st = get(KI_DATA_OBJECT_NAT32, &number, s); KI_FAILED(st)) return st;
    if (number != kNotPredefined) {
      // A number past the predefined views names none of them.
      *value = number < KI_SESSION_VIEW_PREDEFINED_VIEWS ? number : 0;
      return KI_STATUS_OK;
    }
  }
  KtView view = nullptr;
  const KtStatus status = get(kViewRecord, &view, s);
  *value = reinterpret_cast<uintptr_t>(view);
  return status;
}

void drop_view(uintptr_t value) noexcept {
  if (value >= KI_SESSION_VIEW_PREDEFINED_VIEWS) KiViewDestroy(reinterpret_cast<KtView>(value));
}

// Field 20 without the view configuration and with the scene a preview
// displaced; both put back afterwards.
KtStatus save_table(KtSessionViewData *v, KtEntity entity, _KtStream *s) noexcept {
  KtEntity config = kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG, nullptr);
  const bool preview = v->preview_flags & 0x1u;
  KtEntity shown = preview ? kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE, v->preview_scene)
                           : nullptr;
  const KtStatus status = kv_sn_entity_table_save(&v->children, v->session ? v->session : entity, s);
  if (preview) kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE, shown);
  if (config) kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG, config);
  return status;
}

// Fields 1 to 3 of a read: the flags and the image driver.
KtStatus get_flags_and_driver(KtNat32 revision, KtNat32 *flags, KtNat32 *int_flags, KtDriver *driver,
                              _KtStream *s) noexcept {
  KtStatus status = get(KI_DATA_OBJECT_NAT32, flags, s);
  if (!KI_FAILED(status) && revision >= 3) status |= get(KI_DATA_OBJECT_NAT32, int_flags, s);
  if (KI_FAILED(status)) return status;
  KtNat32 dropped = 0;
  if ((*int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) && revision != 2) {
    *driver = sn_session_view_file_driver(*int_flags, nullptr, &dropped);
  } else {
    char *name = nullptr;
    if (KtStatus st = get(KI_DATA_OBJECT_STRING, &name, s); KI_FAILED(st)) {
      free_text(name);
      return st;
    }
    // An old stream names the driver even for a device: the name decides.
    *driver = sn_session_view_file_driver(*int_flags & ~KI_SESSION_VIEW_INT_DEVICE_DRIVER, name, &dropped);
    free_text(name);
  }
  *int_flags &= ~dropped;
  return *driver ? status : KtStatus(KI_STATUS_FAIL);
}

// Fields 7 to 19 into the record.
KtStatus get_words(KtSessionViewData *v, KtNat32 revision, KtNat32 flags, KtNat32 int_flags, _KtStream *s) noexcept {
  KtStatus status = KI_STATUS_OK;
  v->output_driver = sn_session_view_restore_driver(s, v->output_driver);
  status |= get(KI_DATA_OBJECT_COLOUR, v->fill_colour, s);
  if (revision >= 4) status |= get(KI_DATA_OBJECT_COLOUR, v->highlight_colour, s);
  status |= get(KI_DATA_OBJECT_BOUNDS, v->bounds, s);
  for (auto field : kv_sn_session_view_sizes) status |= get(KI_DATA_OBJECT_NAT32, &(v->*field), s);
  KtNat32 geom_id = 0;
  if (revision >= 3) status |= get(KI_DATA_OBJECT_NAT32, &geom_id, s);
  v->geom_id = geom_id >= 1 && geom_id <= kGeomIds ? geom_id : 0;
  if (revision < KI_SESSION_VIEW_STREAM_OWN_METHODS) {
    // Standard (2 on), automatic (4 on) and active (3 on) execute ids.
    constexpr KtNat32 kFrom[3] = {2, 4, 3};
    for (size_t k = 0; k < 3; ++k) {
      if (revision < kFrom[k]) continue;
      KtNat32 execute = 0;
      status |= get(KI_DATA_OBJECT_CODEC_ID, &execute, s);
      if (!KI_FAILED(status)) status |= sn_session_view_take_method_word(&(v->*kv_sn_session_view_methods[k]), execute);
    }
  }
  if (revision >= 6) status |= get(KI_DATA_OBJECT_NAT32, &v->def_update, s);
  KtNat32 mouse_action = v->mouse.action;
  status |= get(KI_DATA_OBJECT_NAT32, &mouse_action, s);
  if (KI_FAILED(status)) return status;
  status |= sn_session_view_take_file_words(v, flags, int_flags, mouse_action);
  if (revision >= 10) status |= get(KI_DATA_OBJECT_NAT32, &v->radiosity.radio_flags, s);
  if (revision >= 10 && revision <= 19) {
    KtFloat radiosity_value = 0;  // the solver's own: nothing of the view keeps it
    status |= get(KI_DATA_OBJECT_FLOAT, &radiosity_value, s);
  }
  return status;
}

// Fields 20 to 22, and an old stream's render style from the table.
KtStatus get_children(KtSessionViewData *v, KtNat32 revision, _KtStream *s) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (revision >= 11) status |= kv_sn_entity_table_restore(&v->children, 1, s);
  if (KI_FAILED(status)) return status;
  if (revision >= KI_SESSION_VIEW_STREAM_OWN_METHODS) {
    KtNat32 reserved = 0;
    status |= get(KI_DATA_OBJECT_NAT32, &reserved, s);
    for (auto m : kv_sn_session_view_methods)
      if (!KI_FAILED(status)) status |= kv_sn_render_method_restore(&(v->*m), s);
    return status;
  }
  if (KtEntity style = kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_RENDER_STYLE, nullptr)) {
    const KtStatus taken = sn_session_view_set_style(v, &v->std_method, 0, style);
    if (KI_FAILED(taken)) kv_sn_entity_destroy(style, KV_SN_DESTROY_DISCARD);
    status |= taken;
  }
  return status;
}

}  // namespace

KtStatus sn_session_view_save_driver(KtDriver driver, _KtStream *stream) noexcept {
  KtData cell{};
  return put_text(sn_session_view_driver_name(driver, &cell), stream);
}

KtDriver sn_session_view_restore_driver(_KtStream *stream, KtDriver fallback) noexcept {
  char *name = nullptr;
  const KtStatus status = get(KI_DATA_OBJECT_STRING, &name, stream);
  KtDriver driver = KI_FAILED(status) ? fallback : sn_session_view_restore_driver_name(name, fallback);
  free_text(name);
  return driver;
}

KtStatus sn_session_view_save(KtEntity entity, void *data, _KtStream *stream) noexcept {
  auto *v = static_cast<KtSessionViewData *>(data);
  if (!v || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  if (revision < KI_SESSION_VIEW_STREAM_OLDEST) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = put_word(v->view_flags, stream);
  if (revision >= 3) status |= put_word(v->view_int_flags, stream);
  if (!(v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) || revision == 2)
    status |= sn_session_view_save_driver(v->image_driver, stream);
  if (revision < KI_SESSION_VIEW_STREAM_NO_VIEW) {
    status |= put_view(view_value(v), revision, stream);
    if (revision >= KI_SESSION_VIEW_STREAM_PREDEFINED) {
      KtView none = nullptr;
      status |= put(kViewRecord, &none, stream);
    }
  }
  status |= sn_session_view_save_driver(v->output_driver, stream);
  status |= put(KI_DATA_OBJECT_COLOUR, v->fill_colour, stream);
  if (revision >= 4) status |= put(KI_DATA_OBJECT_COLOUR, v->highlight_colour, stream);
  status |= put(KI_DATA_OBJECT_BOUNDS, v->bounds, stream);
  for (auto field : kv_sn_session_view_sizes) status |= put_word(v->*field, stream);
  if (revision >= 3) status |= put_word(v->geom_id >= 1 && v->geom_id <= kGeomIds ? v->geom_id : 0, stream);
  if (revision < KI_SESSION_VIEW_STREAM_OWN_METHODS) {
    for (KtNat32 from : {2u, 4u, 3u})  // standard, automatic, active
      if (revision >= from) status |= put(KI_DATA_OBJECT_CODEC_ID, &kWrittenExecute, stream);
  }
  if (revision >= 6) status |= put_word(v->def_update, stream);
  status |= put_word(v->mouse.action, stream);
  if (revision >= 10) status |= put_word(v->radiosity.radio_flags, stream);
  if (revision >= 10 && revision <= 19) {
    const KtFloat none = 0;
    status |= put(KI_DATA_OBJECT_FLOAT, &none, stream);
  }
  if (KI_FAILED(status)) return status;
  if (revision >= 11) status |= save_table(v, entity, stream);
  if (revision >= KI_SESSION_VIEW_STREAM_OWN_METHODS) {
    status |= put_word(0, stream);
    for (auto m : kv_sn_session_view_methods)
      if (!KI_FAILED(status)) status |= kv_sn_render_method_save(&(v->*m), stream);
  }
  return status;
}

KtStatus sn_session_view_restore(KtEntity entity, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  const KtNat32 revision = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  if (revision < KI_SESSION_VIEW_STREAM_OLDEST) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags = 0, int_flags = 0;
  KtDriver driver = nullptr;
  KtStatus status = get_flags_and_driver(revision, &flags, &int_flags, &driver, stream);
  if (KI_FAILED(status)) return status;
  uintptr_t view = 0;
  if (revision < KI_SESSION_VIEW_STREAM_NO_VIEW) {
    status |= get_view(revision, &view, stream);
    if (KI_FAILED(status)) {
      drop_view(view);
      return status;
    }
  }
  KtSessionViewData *v = sn_session_view_create(driver, nullptr);
  if (!v) {
    drop_view(view);
    return KI_STATUS_NO_MEMORY;
  }
  if (revision >= KI_SESSION_VIEW_STREAM_PREDEFINED && revision < KI_SESSION_VIEW_STREAM_NO_VIEW) {
    KtView unused = nullptr;
    status |= get(kViewRecord, &unused, stream);
    drop_view(reinterpret_cast<uintptr_t>(unused));
  }
  // The record owns the view from here on: a failure below destroys both.
  v->own_view = view;
  if (!KI_FAILED(status)) status |= get_words(v, revision, flags, int_flags, stream);
  v->entity = entity;
  if (!KI_FAILED(status)) status |= get_children(v, revision, stream);
  if (!KI_FAILED(status)) status |= sn_session_view_place_read(v, entity);
  if (KI_FAILED(status)) {
    sn_session_view_discard(v);
    return status;
  }
  *out = v;
  return KI_STATUS_OK;
}
