/*
** What the four files of parameter-definition elements share
** (parameter_io.cpp, parameter_io_archive.cpp, parameter_io_constraints.cpp,
** parameter_io_declare.cpp): the archive module's call-backs by type and
** number, the small helpers over them, the read record of an "ArgDef"
** element, the constraint-element table and the element functions that the
** declarations name. Included by those files only; C++ only.
*/
#ifndef KV_SS_PARAMETER_IO_PARTS_H
#define KV_SS_PARAMETER_IO_PARTS_H

#include "ki/data.h"
#include "ki/ids.h"
#include "ki/kva_calls.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/version.h"
#include "system/kit/cells.h"
#include "system/system_private.h"
#include "system/values/parameter_io_private.h"

namespace kv_ss_param_io {

// ---- the archive module's call-backs, by their types and numbers ----

template <class Call>
typename Call::Type archive() noexcept {
  return reinterpret_cast<typename Call::Type>(kv_ss_cached_call_back(Call::id));
}

// ---- helpers over the call-backs (parameter_io_archive.cpp) ----

KtStatus add_nat(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 value) noexcept;
KtStatus add_text(KcTagAttributes *list, KtNat32 id, const char *text) noexcept;  // a copy the list owns
KtStatus add_owned(KcTagAttributes *list, KtNat32 id, KtData *cell) noexcept;
KtStatus start_element(KcWriter *writer, KtNat32 tag, KcTagAttributes *list) noexcept;
KtStatus end_element(KcWriter *writer, KtNat32 tag) noexcept;
KtStatus write_child(KtNat32 tag, KcWriter *writer, void *object) noexcept;
KtStatus write_comment(KcWriter *writer, const char *text) noexcept;
KtInt32 type_tag(KtNat32 code) noexcept;
KtData *attribute(KcTagStackElement *element, KtNat32 id, bool take = false) noexcept;
KtNat32 attribute_nat(KcTagStackElement *element, KtNat32 id, KtNat32 absent) noexcept;
char *take_text(KcTagStackElement *element, KtNat32 id) noexcept;  // the caller frees it
void *stack_data(KcTagStackElement *element) noexcept;
void set_stack_data(KcTagStackElement *element, void *data) noexcept;
KtInt32 stack_id(KcTagStackElement *element) noexcept;
KcTagStackElement *stack_parent(KcTagStackElement *element) noexcept;
bool is_value_tag(KtNat32 tag) noexcept;
void release_value_cell(KtData *cell) noexcept;
void free_texts(char **texts, KtNat32 count) noexcept;

// The first unconsumed child record that satisfies wanted, marked consumed;
// its object is the caller's. Null when there is none.
template <class Wanted>
void *consume_child(KcTagStackElement *element, Wanted wanted) noexcept {
  auto children = archive<kv_kva_call::StackSubElements>();
  _gref *list = children ? children(element) : nullptr;
  if (!list) return nullptr;
  for (_gref *r = list->next;; r = r->next) {  // the ring is held by its last node
    auto *child = static_cast<KtKVAChild *>(r->item);
    if (child && child->tag != KI_KVA_TAG_NONE && child->object && !(child->flags & KI_KVA_CHILD_REFERENCE) &&
        wanted(child->tag)) {
      void *object = child->object;
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      return object;
    }
    if (r == list) break;
  }
  return nullptr;
}

// ---- the read record of an "ArgDef" element (parameter_io.cpp) ----

// A growable array of locale entries; each entry owns its texts.
struct EntryArray {
  KvParamLocaleEntry *entries;
  KtNat32 count;
};

struct ArgDefRecord {
  KtNat32 data_type;
  EntryArray names;        // {locale, text}
  EntryArray value_names;  // {locale, value names, count}
  EntryArray help;         // {locale, text}
  KtParamConstraint range;
  KtParamConstraint hint;
};

// The read record of the parent "ArgDef" of element, or null.
ArgDefRecord *parent_record(KcTagStackElement *element) noexcept;

// ---- constraint elements (parameter_io_constraints.cpp) ----

struct ConstraintElement {
  KtNat32 tag;
  const char *name;
  KtNat32 value_type;  // of attribute 0
  KtNat32 data_type;   // of the constraint a read builds; 0: none built
  bool range;          // limits and flags, else listed values
};

inline constexpr ConstraintElement kConstraintElements[] = {
    {KI_TAG_SYSTEM_CONSTRAINT_INT32, "ConstraintInt32", KI_TYPE_INT32_ARRAY, KI_TYPE_INT32, true},
    {KI_TAG_SYSTEM_CONSTRAINT_NAT32, "ConstraintNat32", KI_TYPE_NAT32_ARRAY, KI_TYPE_NAT32, true},
    {KI_TAG_SYSTEM_CONSTRAINT_NAT8, "ConstraintNat8", KI_TYPE_NAT8_ARRAY, KI_TYPE_NAT8, true},
    {KI_TAG_SYSTEM_CONSTRAINT_FLOAT, "ConstraintFloat", KI_TYPE_FLOAT_ARRAY, KI_TYPE_FLOAT, true},
    {KI_TAG_SYSTEM_CONSTRAINT_DOUBLE, "ConstraintDouble", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE, true},
    {KI_TAG_SYSTEM_CONSTRAINT_COLOUR, "ConstraintColour", KI_TYPE_FLOAT_ARRAY, KI_TYPE_COLOUR, true},
    {KI_TAG_SYSTEM_CONSTRAINT_POINT, "ConstraintPoint", KI_TYPE_FLOAT_ARRAY, KI_TYPE_POINT, true},
    {KI_TAG_SYSTEM_CONSTRAINT_VECTOR, "ConstraintVector", KI_TYPE_FLOAT_ARRAY, KI_TYPE_VECTOR, true},
    {KI_TAG_SYSTEM_CONSTRAINT_DOUBLE_POINT, "ConstraintDoublePoint", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE_POINT, true},
    {KI_TAG_SYSTEM_CONSTRAINT_DOUBLE_VECTOR, "ConstraintDoubleVector", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE_VECTOR,
     true},
    {KI_TAG_SYSTEM_CONSTRAINT_ENUM, "ConstraintEnum", KI_TYPE_ENUM_ARRAY, KI_TYPE_ENUM, false},
    {KI_TAG_SYSTEM_CONSTRAINT_BITFIELD, "ConstraintBitfield", KI_TYPE_BITFIELD_ARRAY, KI_TYPE_BITFIELD, false},
    {KI_TAG_SYSTEM_CONSTRAINT_STRING, "ConstraintString", KI_TYPE_GENERIC_PTR_ARRAY, 0, false},
    {KI_TAG_SYSTEM_CONSTRAINT_SHADER, "ConstraintShader", KI_TYPE_ENUM_ARRAY, KI_TYPE_SHADER, false},
    {KI_TAG_SYSTEM_CONSTRAINT_INTERFACE, "ConstraintInterface", KI_TYPE_ENUM_ARRAY, KI_TYPE_INTERFACE, false},
    {KI_TAG_SYSTEM_CONSTRAINT_BOOLEAN, "ConstraintBoolean", KI_TYPE_ENUM_ARRAY, KI_TYPE_BOOLEAN, false},
};

inline const ConstraintElement *constraint_element(KtNat32 tag) noexcept {
  for (const ConstraintElement &e : kConstraintElements)
    if (e.tag == tag) return &e;
  return nullptr;
}

KtNat32 constraint_tag_of(KtNat32 code) noexcept;  // 0: the type writes none
bool default_written(KtNat32 code) noexcept;
KtStatus constraint_write(KtNat32 tag, KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
template <KtNat32 Tag>
KtStatus constraint_write_of(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return constraint_write(Tag, writer, object, list);
}
KtStatus constraint_read(KcTagStackElement *stack, KtStatus status) noexcept;
KtStatus constraint_destroy(_KtKVAObject *record) noexcept;

// ---- "ArgDef" and its locale elements (parameter_io.cpp) ----

KtStatus locale_name_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus locale_help_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus locale_names_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus locale_text_read(KcTagStackElement *stack, KtStatus status) noexcept;
KtStatus locale_names_read(KcTagStackElement *stack, KtStatus status) noexcept;
KtStatus arg_def_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept;
KtStatus arg_def_read_push(KcTagStackElement *stack) noexcept;
KtStatus arg_def_read_pop(KcTagStackElement *stack, KtStatus status) noexcept;
KtStatus arg_def_destroy(_KtKVAObject *record) noexcept;
KtStatus arg_def_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept;

}  // namespace kv_ss_param_io

#endif
