// Archive elements of parameter definitions: their declaration at system
// update, the element events a definition is written as, and reading
// those events back through the read stack into equal definitions.
//
// The events are caught by a recording writer and replayed into the read
// stack by a small reader here, so the elements are proved without the
// binary or XML forms. Core value elements belong to another module; the
// two this needs ("KtFloat", "KtStringArray") are declared by the test with
// the simple read and write of a value cell.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/ids.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/version.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "system/kit/cells.h"

namespace {

// Checks that parameter definitions survive being archived, mostly without a real archive format.
// A test builds a definition, a fixture's Write sends it through Recorder, which keeps the element
// events with their attribute lists, and Replay feeds those events to the interpreters' ReadPush
// and ReadPop and collects what reaches the top. Ownership moves along this path: lists go from
// writer to event to read stack, and the resulting definitions go to the test, which destroys
// them. The fixtures differ in which modules run: no archive module, the archive module, or the
// archive module with a data dictionary behind it. Two further tests use the archive module's own
// memory sources.
constexpr KtNat32 kArgDef = KI_TAG_SYSTEM_ARG_DEF;
constexpr KtNat32 kConstraintFloat = KI_TAG_SYSTEM_CONSTRAINT_FLOAT;
constexpr KtNat32 kConstraintColour = KI_TAG_SYSTEM_CONSTRAINT_COLOUR;
constexpr KtNat32 kConstraintEnum = KI_TAG_SYSTEM_CONSTRAINT_ENUM;
constexpr KtNat32 kConstraintString = KI_TAG_SYSTEM_CONSTRAINT_STRING;
constexpr KtNat32 kLocaleArgName = KI_TAG_SYSTEM_LOCALE_ARG_NAME;
constexpr KtNat32 kLocaleNames = KI_TAG_SYSTEM_LOCALE_NAMES;
constexpr KtNat32 kLocaleArgHelp = KI_TAG_SYSTEM_LOCALE_ARG_HELP;
constexpr KtNat32 kConstraintBoolean = KI_TAG_SYSTEM_CONSTRAINT_BOOLEAN;

// ---- a recording writer ----

struct ParameterEvent {
  enum Kind { kStart, kEnd, kComment } kind;
  KtNat32 tag;
  KcTagAttributes *attributes;  // moved from the element's list; owned
  std::string text;
};

// Stands in for a real output format: it stores each event and then hands start and end events on
// to KcWriter. No data source is given to the base, and InitWrite is overridden to succeed, so
// nothing has to be opened before elements are written.
class Recorder : public KcWriter {
 public:
  Recorder() noexcept : KcWriter(nullptr) {}
  // Replay sets the list pointers it consumes to null, so this frees just the lists still held by
  // events, whether or not the recording was replayed.
  ~Recorder() override {
    for (ParameterEvent &e : events) delete e.attributes;
  }
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override {
    // The override is noexcept, so a failed allocation has to come back as a status. A list is
    // made even when attributes is null, which means a recorded start event has a list that Attr
    // can use without a check.
    auto *kept = new (std::nothrow) KcTagAttributes;
    if (!kept || (attributes && kept->Transfer(attributes))) {
      delete kept;
      return KI_STATUS_NO_MEMORY;
    }
    // The word can hold more than the tag, so the mask leaves a value that compares directly with
    // the tag constants and can be looked up with KvKVAInterpreterGet.
    events.push_back({ParameterEvent::kStart, word & KI_KVA_TAG_MASK, kept, {}});
    return KcWriter::SAX2StartElement(word, attributes);
  }
  KtStatus SAX2EndElement(KtNat32 word) noexcept override {
    // End events carry no list, so Attr must not be called on them.
    events.push_back({ParameterEvent::kEnd, word & KI_KVA_TAG_MASK, nullptr, {}});
    return KcWriter::SAX2EndElement(word);
  }
  KtStatus WriteComment(const char *text) noexcept override {
    // A null text is kept as an empty string, so a comment still counts as an event. The tag is 0
    // because comments belong to no element, and Replay passes over them.
    events.push_back({ParameterEvent::kComment, 0, nullptr, text ? text : ""});
    return 0;
  }
  KtStatus InitWrite(KcDataSourceAddress *) noexcept override { return 0; }

  std::vector<ParameterEvent> events;

  // Start events in order.
  std::vector<ParameterEvent *> Starts() {
    // The pointers refer to entries of the events vector. They are good until another event is
    // recorded, since growth of the vector may move its entries.
    std::vector<ParameterEvent *> found;
    for (ParameterEvent &e : events)
      if (e.kind == ParameterEvent::kStart) found.push_back(&e);
    return found;
  }
};

// Takes a start event whose list is still in place, so attributes must be looked at before Replay
// runs. The tests rely on a null result to show that an attribute was not written.
const KtData *Attr(const ParameterEvent *e, KtNat32 id) { return e->attributes->GetValue(id, 0); }

std::vector<double> FloatArray(const KtData *cell) {
  std::vector<double> values;
  // A missing cell or one of another type gives an empty vector, so a comparison in a test fails
  // cleanly instead of reading the wrong union member.
  if (!cell || cell->type != KI_TYPE_FLOAT_ARRAY) return values;
  for (KtNat32 i = 0; i < cell->value.array.count; ++i)
    values.push_back(static_cast<const KtFloat *>(cell->value.array.data)[i]);
  return values;
}

// ---- a replaying reader ----

struct ReadOutcome {
  // Entries are in the order of the end events, so children come before their parent and the
  // status of an outermost ArgDef is the last entry.
  std::vector<std::pair<KtNat32, KtStatus>> pops;  // every element's read-pop status
  std::vector<_KtKVAObject> results;               // what reached the top; the caller's
};

// Replays recorded events into a read stack; the events lose their lists.
ReadOutcome Replay(std::vector<ParameterEvent> &events) {
  ReadOutcome out;
  KcTagStack stack;
  // Lies under the outermost element, so that element also has a parent to deliver its object to.
  // Without it there would be nowhere to pick the results up from.
  stack.Push(new (std::nothrow) KcTagStackElement());  // the collector of the top elements
  for (ParameterEvent &e : events) {
    if (e.kind == ParameterEvent::kStart) {
      auto *element = new (std::nothrow) KcTagStackElement();
      // The lookup gives null for an undeclared tag. Such an element still goes on the stack to
      // keep starts and ends paired, and its end is reported as KI_STATUS_FAIL.
      element->SetInterpreter(KvKVAInterpreterGet(e.tag));
      element->SetAttributes(e.attributes);
      // The read element has the list now. Clearing the pointer keeps the Recorder destructor or
      // Free from deleting it a second time.
      e.attributes = nullptr;
      stack.Push(element);
      // Runs once the element is on the stack with its attributes set. A failure is not acted on
      // here but stored as sub-status, which reaches ReadPop at the matching end event.
      if (element->GetInterpreter()) element->AddSubStatus(element->GetInterpreter()->ReadPush(element));
    } else if (e.kind == ParameterEvent::kEnd) {
      // The element leaves the stack before its ReadPop runs, so from here on Top is its parent,
      // the one that must hear of a failure.
      KcTagStackElement *element = stack.Pop();
      KtStatus s = element->GetInterpreter() ? element->GetInterpreter()->ReadPop(element, element->GetSubStatus())
                                             : KI_STATUS_FAIL;
      out.pops.push_back({e.tag, s});
      // Passes a failure up one level. If a ConstraintColour fails with KI_STATUS_BAD_ARGUMENT,
      // for example, that status is added to the enclosing ArgDef and is part of what ArgDef's own
      // ReadPop receives.
      if (s && stack.Top()) stack.Top()->AddSubStatus(s);
      delete element;
    }
  }
  KcTagStackElement *collector = stack.Pop();
  if (_gref *list = collector->GetChildren()) {
    // The children form a ring and the list pointer is its last stop, so the walk begins at
    // list->next and leaves after handling list itself. With list at C and a ring A, B, C the
    // order is A, B, C; a single node that points to itself is visited once.
    for (_gref *r = list->next;; r = r->next) {
      auto *child = static_cast<KtKVAChild *>(r->item);
      out.results.push_back({child->tag, child->object});
      // The object now belongs to the caller through results. Emptying the child record keeps the
      // deletion of the collector from taking the object with it.
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      if (r == list) break;
    }
  }
  delete collector;
  return out;
}

// ---- core value elements the test declares ----

KtStatus ValueWrite(KcWriter *writer, void *object, KcTagAttributes *attributes, KtNat32 tag) {
  // Shared by both value elements. The cell becomes the contents attribute first, and the element
  // is started only if that worked, so a failure here leaves no start event behind.
  const auto *cell = static_cast<const KtData *>(object);
  KtStatus s = attributes->AddAttribute(KI_KVA_CONTENTS, cell, 1);  // lent
  return s ? s : KvKVAWriteStartElement(writer, tag, attributes);
}
// The tag 4 has to match the one this function is declared under in ParameterIo::SetUp, as 121
// below has to match the string list's declaration.
KtStatus FloatWrite(KcWriter *w, void *o, KcTagAttributes *a) { return ValueWrite(w, o, a, 4); }
KtStatus StringArrayWrite(KcWriter *w, void *o, KcTagAttributes *a) {
  // A list's payload is freed with it: hand it a copy of the texts.
  const auto *cell = static_cast<const KtData *>(o);
  KtData copy = *cell;
  // One slot more than there are texts, so an empty list still asks for a non-zero size. The extra
  // slot is not filled in or counted.
  auto **texts = static_cast<char **>(KiAllocate(sizeof(char *) * (cell->value.array.count + 1)));
  for (KtNat32 i = 0; i < cell->value.array.count; ++i) {
    const char *t = static_cast<char **>(cell->value.array.data)[i];
    texts[i] = static_cast<char *>(KiAllocate(std::strlen(t) + 1));
    std::strcpy(texts[i], t);
  }
  copy.value.array.data = texts;
  // The last argument is 0 here, not 1 as in ValueWrite: the attribute list takes the copied texts
  // over. That is why the array and each text come from KiAllocate and nothing in this function
  // frees them.
  KtStatus s = a->AddAttribute(KI_KVA_CONTENTS, &copy, 0);
  return s ? s : KvKVAWriteStartElement(w, 121, a);
}
KtStatus ValueRead(KcTagStackElement *element, KtStatus status) {
  // A failure from the element or its children is passed on unchanged and no value is returned to
  // the parent. An element without contents, by contrast, succeeds but also returns nothing.
  if (status) return status;
  KtData *value = KvKVAReadStackGetAttribute(element, KI_KVA_CONTENTS, 0);
  if (!value) return 0;
  KtData *cell = KiDataCreate();
  *cell = *value;
  return KvKVAReadStackReturn(element, cell);
}
KtStatus ValueDestroy(_KtKVAObject *record) {
  auto *cell = static_cast<KtData *>(record->object);
  // A float lives inside the cell itself, while a string list has an array and texts outside it,
  // which have to be released before the cell that points to them.
  if (cell && cell->type == KI_TYPE_GENERIC_PTR_ARRAY) KcTagAttrValue::FreePayload(cell);
  KiDataDestroy(cell);
  return 0;
}

// ---- a data dictionary behind the shader database's call-backs ----

struct Dictionary {
  std::map<KtNat32, KtParameterDef> definitions;
};
// The call-backs below are plain functions that receive no fixture pointer, so they reach the
// current test's dictionary through this variable. ParameterIo sets it before the engine starts
// and clears it after the engine is down.
Dictionary *dictionary;

// Just kind 1 has a dictionary; another kind gets null, the same answer as when no dictionary
// exists.
void *DictionaryGet(KtInt32 kind) { return kind == 1 ? dictionary : nullptr; }
// An unknown uid is not an error: the function returns 0 and sets the definition to null, so
// callers have to test the pointer and not the status.
KtStatus DictionaryFind(void *d, KtNat32 uid, KtParameterDef *out) {
  auto *dict = static_cast<Dictionary *>(d);
  auto it = dict->definitions.find(uid);
  *out = it == dict->definitions.end() ? nullptr : it->second;
  return 0;
}
KtStatus DictionaryCallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
  // These call-backs can be read but not replaced: a mode other than KI_CALL_BACK_GET is turned
  // down before the cell is touched.
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
  if (id == KI_CALL_BACK_SHADERDB_DICTIONARY_FIND) cell->value.ptr = reinterpret_cast<void *>(&DictionaryFind);
  else if (id == KI_CALL_BACK_SHADERDB_DICTIONARY_GET) cell->value.ptr = reinterpret_cast<void *>(&DictionaryGet);
  else return KI_STATUS_FAIL;
  // The type is set once the id has been recognised, so a cell for an unknown id is returned
  // unchanged along with KI_STATUS_FAIL.
  cell->type = KI_TYPE_FUNC;
  return 0;
}
KtStatus DictionaryInitialise() { return 0; }
// Registers under the shader database's module id, so a request for that module's call-backs
// arrives at DictionaryCallBack.
const KtModuleDescriptor kDictionary{
    .id = KI_MODULE_SHADERDB, .name = "kidictionary", .initialise = &DictionaryInitialise, .call_back = &DictionaryCallBack};
constexpr KtModuleEntry DictionaryEntry = velum_test::FakeModuleEntry<kDictionary>;

// ---- helpers on definitions ----

// A float range of one component: [lo, hi], both finite.
KtParamConstraint FloatRange(float lo, float hi) {
  // KiParamConstraintModify takes its arguments by position: the number of components, the limits,
  // then the flags that say which limits are finite. Both arrays hold the low entry first, so a
  // range 0-1 has limits {0, 1} and flags {true, true}. They come from KiAllocate and are left
  // with the constraint, not freed here.
  KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  limits[0] = lo, limits[1] = hi;
  finite[0] = finite[1] = KI_TRUE;
  KtData n{}, l{}, f{};
  n.type = KI_TYPE_NAT32, n.value.n32 = 1;
  l.type = KI_TYPE_GENERIC_PTR, l.value.ptr = limits;
  f.type = KI_TYPE_BOOLEAN_PTR, f.value.ptr = finite;
  KtData *const args[] = {&n, &l, &f};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

// By default builds an enumeration. With the bitfield types the same layout makes a list of bits,
// or a mask when there is one value, as in the {0xFF} case of the template test.
KtParamConstraint EnumList(std::vector<KtNat32> values, KtNat32 data_type = KI_TYPE_ENUM,
                           KtNat32 type = KI_CONSTRAINT_TYPE_ENUMERATION) {
  KtParamConstraint c = KiParamConstraintCreate(data_type, type);
  // The values are copied into KiAllocate memory because the vector is gone when the function
  // returns, while the constraint goes on using the list.
  auto *v = static_cast<KtNat32 *>(KiAllocate(values.size() * sizeof(KtNat32)));
  for (size_t i = 0; i < values.size(); ++i) v[i] = values[i];
  KtData n{}, p{};
  n.type = KI_TYPE_NAT32, n.value.n32 = static_cast<KtNat32>(values.size());
  p.type = KI_TYPE_GENERIC_PTR, p.value.ptr = v;
  KtData *const args[] = {&n, &p, nullptr};
  EXPECT_EQ(KiParamConstraintModify(c, args), 0u);
  return c;
}

void Install(KtParameterDef d, KtNat32 item, KtParamConstraint c) {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = c;
  // The constraint goes to the definition here, so callers do not destroy it themselves. As this
  // is an ASSERT in a helper, a failure returns from Install only and the calling test runs on.
  ASSERT_EQ(KiParameterOverride(d, item, &cell), 0u);
}

std::string ConstraintText(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  auto c = static_cast<KtParamConstraint>(cell.value.ptr);
  if (!c) return "<none>";
  KtData text{};
  EXPECT_EQ(KiParamConstraintEnquire(c, KI_PARAM_CONSTRAINT_ITEM_TEXT, &text), 0u);
  return text.value.str ? text.value.str : "";
}

// Reads the n32 member whatever the cell's type says, so it suits number-like items such as uid,
// flags, data type and version, but not names or defaults.
KtNat32 Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell.value.n32;
}

std::string Text(KtParameterDef d, const char *key, const char *locale) {
  KtData selector{}, out{};
  selector.type = KI_TYPE_STRING;
  selector.value.str = locale;
  if (KiParameterGetArg(d, key, &selector, &out) != 0 || !out.value.str) return "<none>";
  return out.value.str;
}

void SetText(KtParameterDef d, const char *key, const char *locale, const char *text) {
  KtData selector{}, value{};
  selector.type = KI_TYPE_STRING, selector.value.str = locale;
  value.type = KI_TYPE_STRING, value.value.str = text;
  ASSERT_EQ(KiParameterSetArg(d, key, &selector, &value), 0u);
}

// ---- without the archive module ----

class ParameterIoAbsent : public velum_test::EngineTest {};

// Covers an update that comes before the archive module is there: with no declare call-back to
// use, the update must still report success, and it must not count as done for good.
TEST_F(ParameterIoAbsent, UpdateSkipsUntilTheArchiveModuleRuns) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_DECLARE), nullptr);
  EXPECT_EQ(KiSystemUpdate(), 0u);

  // Installed and started later, the archive module gets the elements at
  // the next update.
  ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u);
  // Tested with KI_FAILED and not against 0, so a start that returns a non-zero status which is
  // not a failure is accepted.
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiSystemUpdate(), 0u);
  KcTagIntBase *arg_def = KvKVAInterpreterGet(kArgDef);
  ASSERT_NE(arg_def, nullptr);
  EXPECT_STREQ(arg_def->GetName(), "ArgDef");
}

// ---- with the archive module ----

class ParameterIo : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u);  // binary archives encipher their pages
    // Read while modules are being installed, so a fixture that wants the dictionary has to set
    // the flag before it calls ParameterIo::SetUp.
    if (with_dictionary_) {
      ASSERT_EQ(KiInstallModule(DictionaryEntry), 0u);
    }
  }
  void SetUp() override {
    // Created before the base SetUp brings the engine up, so the dictionary call-backs have
    // something to return from the first moment they can be asked.
    dictionary = new Dictionary;
    velum_test::EngineTest::SetUp();
    // Declares the element only if no module has done so, which leaves an existing declaration of
    // the tag in use. The same holds for tag 121 below.
    if (!KvKVAInterpreterGet(4)) {
      KcTagIntUser *value = KvKVAInterpreterDeclare(4, "KtFloat", 0, nullptr, ValueRead, FloatWrite, ValueDestroy,
                                                    nullptr, nullptr, nullptr);
      ASSERT_NE(value, nullptr);
      ASSERT_EQ(KvKVAInterpreterDeclareAttribute(value, KI_KVA_CONTENTS, nullptr, KI_TYPE_FLOAT), 0u);
    }
    if (!KvKVAInterpreterGet(121)) {
      KcTagIntUser *names = KvKVAInterpreterDeclare(121, "KtStringArray", 0x7040000, nullptr, ValueRead,
                                                    StringArrayWrite, ValueDestroy, nullptr, nullptr, nullptr);
      ASSERT_NE(names, nullptr);
      ASSERT_EQ(KvKVAInterpreterDeclareAttribute(names, KI_KVA_CONTENTS, nullptr, KI_TYPE_GENERIC_PTR_ARRAY), 0u);
    }
  }
  void TearDown() override {
    // The definitions are destroyed while the engine is still running. The dictionary itself goes
    // last, so that DictionaryGet cannot hand out a deleted object during shutdown.
    for (auto &[uid, d] : dictionary->definitions) KiParameterDestroy(d);
    velum_test::EngineTest::TearDown();
    delete dictionary;
    dictionary = nullptr;
  }

  // Writes d as "ArgDef" into recorder; template mode sets flag bit 0.
  KtStatus Write(KtParameterDef d, Recorder &recorder, bool template_mode = false) {
    // Set explicitly in both cases, so a recorder used for a template before does not stay in
    // template mode.
    recorder.SetWriteFlags(template_mode ? 1u : 0u);
    return KvKVAInterpreterWrite(kArgDef, &recorder, 0, 0, d);
  }

  // Writes d and reads it back; the result is the caller's (null when none).
  KtParameterDef RoundTrip(KtParameterDef d, KtStatus *read_status = nullptr) {
    Recorder recorder;
    // Demands a clean write, so this helper does not fit definitions with a part that has no
    // declared element. The tests for enumeration and string parameters write and replay by
    // themselves for that reason.
    EXPECT_EQ(Write(d, recorder), 0u);
    ReadOutcome out = Replay(recorder.events);
    // The last pop belongs to the outermost element, ArgDef, so this is the status of the whole
    // definition. With no pops at all the read counts as failed.
    if (read_status) *read_status = out.pops.empty() ? KI_STATUS_FAIL : out.pops.back().second;
    if (out.results.size() != 1) return nullptr;
    EXPECT_EQ(out.results[0].tag, kArgDef);
    return static_cast<KtParameterDef>(out.results[0].object);
  }

  // A local float parameter with range 0-1 and hint 0.2-0.8.
  KtParameterDef LocalFloat() {
    KtParameterDef d = nullptr;
    const KtData def = kv_cell_float(0.5f);
    // An EXPECT is used because ASSERT macros need a void function. The caller gets the definition
    // and has to destroy it.
    EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, "roughness", &def, KI_VERSION_CURRENT, 42, &d), 0u);
    Install(d, KI_PARAM_QUERY_RANGE, FloatRange(0.0f, 1.0f));
    Install(d, KI_PARAM_QUERY_HINT, FloatRange(0.2f, 0.8f));
    return d;
  }

  bool with_dictionary_ = false;
};

TEST_F(ParameterIo, DeclaresTheElementsOnceWithTheirSchemaEnumerations) {
  struct Expected {
    KtNat32 tag;
    const char *name;
    KtNat32 value_type;  // of attribute 0; 0: none declared
  };
  // The value types are spelled as numbers, so the test pins the declared schema itself and would
  // notice if a tag, a name or a type shifted.
  const Expected elements[] = {
      {0x10001, "ArgDef", 0},
      {0x10002, "ConstraintInt32", 23},        {0x10003, "ConstraintNat32", 24},
      {0x10004, "ConstraintNat8", 47},         {0x10005, "ConstraintFloat", 25},
      {0x10006, "ConstraintDouble", 26},       {0x10007, "ConstraintColour", 25},
      {0x10008, "ConstraintPoint", 25},        {0x10009, "ConstraintVector", 25},
      {0x1000A, "ConstraintDoublePoint", 26},  {0x1000B, "ConstraintDoubleVector", 26},
      {0x1000C, "ConstraintEnum", 27},         {0x1000D, "ConstraintBitfield", 41},
      {0x1000E, "ConstraintString", 32},       {0x1000F, "ConstraintShader", 27},
      {0x10010, "LocaleArgName", 0},           {0x10011, "LocaleNames", 0},
      {0x10012, "ConstraintInterface", 27},    {0x10013, "ConstraintBoolean", 27},
      {0x10014, "LocaleArgHelp", 0},
  };
  for (const Expected &e : elements) {
    SCOPED_TRACE(e.name);
    KcTagIntBase *interpreter = KvKVAInterpreterGet(e.tag);
    ASSERT_NE(interpreter, nullptr);
    EXPECT_STREQ(interpreter->GetName(), e.name);
    if (e.value_type) {
      ASSERT_NE(interpreter->GetAttribute(0), nullptr);
      EXPECT_EQ(interpreter->GetAttribute(0)->GetType(), e.value_type);
      auto *role = static_cast<KcTagArgEx *>(interpreter->GetAttribute(1));
      ASSERT_NE(role, nullptr);
      EXPECT_STREQ(role->GetName(), "type");
      ASSERT_TRUE(role->IsExtended());
      // The boolean constraint has the "type" attribute like the others, but without a table of
      // names, so the lookups in the other branch do not apply to it.
      if (e.tag == kConstraintBoolean) {
        EXPECT_EQ(role->GetEnumerationTable(), nullptr);
      } else {
        ASSERT_EQ(role->GetEnumerationValuesCount(), 2u);
        // GetEnumerationName is asked by value, not by position: 4 is the range and 3 the hint.
        // The same two numbers select the constraint in the value checks of
        // LocalFloatReadsBackEqual.
        EXPECT_STREQ(role->GetEnumerationName(4), "KI_PARAM_QUERY_RANGE");
        EXPECT_STREQ(role->GetEnumerationName(3), "KI_PARAM_QUERY_HINT");
      }
    }
  }
  KcTagIntBase *arg_def = KvKVAInterpreterGet(kArgDef);
  EXPECT_EQ(arg_def->GetVersion(), 0x7050000u);
  struct Attribute {
    KtNat32 id;
    const char *name;
    KtNat32 type;
    KtNat32 required;
  };
  const Attribute attributes[] = {
      {1, "type", 5, 1},    {2, "name", 10, 1},       {3, "uid", 5, 1},         {4, "kiversion", 5, 1},
      {5, "kiobsolete", 2, 0}, {6, "kiscale", 3, 0},  {7, "kiangle", 3, 0},     {8, "kiuses", 5, 0},
      {9, "kiflags", 5, 0}, {10, "kiextended", 5, 0}, {11, "param_type", 39, 1}, {12, "kipredef", 2, 0},
  };
  for (const Attribute &a : attributes) {
    SCOPED_TRACE(a.name);
    auto *declaration = static_cast<KcTagArgEx *>(arg_def->GetAttribute(a.id));
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->GetName(), a.name);
    EXPECT_EQ(declaration->GetType(), a.type);
    ASSERT_TRUE(declaration->IsExtended());
    EXPECT_EQ(declaration->GetFlags(), a.required);
  }
  auto table = [&](KtNat32 id) { return static_cast<KcTagArgEx *>(arg_def->GetAttribute(id)); };
  EXPECT_EQ(table(1)->GetEnumerationValuesCount(), 30u);
  // GetEnumerationValue takes a position in the table, so 0 is the first entry, while
  // GetEnumerationName in the next check takes the value 63.
  EXPECT_STREQ(table(1)->GetEnumerationValue(0)->name, "KI_TYPE_FLOAT");
  EXPECT_STREQ(table(1)->GetEnumerationName(63), "KI_TYPE_SINGLE");
  EXPECT_EQ(table(11)->GetEnumerationValuesCount(), 14u);
  EXPECT_STREQ(table(11)->GetEnumerationName(4096), "KI_PARAM_TYPE_EXTENDED");
  // Attributes "uid" and "kiuses" both name standard parameters, so they are held to the same
  // checks. The ids 10001 to 10075 span 75 numbers, which agrees with the count, and the names are
  // sampled at both ends and in between.
  for (KtNat32 id : {3u, 8u}) {
    EXPECT_EQ(table(id)->GetEnumerationValuesCount(), 75u);
    EXPECT_STREQ(table(id)->GetEnumerationName(10001), "KI_PARAM_SCALE_ID");
    EXPECT_STREQ(table(id)->GetEnumerationName(10043), "KI_PARAM_GNARL_ID");
    EXPECT_STREQ(table(id)->GetEnumerationName(10075), "KI_PARAM_PLANK_WIDTH_DIM_ID");
  }
  // Compares the table pointers: the version attribute has to use the very table the version code
  // gives out, not one with equal contents.
  EXPECT_EQ(table(4)->GetEnumerationTable(), KvVersionGetEnumerationValues());
  EXPECT_EQ(table(5)->GetEnumerationTable(), nullptr);

  // Later updates leave the declarations as they are.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  // The same pointer means that the second update neither replaced nor repeated the declaration.
  EXPECT_EQ(KvKVAInterpreterGet(kArgDef), arg_def);
}

TEST_F(ParameterIo, LocalFloatIsWrittenWithDefaultRangeAndHint) {
  KtParameterDef d = LocalFloat();
  Recorder recorder;
  ASSERT_EQ(Write(d, recorder), 0u);
  std::vector<ParameterEvent *> starts = recorder.Starts();
  // One start each for ArgDef, the default, the range and the hint, in that order; the indexes
  // below depend on it.
  ASSERT_EQ(starts.size(), 4u);

  EXPECT_EQ(starts[0]->tag, kArgDef);
  const ParameterEvent *arg = starts[0];
  EXPECT_EQ(Attr(arg, 11)->type, KI_TYPE_BITFIELD);
  EXPECT_EQ(Attr(arg, 11)->value.n32, KI_PARAM_TYPE_LOCAL);
  // Flags are written even when they are 0. Template mode leaves this attribute out altogether,
  // which TemplateModeWritesSamples checks.
  EXPECT_EQ(Attr(arg, 9)->value.n32, 0u);
  EXPECT_EQ(Attr(arg, 1)->value.n32, KI_TYPE_FLOAT);
  EXPECT_STREQ(Attr(arg, 2)->value.str, "roughness");
  EXPECT_EQ(Attr(arg, 3)->value.n32, 42u);
  EXPECT_EQ(Attr(arg, 4)->value.n32, 0x8030000u);
  EXPECT_EQ(Attr(arg, 8), nullptr);  // no standard parameter used
  // The six are ids 11, 9, 1, 2, 3 and 4, those looked at above. The count shows that no optional
  // attribute such as "kiobsolete" slipped in.
  EXPECT_EQ(arg->attributes->GetCount(), 6u);

  EXPECT_EQ(starts[1]->tag, 4u);  // the default as a float element
  EXPECT_FLOAT_EQ(Attr(starts[1], 0)->value.f32, 0.5f);

  EXPECT_EQ(starts[2]->tag, kConstraintFloat);
  EXPECT_EQ(Attr(starts[2], 1), nullptr);  // the range carries no role
  // The limits come first and the finite flags after them as floats: 0 and 1 from FloatRange(0,
  // 1), then 1 and 1 for two finite ends.
  EXPECT_EQ(FloatArray(Attr(starts[2], 0)), (std::vector<double>{0.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(starts[3]->tag, kConstraintFloat);
  ASSERT_NE(Attr(starts[3], 1), nullptr);
  EXPECT_EQ(Attr(starts[3], 1)->value.n32, KI_PARAM_QUERY_HINT);
  std::vector<double> hint = FloatArray(Attr(starts[3], 0));
  ASSERT_EQ(hint.size(), 4u);
  // 0.2f and 0.8f widened to double are not equal to 0.2 and 0.8, so the limits are compared as
  // floats. The flags are exactly 1 and can be compared as they are.
  EXPECT_FLOAT_EQ(hint[0], 0.2f);
  EXPECT_FLOAT_EQ(hint[1], 0.8f);
  EXPECT_EQ(hint[2], 1.0);
  EXPECT_EQ(hint[3], 1.0);

  // Elements nest: each child ends before the next starts, ArgDef last.
  ASSERT_EQ(recorder.events.back().kind, ParameterEvent::kEnd);
  EXPECT_EQ(recorder.events.back().tag, kArgDef);
  // Four starts and four ends; a ninth event would be a comment or an element that does not belong
  // here.
  EXPECT_EQ(recorder.events.size(), 8u);
  KiParameterDestroy(d);
}

TEST_F(ParameterIo, LocalFloatReadsBackEqual) {
  KtParameterDef d = LocalFloat();
  SetText(d, "KVD:locale name", "fr", "rugosite");
  SetText(d, "KVD:locale name", "de", "Rauheit");
  SetText(d, "KVD:help string", "fr", "aide");
  // Starts as a failure, so the check below passes only if RoundTrip really stored a status of 0.
  KtStatus status = 1;
  KtParameterDef back = RoundTrip(d, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_NE(back, nullptr);

  KtData name{};
  ASSERT_EQ(KiParameterEnquire(back, KI_PARAM_ITEM_NAME, &name), 0u);
  EXPECT_STREQ(name.value.str, "roughness");
  for (KtNat32 item : {KI_PARAM_ITEM_FLAGS, KI_PARAM_ITEM_DATA_TYPE, KI_PARAM_ITEM_UID, KI_PARAM_ITEM_VERSION})
    EXPECT_EQ(Item(back, item), Item(d, item)) << "item " << item;
  KtData def{};
  ASSERT_EQ(KiParameterEnquire(back, KI_PARAM_ITEM_DEFAULT, &def), 0u);
  EXPECT_EQ(def.type, KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(def.value.f32, 0.5f);
  EXPECT_EQ(ConstraintText(back, KI_PARAM_QUERY_RANGE), ConstraintText(d, KI_PARAM_QUERY_RANGE));
  EXPECT_EQ(ConstraintText(back, KI_PARAM_QUERY_HINT), ConstraintText(d, KI_PARAM_QUERY_HINT));

  // The constraints check as the originals do.
  struct Case {
    float value;
    KtNat32 item;
    KtBoolean ok;
  };
  // Item 4 checks against the range 0-1 and item 3 against the hint 0.2-0.8. The value 0.1 shows
  // that the two were not swapped in reading: it lies inside the range but is refused by the hint.
  const Case cases[] = {{0.5f, 4, 1}, {1.5f, 4, 0}, {-0.1f, 4, 0}, {0.1f, 3, 0}, {0.7f, 3, 1}, {0.9f, 3, 0}};
  for (const Case &c : cases) {
    const KtData v = kv_cell_float(c.value);
    // Starts as neither true nor false, so a check that succeeds without giving an answer is
    // noticed.
    KtBoolean ok = 2;
    EXPECT_EQ(KvParameterValueCheck(back, &v, c.item, &ok), 0u);
    EXPECT_EQ(ok, c.ok) << c.value << " item " << c.item;
  }
  EXPECT_EQ(Text(back, "KVD:locale name", "fr"), "rugosite");
  EXPECT_EQ(Text(back, "KVD:locale name", "de"), "Rauheit");
  EXPECT_EQ(Text(back, "KVD:help string", "fr"), "aide");
  KiParameterDestroy(back);
  KiParameterDestroy(d);
}

// Through the archive module's own binary writer and reader.
TEST_F(ParameterIo, BinaryArchiveRoundTripKeepsTheDefinition) {
  KtParameterDef d = LocalFloat();
  SetText(d, "KVD:help string", "fr", "aide");
  // The flag picks the form of the memory source: false here for binary, true in the XML test
  // below. The source is written and then read without being recreated, so it must outlive both
  // steps.
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
  ASSERT_NE(source, nullptr);
  _KtKVAObject record{kArgDef, d};
  ASSERT_EQ(KvKVAWrite(source, &record, 0), 0u);
  _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
  EXPECT_EQ(KvKVARead(source, &back), 0u);
  ASSERT_EQ(back.tag, kArgDef);
  auto read = static_cast<KtParameterDef>(back.object);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ConstraintText(read, KI_PARAM_QUERY_RANGE), ConstraintText(d, KI_PARAM_QUERY_RANGE));
  EXPECT_EQ(ConstraintText(read, KI_PARAM_QUERY_HINT), ConstraintText(d, KI_PARAM_QUERY_HINT));
  EXPECT_EQ(Text(read, "KVD:help string", "fr"), "aide");
  KtData def{};
  ASSERT_EQ(KiParameterEnquire(read, KI_PARAM_ITEM_DEFAULT, &def), 0u);
  EXPECT_FLOAT_EQ(def.value.f32, 0.5f);
  // Destroys the definition through its archive element, so read must not be used or destroyed
  // again after this. The original d is separate and is destroyed below.
  EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  KvKVADestroyDataSource(source);
  KiParameterDestroy(d);
}

// The XML writer names enumerated attribute values by the schema's names.
TEST_F(ParameterIo, XmlFormUsesTheSchemaNames) {
  KtParameterDef d = LocalFloat();
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_TRUE);
  ASSERT_NE(source, nullptr);
  _KtKVAObject record{kArgDef, d};
  ASSERT_EQ(KvKVAWrite(source, &record, 0), 0u);
  void *bytes = nullptr;
  const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &bytes);
  // Built with the explicit length, so the text does not depend on the buffer ending in a zero
  // byte. The string is a copy, but the buffer belongs to the source, which is why the source is
  // destroyed after this.
  const std::string xml(static_cast<const char *>(bytes), length);
  EXPECT_NE(xml.find("<ArgDef"), std::string::npos) << xml;
  // An enumerated value is written as an entity reference, that is "&", the schema name and ";",
  // and not as its number.
  EXPECT_NE(xml.find("type=\"&KI_TYPE_FLOAT;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("param_type=\"&KI_PARAM_TYPE_LOCAL;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ConstraintFloat"), std::string::npos) << xml;
  KvKVADestroyDataSource(source);
  KiParameterDestroy(d);
}

TEST_F(ParameterIo, EnumerationNamesAndValuesReadBack) {
  KtParameterDef d = nullptr;
  KtData def{};
  def.type = KI_TYPE_ENUM;
  def.value.n32 = 1;
  ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_ENUM, 0, "mode", &def, KI_VERSION_CURRENT, 7, &d), 0u);
  Install(d, KI_PARAM_QUERY_RANGE, EnumList({0, 1, 2}));
  const char *names[] = {"zero", "one", "two"};
  KtData selector{}, value{};
  selector.type = KI_TYPE_STRING, selector.value.str = "en";
  value.type = KI_TYPE_GENERIC_PTR_ARRAY;
  value.value.array.count = 3;
  value.value.array.data = names;
  ASSERT_EQ(KiParameterSetArg(d, "KVD:enum names", &selector, &value), 0u);

  // The default (an enumeration) has no element here: it is reported and
  // the rest of the definition is still written.
  Recorder recorder;
  KtStatus written = Write(d, recorder);
  // Allows KI_STATUS_BAD_ARGUMENT for the default that has no element, and nothing beyond it: a
  // status with other bits set still fails.
  EXPECT_EQ(written & ~KI_STATUS_BAD_ARGUMENT, 0u);
  std::vector<ParameterEvent *> starts = recorder.Starts();
  bool saw_names = false;
  for (ParameterEvent *e : starts) saw_names |= e->tag == kLocaleNames;
  EXPECT_TRUE(saw_names);

  ReadOutcome out = Replay(recorder.events);
  ASSERT_EQ(out.results.size(), 1u);
  auto back = static_cast<KtParameterDef>(out.results[0].object);
  EXPECT_EQ(ConstraintText(back, KI_PARAM_QUERY_RANGE), ConstraintText(d, KI_PARAM_QUERY_RANGE));
  KtData out_names{};
  out_names.type = KI_TYPE_STRING;
  out_names.value.str = "en";
  // One cell serves as selector and result. It goes in holding the locale "en" and comes back
  // holding the list of names, so the locale has to be set again before another lookup with it.
  ASSERT_EQ(KiParameterGetArg(back, "KVD:enum names", &out_names, &out_names), 0u);
  ASSERT_EQ(out_names.type, KI_TYPE_GENERIC_PTR_ARRAY);
  ASSERT_EQ(out_names.value.array.count, 3u);
  EXPECT_STREQ(static_cast<char **>(out_names.value.array.data)[2], "two");
  KiParameterDestroy(back);
  KiParameterDestroy(d);
}

TEST_F(ParameterIo, TemplateModeWritesSamples) {
  struct Case {
    KtNat32 data_type, constraint_type;
    std::vector<KtNat32> values;
    std::vector<std::string> names;  // of the sample "LocaleNames"; empty: none written
  };
  const Case cases[] = {
      {KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION, {0, 1, 2},
       {"name in locale for value 0", "name in locale for value 1", "name in locale for value 2"}},
      {KI_TYPE_BITFIELD, KI_CONSTRAINT_TYPE_BITFIELD, {1, 0x10},
       {"name in locale for value 0x1", "name in locale for value 0x10"}},
      {KI_TYPE_BITFIELD, KI_CONSTRAINT_TYPE_BITFIELD, {0xFF}, {}},  // one value is a mask: no names
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names.empty() ? "mask" : c.names[0]);
    KtParameterDef d = nullptr;
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, c.data_type, 0, "mode", nullptr, 0x8030000u, 7, &d), 0u);
    Install(d, KI_PARAM_QUERY_RANGE, EnumList(c.values, c.data_type, c.constraint_type));
    Recorder recorder;
    // Must be exactly 0, unlike in the enumeration test: a template holds no default or constraint
    // elements, so there is nothing here that lacks a declared element.
    ASSERT_EQ(Write(d, recorder, true), 0u);

    std::vector<std::string> comments;
    for (const ParameterEvent &e : recorder.events)
      if (e.kind == ParameterEvent::kComment) comments.push_back(e.text);
    const bool names = !c.names.empty();
    // Each sample has a comment in front of it. A mask has no sample of names, so its recording
    // has two comments instead of three.
    ASSERT_EQ(comments.size(), names ? 3u : 2u);
    EXPECT_EQ(comments[0],
              "Use sample LocaleArgName tag below to specify locale name and argument's name in that locale.");
    if (names) {
      EXPECT_EQ(comments[1],
                "Use sample LocaleNames tag below to specify locale name and names for enumeration/bitfield values "
                "in that locale.");
    }
    // Taken from the back because the help comment is at index 2 with names and at index 1 without
    // them.
    EXPECT_EQ(comments.back(), "Use sample LocaleArgHelp tag below to specify locale name and help string in that locale.");

    // ArgDef, LocaleArgName, [LocaleNames, its names,] LocaleArgHelp; no
    // "kiflags", default or constraints in a template.
    std::vector<ParameterEvent *> starts = recorder.Starts();
    ASSERT_EQ(starts.size(), names ? 5u : 3u);
    EXPECT_EQ(Attr(starts[0], 9), nullptr);
    EXPECT_EQ(starts[1]->tag, kLocaleArgName);
    EXPECT_STREQ(Attr(starts[1], 1)->value.str, "unknown");
    EXPECT_STREQ(Attr(starts[1], 2)->value.str, "parameter name in locale");
    if (names) {
      EXPECT_EQ(starts[2]->tag, kLocaleNames);
      EXPECT_STREQ(Attr(starts[2], 1)->value.str, "unknown");
      // Start 3 is the string list nested in LocaleNames, which is why a template with names has
      // five starts but only three comments. Its texts show the values in decimal for an
      // enumeration and in hexadecimal for a bitfield.
      const KtData *list = Attr(starts[3], 0);
      ASSERT_EQ(list->value.array.count, c.names.size());
      for (KtNat32 i = 0; i < list->value.array.count; ++i)
        EXPECT_EQ(static_cast<char **>(list->value.array.data)[i], c.names[i]);
    }
    EXPECT_EQ(starts.back()->tag, kLocaleArgHelp);
    EXPECT_STREQ(Attr(starts.back(), 2)->value.str, "help string in locale");
    KiParameterDestroy(d);
  }
}

TEST_F(ParameterIo, StringListConstraintDoesNotSurvive) {
  KtParameterDef d = nullptr;
  KtData def{};
  def.type = KI_TYPE_STRING;
  def.value.str = "a";
  ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_STRING, 0, "file", &def, KI_VERSION_CURRENT, 9, &d), 0u);
  KtParamConstraint strings = KiParamConstraintCreate(KI_TYPE_STRING, KI_CONSTRAINT_TYPE_STRING_LIST);
  // The array and its text are allocated separately with KiAllocate and handed to the constraint,
  // so the test does not free them. Two bytes hold "a" and its terminating zero.
  auto **texts = static_cast<char **>(KiAllocate(sizeof(char *)));
  texts[0] = static_cast<char *>(KiAllocate(2));
  std::strcpy(texts[0], "a");
  KtData n{}, t{};
  n.type = KI_TYPE_NAT32, n.value.n32 = 1;
  t.type = KI_TYPE_GENERIC_PTR, t.value.ptr = texts;
  KtData *const args[] = {&n, &t};
  ASSERT_EQ(KiParamConstraintModify(strings, args), 0u);
  Install(d, KI_PARAM_QUERY_RANGE, strings);

  Recorder recorder;
  KtStatus written = Write(d, recorder);  // no string element is declared here
  EXPECT_EQ(written & ~KI_STATUS_BAD_ARGUMENT, 0u);
  bool saw = false;
  for (ParameterEvent *e : recorder.Starts()) saw |= e->tag == kConstraintString;
  // The constraint element itself is written, so the loss shown below does not come from leaving
  // it out. Its entry lacks a usable list of strings, and the definition reads back with no range
  // at all.
  EXPECT_TRUE(saw);
  ReadOutcome out = Replay(recorder.events);
  ASSERT_EQ(out.results.size(), 1u);
  auto back = static_cast<KtParameterDef>(out.results[0].object);
  EXPECT_EQ(ConstraintText(back, KI_PARAM_QUERY_RANGE), "<none>");
  KtData back_default{};
  ASSERT_EQ(KiParameterEnquire(back, KI_PARAM_ITEM_DEFAULT, &back_default), 0u);
  // A text parameter without a default element comes back without a
  // default (an empty text is written as an element of its own), so a
  // definition reads back as it was written.
  EXPECT_EQ(back_default.value.str, nullptr);
  KiParameterDestroy(back);
  KiParameterDestroy(d);
}

// Hand-made element streams that the reader must refuse.
class ParameterIoRefusals : public ParameterIo {
 protected:
  ParameterEvent Start(KtNat32 tag, std::vector<std::pair<KtNat32, KtData>> attributes) {
    ParameterEvent e{ParameterEvent::kStart, tag, nullptr, {}};
    auto *list = new (std::nothrow) KcTagAttributes;
    // The last argument is 0, so the list takes the payloads over. Cells with memory of their own
    // must therefore hold KiAllocate memory, as Text and Floats below provide, and must not be
    // used in a second event.
    for (auto &[id, cell] : attributes) EXPECT_EQ(list->AddAttribute(id, &cell, 0), 0u);
    e.attributes = list;
    return e;
  }
  static ParameterEvent End(KtNat32 tag) { return ParameterEvent{ParameterEvent::kEnd, tag, nullptr, {}}; }
  static KtData Nat(KtNat32 type, KtNat32 v) {
    KtData c{};
    c.type = type;
    c.value.n32 = v;
    return c;
  }
  // Hides the lookup helper of the same name inside this fixture, so an unqualified Text in these
  // tests builds a cell and does not read a definition.
  static KtData Text(const char *t) {
    KtData c{};
    c.type = KI_TYPE_STRING;
    c.value.str = static_cast<char *>(KiAllocate(std::strlen(t) + 1));
    std::strcpy(const_cast<char *>(c.value.str), t);
    return c;
  }
  static KtData Floats(KtNat32 count) {
    KtData c{};
    c.type = KI_TYPE_FLOAT_ARRAY;
    c.value.array.count = count;
    c.value.array.data = KiAllocate(count * sizeof(KtFloat));
    // Zeros are enough because these tests turn on the number of values alone. As a colour range,
    // the twelve zeros are limits of 0 with their finite flags off.
    std::memset(c.value.array.data, 0, count * sizeof(KtFloat));
    return c;
  }
  // Supplies exactly the attributes that the schema marks as required: param_type, type, name, uid
  // and kiversion. A refusal in a test using this set is thus due to the child element under test.
  std::vector<std::pair<KtNat32, KtData>> ArgDefAttributes(KtNat32 type) {
    return {{11, Nat(KI_TYPE_BITFIELD, KI_PARAM_TYPE_LOCAL)}, {1, Nat(KI_TYPE_ENUM, type)},
            {2, Text("p")}, {3, Nat(KI_TYPE_NAT32, 5)}, {4, Nat(KI_TYPE_ENUM, 0x8030000u)}};
  }
  static void Free(std::vector<ParameterEvent> &events) {
    // After Replay the start events have null lists and deleting null does nothing, so this
    // matters for events that were not replayed.
    for (ParameterEvent &e : events) delete e.attributes;
  }
};

TEST_F(ParameterIoRefusals, LocaleNameOutsideArgDefIsRefused) {
  std::vector<ParameterEvent> events;
  // Both attributes are present and well formed; what is wrong is that no ArgDef encloses the
  // element, so there is no definition to put the name in.
  events.push_back(Start(kLocaleArgName, {{2, Text("nom")}, {1, Text("fr")}}));
  events.push_back(End(kLocaleArgName));
  ReadOutcome out = Replay(events);
  ASSERT_EQ(out.pops.size(), 1u);
  EXPECT_EQ(out.pops[0].second, KI_STATUS_FAIL);
  EXPECT_TRUE(out.results.empty());
  Free(events);
}

TEST_F(ParameterIoRefusals, ColourRangeOfEightValuesIsRefused) {
  std::vector<ParameterEvent> events;
  events.push_back(Start(kArgDef, ArgDefAttributes(KI_TYPE_COLOUR)));
  events.push_back(Start(kConstraintColour, {{0, Floats(8)}}));
  events.push_back(End(kConstraintColour));
  events.push_back(End(kArgDef));
  ReadOutcome out = Replay(events);
  ASSERT_EQ(out.pops.size(), 2u);
  // Pop 0 is the constraint, as it ends first. Its failure is added to ArgDef as sub-status, which
  // is why the whole definition is dropped and not just the range.
  EXPECT_EQ(out.pops[0].second, KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(out.results.empty());  // and no definition is left

  // Twelve values (4 x 3 components) are a colour range.
  std::vector<ParameterEvent> good;
  // Fresh events are needed because the first Replay took the lists of the others. Eight values
  // cannot be shared out as two limits and two flags for three components, but twelve can.
  good.push_back(Start(kArgDef, ArgDefAttributes(KI_TYPE_COLOUR)));
  good.push_back(Start(kConstraintColour, {{0, Floats(12)}}));
  good.push_back(End(kConstraintColour));
  good.push_back(End(kArgDef));
  out = Replay(good);
  ASSERT_EQ(out.results.size(), 1u);
  auto back = static_cast<KtParameterDef>(out.results[0].object);
  EXPECT_NE(ConstraintText(back, KI_PARAM_QUERY_RANGE), "<none>");
  KiParameterDestroy(back);
  Free(events);
  Free(good);
}

TEST_F(ParameterIoRefusals, DefaultOfAnotherTypeDiscardsTheDefinition) {
  std::vector<ParameterEvent> events;
  events.push_back(Start(kArgDef, ArgDefAttributes(KI_TYPE_INT32)));
  // The value is a proper float element and reads without trouble by itself. The mismatch shows
  // when ArgDef ends, because its data type is KI_TYPE_INT32.
  events.push_back(Start(4, {{0, kv_cell_float(1.0f)}}));
  events.push_back(End(4));
  events.push_back(End(kArgDef));
  ReadOutcome out = Replay(events);
  ASSERT_EQ(out.pops.size(), 2u);
  // Entry 1 is ArgDef. Even though the status is named a warning, the definition is not delivered,
  // so a caller has to look at the results and not just at the status.
  EXPECT_EQ(out.pops[1].second, KI_STATUS_WARNING);
  EXPECT_TRUE(out.results.empty());
  Free(events);
}

// ---- definitions derived from the data dictionary ----

class ParameterIoStandard : public ParameterIo {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which installs the modules and looks at this flag.
    with_dictionary_ = true;
    ParameterIo::SetUp();
    const KtData def = kv_cell_float(1.0f);
    KtParameterDef scale = nullptr;
    ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_STANDARD, KI_TYPE_FLOAT, 0, "scale", &def, KI_VERSION_CURRENT, 10001, &scale),
              0u);
    // From here the dictionary holds the definition and TearDown destroys it, so tests must not
    // destroy it themselves.
    dictionary->definitions[10001] = scale;
  }
};

TEST_F(ParameterIoStandard, CloneOfItsOwnUidIsWrittenAsStandardAndReadAsTheDictionarys) {
  KtParameterDef standard = dictionary->definitions[10001];
  KtParameterDef clone = nullptr;
  // Takes the uid of its source, 10001, and gives no name or default of its own. With the uid and
  // the used standard parameter being equal, the archive needs nothing more than a reference to
  // the standard definition.
  ASSERT_EQ(KiParameterClone(standard, KI_PARAM_TYPE_LOCAL, nullptr, nullptr, 0, 10001, &clone), 0u);
  KtData uses{};
  uses.type = KI_TYPE_NAT32;
  uses.value.n32 = 10001;
  ASSERT_EQ(KiParameterSetArg(clone, "KVD:used std param uid", nullptr, &uses), 0u);

  Recorder recorder;
  ASSERT_EQ(Write(clone, recorder), 0u);
  std::vector<ParameterEvent *> starts = recorder.Starts();
  ASSERT_GE(starts.size(), 1u);
  EXPECT_EQ(Attr(starts[0], 11)->value.n32, KI_PARAM_TYPE_STANDARD);  // LOCAL cleared
  EXPECT_EQ(Attr(starts[0], 2), nullptr);                              // no name
  EXPECT_EQ(Attr(starts[0], 8), nullptr);                              // no "kiuses" without LOCAL
  EXPECT_EQ(starts.size(), 1u);                                        // no children

  ReadOutcome out = Replay(recorder.events);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].object, standard);  // the dictionary's own, as it is current
  // Destroying the read result through its element leaves the dictionary's alone.
  EXPECT_EQ(KiKVAObjectDestroy(&out.results[0]), 0u);
  // Enquiring after the destroy call shows that the dictionary's definition is still there and
  // usable, although it was the object in the destroyed record.
  EXPECT_EQ(Item(standard, KI_PARAM_ITEM_UID), 10001u);
  KiParameterDestroy(clone);
}

TEST_F(ParameterIoStandard, DerivedLocalDefinitionReadsBackAsAClone) {
  KtParameterDef standard = dictionary->definitions[10001];
  KtParameterDef derived = nullptr;
  const KtData def = kv_cell_float(3.0f);
  // The clone has a uid of its own, 500, and records 10001 as the standard parameter it uses.
  // Since the two differ, it has to come back as a local definition with its own name and default.
  ASSERT_EQ(KiParameterClone(standard, KI_PARAM_TYPE_LOCAL, "my scale", &def, KI_VERSION_CURRENT, 500, &derived), 0u);
  KtData uses{};
  uses.type = KI_TYPE_NAT32;
  uses.value.n32 = 10001;
  ASSERT_EQ(KiParameterSetArg(derived, "KVD:used std param uid", nullptr, &uses), 0u);

  KtStatus status = 1;
  KtParameterDef back = RoundTrip(derived, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_NE(back, nullptr);
  // The result is a separate object and not the dictionary's, so the test has to destroy it,
  // unlike the result in the test above.
  EXPECT_NE(back, standard);
  EXPECT_EQ(Item(back, KI_PARAM_ITEM_UID), 500u);
  // Only the low four bits are compared, so other flag bits that a clone may carry do not affect
  // the check.
  EXPECT_EQ(Item(back, KI_PARAM_ITEM_FLAGS) & 0xFu, KI_PARAM_TYPE_LOCAL);
  KtData name{}, out_uses{};
  ASSERT_EQ(KiParameterEnquire(back, KI_PARAM_ITEM_NAME, &name), 0u);
  EXPECT_STREQ(name.value.str, "my scale");
  ASSERT_EQ(KiParameterGetArg(back, "KVD:used std param uid", nullptr, &out_uses), 0u);
  EXPECT_EQ(out_uses.value.n32, 10001u);
  KtData back_default{};
  ASSERT_EQ(KiParameterEnquire(back, KI_PARAM_ITEM_DEFAULT, &back_default), 0u);
  EXPECT_FLOAT_EQ(back_default.value.f32, 3.0f);
  KiParameterDestroy(back);
  KiParameterDestroy(derived);
}

// Uses the plain fixture on purpose, as it installs no dictionary module. The single attribute
// says that the definition is a standard one, which can be resolved only by a lookup in a
// dictionary.
TEST_F(ParameterIo, StandardDefinitionWithoutADictionaryIsRefused) {
  std::vector<ParameterEvent> events;
  auto *list = new (std::nothrow) KcTagAttributes;
  KtData flags{};
  flags.type = KI_TYPE_BITFIELD;
  flags.value.n32 = KI_PARAM_TYPE_STANDARD;
  ASSERT_EQ(list->AddAttribute(11, &flags, 0), 0u);
  events.push_back(ParameterEvent{ParameterEvent::kStart, kArgDef, list, {}});
  events.push_back(ParameterEvent{ParameterEvent::kEnd, kArgDef, nullptr, {}});
  ReadOutcome out = Replay(events);
  ASSERT_EQ(out.pops.size(), 1u);
  EXPECT_EQ(out.pops[0].second, KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(out.results.empty());
}

}  // namespace
