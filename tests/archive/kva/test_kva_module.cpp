// The archive module (150): its entry's answers, its controls and their
// rules, the call-back table other modules bind to late, the parser slots,
// the bytecode binding, and the flat interface as a declaring module uses
// it: elements declared at initialise through the call-backs, then a small
// object tree written into an event recorder, and a numbered object whose
// first place dropped it still named by a later element of a whole archive.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/kva.h"
#include "ki/kva_buffer.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/kva_text.h"
#include "ki/kva_xml.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/vm_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace {

// Turns a pointer to any function into the `void *` the call-back table deals in, so that
// functions of different signatures can sit in one table of expected values and be compared by
// address.
template <class F>
void *P(F f) {
  return reinterpret_cast<void *>(f);
}

class KvaModuleTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u); }
};

/* ---- Entry ---- */

TEST_F(KvaModuleTest, EntryAnswersTheProtocolQueries) {
  KtData a{};
  auto ask = [&](KtNat32 query) {
    // Filling the cell with 0xAB first means that a query which left it alone would be caught. The
    // type 0 expected for unanswered queries below therefore has to be written by the entry and
    // cannot be left over from an earlier call.
    std::memset(&a, 0xAB, sizeof a);
    EXPECT_EQ(KiEntryKVAIO(query, &a), 0u) << query;
    return a;
  };
  struct Number {
    KtNat32 query, type, value;
  };
  for (const Number &n : {Number{KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4}, Number{KI_QUERY_ID, KI_TYPE_NAT32, 150},
                          Number{KI_QUERY_VERSION, KI_TYPE_NAT32, 0x08039303u},
                          Number{KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1}}) {
    // The returned copy is dropped here. The lambda captures `a` by reference, so the answer is
    // also in `a` itself, which the next two lines read.
    ask(n.query);
    EXPECT_EQ(a.type, n.type) << n.query;
    EXPECT_EQ(a.value.n32, n.value) << n.query;
  }
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.str, "kikvaio");
  EXPECT_STREQ(ask(KI_QUERY_BUILD_TAG).value.str, "qemb");

  // The banner and build time are the engine's common ones.
  KtData system{};
  // The engine's own entry is asked directly, and the strings are compared by content, so the two
  // modules may or may not share one buffer.
  KiEntrySystem(KI_QUERY_BANNER, &system);
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.str, system.value.str);
  KiEntrySystem(KI_QUERY_BUILD_TIME, &system);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.n32, system.value.n32);

  for (KtNat32 query : {KI_QUERY_INITIALISE, KI_QUERY_TERMINATE, KI_QUERY_UPDATE, KI_QUERY_CALL_BACK,
                        KI_QUERY_CONTROL_GET, KI_QUERY_CONTROL_SET})
    EXPECT_EQ(ask(query).type, static_cast<KtNat32>(KI_TYPE_FUNC)) << query;
  // A query without an answer is no error: `ask` still expects status 0, and only the type 0 in
  // the cell tells the caller that there is nothing there. The explicit KtNat32 braces give the
  // list one element type.
  for (KtNat32 query : {KtNat32{KI_QUERY_PURGE}, KtNat32{KI_QUERY_EXECUTE}, 17u, 99u}) EXPECT_EQ(ask(query).type, 0u) << query;
  EXPECT_STREQ(KiModuleString(KI_MODULE_KVAIO), "kikvaio");
}

/* ---- Controls ---- */

TEST_F(KvaModuleTest, ControlsStartAtTheirDefaultsWithTheirTypes) {
  struct Control {
    KtNat32 id, type, value;
  };
  // The test changes no control beforehand, so these are the values a freshly installed module
  // starts with. The settings tests below count on some of them, for example on the exponent 16
  // and the archive form 2.
  for (const Control &c : {Control{KI_CONTROL_KVA_IMAGE_CODEC, KI_TYPE_ENUM, 3},
                           Control{KI_CONTROL_KVA_KEEP_UNKNOWN, KI_TYPE_BOOLEAN, 1},
                           Control{KI_CONTROL_KVA_WRITE_BACK_UNKNOWN, KI_TYPE_BOOLEAN, 1},
                           Control{KI_CONTROL_KVA_NO_REFERENCES, KI_TYPE_BOOLEAN, 0},
                           Control{KI_CONTROL_KVA_ARCHIVE_FORM, KI_TYPE_ENUM, 2},
                           Control{KI_CONTROL_KVA_PAGE_OPTIONS, KI_TYPE_BITFIELD, 3},
                           Control{KI_CONTROL_KVA_ARCHIVE_FLAGS, KI_TYPE_BITFIELD, 0x2E},
                           Control{KI_CONTROL_KVA_PAGE_EXPONENT, KI_TYPE_NAT8, 16}}) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(c.id, &cell), 0u) << std::hex << c.id;
    EXPECT_EQ(cell.type, c.type) << std::hex << c.id;
    // A KI_TYPE_NAT8 value is held in the first byte of the cell, so it is compared through
    // `bytes[0]`; the other types here fill the 32-bit word.
    EXPECT_EQ(c.type == KI_TYPE_NAT8 ? cell.value.bytes[0] : cell.value.n32, c.value) << std::hex << c.id;
  }
}

TEST_F(KvaModuleTest, ControlSetRulesKeepValuesInRange) {
  // `status` is what setting `value` must answer, and `after` is what a following get must show.
  // For a refused value, `after` is the value that was there before.
  struct Case {
    KtNat32 id, type, value, status, after;
  };
  // The cases run in order on one engine, so a control keeps what an earlier case gave it. The
  // refused values come before the accepted ones, while the control is still at its default: 7 and
  // 22 leave the exponent at 16, then the two ends of its range, 8 and 21, are stored. The archive
  // form refuses 0 and 3 with KI_STATUS_FAIL, where the exponent answers KI_STATUS_BAD_ARGUMENT.
  // The image codec takes 77, a value far from its default, without complaint.
  for (const Case &c : {Case{KI_CONTROL_KVA_PAGE_EXPONENT, KI_TYPE_NAT8, 7, KI_STATUS_BAD_ARGUMENT, 16},
                        Case{KI_CONTROL_KVA_PAGE_EXPONENT, KI_TYPE_NAT8, 22, KI_STATUS_BAD_ARGUMENT, 16},
                        Case{KI_CONTROL_KVA_PAGE_EXPONENT, KI_TYPE_NAT8, 8, 0, 8}, Case{KI_CONTROL_KVA_PAGE_EXPONENT, KI_TYPE_NAT8, 21, 0, 21},
                        Case{KI_CONTROL_KVA_ARCHIVE_FORM, KI_TYPE_ENUM, 3, KI_STATUS_FAIL, 2},
                        Case{KI_CONTROL_KVA_ARCHIVE_FORM, KI_TYPE_ENUM, 0, KI_STATUS_FAIL, 2}, Case{KI_CONTROL_KVA_ARCHIVE_FORM, KI_TYPE_ENUM, 1, 0, 1},
                        Case{KI_CONTROL_KVA_IMAGE_CODEC, KI_TYPE_ENUM, 77, 0, 77}, Case{KI_CONTROL_KVA_PAGE_OPTIONS, KI_TYPE_BITFIELD, 0, 0, 0},
                        Case{KI_CONTROL_KVA_ARCHIVE_FLAGS, KI_TYPE_BITFIELD, 0x40, 0, 0x40},
                        Case{KI_CONTROL_KVA_KEEP_UNKNOWN, KI_TYPE_BOOLEAN, 0, 0, 0}}) {
    KtData cell = kv_cell_word(c.type, c.value);
    EXPECT_EQ(KiControlSet(c.id, &cell), c.status) << std::hex << c.id << " " << c.value;
    KtData now{};
    ASSERT_EQ(KiControlGet(c.id, &now), 0u);
    EXPECT_EQ(c.type == KI_TYPE_NAT8 ? now.value.bytes[0] : now.value.n32, c.after) << std::hex << c.id;
  }
  // The cell is valid in itself, so both failures below come from the control number 0x99 and not
  // from the data passed.
  KtData cell = kv_cell_word(KI_TYPE_NAT32, 1);
  EXPECT_TRUE(KI_FAILED(KiControlGet(KI_ID(KI_MODULE_KVAIO, 0x99), &cell)));  // not a control of the module
  EXPECT_TRUE(KI_FAILED(KiControlSet(KI_ID(KI_MODULE_KVAIO, 0x99), &cell)));
}

TEST_F(KvaModuleTest, DefaultConfigurationStoresAllButAnExponentOutOfRange) {
  // The three fields are the page options, the page exponent and the archive flags. An exponent of
  // 30 is above the limit of 21, so it alone is skipped: the call answers a warning, not a
  // failure, and the options 0x5 and the flags 0x7 are stored all the same.
  KtKVAConfiguration configuration{0x5, 30, 0x7};
  EXPECT_EQ(KvKVASetDefaultConfiguration(&configuration), KI_STATUS_WARNING);
  KtData cell{};
  KiControlGet(KI_CONTROL_KVA_PAGE_OPTIONS, &cell);
  EXPECT_EQ(cell.value.n32, 0x5u);
  KiControlGet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &cell);
  EXPECT_EQ(cell.value.n32, 0x7u);
  KiControlGet(KI_CONTROL_KVA_PAGE_EXPONENT, &cell);
  EXPECT_EQ(cell.value.bytes[0], 16u);  // the old exponent stays

  // With an exponent inside the range, 12, the same call answers 0 and stores it. This also shows
  // that the earlier warning left nothing behind.
  configuration = {0x1, 12, 0x2};
  EXPECT_EQ(KvKVASetDefaultConfiguration(&configuration), 0u);
  KiControlGet(KI_CONTROL_KVA_PAGE_EXPONENT, &cell);
  EXPECT_EQ(cell.value.bytes[0], 12u);
  // A null configuration is accepted and changes nothing: the exponent is still the 12 of the call
  // before.
  EXPECT_EQ(KvKVASetDefaultConfiguration(nullptr), 0u);
  KiControlGet(KI_CONTROL_KVA_PAGE_EXPONENT, &cell);
  EXPECT_EQ(cell.value.bytes[0], 12u);
}

// A stand-in object I/O manager (module 149) holding the control KI_CONTROL_KVA_FORWARDED.
struct FakeManager {
  // Static, so it outlives a single test. KvaForwardTest::InstallModules puts it back to a boolean
  // 0 before each engine start.
  static inline KtData control{};
  static KtStatus ControlGet(KtNat32 id, KtData *cell) {
    if (id != KI_CONTROL_KVA_FORWARDED) return KI_STATUS_FAIL;
    *cell = control;
    return 0;
  }
  static KtStatus ControlSet(KtNat32 id, KtData *cell) {
    if (id != KI_CONTROL_KVA_FORWARDED) return KI_STATUS_FAIL;
    // Takes over just the number and never looks at the type of the cell. A set refused because of
    // its type must therefore have been stopped before it got here.
    control.value.n32 = cell->value.n32;
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  // A static object with a fixed address, because the entry below is made from it as a template
  // argument.
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_IOMGR, .name = "fakeio", .control_set = &ControlSet, .control_get = &ControlGet,
      .initialise = &Initialise};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

class KvaForwardTest : public KvaModuleTest {
 protected:
  void InstallModules() override {
    // The control gets its type here too, as ControlSet changes only the number. The get in the
    // test expects this boolean type to come back through the archive module.
    FakeManager::control = kv_cell_word(KI_TYPE_BOOLEAN, 0);
    ASSERT_EQ(KiInstallModule(FakeManager::Entry), 0u);
    KvaModuleTest::InstallModules();
  }
};

// The archive module's control has no value of its own: a get returns the cell held by module 149,
// and a set through module 150 shows up in FakeManager::control.
TEST_F(KvaForwardTest, ShaderSubstitutionIsTheObjectManagersControl) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_KVA_SHADER_SUBSTITUTION, &cell), 0u);
  EXPECT_EQ(cell.type, static_cast<KtNat32>(KI_TYPE_BOOLEAN));
  EXPECT_EQ(cell.value.n32, 0u);
  cell = kv_cell_word(KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_SHADER_SUBSTITUTION, &cell), 0u);
  EXPECT_EQ(FakeManager::control.value.n32, 1u);
  cell = kv_cell_word(KI_TYPE_NAT32, 0);
  EXPECT_TRUE(KI_FAILED(KiControlSet(KI_CONTROL_KVA_SHADER_SUBSTITUTION, &cell)));  // the forwarded control's type rules
  EXPECT_EQ(FakeManager::control.value.n32, 1u);
}

/* ---- Call-backs ---- */

TEST_F(KvaModuleTest, CallBackTableHandsOutTheNamedFunctions) {
  // Pairs a call-back number with the address that must come back for it. A function added to the
  // module's table needs a line here to be covered.
  struct Entry {
    KtNat32 id;
    void *function;
  };
  // The numbers system services cache for the parameter archive elements
  // come first.
  const Entry entries[] = {
      {KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA, P(KvKVADestroyUnknownData)},
      {KI_CALL_BACK_KVA_ATTRIBUTE_ADD, P(KvKVAAttributeAdd)},
      {KI_CALL_BACK_KVA_ATTRIBUTE_GET, P(KvKVAAttributeGet)},
      {KI_CALL_BACK_KVA_WRITE_START_ELEMENT, P(KvKVAWriteStartElement)},
      {KI_CALL_BACK_KVA_WRITE_END_ELEMENT, P(KvKVAWriteEndElement)},
      {KI_CALL_BACK_KVA_READ_STACK_GET_DATA, P(KvKVAReadStackGetData)},
      {KI_CALL_BACK_KVA_READ_STACK_SET_DATA, P(KvKVAReadStackSetData)},
      {KI_CALL_BACK_KVA_READ_STACK_GET_PREV, P(KvKVAReadStackGetPrev)},
      {KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE, P(KvKVAReadStackGetAttribute)},
      {KI_CALL_BACK_KVA_READ_STACK_RETURN, P(KvKVAReadStackReturn)},
      {KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS, P(KvKVAReadStackGetSubElements)},
      {KI_CALL_BACK_KVA_READ_STACK_GET_ID, P(KvKVAReadStackGetId)},
      {KI_CALL_BACK_KVA_INTERPRETER_DECLARE, P(KvKVAInterpreterDeclare)},
      {KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX, P(KvKVAInterpreterDeclareAttributeEx)},
      {KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION, P(KvKVAInterpreterDefineEnumeration)},
      {KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD, P(KvKVAInterpreterAssignChild)},
      {KI_CALL_BACK_KVA_INTERPRETER_GET, P(KvKVAInterpreterGet)},
      {KI_CALL_BACK_KVA_INTERPRETER_WRITE, P(KvKVAInterpreterWrite)},
      {KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG, P(KvKVADataTypeGetTag)},
      {KI_CALL_BACK_KVA_WRITE_COMMENT, P(KvKVAWriteComment)},
      {KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS, P(KvKVAElementWriterGetFlags)},
      // The rest of the table.
      {KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTES, P(KvKVAReadStackGetAttributes)},
      {KI_CALL_BACK_KVA_READ_STACK_RETURN_META, P(KvKVAReadStackReturnMeta)},
      {KI_CALL_BACK_KVA_READ_STACK_SET_FLAG, P(KvKVAReadStackSetFlag)},
      {KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE, P(KvKVAInterpreterDeclareAttribute)},
      {KI_CALL_BACK_KVA_INTERPRETER_COPY_ATTRIBUTES, P(KvKVAInterpreterCopyAttributes)},
      {KI_CALL_BACK_KVA_INTERPRETER_OBJ_WRITE, P(KvKVAInterpreterObjWrite)},
      {KI_CALL_BACK_KVA_READ, P(KvKVARead)},
      {KI_CALL_BACK_KVA_WRITE, P(KvKVAWrite)},
      {KI_CALL_BACK_KVA_CONVERT, P(KvKVAConvert)},
      {KI_CALL_BACK_KVA_READ_ADDRESS, P(KvKVAReadAddress)},
      {KI_CALL_BACK_KVA_OBJECT_DESTROY, P(KiKVAObjectDestroy)},
      {KI_CALL_BACK_KVA_CREATE_DATA_SOURCE_MEMORY, P(KvKVACreateDataSourceMemory)},
      {KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_SET_BUFFER, P(KvKVADataSourceMemorySetBuffer)},
      {KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_GET_BUFFER, P(KvKVADataSourceMemoryGetBuffer)},
      {KI_CALL_BACK_KVA_DESTROY_DATA_SOURCE, P(KvKVADestroyDataSource)},
      {KI_CALL_BACK_KVA_MEMORY_BUFFER_CREATE, P(KiMemoryBufferCreate)},
      {KI_CALL_BACK_KVA_MEMORY_BUFFER_DESTROY, P(KiMemoryBufferDestroy)},
      {KI_CALL_BACK_KVA_MEMORY_BUFFER_PUT, P(KiMemoryBufferPut)},
      {KI_CALL_BACK_KVA_MEMORY_BUFFER_GET, P(KiMemoryBufferGet)},
      {KI_CALL_BACK_KVA_MEMORY_BUFFER_ATTACH_BUFFER, P(KiMemoryBufferAttachBuffer)},
      {KI_CALL_BACK_KVA_MEMORY_BUFFER_DETACH_BUFFER, P(KiMemoryBufferDetachBuffer)},
      {KI_CALL_BACK_KVA_READ_STACK_GET_DATA_SOURCE, P(KvKVAReadStackGetDataSource)},
      {KI_CALL_BACK_KVA_DATA_SOURCE_IS_TXT, P(KvKVADataSourceIsTxt)},
      {KI_CALL_BACK_KVA_DATA_SOURCE_GET_CAPS, P(KvKVADataSourceGetCaps)},
      {KI_CALL_BACK_KVA_DATA_SOURCE_INC_REF, P(KvKVADataSourceIncRef)},
      {KI_CALL_BACK_KVA_DATA_SOURCE_GET_CURRENT_ADDRESS, P(KvKVADataSourceGetCurrentAddress)},
      {KI_CALL_BACK_KVA_ADDRESS_DESTROY, P(KvKVAAddressDestroy)},
      {KI_CALL_BACK_KVA_ELEMENT_HANDLER_GET_DATA_SOURCE, P(KvKVAElementHandlerGetDataSource)},
      {KI_CALL_BACK_KVA_OBJECT_DECLARE, P(kv_la_object_declare)},
      {KI_CALL_BACK_KVA_OBJECT_WRITE, P(kv_la_object_write)},
      {KI_CALL_BACK_KVA_OBJECT_READ, P(kv_la_object_read)},
      {KI_CALL_BACK_KVA_OBJECT_SET_FUNC, P(kv_la_object_set_func)},
      {KI_CALL_BACK_KVA_OBJECT_GET_VERSION, P(kv_la_object_get_version)},
      {KI_CALL_BACK_KVA_OBJECT_RESET_POINTER_TABLE, P(kv_la_object_reset_pointer_table)},
      {KI_CALL_BACK_KVA_OBJECT_GET_FUNC, P(kv_la_object_get_func)},
      {KI_CALL_BACK_KVA_OBJECT_SET_VERSION, P(kv_la_object_set_version)},
      {KI_CALL_BACK_KVA_OBJECT_GET_READ_STATUS, P(kv_la_object_get_read_status)},
      {KI_CALL_BACK_KVA_OBJECT_READ_SPECIFIC, P(kv_la_object_read_specific)},
      {KI_CALL_BACK_KVA_OBJECT_GET_NEXT_OBJECT_TYPE, P(kv_la_object_get_next_object_type)},
      {KI_CALL_BACK_KVA_OBJECT_CLOSE, P(kv_la_object_close)},
      {KI_CALL_BACK_KVA_OBJECT_OPEN, P(kv_la_object_open)},
      {KI_CALL_BACK_KVA_OBJECT_GET_STORED_OBJECTS_COUNT, P(kv_la_object_get_stored_objects_count)},
      {KI_CALL_BACK_KVA_MAP_TAG2LOB, P(KvKVAMapTAG2LOB)},
  };
  // Each entry is read, a replacement is tried, and the entry is read again. For
  // KI_CALL_BACK_KVA_WRITE_END_ELEMENT the replacement is the function already in the slot, so
  // there only the refused status tells anything.
  for (const Entry &e : entries) {
    EXPECT_EQ(KiCallBackGet(e.id), e.function) << std::hex << e.id;
    // Get-only: replacing one is refused and changes nothing.
    EXPECT_EQ(KvCallBackSet(e.id, P(KvKVAWriteEndElement)), KI_STATUS_BAD_ARGUMENT) << std::hex << e.id;
    EXPECT_EQ(KiCallBackGet(e.id), e.function) << std::hex << e.id;
  }
  // Gaps between the numbers and past the last one.
  for (KtNat32 n : {0xAu, 0x41Fu, 0x42Fu, 0x453u, 0xFFFFu}) {
    // A number without a function reads as null, and setting it is refused with the same status as
    // a get-only entry, so a caller cannot tell the two apart by the status of a set.
    EXPECT_EQ(KiCallBackGet(KI_ID(KI_MODULE_KVAIO, n)), nullptr) << std::hex << n;
    EXPECT_EQ(KvCallBackSet(KI_ID(KI_MODULE_KVAIO, n), P(KvKVAWriteEndElement)), KI_STATUS_BAD_ARGUMENT) << std::hex << n;
  }
}

KtStatus FakeParserInit(const char *) { return 0; }
KtStatus FakeParserTerminate() { return 0; }
KtStatus FakeParserParse(KcTxtReader *, void *, KcDataSource *) { return 0; }
KtStatus FakeStreamRead(void *, KtNat32, void *) { return 0; }

TEST_F(KvaModuleTest, SettableSlotsStartAtTheDefaultsAndReadBackWhatIsSet) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_INIT), P(kv_la_parser_init));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_TERMINATE), P(kv_la_parser_terminate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_PARSE), P(kv_la_parser_parse));
  // The write, read and seek slots start out empty, unlike open and close, which have default
  // functions. Code that goes through these three slots has to expect null.
  for (KtNat32 id : {KI_CALL_BACK_KVA_STREAM_WRITE, KI_CALL_BACK_KVA_STREAM_READ, KI_CALL_BACK_KVA_STREAM_SEEK})
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_OPEN), P(kv_la_object_open_cb));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_CLOSE), P(kv_la_object_close_cb));

  // Unlike the table of the test before, these slots take a replacement. Setting one must answer
  // 0, and the get that follows must return exactly the pointer stored.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_KVA_PARSER_INIT, P(FakeParserInit)), 0u);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_KVA_PARSER_TERMINATE, P(FakeParserTerminate)), 0u);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_KVA_PARSER_PARSE, P(FakeParserParse)), 0u);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_KVA_STREAM_READ, P(FakeStreamRead)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_INIT), P(FakeParserInit));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_TERMINATE), P(FakeParserTerminate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_PARSE), P(FakeParserParse));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_READ), P(FakeStreamRead));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_WRITE), nullptr);  // its neighbours are untouched

  // A new life of the engine starts from the defaults again.
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  // The second life is set up by hand: initialise, install the memory module and the archive
  // module again, then start. The slots read afterwards belong to this newly installed module.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_PARSER_INIT), P(kv_la_parser_init));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_READ), nullptr);
}

/* ---- Bytecode binding ---- */

using velum_test::FakeMachine;
using velum_test::VmResult;
using velum_test::VmStub;

using KvaBindingTest = velum_test::WithFakeMachine<KvaModuleTest>;

// Checks the binding from both ends: the entry is registered with the virtual machine under its
// name exactly once, and calling the registered stub reaches the native entry with its arguments
// translated.
TEST_F(KvaBindingTest, EntryIsBoundOnceAndItsStubCallsTheEntry) {
  // One more update after the engine's start. If the module registered its entry on every update,
  // the count below would be 2.
  KiSystemUpdate();
  size_t bound = 0;
  VmStub stub = nullptr;
  // Counts every stub registered under the entry's name and keeps the last one seen. The count is
  // asserted to be 1 before the stub is called, so a null stub is never used.
  for (auto &[name, s] : FakeMachine::stubs)
    if (name == "KiEntryKVAIO") ++bound, stub = s;
  ASSERT_EQ(bound, 1u);  // registered at the start's update, not again later
  // The entry writes its answer through a pointer, so the call needs a cell that lies in guest
  // memory and is passed as a guest address. The status travels back separately, as the value of
  // the call.
  const KvGuestAddress answer = FakeMachine::guest.Cell();
  VmResult result = FakeMachine::Call(stub, {velum_test::GuestNat(KI_QUERY_ID), velum_test::GuestAddress(answer)});
  EXPECT_EQ(result.flag, 0u);  // a value is delivered: the status
  EXPECT_EQ(result.value.n32, 0u);
  EXPECT_EQ(FakeMachine::guest.CellAt(answer).value.n32, 150u);
}

// This test uses the plain fixture, where no machine is installed and the registering call-back is
// therefore null. The update has to cope with that and may not fail.
TEST_F(KvaModuleTest, WithoutAMachineNothingIsBoundAndUpdateSucceeds) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_VM_REGISTER_STUB), nullptr);
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
}

/* ---- A module that declares elements and writes objects through the interface ---- */

constexpr KtNat32 kClient = 201;
// A tag has its module number in the upper 16 bits and its own number in the lower ones: 201 is
// 0xC9, so this one is 0xC90001. Flags such as KI_KVA_TAG_OWN_MAP are or-ed into the same word.
constexpr KtNat32 kModuleScene = (kClient << 16) | 1;
constexpr KtNat32 kModuleItem = (kClient << 16) | 2;
constexpr KtNat32 kShared = (kClient << 16) | 3;
constexpr KtNat32 kUndeclared = KI_ID(kClient, 0xFFFF);                  // a tag nobody declares
constexpr KtNat32 kMapped = KI_ID(kClient + 1, 1);                       // tags of a second client module
constexpr KtNat32 kMeta = KI_ID(kClient + 2, 1);                         // and of a third

// The two fields are written as the attributes 1 and 2 of the Item element. `kind` takes the
// numbers of kKinds.
struct Item {
  KtFloat weight;
  KtEnum kind;
};
// Neither the name nor the items are owned: the tests keep them on the stack. One item may appear
// in the list more than once, which the reference test relies on.
struct ModuleScene {
  const char *name;
  std::vector<Item *> items;
  KtNat32 item_word;  // tag word the items are written with
};

// The entry with a null name ends the table. A declaration keeps the address of the table and not
// a copy, as the declaration test checks, so the table has to live as long as the declarations do.
const KtEnumerationValue kKinds[] = {{"light", 1}, {"heavy", 2}, {nullptr, 0}};

// The interface as the client binds it: late, through module 150's call-backs.
struct Bound {
  // Each member takes its type from the declaration of the function it will hold. The look-up by
  // number yields only a `void *`, so the compiler checks calls through these members, but not
  // that a number belongs to its member.
  decltype(&KvKVAInterpreterDeclare) declare;
  decltype(&KvKVAInterpreterDeclareAttribute) attribute;
  decltype(&KvKVAInterpreterDeclareAttributeEx) attribute_ex;
  decltype(&KvKVAInterpreterDefineEnumeration) enumeration;
  decltype(&KvKVAInterpreterAssignChild) child;
  decltype(&KvKVAAttributeAdd) add;
  decltype(&KvKVAWriteStartElement) start;
  decltype(&KvKVAInterpreterWrite) write;
  // Looks up every function and answers whether all were found. It can succeed only once the
  // archive module is installed, since until then the look-ups have no table to find them in.
  bool Bind() {
    declare = reinterpret_cast<decltype(declare)>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_DECLARE));
    attribute = reinterpret_cast<decltype(attribute)>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE));
    attribute_ex = reinterpret_cast<decltype(attribute_ex)>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX));
    enumeration = reinterpret_cast<decltype(enumeration)>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION));
    child = reinterpret_cast<decltype(child)>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD));
    add = reinterpret_cast<decltype(add)>(KiCallBackGet(KI_CALL_BACK_KVA_ATTRIBUTE_ADD));
    start = reinterpret_cast<decltype(start)>(KiCallBackGet(KI_CALL_BACK_KVA_WRITE_START_ELEMENT));
    write = reinterpret_cast<decltype(write)>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_WRITE));
    return declare && attribute && attribute_ex && enumeration && child && add && start && write;
  }
};
// Filled by ClientModule::Initialise and used by the two write functions below. As a global it
// starts out all null, so they may run only after a successful Bind.
Bound g_bound;

// Writes one scene: attributes first, then the start of the element, then the items. The
// attributes must be complete before the start call, which hands them to the writer, and the items
// must follow it to be nested inside. No end is written here; the recorder still sees "end Scene"
// after the last item, as the interpreter's write ends the element once this function returns.
KtStatus ModuleSceneWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *scene = static_cast<ModuleScene *>(object);
  KtData name = kv_cell_word(KI_TYPE_STRING, 0);
  // The name is added with 0 as the last argument, which lends it: the list may not free a string
  // that belongs to the scene.
  name.value.str = scene->name;
  KtData count = kv_cell_word(KI_TYPE_NAT32, static_cast<KtNat32>(scene->items.size()));
  KtStatus status = g_bound.add(attributes, 1, &name, 0) | g_bound.add(attributes, 2, &count, 0);
  status |= g_bound.start(writer, kModuleScene, attributes);
  KtNat32 group = 0;
  // The group is raised before use, so the items carry 1, 2 and so on, which the recorder prints
  // as g1 and g2. All statuses are or-ed together, so one failing item does not stop the later
  // ones but still shows in the result.
  for (Item *item : scene->items) status |= g_bound.write(scene->item_word, writer, ++group, 0, item);
  return status;
}

// Writes an element without children. The enumeration goes out as its number; the recorder prints
// 2 for a heavy item and not the name from kKinds.
KtStatus ItemWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *item = static_cast<Item *>(object);
  KtData weight = kv_cell_float(item->weight);
  KtData kind = kv_cell_word(KI_TYPE_ENUM, item->kind);
  KtStatus status = g_bound.add(attributes, 1, &weight, 0) | g_bound.add(attributes, 2, &kind, 0);
  return status | g_bound.start(writer, kModuleItem, attributes);
}

struct ClientModule {
  // Starts at all ones, so that a test which finds 0 here knows that the declarations really ran
  // and that each of them succeeded.
  static inline KtStatus declared = 0xFFFFFFFFu;
  static inline KcTagIntUser *shared = nullptr;
  static KtStatus Initialise() {
    // Fails the client's initialise when the archive module was not installed before it, since
    // there is nothing to bind to then.
    if (!g_bound.Bind()) return KI_STATUS_FAIL;
    KcTagIntUser *scene = g_bound.declare(kModuleScene, "Scene", 0x01000000, nullptr, nullptr, ModuleSceneWrite, nullptr,
                                          nullptr, nullptr, nullptr);
    KcTagIntUser *item = g_bound.declare(kModuleItem, "Item", 0x01000000, nullptr, nullptr, ItemWrite, nullptr,
                                         nullptr, nullptr, nullptr);
    // Declared without a single function, and with the flag that asks for a map of its own. The
    // tests use it as an empty target for attributes and as a second child.
    shared = g_bound.declare(kShared | KI_KVA_TAG_OWN_MAP, "Shared", 0x01000000, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
    if (!scene || !item || !shared) return KI_STATUS_FAIL;
    // A local cell, gone when this function returns. The declaration test still reads 1.5
    // afterwards, so the declaration keeps the value and not the address.
    KtData default_weight = kv_cell_float(1.5f);
    // The scene's attributes are declared plain, the item's extended. Only an extended declaration
    // can carry a default or an enumeration table, and the tests of the rules below need one
    // element of each kind.
    declared = g_bound.attribute(scene, 1, "name", KI_TYPE_STRING) |
               g_bound.attribute(scene, 2, "count", KI_TYPE_NAT32) |
               g_bound.attribute_ex(item, 1, "weight", KI_TYPE_FLOAT, 0, &default_weight) |
               g_bound.attribute_ex(item, 2, "kind", KI_TYPE_ENUM, 0, nullptr) |
               g_bound.enumeration(kModuleItem, 2, kKinds) | g_bound.child(kModuleScene, kModuleItem);
    // Answers success even when a declaration was refused. The or-ed result is left in `declared`,
    // where a test can check it, and so does not keep the engine from starting.
    return 0;
  }
  static inline const KtModuleDescriptor kDescriptor{.id = kClient, .name = "kvaclnt", .initialise = &Initialise};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

// Element events as text, and reference requests answered like a writer
// that has seen the object before.
class ModuleRecorder : public KcWriter {
 public:
  // The base class gets no data source: what a real writer would put into an archive ends up in
  // `events` instead.
  ModuleRecorder() noexcept : KcWriter(nullptr) {}
  KtStatus InitWrite(KcDataSourceAddress *) noexcept override { return 0; }
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override {
    // The base class runs first, here and in SAX2EndElement, so that its own record of the open
    // elements stays right. The group printed below comes from it, and so does the element id that
    // must be -1 after a whole tree.
    KcWriter::SAX2StartElement(word, attributes);
    std::string e = "start " + Name(word) + " g" + std::to_string(GetSystemAttributes().group);
    // Attributes are fetched by their numbers 1 to 3, so the text does not depend on the order in
    // which they were added. Missing numbers are skipped, and a null list gives none.
    for (KtNat32 id = 1; attributes && id < 4; ++id) {
      // The last argument 1 only looks at the attribute. With 0 the payload would pass to the
      // caller, who would then have to free it.
      const KtData *v = KvKVAAttributeGet(attributes, id, 1);
      if (!v) continue;
      e += " " + std::to_string(id) + "=";
      // Strings are printed as they are and floats cut to four characters, so 0.5 becomes
      // "0.500000" and then "0.50". Any other type is printed as its 32-bit word.
      if (v->type == KI_TYPE_STRING) e += v->value.str;
      else if (v->type == KI_TYPE_FLOAT) e += std::to_string(v->value.f32).substr(0, 4);
      else e += std::to_string(v->value.n32);
    }
    events.push_back(e);
    return 0;
  }
  KtStatus SAX2EndElement(KtNat32 word) noexcept override {
    KcWriter::SAX2EndElement(word);
    events.push_back("end " + Name(word));
    return 0;
  }
  // Asked for objects written with KI_KVA_TAG_AS_REFERENCE. Status 0 says that a reference was
  // enough; the warning makes the caller write the object in full, which is right the first time
  // it is met.
  KtStatus WriteReference(KtNat32 word, void *object) noexcept override {
    // Objects are told apart by address alone, so the same address asked for under two tags would
    // count as one object.
    if (seen_.count(object)) {
      events.push_back("reference " + Name(word));
      return 0;
    }
    seen_[object] = true;
    return KI_STATUS_WARNING;  // write it in full
  }
  KtStatus WriteComment(const char *text) noexcept override {
    events.push_back(std::string("comment ") + text);
    return 0;
  }
  std::vector<std::string> events;

 private:
  // The word may still carry flag bits; the look-up masks them. An undeclared tag prints as "?"
  // instead of following a null pointer.
  static std::string Name(KtNat32 word) {
    const KcTagIntBase *interpreter = KvKVAInterpreterGet(word);
    return interpreter && interpreter->GetName() ? interpreter->GetName() : "?";
  }
  // Belongs to one recorder, so a new recorder has seen nothing and lets every object be written
  // in full once.
  std::map<void *, bool> seen_;
};

class KvaClientTest : public KvaModuleTest {
 protected:
  void InstallModules() override {
    // The archive module has to go in first, because the client's initialise binds its functions
    // through that module's call-backs.
    KvaModuleTest::InstallModules();
    // The member is static and would keep the 0 of an earlier test, which would hide a client that
    // was never initialised this time.
    ClientModule::declared = 0xFFFFFFFFu;
    ASSERT_EQ(KiInstallModule(ClientModule::Entry), 0u);
  }
};

TEST_F(KvaClientTest, DeclarationsMadeAtInitialiseAreInTheTagManager) {
  EXPECT_EQ(ClientModule::declared, 0u);
  KcTagIntBase *scene = KvKVAInterpreterGet(kModuleScene | KI_KVA_TAG_AS_REFERENCE);  // flag bits are masked
  KcTagIntBase *item = KvKVAInterpreterGet(kModuleItem);
  ASSERT_TRUE(scene && item);
  EXPECT_STREQ(scene->GetName(), "Scene");
  EXPECT_EQ(scene->GetAttribute(2)->GetType(), static_cast<KtNat32>(KI_TYPE_NAT32));
  // Must hold before the cast in the next line: only an extended declaration is a KcTagArgEx with
  // a default to read.
  ASSERT_TRUE(item->GetAttribute(1)->IsExtended());
  EXPECT_FLOAT_EQ(static_cast<KcTagArgEx *>(item->GetAttribute(1))->GetDefault()->value.f32, 1.5f);
  auto *kind = static_cast<KcTagArgEx *>(item->GetAttribute(2));
  EXPECT_EQ(kind->GetEnumerationTable(), kKinds);
  EXPECT_EQ(kind->GetDefault()->type, 0u);  // no default: all zero
  // The interpreter walks its children with a cursor of its own: GetFirstChildElemenet sets it,
  // GetChildElementId reads the child it stands on, and GetNextChildElemenet moves on and answers
  // false at the end. The three checks therefore depend on this order.
  ASSERT_TRUE(scene->GetFirstChildElemenet());
  EXPECT_EQ(static_cast<KtNat32>(scene->GetChildElementId()), kModuleItem);
  EXPECT_FALSE(scene->GetNextChildElemenet());
  // The first own map of this life of the module.
  EXPECT_EQ(KvKVAInterpreterGet(kShared)->GetMapNumber(), 1u);
}

TEST_F(KvaClientTest, ATreeWrittenThroughTheInterfaceReachesTheRecorderInOrder) {
  // Both weights are exact in binary, so their printed forms, 0.50 and 2.25, do not hang on
  // rounding.
  Item light{0.5f, 1}, heavy{2.25f, 2};
  ModuleScene scene{"hall", {&light, &heavy}, kModuleItem};
  ModuleRecorder recorder;
  // Goes in at the top of the tree only. The scene's write function writes the items through the
  // same interface, and the recorder gets each start and end in the order in which the elements
  // nest.
  EXPECT_EQ(KvKVAInterpreterWrite(kModuleScene, &recorder, 0, 0, &scene), 0u);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start Scene g0 1=hall 2=2", "start Item g1 1=0.50 2=1",
                                                       "end Item", "start Item g2 1=2.25 2=2", "end Item",
                                                       "end Scene"}));
  EXPECT_EQ(recorder.GetElementId(), -1);  // every element ended
  EXPECT_EQ(KvKVAWriteComment(&recorder, "done"), 0u);
  EXPECT_EQ(recorder.events.back(), "comment done");
}

TEST_F(KvaClientTest, NoReferencesControlWritesRepeatedObjectsInFull) {
  Item item{1.0f, 1};
  // The same item twice, each time with the flag that allows a reference. Whether the second one
  // becomes a reference is up to the control and the recorder.
  ModuleScene scene{"twice", {&item, &item}, kModuleItem | KI_KVA_TAG_AS_REFERENCE};
  {
    ModuleRecorder recorder;
    // By default references are on: the first item gets the recorder's warning and is written in
    // full, and the second is only named. That makes five events: start Scene, start Item, end
    // Item, reference Item, end Scene.
    ASSERT_EQ(KvKVAInterpreterObjWrite(KvKVAInterpreterGet(kModuleScene), &recorder, 0, 0, &scene), 0u);
    EXPECT_EQ(recorder.events[3], "reference Item");
    EXPECT_EQ(recorder.events.size(), 5u);
  }
  KtData on = kv_cell_word(KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_NO_REFERENCES, &on), 0u);
  // A new recorder with no memory of the item, so nothing carries over from the first run. The
  // second item would again become a reference if the control were off.
  ModuleRecorder recorder;
  ASSERT_EQ(KvKVAInterpreterWrite(kModuleScene, &recorder, 0, 0, &scene), 0u);
  // Now the second item has a start and an end in place of the one reference, hence six events,
  // and its start, with group 2, stands at index 3.
  EXPECT_EQ(recorder.events.size(), 6u);
  EXPECT_EQ(recorder.events[3], "start Item g2 1=1.00 2=1");
}

/* ---- Interface rules ---- */

TEST_F(KvaClientTest, DeclarationRulesOfTheInterface) {
  KcTagIntBase *item = KvKVAInterpreterGet(kModuleItem);
  // One faulty call for each rule, made through both the plain and the extended declaring
  // function, with the status each of them must answer.
  struct Case {
    KcTagIntBase *interpreter;
    KtNat32 id;
    KtStatus plain, extended;
  };
  for (const Case &c : {Case{nullptr, 5, KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY},
                        Case{KvKVAInterpreterGet(KI_KVA_TAG_NULL), 5, KI_STATUS_BAD_ARGUMENT,
                             KI_STATUS_BAD_ARGUMENT},  // a built-in interpreter (class 0)
                        Case{item, 1, KI_STATUS_FAIL, KI_STATUS_FAIL},  // declared
                        Case{item, 256, KI_STATUS_BAD_ARGUMENT, KI_STATUS_BAD_ARGUMENT}}) {
    EXPECT_EQ(KvKVAInterpreterDeclareAttribute(c.interpreter, c.id, "x", KI_TYPE_NAT32), c.plain) << c.id;
    EXPECT_EQ(KvKVAInterpreterDeclareAttributeEx(c.interpreter, c.id, "x", KI_TYPE_NAT32, 0, nullptr), c.extended)
        << c.id;
  }
  EXPECT_EQ(item->GetAttribute(1)->GetType(), static_cast<KtNat32>(KI_TYPE_FLOAT));  // the first stays

  // Enumerations go only onto extended declarations.
  KcTagIntBase *scene = KvKVAInterpreterGet(kModuleScene);
  // The scene's attributes were declared plain, so there is no place to keep a table.
  EXPECT_EQ(KvKVAInterpreterDefineEnumeration(kModuleScene, 1, kKinds), KI_STATUS_BAD_ARGUMENT);  // plain
  EXPECT_EQ(KvKVAInterpreterDefineEnumeration(kModuleScene, 9, kKinds), KI_STATUS_BAD_ARGUMENT);  // undeclared
  EXPECT_EQ(KvKVAInterpreterDefineEnumeration(kUndeclared, 2, kKinds), KI_STATUS_BAD_ARGUMENT);  // unknown tag
  // A null table is refused, even on an attribute that already has one.
  EXPECT_EQ(KvKVAInterpreterDefineEnumerationByObject(item, 2, nullptr), KI_STATUS_BAD_ARGUMENT);
  // Attribute 1 is a float, yet it takes the table: what counts is that the declaration is
  // extended, not what type it has.
  EXPECT_EQ(KvKVAInterpreterDefineEnumerationByObject(item, 1, kKinds), 0u);

  EXPECT_EQ(KvKVAInterpreterAssignChild(kUndeclared, kModuleItem), KI_STATUS_BAD_ARGUMENT);
  // Assigning a child twice answers success and changes nothing. The count below is 2, Item and
  // Shared, although Item was assigned once at initialise and once here.
  EXPECT_EQ(KvKVAInterpreterAssignChild(kModuleScene, kModuleItem), 0u);  // listed already: no duplicate
  EXPECT_EQ(KvKVAInterpreterAssignChildByObject(scene, kShared), 0u);
  KtNat32 children = 0;
  // The first call sets the cursor back to the start, so the count does not depend on where an
  // earlier walk stopped.
  for (bool more = scene->GetFirstChildElemenet(); more; more = scene->GetNextChildElemenet()) ++children;
  EXPECT_EQ(children, 2u);

  EXPECT_EQ(KvKVAInterpreterSetUnknown(kUndeclared, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAInterpreterSetUnknown(kShared, 1), 0u);
  EXPECT_EQ(KvKVAInterpreterGet(kShared)->IsUnknown(), 1u);
  EXPECT_EQ(KvKVAInterpreterGet(kUndeclared), nullptr);
}

TEST_F(KvaClientTest, CopyAttributesMakesPlainCopiesInTheSourceOrder) {
  KcTagIntBase *item = KvKVAInterpreterGet(kModuleItem);
  KcTagIntBase *shared = KvKVAInterpreterGet(kShared);
  // Puts an attribute in the way: the item's declarations 1 and 2 are copied onto an interpreter
  // that already has its own 2.
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(shared, 2, "kept", KI_TYPE_STRING), 0u);
  // A clash does not undo the copy. Attribute 1 arrives, attribute 2 keeps the target's
  // declaration, and the failure only reports that not everything was taken, so a caller must not
  // read it as "nothing changed".
  EXPECT_EQ(KvKVAInterpreterCopyAttributes(item, shared), KI_STATUS_FAIL);  // id 2 was there
  ASSERT_NE(shared->GetAttribute(1), nullptr);
  EXPECT_STREQ(shared->GetAttribute(1)->GetName(), "weight");
  EXPECT_EQ(shared->GetAttribute(1)->GetType(), static_cast<KtNat32>(KI_TYPE_FLOAT));
  EXPECT_FALSE(shared->GetAttribute(1)->IsExtended());     // default and table stay behind
  EXPECT_STREQ(shared->GetAttribute(2)->GetName(), "kept");  // not replaced

  // Copying onto itself answers KI_STATUS_FAIL, while a null source or a built-in target answers
  // KI_STATUS_BAD_ARGUMENT.
  EXPECT_EQ(KvKVAInterpreterCopyAttributes(item, item), KI_STATUS_FAIL);
  EXPECT_EQ(KvKVAInterpreterCopyAttributes(nullptr, shared), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAInterpreterCopyAttributes(item, KvKVAInterpreterGet(KI_KVA_TAG_ROOT)), KI_STATUS_BAD_ARGUMENT);
  // From a built-in source is allowed: the root's declarations onto a user interpreter.
  KcTagIntUser *empty = KvKVAInterpreterDeclare((kClient << 16) | 9, "Empty", 0, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KvKVAInterpreterCopyAttributes(KvKVAInterpreterGet(KI_KVA_TAG_ROOT), empty), 0u);
  EXPECT_EQ(empty->GetCount(), KvKVAInterpreterGet(KI_KVA_TAG_ROOT)->GetCount());
}

// Map numbers are handed out in the order of declaration, and only to words with the own-map flag:
// the first two get 1 and 2, and the plain one gets 0. The numbers start at 1 here because this
// fixture has no client module that declares one earlier.
TEST_F(KvaModuleTest, OwnMapNumbersFollowEachOtherAndTheBitIsNotPartOfTheTag) {
  auto declare = [](KtNat32 word) {
    return KvKVAInterpreterDeclare(word, "M", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  KcTagIntUser *first = declare(kMapped | KI_KVA_TAG_OWN_MAP);
  KcTagIntUser *second = declare((kMapped + 1) | KI_KVA_TAG_OWN_MAP);
  KcTagIntUser *plain = declare((kMapped + 2));
  ASSERT_TRUE(first && second && plain);
  EXPECT_EQ(first->GetId(), kMapped);
  EXPECT_EQ(first->GetMapNumber(), 1u);
  EXPECT_EQ(second->GetMapNumber(), 2u);
  EXPECT_EQ(plain->GetMapNumber(), 0u);
  // The tag counts as declared although the first word had the flag and this one has not. The
  // caller gets null, and the look-up below still finds the first interpreter.
  EXPECT_EQ(declare(kMapped), nullptr);  // declared: the first stays
  EXPECT_EQ(KvKVAInterpreterGet(kMapped), first);
}

TEST_F(KvaModuleTest, AttributeListsOwnWhatTheyAreGiven) {
  KcTagAttributes *list = KvKVACreateAttributes();
  ASSERT_NE(list, nullptr);
  // Comes from the engine's allocator because the list is going to free it. The six bytes are the
  // five letters and the closing zero.
  char *given = static_cast<char *>(KiAllocate(6));
  std::memcpy(given, "given", 6);
  KtData text = kv_cell_word(KI_TYPE_STRING, 0);
  text.value.str = given;
  EXPECT_EQ(KvKVAAttributeAdd(list, 1, &text, 1), 0u);  // the list frees it
  KtData lent = kv_cell_word(KI_TYPE_STRING, 0);
  // A string literal, so it has to be added with 0 as the last argument: a list that owned it
  // would try to free memory that was never allocated.
  lent.value.str = "lent";
  EXPECT_EQ(KvKVAAttributeAdd(list, 2, &lent, 0), 0u);
  // A number can be added once. The second add fails, and the null list fails with the same
  // status, while missing data is a bad argument.
  EXPECT_EQ(KvKVAAttributeAdd(list, 2, &lent, 0), KI_STATUS_FAIL);
  EXPECT_EQ(KvKVAAttributeAdd(nullptr, 3, &lent, 0), KI_STATUS_FAIL);
  EXPECT_EQ(KvKVAAttributeAdd(list, 3, nullptr, 0), KI_STATUS_BAD_ARGUMENT);

  EXPECT_STREQ(KvKVAAttributeGet(list, 2, 1)->value.str, "lent");
  EXPECT_EQ(KvKVAAttributeGet(list, 7, 1), nullptr);
  EXPECT_EQ(KvKVAAttributeGet(nullptr, 1, 1), nullptr);

  char *second = static_cast<char *>(KiAllocate(7));
  std::memcpy(second, "second", 7);
  text.value.str = second;
  ASSERT_EQ(KvKVAAttributeAdd(list, 4, &text, 1), 0u);
  // With 0 as the last argument the payload changes hands: the list no longer frees the string
  // when it is destroyed, and the caller has to.
  KtData *taken = KvKVAAttributeGet(list, 4, 0);  // the payload is ours now
  ASSERT_NE(taken, nullptr);
  // The pointer is copied out before the list is destroyed, so that the checks after it need
  // nothing but the string itself.
  char *mine = const_cast<char *>(taken->value.str);
  EXPECT_EQ(KvKVADestroyAttributes(list), 0u);
  EXPECT_STREQ(mine, "second");  // still alive after the list is gone
  KiDeallocate(mine);
  EXPECT_EQ(KvKVADestroyAttributes(nullptr), 0u);
}

TEST_F(KvaModuleTest, ReadStackFunctionsReachTheElementsAndTolerateNull) {
  KcTagIntUser *parent_tag = KvKVAInterpreterDeclare(kMeta, "P", 0, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr);
  ASSERT_NE(parent_tag, nullptr);
  KcDataSource *source = KvKVACreateDataSourceMemory(0);
  KcTagStack stack;
  // The elements are handed to the stack, and the test deletes neither of them. The child is built
  // with the parent as its predecessor, which is what KvKVAReadStackGetPrev must answer.
  auto *parent = new (std::nothrow) KcTagStackElement(nullptr, source);
  parent->SetInterpreter(parent_tag);
  stack.Push(parent);
  auto *child = new (std::nothrow) KcTagStackElement(parent, source);
  child->SetInterpreter(KvKVAInterpreterGet(KI_KVA_TAG_NULL));
  stack.Push(child);

  EXPECT_EQ(KvKVAReadStackGetPrev(child), parent);
  EXPECT_EQ(KvKVAReadStackGetId(child), static_cast<KtInt32>(KI_KVA_TAG_NULL));
  EXPECT_EQ(KvKVAReadStackGetDataSource(child), source);
  int object = 0, meta = 0;
  // Returning an object from the child adds a record to its parent, under the child's own tag.
  // ReturnMeta does the same with the tag it is given, so the parent ends up with two records.
  EXPECT_EQ(KvKVAReadStackReturn(child, &object), 0u);
  EXPECT_EQ(KvKVAReadStackReturnMeta(child, kMeta, &meta), 0u);
  _gref *ring = KvKVAReadStackGetSubElements(parent);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(parent->GetChildrenCount(), 2u);
  // The ring is entered at its last record, and `ring->next` is the first. Starting there gives
  // the records in the order they were returned: first the object, then the meta object.
  auto *first = static_cast<KtKVAChild *>(ring->next->item);
  auto *last = static_cast<KtKVAChild *>(ring->item);
  EXPECT_EQ(first->object, &object);
  EXPECT_EQ(first->tag, KI_KVA_TAG_NULL);
  EXPECT_EQ(last->object, &meta);
  EXPECT_EQ(last->tag, kMeta);
  // The records hold stack objects: consume them before the stack goes.
  first->object = last->object = nullptr;

  // Null elements are tolerated throughout, but the answers differ: null for pointers, -1 for an
  // id, KI_STATUS_FAIL for returning an object and 0 for a count.
  EXPECT_EQ(KvKVAReadStackGetPrev(nullptr), nullptr);
  EXPECT_EQ(KvKVAReadStackGetAttributes(nullptr), nullptr);
  EXPECT_EQ(KvKVAReadStackGetSubElements(nullptr), nullptr);
  EXPECT_EQ(KvKVAReadStackGetDataSource(nullptr), nullptr);
  EXPECT_EQ(KvKVAReadStackGetId(nullptr), -1);
  EXPECT_EQ(KvKVAReadStackReturn(nullptr, &object), KI_STATUS_FAIL);
  EXPECT_EQ(KvKVAReadStackReturnMeta(nullptr, 1, &object), KI_STATUS_FAIL);
  EXPECT_EQ(KvKVAUnknownDataGetSubElemsCount(nullptr), 0u);
  KvKVADestroyDataSource(source);
}

TEST_F(KvaModuleTest, WriterQueries) {
  KcDataSource *text = KvKVACreateDataSourceMemory(1);
  KcTxtWriter writer(text);
  EXPECT_EQ(KvKVAWriterIsTxt(&writer), 1u);
  EXPECT_EQ(KvKVAWriterIsTxt(nullptr), 0u);
  // The flags are kept as given and read back; the value itself matters only in that it is not 0,
  // the answer for a null writer.
  writer.SetWriteFlags(0x30);
  EXPECT_EQ(KvKVAElementWriterGetFlags(&writer), 0x30u);
  EXPECT_EQ(KvKVAElementWriterGetFlags(nullptr), 0u);
  // The second argument decides how the handler is treated: the same writer gives its data source
  // with 1 and null with 0.
  EXPECT_EQ(KvKVAElementHandlerGetDataSource(&writer, 1), text);
  EXPECT_EQ(KvKVAElementHandlerGetDataSource(&writer, 0), nullptr);
  EXPECT_EQ(KvKVAWriteComment(nullptr, "x"), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAWriteComment(&writer, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAWriteEndElement(), 0u);
  // Removing a pointer from a null writer answers 0, unlike writing a comment to one, which is a
  // bad argument.
  EXPECT_EQ(KvKVAWriterRemovePointer(nullptr, 1, &writer), 0u);
  EXPECT_EQ(KvKVAWriterRemovePointer(&writer, KI_ID(kClient + 3, 0xFFFF), &writer), KI_STATUS_WARNING);  // unknown tag: map 0
  KvKVADestroyDataSource(text);
}

TEST_F(KvaModuleTest, RemovedPointerIsWrittenInFullAgain) {
  KcDataSource *source = KvKVACreateDataSourceMemory(1);
  KcTxtWriter writer(source);
  int object = 0;
  // The next index is noted before the object is entered, because the index handed out for it has
  // to be greater than this.
  const KtNat32 before = source->GetNextIndex();
  KtNat32 index = 0;
  // Enters the object's address in map 0, as a writer does when it first writes an object. While
  // the entry is there, a later write of the same address could be made as a reference.
  ASSERT_EQ(source->EnterReference(0, reinterpret_cast<uintptr_t>(&object), &index), 0u);
  uintptr_t found = 0;
  ASSERT_EQ(source->MapFind(0, reinterpret_cast<uintptr_t>(&object), &found), 0u);
  EXPECT_GT(index, before);
  // The call names a tag and not a map. The root has no map of its own, so its entry is looked for
  // in map 0, the one filled above.
  EXPECT_EQ(KvKVAWriterRemovePointer(&writer, KI_KVA_TAG_ROOT, &object), 0u);
  EXPECT_EQ(source->MapFind(0, reinterpret_cast<uintptr_t>(&object), &found), KI_STATUS_FAIL);
  // Removing an address that has no entry answers 0 too, so a caller need not know whether the
  // object was ever written.
  EXPECT_EQ(KvKVAWriterRemovePointer(&writer, KI_KVA_TAG_ROOT, &object), 0u);  // already gone
  KvKVADestroyDataSource(source);
}

/* ---- Whole archives ---- */

TEST_F(KvaModuleTest, ReadingAnEmptySourceGivesNoObject) {
  KcDataSource *source = KvKVACreateDataSourceMemory(0);
  // The record is filled with values that a read could not have left: the tag 7 and a pointer to
  // the record itself. A failed read must overwrite both, or a caller would take the old pointer
  // for an object.
  _KtKVAObject record{7, &record};
  EXPECT_NE(KvKVARead(source, &record), 0u);
  EXPECT_EQ(record.tag, KI_KVA_TAG_NONE);
  EXPECT_EQ(record.object, nullptr);
  EXPECT_EQ(KvKVARead(source, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAWrite(source, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  // Any non-null pointer will do here; it is never followed. The failing call has to set it to
  // null.
  _gref *children = reinterpret_cast<_gref *>(&record);
  EXPECT_TRUE(KI_FAILED(KvKVAReadChildren(source, nullptr, 1, &children)));
  EXPECT_EQ(children, nullptr);
  KvKVADestroyDataSource(source);
}

// A numbered object of a counting kind whose first place drops it (an
// element that takes none of its children) is still the object a later
// element names by its number: the source's maps hold a use of it until
// they go. The purse records, for each coin it takes, whether that coin was
// alive when taken.
constexpr KtNat32 kCoin = KI_ID(kClient + 4, 1), kPurse = KI_ID(kClient + 4, 2), kTray = KI_ID(kClient + 4, 3);
// The count starts at 1 for whoever receives the new coin. Each further holder takes a use through
// CoinReference and gives it back through CoinDestroy.
struct Coin {
  int uses = 1;
};
// Lets the functions below ask whether a coin is still alive by its address alone, without reading
// memory that may have been freed.
std::set<const Coin *> g_coins;  // alive
std::vector<bool> g_taken_alive;
int g_stale = 0;  // uses given or taken of a coin no longer alive

// Makes a coin at the end of its element. A failed element makes none, so there is nothing to
// release on that path.
KtStatus CoinReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  Coin *coin = new Coin;
  g_coins.insert(coin);
  const KtStatus returned = element->Return(coin);
  // A coin that could not be returned has no holder, so it is deleted here and taken out of the
  // set.
  if (returned) g_coins.erase(coin), delete coin;
  return returned;
}
// Gives back one use and deletes the coin with the last one. The set is searched before the coin
// is touched, and a coin no longer in it is counted in g_stale.
KtStatus CoinDestroy(_KtKVAObject *record) {
  auto *coin = static_cast<Coin *>(record->object);
  if (!g_coins.count(coin)) return ++g_stale, KI_STATUS_FAIL;  // freed already
  if (--coin->uses == 0) g_coins.erase(coin), delete coin;
  return 0;
}
// Adds a use and hands out the same object, so every element that names a number shares one coin.
// A dead coin is counted and not touched.
void *CoinReference(_KtKVAObject *record) {
  auto *coin = static_cast<Coin *>(record->object);
  if (g_coins.count(coin)) ++coin->uses;
  else ++g_stale;
  return coin;
}
// Holds one use for each entry. The same coin may be listed twice and then has two uses to give
// back.
struct Purse {
  std::vector<Coin *> coins;
};
// Collects the coins among the element's children. A coin moves over with the use its record held,
// so no use is added here.
KtStatus PurseReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  auto *purse = new Purse;
  if (_gref *children = element->GetChildren()) {
    // The ring is entered at the last record, so the walk starts at the one after it and stops
    // only after handling the last. A ring of one record points to itself and is handled once.
    for (_gref *n = children->next;; n = n->next) {
      auto *child = static_cast<KtKVAChild *>(n->item);
      if (child->tag == kCoin && child->object) {
        auto *coin = static_cast<Coin *>(child->object);
        g_taken_alive.push_back(g_coins.count(coin) != 0);
        purse->coins.push_back(coin);  // the child's use with it
        // Emptying the record marks the object as taken. Otherwise the use now held by the purse
        // would be given back a second time when the children are released.
        child->object = nullptr;
        child->tag = KI_KVA_TAG_NONE;
      }
      if (n == children) break;
    }
  }
  const KtStatus returned = element->Return(purse);
  // A purse that could not be returned is destroyed through its declared function, which also
  // gives back the uses of the coins it has already taken.
  if (returned) {
    _KtKVAObject record{kPurse, purse};
    KiKVAObjectDestroy(&record);
  }
  return returned;
}
KtStatus PurseDestroy(_KtKVAObject *record) {
  auto *purse = static_cast<Purse *>(record->object);
  for (Coin *coin : purse->coins) {
    _KtKVAObject held{kCoin, coin};
    CoinDestroy(&held);
  }
  delete purse;
  return 0;
}

TEST_F(KvaModuleTest, ANumberedObjectItsFirstPlaceDroppedIsStillTheOneALaterElementNames) {
  // The source is a text one, so reading it needs an XML parser behind the parser slots.
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  ASSERT_NE(KvKVAInterpreterDeclare(kCoin, "Coin", 0, nullptr, CoinReadPop, nullptr, CoinDestroy, CoinReference,
                                    nullptr, nullptr),
            nullptr);
  ASSERT_NE(KvKVAInterpreterDeclare(kPurse, "Purse", 0, nullptr, PurseReadPop, nullptr, PurseDestroy, nullptr,
                                    nullptr, nullptr),
            nullptr);
  ASSERT_NE(KvKVAInterpreterDeclare(kTray, "Tray", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  // The tray takes nothing: the first coin 3 ends with it; the purse names 3 twice more.
  const std::string text =
      "<?xml version='1.0'?>\n<!DOCTYPE KVARoot SYSTEM \"kva8_0r.dtd\">\n"
      "<Purse><Tray><Coin _ref=\"3\"/></Tray><Coin _ref=\"3\"/><Coin _ref=\"3\"/></Purse>\n";
  auto read = [&](KcDataSource **source, _KtKVAObject *back) {
    *source = KvKVACreateDataSourceMemory(1);
    // The source takes over the buffer, so it must come from the engine's allocator. It is freed
    // here only if the source refuses it. With no source at all, no buffer is allocated either,
    // and both cases end as out of memory.
    auto *copy = static_cast<char *>(*source ? KiAllocate(text.size()) : nullptr);
    if (!copy) return KtStatus(KI_STATUS_NO_MEMORY);
    std::memcpy(copy, text.data(), text.size());
    KtStatus status = KvKVADataSourceMemorySetBuffer(*source, copy, static_cast<KtNat32>(text.size()));
    if (status) KiDeallocate(copy);
    return status ? status : KvKVARead(*source, back);
  };
  KcDataSource *source = nullptr;
  _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
  // Kept, the tray's coin goes with the tray's unknown content (no object
  // to hold it); not kept, with the tray's children.
  for (KtBoolean keep : {KI_TRUE, KI_FALSE}) {
    SCOPED_TRACE(keep ? "unknown content kept" : "not kept");
    KtData cell = kv_cell_boolean(keep);
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_KEEP_UNKNOWN, &cell), 0u);
    // The checks compare whole lists and totals, so each pass has to start with nothing left from
    // the one before.
    g_coins.clear();
    g_taken_alive.clear();
    g_stale = 0;
    back = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
    EXPECT_FALSE(KI_FAILED(read(&source, &back)));
    ASSERT_EQ(back.tag, kPurse);
    EXPECT_EQ(g_taken_alive, (std::vector<bool>{true, true}));
    EXPECT_EQ(g_stale, 0);
    auto *purse = static_cast<Purse *>(back.object);
    ASSERT_EQ(purse->coins.size(), 2u);
    EXPECT_EQ(purse->coins[0], purse->coins[1]);
    ASSERT_EQ(g_coins.size(), 1u);
    // The new coin has 1 use, for the tray's child, and the maps add one, making 2. The tray drops
    // its use, which leaves 1, and each of the two later elements adds one for the purse, making
    // 3.
    EXPECT_EQ((*g_coins.begin())->uses, 3);  // the purse's two and the maps' one
    KvKVADestroyDataSource(source);
    EXPECT_EQ((*g_coins.begin())->uses, 2);  // the maps' use went with them
    KiKVAObjectDestroy(&back);
    EXPECT_TRUE(g_coins.empty());
  }
  // Out of memory anywhere, the maps' use is taken with the entry or not at
  // all (unknown content still not kept: keeping it only warns when refused).
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    back = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
    // Only the read runs with a failing allocation; the clean-up after it works normally.
    run.Armed([&] { return read(&source, &back); });
    if (back.object) KiKVAObjectDestroy(&back);
    KvKVADestroyDataSource(source);
    // Whichever allocation failed, no coin may be left alive and none may have been used after its
    // end. A use counted without its map entry would break the first, an entry without its use the
    // second.
    EXPECT_TRUE(g_coins.empty());
    EXPECT_EQ(g_stale, 0);
  });
}

// An element whose end answers a warning ends the binary reader's loop with
// its parent still open. The parent then ends as failed: its start's data
// is freed and no half-read object is handed out.
constexpr KtNat32 kPouch = KI_ID(kClient + 3, 1), kPebble = KI_ID(kClient + 3, 2);
struct Pouch {
  std::vector<KtNat32> pebbles;  // each pebble's warn flag
};
// Count the calls of the pouch's start and end functions. Every start must be matched by an end,
// as the start's memory is freed there.
int g_pouch_starts = 0, g_pouch_ends = 0;

KtStatus PebbleWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  KtData warn = kv_cell_nat32(*static_cast<KtNat32 *>(object));
  attributes->AddAttribute(1, &warn, 1);
  return KvKVAWriteStartElement(writer, kPebble, attributes);
}
// Adds a warning to the status when the stored flag is not 0. It returns no object, so a pouch
// never sees its pebbles as children.
KtStatus PebbleReadPop(KcTagStackElement *element, KtStatus status) {
  const KtData *warn = KvKVAReadStackGetAttribute(element, 1, 1);
  return status | (warn && warn->value.n32 ? KI_STATUS_WARNING : 0);
}
KtStatus PouchWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  KtStatus status = KvKVAWriteStartElement(writer, kPouch, attributes);
  for (KtNat32 &warn : static_cast<Pouch *>(object)->pebbles)
    status |= KvKVAInterpreterWrite(kPebble, writer, 0, 0, &warn);
  return status;
}
// Hangs 16 bytes on the open element. They stand for any data a start function may allocate and
// rely on its end function to free.
KtStatus PouchReadPush(KcTagStackElement *element) {
  ++g_pouch_starts;
  return KvKVAReadStackSetData(element, KiAllocate(16));
}
KtStatus PouchReadPop(KcTagStackElement *element, KtStatus status) {
  ++g_pouch_ends;
  // Freed before the status is looked at, because a failed element gets this one call too and
  // nobody else frees the data.
  KiDeallocate(KvKVAReadStackGetData(element));
  if (KI_FAILED(status)) return status;
  // The new pouch is empty: the flags are not read back, since the test asks only whether an
  // object is handed out.
  return element->Return(new Pouch);
}
KtStatus PouchDestroy(_KtKVAObject *record) {
  delete static_cast<Pouch *>(record->object);
  return 0;
}

class KvaStoppedReadTest : public KvaModuleTest {
 protected:
  void InstallModules() override {
    KvaModuleTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u);  // the binary form enciphers its pages
  }
};

TEST_F(KvaStoppedReadTest, AReadStoppedInsideAnElementEndsItAsFailed) {
  KcTagIntUser *pouch = KvKVAInterpreterDeclare(kPouch, "Pouch", 0, PouchReadPush, PouchReadPop, PouchWrite,
                                                PouchDestroy, nullptr, nullptr, nullptr);
  KcTagIntUser *pebble = KvKVAInterpreterDeclare(kPebble, "Pebble", 0, nullptr, PebbleReadPop, PebbleWrite, nullptr,
                                                 nullptr, nullptr, nullptr);
  ASSERT_TRUE(pouch && pebble);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(pebble, 1, "warn", KI_TYPE_NAT32), 0u);
  velum_test::DiagnosticLog::Install();
  for (bool warned : {false, true}) {
    SCOPED_TRACE(warned ? "a pebble warns" : "none warns");
    // The middle of three pebbles warns, so the read stops with the pouch open and one pebble
    // still unread.
    Pouch written{{0, warned ? 1u : 0u, 0}};
    KcDataSource *source = KvKVACreateDataSourceMemory(0);
    _KtKVAObject record{kPouch, &written};
    ASSERT_EQ(KvKVAWrite(source, &record, 0), 0u);
    // Reset between the write and the read, so that the counts and the diagnostics below belong to
    // the read alone.
    g_pouch_starts = g_pouch_ends = 0;
    velum_test::DiagnosticLog::Clear();
    _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
    const KtStatus status = KvKVARead(source, &back);
    EXPECT_EQ(g_pouch_starts, 1);
    // One end for the one start in both passes. In the warned pass this is the end that the reader
    // makes up for the element left open, called with a failed status.
    EXPECT_EQ(g_pouch_ends, 1);
    EXPECT_EQ(KI_FAILED(status), warned) << std::hex << status;
    // A stopped read hands out nothing, although the archive itself was written without error; the
    // unstopped one gives the pouch, which the test then has to destroy.
    EXPECT_EQ(back.object != nullptr, !warned);
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1472).empty(), !warned);  // a damaged archive
    if (back.object) KiKVAObjectDestroy(&back);
    KvKVADestroyDataSource(source);
  }
}

}  // namespace
