// A user entity class for the entity-file tests: a "note" keeps one number,
// as the archive element "Note" (attribute "value") and as one word in
// legacy object streams, and may be read on demand. Three numbers act:
// kBroken is written without its value, so that only reading it fails;
// kOld is old content that a read converts to kConverted, marking the
// entity being read modified; kBusy makes the read place and destroy a
// scratch entity, to show which notifications a read lets out. Writes of
// notes fail while FailWrites() is set.
#ifndef VELUM_TEST_SESMAN_NOTE_CLASS_H
#define VELUM_TEST_SESMAN_NOTE_CLASS_H

#include "entity_files_fixture.h"
#include "ki/data_object.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "sesman/core/sesman_control.h"

namespace velum_test {

constexpr KtNat32 kNoteTag = KI_ID(KI_MODULE_SESMAN, 0x7F0);  // a tag no module uses
constexpr KtNat32 kNoteValue = 1;
constexpr KtNat32 kBroken = 0xBAD, kOld = 0x01D, kConverted = 0x02D, kBusy = 0xB5;

struct Note {
  KtNat32 value;
};

struct NoteClass {
  static KtEntityClassRecord *&Record() {
    static KtEntityClassRecord *record = nullptr;
    return record;
  }
  // How many notes the class's destroy has freed.
  static int &Destroyed() {
    static int count = 0;
    return count;
  }
  static bool &FailWrites() {
    static bool fail = false;
    return fail;
  }
  static Note *Make(KtNat32 value) {
    auto *n = static_cast<Note *>(KiAllocate(sizeof(Note)));
    if (n) n->value = value;
    return n;
  }
  static KtNat32 ValueOf(KtEntity e) {
    return e && e->item && e->item->data ? static_cast<Note *>(e->item->data)->value : 0;
  }
  // What a read does with a number it meets for the entity being read.
  static KtNat32 Convert(KtNat32 value, KtEntity reading) {
    if (value == kOld) {
      if (reading) kv_sn_entity_set_modified(reading);
      return kConverted;
    }
    if (value == kBusy) {
      KtEntity scratch = KiEntityCreateDirectory("scratch", 0);
      KtEntity holder = KiEntityCreateDirectory("holder", 0);
      KiEntitySetEntity(holder, scratch, nullptr, KI_ENTITY_MOVE_ADD);
      KiEntityDestroy(holder);
    }
    return value;
  }

  static KtStatus Write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
    if (FailWrites()) return KI_STATUS_FAIL;
    KtData value = kv_cell_nat32(static_cast<Note *>(object)->value);
    KtStatus status = value.value.n32 == kBroken ? KI_STATUS_OK : KvKVAAttributeAdd(attributes, kNoteValue, &value, 0);
    return status | KvKVAWriteStartElement(writer, kNoteTag, attributes);
  }
  static KtStatus Pop(KcTagStackElement *element, KtStatus status) {
    if (KI_FAILED(status)) return status;
    const KtData *value = KvKVAReadStackGetAttribute(element, kNoteValue, 1);
    // The entity being read is the data of the nearest enclosing "Entity".
    KcTagStackElement *up = KvKVAReadStackGetPrev(element);
    while (up && KvKVAReadStackGetId(up) != KtInt32(KI_TAG_SESMAN_ENTITY)) up = KvKVAReadStackGetPrev(up);
    KtEntity reading = up ? static_cast<KtEntity>(KvKVAReadStackGetData(up)) : nullptr;
    Note *n = value ? Make(Convert(value->value.n32, reading)) : nullptr;
    return n ? KvKVAReadStackReturn(element, n) : KtStatus(KI_STATUS_FAIL);
  }
  static KtStatus DestroyRecord(_KtKVAObject *record) {
    KiDeallocate(record->object);
    return 0;
  }
  static KtStatus Destroy(KtEntity, void *data, KtNat32) {
    ++Destroyed();
    KiDeallocate(data);
    return 0;
  }
  static KtStatus Save(KtEntity, void *data, _KtStream *stream) {
    if (FailWrites()) return KI_STATUS_FAIL;
    return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &static_cast<Note *>(data)->value, stream);
  }
  static KtStatus Restore(KtEntity reading, void *, _KtStream *stream, void **out) {
    KtNat32 value = 0;
    const KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &value, stream);
    if (KI_FAILED(status)) return status;
    *out = Make(Convert(value, reading));
    return *out ? KI_STATUS_OK : KtStatus(KI_STATUS_NO_MEMORY);
  }

  // Declares the class for the running engine (the element registry
  // outlives one start of the engine: a later test finds "Note" declared).
  static void Install() {
    if (KcTagIntUser *note = KvKVAInterpreterDeclare(kNoteTag, "Note", 0x1000000u, nullptr, Pop, Write, DestroyRecord,
                                                     nullptr, nullptr, nullptr)) {
      ASSERT_EQ(KvKVAInterpreterDeclareAttribute(note, kNoteValue, "value", KI_TYPE_NAT32), 0u);
    }
    ASSERT_EQ(KvKVAInterpreterAssignChild(KI_TAG_SESMAN_ENTITY_ITEM, kNoteTag), 0u);
    KtEntityClassRecord *c = kv_sn_entity_class_create("note", 0);
    ASSERT_NE(c, nullptr);
    Record() = c;
    FailWrites() = false;
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&Destroy));
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_SAVE, reinterpret_cast<void *>(&Save));
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_RESTORE, reinterpret_cast<void *>(&Restore));
    ASSERT_EQ(kv_sn_entity_class_init_tag(c, kNoteTag), 0u);
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_FLAG_SET | KI_ENTITY_CLASS_DEFERRED);
    ASSERT_EQ(kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &flags), 0u);
  }
  static KtEntity Create(const char *name, KtNat32 value, KtEntity parent) {
    KtEntity e = kv_sn_entity_create(name, Record(), Make(value));
    EXPECT_NE(e, nullptr);
    if (parent) {
      EXPECT_EQ(kv_sn_entity_place(parent, e), 0u);
    }
    return e;
  }
};

}  // namespace velum_test

#endif
