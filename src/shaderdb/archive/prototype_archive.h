// C++ only.
/*
** What the two files of prototype archive elements share
** (prototype_archive.cpp writes and declares, prototype_archive_read.cpp
** reads): the archive module's call-backs as the state keeps them, small
** helpers over them, the method record a "Method" element writes and the
** element functions the declarations name. Included by those two files.
**
** The database never links the archive module: every archive service is
** a call-back fetched into the state, and while one is missing the helpers
** answer a failure or nothing.
*/
#ifndef KV_DB_PROTOTYPE_ARCHIVE_H
#define KV_DB_PROTOTYPE_ARCHIVE_H

#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_text.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/shaderdb_ids.h"
#include "ki/system_ids.h"
#include "shaderdb/shaderdb_private.h"

namespace kv_db_archive {

// Failures of elements read from outside data: an error, not a warning.
constexpr KtStatus kBad = KI_SEVERITY_ERROR | KI_STATUS_FAIL;

// An archive call-back by the signature of its function in the archive
// interface; decltype names it without linking the archive area.
#define KV_DB_KVA(which, function) kv_db_bound<decltype(&function)>(which)

KtStatus add_word(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 value) noexcept;
KtStatus add_text(KcTagAttributes *list, KtNat32 id, const char *text) noexcept;  // a copy the list owns
// An array cell of n words (copied into a block the list then owns).
KtStatus add_words(KcTagAttributes *list, KtNat32 id, KtNat32 type, const KtNat32 *words, KtNat32 n) noexcept;
KtStatus start_element(KcWriter *writer, KtNat32 tag, KcTagAttributes *list) noexcept;
KtStatus end_element() noexcept;
KtStatus write_child(KtNat32 tag, KcWriter *writer, void *object) noexcept;
KtStatus write_comment(KcWriter *writer, const char *text) noexcept;
KtNat32 writer_flags(KcWriter *writer) noexcept;

// Attribute of a read element, borrowed; null when absent.
const KtData *attribute(KcTagStackElement *element, KtNat32 id) noexcept;
void *stack_data(KcTagStackElement *element) noexcept;
void set_stack_data(KcTagStackElement *element, void *data) noexcept;
KtInt32 stack_id(KcTagStackElement *element) noexcept;
KcTagStackElement *stack_parent(KcTagStackElement *element) noexcept;
KtStatus stack_return(KcTagStackElement *element, void *object) noexcept;

// Every unconsumed child record of tag, in order, handed to take (which
// owns the object from then on); the record is marked consumed. Stops
// when take answers false.
template <class Take>
void take_children(KcTagStackElement *element, KtNat32 tag, Take take) noexcept {
  auto children = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_GET_SUB_ELEMENTS, KvKVAReadStackGetSubElements);
  _gref *list = children ? children(element) : nullptr;
  if (!list) return;
  for (_gref *r = list->next;; r = r->next) {  // the ring is held by its last node
    auto *child = static_cast<KtKVAChild *>(r->item);
    if (child && child->object && child->tag != KI_KVA_TAG_NONE && (child->tag & KI_KVA_TAG_MASK) == tag &&
        !(child->flags & KI_KVA_CHILD_REFERENCE)) {
      void *object = child->object;
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      if (!take(object)) return;
    }
    if (r == list) break;
  }
}

// What a "Method" element writes.
struct Method {
  KtShaderPrototype prototype;
  KtNat32 kind;
  KtNat32 entry;
  KvDbExternal *representation;
};

// The read holder of a "ShaderPrototype" element.
struct Holder {
  KtShaderPrototype prototype;
  KtCollection params;     // "tag_int_params"
  KtCollection histories;  // "tag_int_histories"
  KtCollection uniforms;   // "tag_int_uniforms"
  KtStatus start;          // what the element start found
};

// The type-specific text of a GPU representation's code info, built in
// a heap block; null when there is nothing to write or no memory.
char *type_specific_text(const KtShaderCodeInfo *info) noexcept;

KtStatus db_shader_prototype_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus db_method_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus db_locale_name_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus db_locale_help_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus db_protos_list_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus db_shader_prototype_kva_pre_read(KcTagStackElement *element) noexcept;
KtStatus db_shader_prototype_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus db_method_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus db_locale_name_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus db_protos_list_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus db_shader_prototype_kva_destructor(_KtKVAObject *record) noexcept;
KtStatus db_protos_list_kva_destructor(_KtKVAObject *record) noexcept;
KtStatus kv_db_define_xml_schema() noexcept;
KtStatus db_shader_prototype_kva_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept;

}  // namespace kv_db_archive

#endif
