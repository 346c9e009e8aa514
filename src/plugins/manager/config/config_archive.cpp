/*
** The configuration archive "config.kpm": the five elements of the
** manager ("PlugInsManagerConfiguration", "PlugInsList", "PlugInDesc",
** "TrustedSuppliers", "StringList"), declared once the archive module is
** up, and loading and saving the archive in its paged binary form.
**
** A child an element reader takes over is marked consumed, so destroying
** the read tree leaves it alone. Loading falls back to the backup
** "config.kpm.bak"; saving copies the configuration to the backup first
** and puts it back when the write fails; a save that would write what
** the file already holds (as this run read or wrote it) writes nothing.
** Main thread only.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ki/file.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/cells.h"

namespace {

// Attribute ids of "PlugInDesc".
enum : KtNat32 {
  // These ids are shared by desc_write, desc_read and kDescAttributes, so the three must change
  // together. The number 6 is not taken.
  kClass = 1, kName = 2, kType = 3, kVersion = 4, kRequiredVersion = 5, kContents = 7, kSupplier = 8, kFileName = 9,
  kState = 10, kLastSessionState = 11, kCommitted = 12,
};

// What "PlugInsManagerConfiguration" carries.
struct KvPnConfiguration {
  // A record read from an archive owns both pointers until kv_pn_config_load moves them into the
  // context. For writing, a record on the stack only lends the context's own and must not go to
  // configuration_destroy_record. Either may be null.
  _KtPlugInsList *list;
  KvPnSuppliers *suppliers;
};

// The index tells apart children that share a tag: the removal and the archiving list are both
// "StringList" children of a "PlugInsList". Writer and reader must use the same numbers, or a list
// comes back in the wrong place or not at all.
constexpr KtNat32 kIndexPlain = 0, kIndexRemoval = 1, kIndexArchiving = 2;

// Keeps the low eight bits of the group, so a group of 0x102 answers index 2.
KtNat32 index_of(const KtKVAChild *child) noexcept { return child->group & 0xFFu; }
KtNat32 tag_of(const KtKVAChild *child) noexcept { return child->tag & KI_KVA_TAG_MASK; }

// Called once the object has a new owner or has been destroyed; otherwise the read tree would free
// it a second time.
void consume(KtKVAChild *child) noexcept {
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
}

// Calls f for every child record of the element that carries an object.
template <class F>
void for_each_child(KcTagStackElement *e, F &&f) {
  // The list is circular: the walk starts at the node after the handle and ends with the handle
  // itself, so with nodes A, B, C and the handle at C, f sees A, B, C. References are passed over,
  // so no reader takes over an object through one. f may consume the child, since the node stays
  // linked.
  _gref *list = KvKVAReadStackGetSubElements(e);
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (child && child->object && !(child->flags & KI_KVA_CHILD_REFERENCE)) f(child);
  } while (node != list);
}

KtStatus add_word(KcTagAttributes *a, KtNat32 id, KtNat32 type, KtNat32 word) noexcept {
  const KtData cell = kv_cell_word(type, word);
  return KvKVAAttributeAdd(a, id, &cell, 0);
}

KtStatus add_text(KcTagAttributes *a, KtNat32 id, const char *text) noexcept {
  const KtData cell = kv_cell_string(text);
  return text ? KvKVAAttributeAdd(a, id, &cell, 0) : KtStatus(KI_STATUS_OK);  // lent
}

// ---- "StringList" ----

KtStatus string_list_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *list = static_cast<_kt_pn_string_list *>(object);
  // The start element goes out before the strings, which become its children. A null list or one
  // without strings still leaves an empty element.
  KtStatus s = KvKVAWriteStartElement(w, KI_TAG_PLUGINS_STRING_LIST, a);
  if (KI_FAILED(s) || !list || !list->strings) return s;
  _gref *node = list->strings;
  do {
    node = node->next;
    KtData text = kv_cell_string(static_cast<const char *>(node->item));
    s |= KvKVAInterpreterWrite(KI_TAG_STRING, w, kIndexPlain, 0, &text);
  } while (node != list->strings);
  return s;
}

KtStatus string_list_read(KcTagStackElement *e, KtStatus flags) {
  // A failure reported by flags ends the read before anything is made, so there is nothing to
  // undo; the other element readers start the same way.
  if (KI_FAILED(flags)) return flags;
  _kt_pn_string_list *list = kv_pn_string_list_create();
  if (!list) return KI_STATUS_NO_MEMORY;
  KtStatus failed = KI_STATUS_OK;
  for_each_child(e, [&](KtKVAChild *child) {
    if (index_of(child) != kIndexPlain || tag_of(child) != KI_TAG_STRING) return;
    auto *cell = static_cast<KtData *>(child->object);
    if (cell->type == KI_TYPE_STRING && cell->value.str) failed |= kv_pn_string_list_add(list, cell->value.str, true);
    KcTagAttrValue::FreePayload(cell);  // the cell owned its string
    KiDataDestroy(cell);
    consume(child);
  });
  KtStatus s = failed;
  // The list is handed over only when every string went in. On any status but KI_STATUS_OK it
  // still belongs to this reader and is destroyed here.
  if (s == KI_STATUS_OK) s = KvKVAReadStackReturn(e, list);
  if (s != KI_STATUS_OK) kv_pn_string_list_destroy(list);
  return s;
}

KtStatus string_list_destroy(_KtKVAObject *record) {
  kv_pn_string_list_destroy(static_cast<_kt_pn_string_list *>(record->object));
  return KI_STATUS_OK;
}

// ---- "PlugInDesc" ----

KtStatus desc_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *d = static_cast<KtPlugInDesc>(object);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  // Keeps bit 31, bits 4 to 11 and bits 0 and 1: 0x80001015 becomes 0x80000011.
  KtNat32 state = d->state & 0x80000FF3u;  // no load field, no reason
  // Of a suspended descriptor only bit 31 and the two lowest bits are kept before the enabled
  // disposition is put in. Just the local copy changes, so d stays suspended in this run.
  if ((d->state & KI_PLUGIN_DESC_DISPOSITION_MASK) == KI_PLUGIN_DESC_SUSPENDED)
    state = (d->state & 0x80000003u) | KI_PLUGIN_DESC_ENABLED;  // suspended for this run only
  KtStatus s = add_word(a, kClass, KI_TYPE_ENUM, d->plugin_class) | add_text(a, kName, d->name) |
               add_word(a, kType, KI_TYPE_ENUM, d->type) | add_word(a, kVersion, KI_TYPE_ENUM, d->version) |
               add_word(a, kRequiredVersion, KI_TYPE_ENUM, d->required_version) |
               add_word(a, kContents, KI_TYPE_BITFIELD, d->contents) | add_text(a, kSupplier, d->supplier) |
               add_text(a, kFileName, d->file_name) | add_word(a, kState, KI_TYPE_ENUM, state) |
               add_word(a, kLastSessionState, KI_TYPE_ENUM, d->last_session_state) |
               add_word(a, kCommitted, KI_TYPE_BOOLEAN, d->committed);
  // The attributes must be in a before the start element is written with it. The element is
  // written even when adding one failed; the combined status tells the caller.
  return s | KvKVAWriteStartElement(w, KI_TAG_PLUGIN_DESC, a);
}

KtStatus desc_read(KcTagStackElement *e, KtStatus flags) {
  if (KI_FAILED(flags)) return flags;
  KtPlugInDesc d = kv_pn_plugin_desc_create();
  if (!d) return KI_STATUS_NO_MEMORY;
  KtStatus s = KI_STATUS_OK;
  auto word = [&](KtNat32 id, KtNat32 *field) {
    // A missing attribute leaves the field as kv_pn_plugin_desc_create set it and makes the whole
    // read fail, though the remaining ones are still tried. The value word is taken whatever the
    // cell's type.
    const KtData *cell = KvKVAReadStackGetAttribute(e, id, 1);
    if (cell) *field = cell->value.n32;
    else s |= KI_STATUS_FAIL;
  };
  auto text = [&](KtNat32 id) -> const char * {
    const KtData *cell = KvKVAReadStackGetAttribute(e, id, 1);
    if (!cell) s |= KI_STATUS_FAIL;
    return cell && cell->type == KI_TYPE_STRING ? cell->value.str : nullptr;
  };
  word(kClass, &d->plugin_class);
  s |= kv_pn_desc_set_plugin_name(d, text(kName));
  word(kType, &d->type);
  word(kVersion, &d->version);
  word(kRequiredVersion, &d->required_version);
  word(kContents, &d->contents);
  s |= kv_pn_desc_set_supplier_name(d, text(kSupplier));
  s |= kv_pn_desc_set_file_name(d, text(kFileName));
  word(kState, &d->state);
  word(kLastSessionState, &d->last_session_state);
  word(kCommitted, &d->committed);
  d->state = (d->state & ~KI_PLUGIN_DESC_LOAD_MASK) | KI_PLUGIN_DESC_NOT_LOADED;  // nothing is loaded yet
  // Any status but KI_STATUS_OK, even one that is no failure, means d was not handed over and is
  // destroyed here.
  if (s == KI_STATUS_OK) s = KvKVAReadStackReturn(e, d);
  if (s != KI_STATUS_OK) kv_pn_plugin_desc_destroy(d);
  return s;
}

KtStatus desc_destroy(_KtKVAObject *record) {
  if (record->object) kv_pn_plugin_desc_destroy(static_cast<KtPlugInDesc>(record->object));
  return KI_STATUS_OK;
}

// ---- "PlugInsList" ----

KtStatus list_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *list = static_cast<_KtPlugInsList *>(object);
  KtStatus s = KvKVAWriteStartElement(w, KI_TAG_PLUGINS_LIST, a);
  if (KI_FAILED(s) || !list) return s;
  if (_KtPlugInDescRef *node = list->descriptions) do {
      node = node->next;
      s |= KvKVAInterpreterWrite(KI_TAG_PLUGIN_DESC, w, kIndexPlain, 0, node->desc);
    } while (node != list->descriptions);
  if (!kv_pn_string_list_is_empty(list->removal))
    s |= KvKVAInterpreterWrite(KI_TAG_PLUGINS_STRING_LIST, w, kIndexRemoval, 0, list->removal);
  if (!kv_pn_string_list_is_empty(list->archiving))
    s |= KvKVAInterpreterWrite(KI_TAG_PLUGINS_STRING_LIST, w, kIndexArchiving, 0, list->archiving);
  return s;
}

KtStatus list_read(KcTagStackElement *e, KtStatus flags) {
  if (KI_FAILED(flags)) return flags;
  _KtPlugInsList *list = kv_pn_plugins_list_create();
  if (!list) return KI_STATUS_NO_MEMORY;
  KtStatus failed = KI_STATUS_OK;
  for_each_child(e, [&](KtKVAChild *child) {
    const KtNat32 index = index_of(child), tag = tag_of(child);
    if (index == kIndexPlain && tag == KI_TAG_PLUGIN_DESC) {
      const KtStatus added = kv_pn_glist_add_object(list, static_cast<KtPlugInDesc>(child->object));
      // Consumed only once added: a refused descriptor stays with the read tree, while an added
      // one belongs to the list.
      if (added == KI_STATUS_OK) consume(child);
      failed |= added;
    } else if ((index == kIndexRemoval || index == kIndexArchiving) && tag == KI_TAG_PLUGINS_STRING_LIST) {
      // A reference to the pointer lets one branch serve both lists. What the slot held is
      // destroyed first, so if an index comes twice, the last list read wins.
      _kt_pn_string_list *&slot = index == kIndexRemoval ? list->removal : list->archiving;
      kv_pn_string_list_destroy(slot);
      slot = static_cast<_kt_pn_string_list *>(child->object);
      consume(child);
    }
  });
  KtStatus s = failed;
  if (s == KI_STATUS_OK) s = KvKVAReadStackReturn(e, list);
  if (s != KI_STATUS_OK) kv_pn_plugins_list_destroy(list);
  return s;
}

KtStatus list_destroy(_KtKVAObject *record) {
  if (record->object) kv_pn_plugins_list_destroy(static_cast<_KtPlugInsList *>(record->object));
  return KI_STATUS_OK;
}

// ---- "TrustedSuppliers" ----

KtStatus suppliers_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *holder = static_cast<KvPnSuppliers *>(object);
  KtStatus s = KvKVAWriteStartElement(w, KI_TAG_PLUGINS_TRUSTED_SUPPLIERS, a);
  if (!KI_FAILED(s) && holder && holder->list)
    s |= KvKVAInterpreterWrite(KI_TAG_PLUGINS_STRING_LIST, w, kIndexPlain, 0, holder->list);
  return s;
}

KtStatus suppliers_read(KcTagStackElement *e, KtStatus flags) {
  if (KI_FAILED(flags)) return flags;
  auto *holder = static_cast<KvPnSuppliers *>(KiAllocate(sizeof(KvPnSuppliers)));
  if (!holder) return KI_STATUS_NO_MEMORY;
  // The holder starts with an empty list, so after a successful read its list is not null even
  // when the element had no child.
  holder->list = kv_pn_string_list_create();
  if (!holder->list) {
    KiDeallocate(holder);
    return KI_STATUS_NO_MEMORY;
  }
  for_each_child(e, [&](KtKVAChild *child) {
    if (index_of(child) != kIndexPlain || tag_of(child) != KI_TAG_PLUGINS_STRING_LIST) return;
    kv_pn_string_list_destroy(holder->list);
    holder->list = static_cast<_kt_pn_string_list *>(child->object);
    consume(child);
  });
  const KtStatus s = KvKVAReadStackReturn(e, holder);
  if (s != KI_STATUS_OK) kv_pn_suppliers_destroy(holder);
  return s;
}

KtStatus suppliers_destroy(_KtKVAObject *record) {
  kv_pn_suppliers_destroy(static_cast<KvPnSuppliers *>(record->object));
  return KI_STATUS_OK;
}

// ---- "PlugInsManagerConfiguration" ----

KtStatus configuration_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *rec = static_cast<KvPnConfiguration *>(object);
  KtStatus s = KvKVAWriteStartElement(w, KI_TAG_PLUGINS_CONFIGURATION, a);
  if (KI_FAILED(s) || !rec) return s;
  if (rec->list) s |= KvKVAInterpreterWrite(KI_TAG_PLUGINS_LIST, w, kIndexPlain, 0, rec->list);
  if (rec->suppliers) s |= KvKVAInterpreterWrite(KI_TAG_PLUGINS_TRUSTED_SUPPLIERS, w, kIndexPlain, 0, rec->suppliers);
  return s;
}

KtStatus configuration_destroy_record(KvPnConfiguration *rec) noexcept {
  if (!rec) return KI_STATUS_OK;
  const KtStatus s = rec->list ? kv_pn_plugins_list_destroy(rec->list) : KtStatus(KI_STATUS_OK);
  kv_pn_suppliers_destroy(rec->suppliers);
  KiDeallocate(rec);
  return s;
}

KtStatus configuration_read(KcTagStackElement *e, KtStatus flags) {
  if (KI_FAILED(flags)) return flags;
  auto *rec = static_cast<KvPnConfiguration *>(KiAllocate(sizeof(KvPnConfiguration)));
  if (!rec) return KI_STATUS_NO_MEMORY;
  *rec = {};
  // The first child of each kind is kept, unlike in list_read, where the last string list wins. A
  // second one is not consumed and goes with the read tree. The tests on the pointers rely on the
  // record having been cleared.
  for_each_child(e, [&](KtKVAChild *child) {
    if (index_of(child) != kIndexPlain) return;
    if (tag_of(child) == KI_TAG_PLUGINS_LIST && !rec->list) {
      rec->list = static_cast<_KtPlugInsList *>(child->object);
      consume(child);
    } else if (tag_of(child) == KI_TAG_PLUGINS_TRUSTED_SUPPLIERS && !rec->suppliers) {
      rec->suppliers = static_cast<KvPnSuppliers *>(child->object);
      consume(child);
    }
  });
  const KtStatus s = KvKVAReadStackReturn(e, rec);
  if (s != KI_STATUS_OK) configuration_destroy_record(rec);
  return s;
}

KtStatus configuration_destroy(_KtKVAObject *record) {
  return configuration_destroy_record(static_cast<KvPnConfiguration *>(record->object));
}

struct ElementDecl {
  KtNat32 tag;
  const char *name;
  KtKVAReadPopFunc read;
  KtKVAWriteFunc write;
  KtKVADestroyFunc destroy;
};

const ElementDecl kElements[] = {
    {KI_TAG_PLUGIN_DESC, "PlugInDesc", desc_read, desc_write, desc_destroy},
    {KI_TAG_PLUGINS_STRING_LIST, "StringList", string_list_read, string_list_write, string_list_destroy},
    {KI_TAG_PLUGINS_LIST, "PlugInsList", list_read, list_write, list_destroy},
    {KI_TAG_PLUGINS_TRUSTED_SUPPLIERS, "TrustedSuppliers", suppliers_read, suppliers_write, suppliers_destroy},
    {KI_TAG_PLUGINS_CONFIGURATION, "PlugInsManagerConfiguration", configuration_read, configuration_write,
     configuration_destroy},
};

const struct {
  KtNat32 id;
  const char *name;
  KtNat32 type;
} kDescAttributes[] = {
    {kClass, "class", KI_TYPE_ENUM},
    {kName, "name", KI_TYPE_STRING},
    {kType, "type", KI_TYPE_ENUM},
    {kVersion, "version", KI_TYPE_ENUM},
    {kRequiredVersion, "required_version", KI_TYPE_ENUM},
    {kContents, "contents", KI_TYPE_BITFIELD},
    {kSupplier, "supplier", KI_TYPE_STRING},
    {kFileName, "file_name", KI_TYPE_STRING},
    {kState, "state", KI_TYPE_ENUM},
    {kLastSessionState, "last_session_state", KI_TYPE_ENUM},
    {kCommitted, "committed", KI_TYPE_BOOLEAN},
};

// Reads the archive at path into *record; the open status (2 when the file
// cannot be opened, KI_STATUS_NO_MEMORY without a data source) or the read's.
KtStatus read_file(const char *path, _KtKVAObject *record, bool *opened) noexcept {
  *record = {KI_KVA_TAG_NONE, nullptr};
  *opened = false;
  // A null path counts as a file that cannot be opened. Through opened, kv_pn_config_load tells a
  // missing file from one that opened but could not be read.
  FILE *f = path ? KiFileOpen(path, KI_FILE_READ | KI_FILE_QUIET) : nullptr;
  if (!f) return KI_STATUS_FAIL;
  *opened = true;
  KcDataSource *source = KvKVACreateDataSourceFilePtr(f, KI_KVA_FORM_BINARY);
  if (!source) {
    KiFileClose(f);
    return KI_STATUS_NO_MEMORY;
  }
  // The source is released before the file it reads from is closed. A failed read may leave an
  // object in *record, which the caller then has to destroy.
  KtStatus s = KvKVARead(source, record);
  KvKVADataSourceRelease(source);
  return s | KiFileClose(f);
}

// The configuration in the archive's text form: what a save writes, less
// the binary form's random page fill, so that equal texts mean an equal
// file. Null when it cannot be made (a save then writes as always).
char *configuration_text(KvPnContext *c, size_t *size) noexcept {
  char *text = nullptr;
  *size = 0;
  // open_memstream makes text and size valid only on a flush or close, so neither is used before
  // fclose. The buffer comes from the C library and is released with free, not KiDeallocate.
  FILE *f = open_memstream(&text, size);
  if (!f) return nullptr;
  KtStatus s = KI_STATUS_NO_MEMORY;
  if (KcDataSource *source = KvKVACreateDataSourceFilePtr(f, KI_KVA_FORM_TEXT)) {
    // Both records live on the stack and lend the context's lists, so nothing is destroyed after
    // the write.
    KvPnConfiguration rec{c->list, c->suppliers};
    _KtKVAObject record{KI_TAG_PLUGINS_CONFIGURATION, &rec};
    s = KvKVAWrite(source, &record, 0);
    KvKVADataSourceRelease(source);
  }
  if (std::fclose(f) != 0) s |= KI_STATUS_FAIL;
  if (s == KI_STATUS_OK) return text;
  std::free(text);
  return nullptr;
}

// Notes what config.kpm now holds: the configuration as it stands.
void remember(KvPnContext *c) noexcept {
  // Frees the old text first. If the new one cannot be made, stored_text is null and the next save
  // writes without comparing.
  kv_pn_config_forget(c);
  c->stored_text = configuration_text(c, &c->stored_size);
}

}  // namespace

// Without a stored text, kv_pn_config_save cannot find the file unchanged and so writes it.
// Calling this twice is harmless, since free accepts null.
void kv_pn_config_forget(KvPnContext *c) noexcept {
  std::free(c->stored_text);
  c->stored_text = nullptr;
  c->stored_size = 0;
}

KtStatus kv_pn_declare_elements() noexcept {
  KtStatus s = KI_STATUS_OK;
  for (const ElementDecl &e : kElements) {
    if (KvKVAInterpreterGet(e.tag)) continue;  // declarations outlive a start of the archive module
    KcTagIntUser *interpreter = KvKVAInterpreterDeclare(e.tag, e.name, KI_PLUGINS_ELEMENT_VERSION, nullptr, e.read,
                                                         e.write, e.destroy, nullptr, nullptr, nullptr);
    if (!interpreter) {
      s |= KI_STATUS_NO_MEMORY;
      continue;
    }
    if (e.tag == KI_TAG_PLUGIN_DESC)
      for (const auto &a : kDescAttributes) s |= KvKVAInterpreterDeclareAttribute(interpreter, a.id, a.name, a.type);
  }
  return s;
}

KtStatus kv_pn_config_load() noexcept {
  KvPnContext *c = kv_pn_context();
  _KtKVAObject record{};
  bool opened = false;
  KtStatus s = read_file(c->config_path, &record, &opened);
  if (!opened) {
    s = read_file(c->backup_path, &record, &opened);
    if (!opened) return s;
  } else if (KI_FAILED(s)) {
    // read_file clears the record at its start, so what the failed read left must be destroyed
    // first or it would be lost.
    if (record.object) KiKVAObjectDestroy(&record);
    s = read_file(c->backup_path, &record, &opened);  // a damaged configuration: its backup
  }
  // An archive with another element as its root is destroyed and the record cleared, so the
  // branches below report a failure and leave the context alone.
  if ((record.tag & KI_KVA_TAG_MASK) != KI_TAG_PLUGINS_CONFIGURATION && record.object) {
    KiKVAObjectDestroy(&record);
    record = {KI_KVA_TAG_NONE, nullptr};
  }
  // The status is not asked here: a configuration that came with a failure still replaces the
  // context's, and s tells the caller.
  if ((record.tag & KI_KVA_TAG_MASK) == KI_TAG_PLUGINS_CONFIGURATION && record.object) {
    auto *rec = static_cast<KvPnConfiguration *>(record.object);
    if (c->list) kv_pn_plugins_list_destroy(c->list);
    kv_pn_suppliers_destroy(c->suppliers);
    // The two parts change owner here, and either may be null. Only the record itself is then
    // freed; KiKVAObjectDestroy would destroy the parts with it.
    c->list = rec->list;
    c->suppliers = rec->suppliers;
    KiDeallocate(rec);
    if (s == KI_STATUS_OK) remember(c);  // read whole from config.kpm itself
    else kv_pn_config_forget(c);
  } else if ((record.tag & KI_KVA_TAG_MASK) == KI_TAG_PLUGINS_CONFIGURATION) {
    s |= KI_STATUS_NO_MEMORY;
  } else {
    s |= KI_STATUS_FAIL;
  }
  return s;
}

KtStatus kv_pn_config_save() noexcept {
  KvPnContext *c = kv_pn_context();
  if (c->read_only) return KI_STATUS_OK;
  const bool existed = kv_pn_file_exists(c->config_path);
  // A start that changed nothing leaves the file alone: no rewrite, no
  // backup made and removed again.
  size_t size = 0;
  // The text is made only when there is both a file and a stored text to compare with, so a
  // missing config.kpm is always written. If the text cannot be made, same is false and the save
  // goes on.
  char *text = existed && c->stored_text ? configuration_text(c, &size) : nullptr;
  const bool same = text && size == c->stored_size && std::memcmp(text, c->stored_text, size) == 0;
  std::free(text);
  if (same) return KI_STATUS_OK;
  // The copy must be complete before config.kpm is opened for writing; when it fails, the file is
  // left as it was.
  const bool backed_up = existed && kv_plgman_copy_file(c->config_path, c->backup_path) == KI_STATUS_OK;
  if (existed && !backed_up) return KI_STATUS_FAIL;  // never rewrite a configuration that has no copy
  KtStatus s = KI_STATUS_FAIL;
  if (FILE *f = KiFileOpen(c->config_path, KI_FILE_WRITE | KI_FILE_QUIET)) {
    KcDataSource *source = KvKVACreateDataSourceFilePtr(f, KI_KVA_FORM_BINARY);
    if (source) {
      KvPnConfiguration rec{c->list, c->suppliers};
      _KtKVAObject record{KI_TAG_PLUGINS_CONFIGURATION, &rec};
      s = KvKVAWrite(source, &record, 0);
      KvKVADataSourceRelease(source);
    } else {
      s = KI_STATUS_NO_MEMORY;
    }
    // Buffered bytes may reach the file only on closing, so a failure here counts as a failed
    // write.
    s |= KiFileClose(f);
  }
  if (s == KI_STATUS_OK) {
    if (backed_up) kv_plgman_remove_file(c->backup_path);
    remember(c);
    return KI_STATUS_OK;
  }
  // What the file holds is uncertain now; with no stored text the next save writes again instead
  // of finding it unchanged.
  kv_pn_config_forget(c);
  if (!backed_up) {
    kv_plgman_remove_file(c->config_path);  // there was none: leave no half-written one
    return s;
  }
  // The backup goes only after it has been copied back, as until then it is the copy
  // kv_pn_config_load can fall back to. Even a successful restore answers the failure of the
  // write.
  if (kv_plgman_copy_file(c->backup_path, c->config_path) != KI_STATUS_OK) return s;  // the backup stays
  kv_plgman_remove_file(c->backup_path);
  return s;
}
