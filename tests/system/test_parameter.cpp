// Parameter definitions and parameter histories through the public
// interface: creation and its refusals, defaults in the transfer types of
// their data types, locale texts and the reserved keys, clones sharing
// constraints (whose frees a counting constraint type observes), histories
// by version with their bounds and changes, and the look-up of standard
// definitions with and without a shader database answering the
// data-dictionary call-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/data.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "support/fake_module_entry.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;

constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
// The three words rise in number, and the history tests rely on that: kV60 falls between the other
// two. The bits 0x400 and 0x800 are clear in all three, so a test can set one to get a refused
// version.
constexpr KtVersion kV56 = 0x5060300u, kV60 = 0x6000300u, kV706 = 0x7060300u;

// The cell only points at the vector's storage, so the vector must outlive it and must not grow
// while the cell is in use. An empty vector gives a count of 0.
KtData Texts(std::vector<const char *> &texts) {
  KtData c = kv_cell(KI_TYPE_GENERIC_PTR_ARRAY);
  c.value.array.count = KtNat32(texts.size());
  c.value.array.data = texts.data();
  return c;
}

// A constraint type that counts the destroys of its constraints and
// passes values of code 1 that equal its one stored number.
struct CountingType {
  // Register creates the type under this number and Make asks for constraints by it, so both must
  // use the same one.
  static constexpr KtNat32 kId = 140;
  struct Record {
    // Must stay the first member: the engine holds a pointer to this head, the functions below
    // cast it back to Record, and Destroy frees the whole block through it.
    _KtParamConstraint head;
    KtInt32 wanted;
  };
  // Shared by all tests in the process, so Register sets it back to 0 before each one.
  static inline int destroys = 0;
  static KtParamConstraint Create(KtNat32) {
    // Taken from KiAllocate because Destroy hands the block to KiDeallocate. The assignment below
    // gives the raw memory a zeroed head and a wanted number of 0.
    auto *r = static_cast<Record *>(KiAllocate(sizeof(Record)));
    *r = Record{};
    return &r->head;
  }
  // Runs when the engine frees a constraint, not each time a holder lets go, so the count tells
  // when the last use ended.
  static KtStatus Destroy(KtParamConstraint c) {
    ++destroys;
    KiDeallocate(c);
    return 0;
  }
  // The verdict goes into the out flag while the status stays 0, so a value that does not match is
  // no error. With a wanted number of 5, a KI_TYPE_INT32 cell holding 5 passes; a 5 under another
  // type code does not.
  static KtStatus Check(KtParamConstraint c, const KtData *v, KtBoolean *ok) {
    *ok = v->type == KI_TYPE_INT32 && v->value.i32 == reinterpret_cast<Record *>(c)->wanted;
    return 0;
  }
  // Equality is by the stored number, so two constraints made apart with the number 2 compare
  // equal. ChangeInVersion depends on this for its hints.
  static KtStatus Compare(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal) {
    *equal = reinterpret_cast<Record *>(a)->wanted == reinterpret_cast<Record *>(b)->wanted;
    return 0;
  }
  // The set and commit calls name no type, so they must come after the create call that names kId,
  // with the commit last. A failing ASSERT leaves only this function, not the SetUp that called
  // it.
  static void Register() {
    destroys = 0;
    ASSERT_EQ(KiParamConstraintTypeCreate(kId), 0u);
    ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CREATE, reinterpret_cast<KtFunc>(Create)), 0u);
    ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_DESTROY, reinterpret_cast<KtFunc>(Destroy)), 0u);
    ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_CHECK, reinterpret_cast<KtFunc>(Check)), 0u);
    ASSERT_EQ(KiParamConstraintTypeSetFunc(KI_PARAM_CONSTRAINT_OP_COMPARE, reinterpret_cast<KtFunc>(Compare)), 0u);
    ASSERT_EQ(KiParamConstraintTypeCommit(), 0u);
  }
  // KiParamConstraintCreate takes no number, so it is written into the record afterwards. Gives
  // null when the creation fails.
  static KtParamConstraint Make(KtInt32 wanted) {
    KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_INT32, kId);
    if (c) reinterpret_cast<Record *>(c)->wanted = wanted;
    return c;
  }
};

// Holds the definitions a test leaves behind in made_ and destroys them at the end. A test that
// destroys a definition itself must either keep it out of made_ or call Forget, or it would be
// destroyed twice.
class ParameterTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
    CountingType::Register();
  }
  void TearDown() override {
    // The definitions go before the engine is torn down, since destroying them still calls into it
    // and may free constraints through CountingType.
    for (KtParameterDef d : made_) EXPECT_EQ(KiParameterDestroy(d), 0u);
    EngineTest::TearDown();
  }
  // A definition destroyed at the end of the test.
  KtParameterDef Def(const char *name, KtNat32 data_type = KI_TYPE_FLOAT, const KtData *def = nullptr,
                     KtVersion version = kV56, KtNat32 uid = 1, KtNat32 flags = KI_PARAM_TYPE_LOCAL) {
    KtParameterDef d = nullptr;
    EXPECT_EQ(KiParameterCreate(flags, data_type, 0, name, def, version, uid, &d), 0u);
    // A failed creation leaves d null and is not recorded, so TearDown does not try to destroy it.
    // The caller then receives null after the failed expectation.
    if (d) made_.push_back(d);
    return d;
  }
  // Needed after a test destroys a recorded definition itself; it only drops the pointer and
  // destroys nothing.
  void Forget(KtParameterDef d) { made_.erase(std::remove(made_.begin(), made_.end(), d), made_.end()); }
  // One cell serves both ways: it goes in as a string cell carrying the locale and comes back with
  // the answer. For items that have no locale the text is simply null. The cell is returned after
  // a refusal as well, so a test can see what was left in it.
  static KtData Enquire(KtParameterDef d, KtNat32 item, KtStatus expect = 0, const char *locale = nullptr) {
    KtData c = kv_cell_string(locale);
    EXPECT_EQ(KiParameterEnquire(d, item, &c), expect) << "item " << item;
    return c;
  }
  // A null locale is passed on as a null string, which selects the entry without a locale.
  static void SetLocale(KtParameterDef d, const char *key, const char *locale, const char *text) {
    KtData selector = kv_cell_string(locale), value = kv_cell_string(text);
    EXPECT_EQ(KiParameterSetArg(d, key, &selector, &value), 0u);
  }
  std::vector<KtParameterDef> made_;
};

// ---- creation ----

TEST_F(ParameterTest, CreateRefusesBadArguments) {
  // Each row is valid except for the one thing it names, so a refusal can only come from that. The
  // row 0xC00 has both version marks set, the two after it one mark each.
  struct {
    const char *what;
    KtNat32 data_type;
    const char *name;
    KtVersion version;
    bool out;
  } cases[] = {
      {"data type 0", 0, "p", kV56, true},          {"undefined data type", 99, "p", kV56, true},
      {"null name", KI_TYPE_FLOAT, nullptr, kV56, true}, {"invalid version", KI_TYPE_FLOAT, "p", 0xC00, true},
      {"unknown mark", KI_TYPE_FLOAT, "p", kV56 | 0x400, true},
      {"incompatible mark", KI_TYPE_FLOAT, "p", kV56 | 0x800, true}, {"no out", KI_TYPE_FLOAT, "p", kV56, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    // Any address other than null would do; it is not used as a definition. Starting from null
    // would hide a creation that forgets to clear its out pointer.
    KtParameterDef d = reinterpret_cast<KtParameterDef>(&made_);  // must be cleared
    EXPECT_EQ(KiParameterCreate(0, k.data_type, 0, k.name, nullptr, k.version, 1, k.out ? &d : nullptr), kBad);
    if (k.out) {
      EXPECT_EQ(d, nullptr);
    }
  }
}

TEST_F(ParameterTest, EnquiriesOfAFreshDefinition) {
  char name[] = "roughness";
  KtParameterDef d = nullptr;
  ASSERT_EQ(KiParameterCreate(129, KI_TYPE_COLOUR, 7, name, nullptr, kV60, 10005, &d), 0u);
  made_.push_back(d);
  name[0] = 'X';  // the definition has its own copy
  // Each creation argument comes back under an item of its own: flags 129 under 0, the data type
  // under 1, the version under 6, the uid 10005 under 7 and the third argument, 7, under 23. The
  // type code of the answer is checked as well as its value.
  struct {
    KtNat32 item, code, value;
  } words[] = {{0, KI_TYPE_BITFIELD, 129}, {1, KI_TYPE_ENUM, KI_TYPE_COLOUR}, {6, KI_TYPE_NAT32, kV60},
               {7, KI_TYPE_NAT32, 10005},  {23, KI_TYPE_ENUM, 7}};
  for (const auto &w : words) {
    KtData c = Enquire(d, w.item);
    EXPECT_EQ(c.type, w.code) << w.item;
    EXPECT_EQ(c.value.n32, w.value) << w.item;
  }
  EXPECT_STREQ(Enquire(d, 2).value.str, "roughness");
  // Items 3 and 4 are the hint and the range constraint, null until KiParameterOverride stores
  // one.
  EXPECT_EQ(Enquire(d, 3).value.ptr, nullptr);
  EXPECT_EQ(Enquire(d, 4).value.ptr, nullptr);
  KtData def = Enquire(d, 5);  // no default: a zero cell of the data type
  EXPECT_EQ(def.type, KtNat32(KI_TYPE_COLOUR));
  EXPECT_EQ(def.value.f[0], 0.0f);
  EXPECT_EQ(def.value.f[2], 0.0f);

  // Emptied here so that exactly one record of 1265 must come from the next call, carrying the
  // refused item, 14, as its first argument.
  DiagnosticLog::Clear();
  KtData c{};
  EXPECT_EQ(KiParameterEnquire(d, 14, &c), kBad);
  auto r = DiagnosticLog::Numbered(1265);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Nat(0), 14u);
  EXPECT_EQ(KiParameterEnquire(nullptr, 0, &c), kBad);
  EXPECT_EQ(KiParameterEnquire(d, 0, nullptr), kBad);
  // Only a collectable head of another kind, with nothing behind it. The refusal has to come from
  // the kind before any field of a definition is read.
  KtCollectable foreign{KI_KIND_ELEMENT, 1};
  EXPECT_EQ(KiParameterEnquire(reinterpret_cast<KtParameterDef>(&foreign), 0, &c), kBad);
}

TEST_F(ParameterTest, TextDefaultIsOwned) {
  char text[] = "brick.png";
  KtData v = kv_cell_string(text);
  KtParameterDef d = Def("file name", KI_TYPE_STRING, &v);
  // The buffer is changed after creation; an unchanged answer shows that the definition copied the
  // text instead of keeping the caller's pointer.
  text[0] = 'X';
  EXPECT_STREQ(Enquire(d, 5).value.str, "brick.png");
  KtData next = kv_cell_string("stone.png");
  EXPECT_EQ(KiParameterOverride(d, 5, &next), 0u);  // the old text is freed (the leak checker sees it)
  EXPECT_STREQ(Enquire(d, 5).value.str, "stone.png");
  EXPECT_NE(Enquire(d, 5).value.str, next.value.str);
  // A null text is accepted for a string definition and removes the default.
  KtData none = kv_cell_string(nullptr);
  EXPECT_EQ(KiParameterOverride(d, 5, &none), 0u);
  EXPECT_EQ(Enquire(d, 5).value.str, nullptr);
}

TEST_F(ParameterTest, DefaultsTakeTheTransferType) {
  // A default must have the transfer type of the data type, which is often not the data type
  // itself. For KI_TYPE_INT16 a cell of KI_TYPE_INT32 is taken and one of KI_TYPE_INT16 is
  // refused.
  struct {
    KtNat32 data_type;
    KtData good, wrong;
  } cases[] = {
      {KI_TYPE_DOUBLE, kv_cell_float(0.25f), kv_cell_double(0.25)},       // doubles travel as floats
      {KI_TYPE_FLOAT, kv_cell_float(2.0f), kv_cell_double(2.0)},
      {KI_TYPE_INT16, kv_cell_word(KI_TYPE_INT32, 3), kv_cell_word(KI_TYPE_INT16, 3)},
      {KI_TYPE_NAT8, kv_cell_nat32(3), kv_cell_word(KI_TYPE_NAT8, 3)},
      {KI_TYPE_BITFIELD, kv_cell_word(KI_TYPE_BITFIELD, 5), kv_cell_nat32(5)},
      {KI_TYPE_DOUBLE_POINT, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), kv_cell(KI_TYPE_DOUBLE_POINT)},
      {KI_TYPE_SINGLE, kv_cell_float(1.0f), kv_cell(KI_TYPE_SINGLE)},
      {KI_TYPE_STRING, kv_cell_string("t"), kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(KiTypeGetTypeName(k.data_type));
    KtParameterDef d = Def("p", k.data_type);
    DiagnosticLog::Clear();
    // The wrong cell is tried first, while no default is set, so the enquiry below can tell
    // whether the refusal stored anything.
    EXPECT_EQ(KiParameterOverride(d, 5, &k.wrong), kBad);
    auto r = DiagnosticLog::Numbered(1263);
    ASSERT_EQ(r.size(), 1u);
    // The record names the given type first and the wanted one second, each as a code and then a
    // name.
    EXPECT_EQ(r[0].Nat(0), k.wrong.type);
    EXPECT_EQ(r[0].Text(1), KiTypeGetTypeName(k.wrong.type));
    EXPECT_EQ(r[0].Nat(2), KiTypeGetTransferType(k.data_type));
    EXPECT_EQ(r[0].Text(3), KiTypeGetTypeName(KiTypeGetTransferType(k.data_type)));
    // Without a default, item 5 answers in the data type; with one, in the type of the stored
    // cell. For KI_TYPE_DOUBLE that is KI_TYPE_DOUBLE here and KI_TYPE_FLOAT after the good cell.
    EXPECT_EQ(Enquire(d, 5).type, k.data_type);  // still no default
    EXPECT_EQ(KiParameterOverride(d, 5, &k.good), 0u);
    KtData now = Enquire(d, 5);
    EXPECT_EQ(now.type, k.good.type);
    KtBoolean equal = 0;
    // A stored text is a copy at another address, so only its type is checked here;
    // TextDefaultIsOwned compares the text itself.
    if (k.good.type != KI_TYPE_STRING) {
      EXPECT_EQ(KiDataCompare(&now, &k.good, &equal), 0u);
      EXPECT_TRUE(equal);
    }
  }
  KtParameterDef d = Def("p", KI_TYPE_FLOAT);
  // Item 77 cannot be overridden, whatever the cell: this one was a fitting default for a float
  // definition under item 5.
  EXPECT_EQ(KiParameterOverride(d, 77, &cases[0].good), kBad);
  auto r = DiagnosticLog::Numbered(1264);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Nat(0), 77u);
}

TEST_F(ParameterTest, TextDefaultOverOtherCodes) {
  // Creation does not compare the default with the data type.
  KtData number = kv_cell_nat32(4);
  KtParameterDef d = Def("p", KI_TYPE_STRING, &number);
  KtData text = kv_cell_string("x");
  // A string cell is the right type for a string definition, but the present default is a
  // KI_TYPE_NAT32 cell, and with that in place the text is refused. The old 4 stays.
  EXPECT_EQ(KiParameterOverride(d, 5, &text), kBad);
  EXPECT_EQ(Enquire(d, 5).value.n32, 4u);
  // A text default replaced by another value frees its text.
  KtData t = kv_cell_string("kept until replaced");
  // The other way round: a number definition created with a text default. The number fits its
  // transfer type, so it replaces the text.
  KtParameterDef e = Def("q", KI_TYPE_NAT32, &t);
  EXPECT_EQ(KiParameterOverride(e, 5, &number), 0u);
  EXPECT_EQ(Enquire(e, 5).type, KtNat32(KI_TYPE_NAT32));
}

// ---- locale texts and reserved keys ----

TEST_F(ParameterTest, LocaleNamesMatchIgnoringCase) {
  KtParameterDef d = Def("colour");
  SetLocale(d, "KVD:locale name", "EN", "Colour");
  // "EN" and "en" are one entry, so this replaces "Colour" instead of adding a second text, and
  // the enquiry for "En" finds "Color".
  SetLocale(d, "KVD:locale name", "en", "Color");
  SetLocale(d, "KVD:locale name", "de", "Farbe");
  EXPECT_STREQ(Enquire(d, 8, 0, "En").value.str, "Color");
  EXPECT_STREQ(Enquire(d, 8, 0, "DE").value.str, "Farbe");
  KtData none = Enquire(d, 8, kBad, nullptr);  // no entry without a locale
  EXPECT_EQ(none.type, KtNat32(KI_TYPE_STRING));
  EXPECT_EQ(none.value.str, nullptr);
  // The entry without a locale is one entry among the others, not a fallback: the enquiry for "fr"
  // below is still refused although this text exists.
  SetLocale(d, "KVD:locale name", nullptr, "colour (default)");
  EXPECT_STREQ(Enquire(d, 8, 0, nullptr).value.str, "colour (default)");
  EXPECT_EQ(Enquire(d, 8, kBad, "fr").value.str, nullptr);

  // Help texts are a list of their own.
  EXPECT_EQ(Enquire(d, 13, kBad, "en").value.str, nullptr);
  SetLocale(d, "KVD:help string", "en", "The surface colour.");
  KtData sel = kv_cell_string("EN"), out{};
  // The same selector reads both lists; the key alone decides which. "EN" finds the entries stored
  // as "en".
  EXPECT_EQ(KiParameterGetArg(d, "KVD:help string", &sel, &out), 0u);
  EXPECT_STREQ(out.value.str, "The surface colour.");
  EXPECT_EQ(KiParameterGetArg(d, "KVD:locale name", &sel, &out), 0u);
  EXPECT_STREQ(out.value.str, "Color");
  out = sel;  // the selector may be the out cell
  // With selector and out in one cell, the locale has to be read before the answer is written over
  // it.
  EXPECT_EQ(KiParameterGetArg(d, "KVD:locale name", &out, &out), 0u);
  EXPECT_STREQ(out.value.str, "Color");
}

TEST_F(ParameterTest, ValueNames) {
  KtParameterDef d = Def("mode", KI_TYPE_ENUM);
  std::vector<const char *> names = {"off", "on", "auto"};
  KtData sel = kv_cell_string("en"), v = Texts(names);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:enum names", &sel, &v), 0u);
  names[0] = "changed";  // copied
  // Enum names and bitfield names are kept in one array per locale, so names stored under the
  // first key are read back under both.
  for (const char *key : {"KVD:enum names", "KVD:bitfield names"}) {
    KtData out{};
    EXPECT_EQ(KiParameterGetArg(d, key, &sel, &out), 0u);
    EXPECT_EQ(out.type, KtNat32(KI_TYPE_GENERIC_PTR_ARRAY));
    ASSERT_EQ(out.value.array.count, 3u);
    auto **texts = static_cast<char **>(out.value.array.data);
    EXPECT_STREQ(texts[0], "off");
    EXPECT_STREQ(texts[2], "auto");
  }
  // The names made an entry without a name text.
  EXPECT_EQ(Enquire(d, 8, kBad, "en").value.str, nullptr);
  // A count of 0 stores nothing; other locales have no names.
  std::vector<const char *> empty;
  KtData fr = kv_cell_string("fr"), e = Texts(empty);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:enum names", &fr, &e), 0u);
  // The empty array was accepted but left nothing behind, so the enquiry is refused and the cell
  // comes back with a count of 0.
  KtData out = Enquire(d, 10, kBad, "fr");
  EXPECT_EQ(out.value.array.count, 0u);
  std::vector<const char *> bits = {"a", "b"};
  KtData b = Texts(bits);
  // Stored under the other key, the two new names replace the three old ones, and items 10 and 12
  // both report 2.
  EXPECT_EQ(KiParameterSetArg(d, "KVD:bitfield names", &sel, &b), 0u);
  EXPECT_EQ(Enquire(d, 12, 0, "EN").value.array.count, 2u);  // the same array for both keys
  EXPECT_EQ(Enquire(d, 10, 0, "EN").value.array.count, 2u);
}

TEST_F(ParameterTest, ReservedKeyRefusals) {
  KtParameterDef d = Def("p");
  KtData sel = kv_cell_string("en"), text = kv_cell_string("t"), number = kv_cell_nat32(3), null_text = kv_cell_string(nullptr);
  // A value of the wrong type is a bad argument, while a null text of the right type gives
  // KI_STATUS_NO_MEMORY. Keys must match exactly: a trailing space, a lower-case prefix or a
  // shortened key is refused.
  struct {
    const char *key;
    const KtData *value;
    KtStatus status;
  } cases[] = {
      {"KVD:locale name", &number, kBad},         {"KVD:locale name", &null_text, KI_STATUS_NO_MEMORY},
      {"KVD:help string", &null_text, KI_STATUS_NO_MEMORY}, {"KVD:enum names", &text, kBad},
      {"KVD:used std param uid", &text, kBad},    {"KVD:linked param", &number, kBad},
      {"KVD:locale name ", &text, kBad},          {"kvd:locale name", &text, kBad},
      {"KVD:locale", &text, kBad},                {nullptr, &text, kBad},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.key ? k.key : "null");
    EXPECT_EQ(KiParameterSetArg(d, k.key, &sel, k.value), k.status);
    KtData out{};
    // Many rows are refused for their value while their key is a good one, so only keys without
    // the "KVD:" prefix are also tried for reading. Of this table, that is "kvd:locale name".
    if (k.status == kBad && k.key && std::strncmp(k.key, "KVD:", 4) != 0) {
      EXPECT_EQ(KiParameterGetArg(d, k.key, &sel, &out), kBad);
    }
  }
  KtData out{};
  EXPECT_EQ(KiParameterGetArg(d, "KVD:nothing", &sel, &out), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:locale name", &sel, nullptr), kBad);
  EXPECT_EQ(KiParameterSetArg(nullptr, "KVD:locale name", &sel, &text), kBad);
}

// Only the address of this function matters: the tests store it and compare it.
int OnSet(void *) { return 0; }

TEST_F(ParameterTest, HooksAndNumbers) {
  KtParameterDef d = Def("p");
  // The selector says which hook is set: 0 the function, 1 the data pointer. Any other number,
  // such as 2, and a null selector are refused when setting.
  KtData sel0 = kv_cell_nat32(0), sel1 = kv_cell_nat32(1), sel2 = kv_cell_nat32(2), out{};
  KtData fn = kv_cell(KI_TYPE_FUNC);
  fn.value.func = reinterpret_cast<KtFunc>(OnSet);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:param set arg", &sel2, &fn), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:param set arg", nullptr, &fn), kBad);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:param set arg", &sel0, &fn), 0u);
  EXPECT_EQ(KiParameterGetArg(d, "KVD:param set arg", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_FUNC));
  EXPECT_EQ(out.value.func, reinterpret_cast<KtFunc>(OnSet));
  int data = 0;
  KtData p = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &data);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:param set arg", &sel1, &p), 0u);
  // The same call as above with a null selector now answers with the pointer, not the function:
  // the get follows what was stored last.
  EXPECT_EQ(KiParameterGetArg(d, "KVD:param set arg", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(out.value.ptr, &data);

  // The address of made_ is just a recognisable pointer; the test only checks that it comes back
  // unchanged.
  KtData uid = kv_cell_nat32(10057), linked = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &made_);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:used std param uid", nullptr, &uid), 0u);
  EXPECT_EQ(KiParameterSetArg(d, "KVD:linked param", nullptr, &linked), 0u);
  EXPECT_EQ(KiParameterGetArg(d, "KVD:used std param uid", nullptr, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(out.value.n32, 10057u);
  EXPECT_EQ(KiParameterGetArg(d, "KVD:linked param", nullptr, &out), 0u);
  EXPECT_EQ(out.value.ptr, &made_);

  // Sealing adds one flag and unsealing takes it away again, while KI_PARAM_TYPE_LOCAL stays set
  // throughout.
  EXPECT_EQ(KvParameterSetSealed(d, KI_TRUE), 0u);
  EXPECT_EQ(Enquire(d, 0).value.n32, KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SEALED);
  EXPECT_EQ(KvParameterSetSealed(d, KI_FALSE), 0u);
  EXPECT_EQ(Enquire(d, 0).value.n32, KI_PARAM_TYPE_LOCAL);
  EXPECT_EQ(KvParameterSetSealed(nullptr, KI_TRUE), kBad);
}

TEST_F(ParameterTest, CopyingLocaleTextsFromAnotherDefinition) {
  // The third definition differs in data type, KI_TYPE_INT32 against KI_TYPE_FLOAT, and is refused
  // as a source below for that.
  KtParameterDef from = Def("a"), to = Def("b"), other_type = Def("c", KI_TYPE_INT32);
  SetLocale(from, "KVD:locale name", "en", "Alpha");
  SetLocale(from, "KVD:locale name", "de", "Alpha (de)");
  SetLocale(from, "KVD:help string", "en", "help");
  std::vector<const char *> names = {"x", "y"};
  KtData en = kv_cell_string("en"), v = Texts(names);
  ASSERT_EQ(KiParameterSetArg(from, "KVD:enum names", &en, &v), 0u);
  SetLocale(to, "KVD:locale name", "EN", "old");
  SetLocale(to, "KVD:locale name", "fr", "kept");

  KtData src = kv_cell_pointer(KI_TYPE_GENERIC_PTR, from), bad = kv_cell_pointer(KI_TYPE_GENERIC_PTR, other_type), junk = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  EXPECT_EQ(KiParameterOverride(to, 1001, &bad), kBad);
  EXPECT_EQ(KiParameterOverride(to, 13, &junk), kBad);
  // The copy merges by locale, ignoring case: "Alpha" replaces "old" although that was stored
  // under "EN", the German text is added, and the French one, which the source lacks, stays. The
  // value names come along under the same item.
  EXPECT_EQ(KiParameterOverride(to, 1001, &src), 0u);
  EXPECT_STREQ(Enquire(to, 8, 0, "en").value.str, "Alpha");
  EXPECT_STREQ(Enquire(to, 8, 0, "de").value.str, "Alpha (de)");
  EXPECT_STREQ(Enquire(to, 8, 0, "fr").value.str, "kept");
  EXPECT_EQ(Enquire(to, 10, 0, "en").value.array.count, 2u);
  EXPECT_EQ(Enquire(to, 13, kBad, "en").value.str, nullptr);  // help is item 13's business
  EXPECT_EQ(KiParameterOverride(to, 13, &src), 0u);
  EXPECT_STREQ(Enquire(to, 13, 0, "en").value.str, "help");
  // A definition may be its own source; its entries must survive being read and replaced in one
  // call.
  KtData self = kv_cell_pointer(KI_TYPE_GENERIC_PTR, to);
  EXPECT_EQ(KiParameterOverride(to, 1001, &self), 0u);
  EXPECT_STREQ(Enquire(to, 8, 0, "en").value.str, "Alpha");
}

// ---- constraints held by definitions ----

TEST_F(ParameterTest, ConstraintIsFreedWithItsLastDefinition) {
  KtParamConstraint c = CountingType::Make(5);
  ASSERT_NE(c, nullptr);
  KtParameterDef a = nullptr, b = nullptr;
  // Created directly and not through Def, because the test destroys both itself and must not leave
  // them in made_.
  ASSERT_EQ(KiParameterCreate(1, KI_TYPE_INT32, 0, "a", nullptr, kV56, 1, &a), 0u);
  ASSERT_EQ(KiParameterCreate(1, KI_TYPE_INT32, 0, "b", nullptr, kV56, 2, &b), 0u);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
  ASSERT_EQ(KiParameterOverride(a, 4, &cell), 0u);
  ASSERT_EQ(KiParameterOverride(b, 4, &cell), 0u);
  // Each definition that takes the constraint adds one use, so the two overrides make 2; the
  // creator is not counted.
  EXPECT_EQ(c->use_count, 2u);
  // The creator letting go while definitions hold it frees nothing.
  EXPECT_EQ(KiParamConstraintDestroy(c), 0u);
  EXPECT_EQ(CountingType::destroys, 0);
  EXPECT_EQ(KiParameterDestroy(a), 0u);
  EXPECT_EQ(CountingType::destroys, 0);
  KtData five = kv_cell_word(KI_TYPE_INT32, 5);
  KtBoolean ok = 0;
  // Item 4 checks against the range, as item 3 would against the hint. One definition is gone, yet
  // the constraint still answers through the other: 5 equals the wanted number.
  EXPECT_EQ(KvParameterValueCheck(b, &five, 4, &ok), 0u);
  EXPECT_EQ(ok, 1u);
  EXPECT_EQ(KiParameterDestroy(b), 0u);
  EXPECT_EQ(CountingType::destroys, 1);

  // Nobody took it: the creator's destroy frees it.
  EXPECT_EQ(KiParamConstraintDestroy(CountingType::Make(1)), 0u);
  EXPECT_EQ(CountingType::destroys, 2);
}

TEST_F(ParameterTest, OverrideReplacesConstraints) {
  KtParameterDef d = Def("p", KI_TYPE_INT32);
  KtParamConstraint first = CountingType::Make(1), second = CountingType::Make(2);
  KtData c1 = kv_cell_pointer(KI_TYPE_GENERIC_PTR, first), c2 = kv_cell_pointer(KI_TYPE_GENERIC_PTR, second), none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), wrong = kv_cell_nat32(0);
  // The type of the cell is what counts: a number cell holding 0 is refused, while a null in a
  // pointer cell is accepted further down and removes the constraint.
  EXPECT_EQ(KiParameterOverride(d, 3, &wrong), kBad);
  EXPECT_EQ(KiParameterOverride(d, 3, &c1), 0u);
  EXPECT_EQ(KiParameterOverride(d, 3, &c1), 0u);  // the same again keeps it
  EXPECT_EQ(CountingType::destroys, 0);
  EXPECT_EQ(Enquire(d, 3).value.ptr, first);
  // The definition was the only holder of the first constraint, so replacing it frees it at once
  // and the count goes to 1. Removing the second brings it to 2.
  EXPECT_EQ(KiParameterOverride(d, 3, &c2), 0u);
  EXPECT_EQ(CountingType::destroys, 1);
  EXPECT_EQ(KiParameterOverride(d, 3, &none), 0u);
  EXPECT_EQ(CountingType::destroys, 2);
  KtData v = kv_cell_word(KI_TYPE_INT32, 9);
  KtBoolean ok = 0;
  EXPECT_EQ(KvParameterValueCheck(d, &v, 3, &ok), 0u);  // no constraint: any value
  EXPECT_EQ(ok, 1u);
  // Item 5 is the default, not a constraint. The refusal also sets the flag to 0, although it was
  // 1 from the call before.
  EXPECT_EQ(KvParameterValueCheck(d, &v, 5, &ok), kBad);
  EXPECT_EQ(ok, 0u);
}

TEST_F(ParameterTest, CloneSharesConstraintsAndCopiesTexts) {
  KtData def = kv_cell_float(0.5f);
  // The source is destroyed in the middle of the test, so it is kept out of made_.
  KtParameterDef src = nullptr;
  ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_INT32, 3, "source", nullptr, kV56, 10, &src), 0u);
  KtData d5 = kv_cell_word(KI_TYPE_INT32, 5);
  ASSERT_EQ(KiParameterOverride(src, 5, &d5), 0u);
  KtParamConstraint range = CountingType::Make(7);
  KtData r = kv_cell_pointer(KI_TYPE_GENERIC_PTR, range);
  ASSERT_EQ(KiParameterOverride(src, 4, &r), 0u);
  SetLocale(src, "KVD:locale name", "en", "Source");
  SetLocale(src, "KVD:help string", nullptr, "help");
  KtData uid = kv_cell_nat32(10001), sel0 = kv_cell_nat32(0), fn = kv_cell(KI_TYPE_FUNC), linked = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &def);
  fn.value.func = reinterpret_cast<KtFunc>(OnSet);
  ASSERT_EQ(KiParameterSetArg(src, "KVD:used std param uid", nullptr, &uid), 0u);
  ASSERT_EQ(KiParameterSetArg(src, "KVD:param set arg", &sel0, &fn), 0u);
  ASSERT_EQ(KiParameterSetArg(src, "KVD:linked param", nullptr, &linked), 0u);

  KtParameterDef same = nullptr, changed = nullptr;
  // A null name, a null default and a version of 0 are taken over from the source. Flags and uid
  // are those of the call: the clone is KI_PARAM_TYPE_STANDARD only, without the source's
  // KI_PARAM_TYPE_LOCAL.
  ASSERT_EQ(KiParameterClone(src, KI_PARAM_TYPE_STANDARD, nullptr, nullptr, 0, 20, &same), 0u);
  made_.push_back(same);
  KtData d9 = kv_cell_word(KI_TYPE_INT32, 9);
  ASSERT_EQ(KiParameterClone(src, 0, "changed", &d9, kV706, 30, &changed), 0u);
  made_.push_back(changed);
  // The source and its two clones hold one and the same constraint, which makes three uses.
  EXPECT_EQ(range->use_count, 3u);

  EXPECT_STREQ(Enquire(same, 2).value.str, "source");
  EXPECT_EQ(Enquire(same, 5).value.i32, 5);
  EXPECT_EQ(Enquire(same, 6).value.n32, kV56);
  EXPECT_EQ(Enquire(same, 7).value.n32, 20u);
  EXPECT_EQ(Enquire(same, 0).value.n32, KI_PARAM_TYPE_STANDARD);
  EXPECT_EQ(Enquire(same, 1).value.n32, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(Enquire(same, 23).value.n32, 3u);
  EXPECT_STREQ(Enquire(changed, 2).value.str, "changed");
  EXPECT_EQ(Enquire(changed, 5).value.i32, 9);
  EXPECT_EQ(Enquire(changed, 6).value.n32, kV706);
  EXPECT_STREQ(Enquire(changed, 8, 0, "EN").value.str, "Source");
  EXPECT_STREQ(Enquire(changed, 13, 0, nullptr).value.str, "help");
  KtData out{};
  EXPECT_EQ(KiParameterGetArg(changed, "KVD:used std param uid", nullptr, &out), 0u);
  EXPECT_EQ(out.value.n32, 10001u);
  EXPECT_EQ(KiParameterGetArg(changed, "KVD:linked param", nullptr, &out), 0u);
  EXPECT_EQ(out.value.ptr, nullptr);  // hooks are not copied
  EXPECT_EQ(KiParameterGetArg(changed, "KVD:param set arg", nullptr, &out), 0u);
  EXPECT_EQ(out.value.func, nullptr);

  // The source goes; the clones' range keeps working until the last of them.
  EXPECT_EQ(KiParameterDestroy(src), 0u);
  // Changing the text of one clone must not show in the other, which proves that each has its own
  // copy and not a shared list.
  SetLocale(same, "KVD:locale name", "en", "not the source's");
  EXPECT_STREQ(Enquire(changed, 8, 0, "en").value.str, "Source");
  KtData seven = kv_cell_word(KI_TYPE_INT32, 7);
  KtBoolean ok = 0;
  EXPECT_EQ(KvParameterValueCheck(changed, &seven, 4, &ok), 0u);
  EXPECT_EQ(ok, 1u);
  EXPECT_EQ(KiParameterDestroy(same), 0u);
  Forget(same);
  // Two of the three holders are gone and nothing has been freed; only the destroy of the last
  // clone brings the count to 1.
  EXPECT_EQ(CountingType::destroys, 0);
  EXPECT_EQ(KiParameterDestroy(changed), 0u);
  Forget(changed);
  EXPECT_EQ(CountingType::destroys, 1);

  // Set to something other than null so that the refusal of a null source is seen to clear it.
  KtParameterDef none = reinterpret_cast<KtParameterDef>(&made_);
  EXPECT_EQ(KiParameterClone(nullptr, 0, nullptr, nullptr, 0, 1, &none), kBad);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ParameterTest, EnumerationAndBitFieldValuesOfTheRange) {
  KtParameterDef e = Def("mode", KI_TYPE_ENUM), plain = Def("plain", KI_TYPE_ENUM);
  KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_ENUM, KI_CONSTRAINT_TYPE_ENUMERATION);
  // Allocated with the engine's allocator because the constraint keeps this very array: the test
  // does not free it, and the items below give back its address.
  auto *values = static_cast<KtNat32 *>(KiAllocate(3 * sizeof(KtNat32)));
  values[0] = 4, values[1] = 5, values[2] = 6;
  KtData n = kv_cell_nat32(3), v = kv_cell_pointer(KI_TYPE_GENERIC_PTR, values);
  // The arguments are the count and then the array, and the list ends with a null pointer.
  KtData *args[] = {&n, &v, nullptr};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
  ASSERT_EQ(KiParameterOverride(e, 4, &cell), 0u);
  // Both items hand out the same three values at the same address; only the type code of the array
  // differs between them.
  for (KtNat32 item : {9u, 11u}) {
    KtData out = Enquire(e, item);
    EXPECT_EQ(out.type, item == 9 ? KtNat32(KI_TYPE_ENUM_ARRAY) : KtNat32(KI_TYPE_BITFIELD_ARRAY));
    EXPECT_EQ(out.value.array.count, 3u);
    EXPECT_EQ(out.value.array.data, values);
  }
  // Without an enumeration constraint as its range the definition has no values to list, so both
  // items are refused.
  Enquire(plain, 9, kBad);
  Enquire(plain, 11, kBad);
  KtData five = kv_cell_word(KI_TYPE_ENUM, 5), seven = kv_cell_word(KI_TYPE_ENUM, 7);
  KtBoolean ok = 0;
  EXPECT_EQ(KvParameterValueCheck(e, &five, 4, &ok), 0u);
  EXPECT_EQ(ok, 1u);
  // 7 is not among 4, 5 and 6. The check itself succeeds with status 0, and only the flag tells
  // that the value is out of range.
  EXPECT_EQ(KvParameterValueCheck(e, &seven, 4, &ok), 0u);
  EXPECT_EQ(ok, 0u);
}

// ---- histories ----

KtStatus DestroyDefinition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParameterDef>(element)); }

// The definitions added here belong to the history and not to made_; each must be in just one of
// the two, as both destroy what they hold.
class HistoryTest : public ParameterTest {
 protected:
  void SetUp() override {
    ParameterTest::SetUp();
    history_ = KiParameterHistoryCreate();
    ASSERT_NE(history_, nullptr);
  }
  void TearDown() override {
    // Done before the base class tears the engine down. The call-back destroys the definitions,
    // and with them the constraints they still hold.
    EXPECT_EQ(KiParameterHistoryDestroy(history_, DestroyDefinition), 0u);
    ParameterTest::TearDown();
  }
  // A definition the history owns.
  KtParameterDef Add(const char *name, KtVersion version, KtNat32 flags = KI_PARAM_TYPE_LOCAL,
                     KtNat32 data_type = KI_TYPE_INT32) {
    KtParameterDef d = nullptr;
    EXPECT_EQ(KiParameterCreate(flags, data_type, 0, name, nullptr, version, 1, &d), 0u);
    EXPECT_EQ(KiParameterHistoryAddVersion(history_, d), 0u);
    return d;
  }
  KtParameterDef At(KtVersion v, KtStatus expect = 0) {
    // Starts as an address other than null, so the null expected after a refusal must have been
    // written by the look-up.
    KtParameterDef d = reinterpret_cast<KtParameterDef>(this);
    EXPECT_EQ(KiParameterHistoryGetDefAtVersion(history_, v, &d), expect) << std::hex << v;
    return d;
  }
  KtNat32 Change(KtVersion v, KtStatus expect = 0) {
    // A start value that no test expects; after a refusal the call must have set it to 0.
    KtNat32 change = 0xDEAD;
    EXPECT_EQ(KiParameterHistoryChangeInVersion(history_, v, &change), expect) << std::hex << v;
    return change;
  }
  KtParameterHistory history_ = nullptr;
};

TEST_F(HistoryTest, DefinitionInForceAtAVersion) {
  KtParameterDef first = Add("first", kV56), second = Add("second", kV706);
  // A definition is in force from its own version until the next one begins: kV56 and kV60 give
  // the first, kV706 and everything later the second. Before the first there is none, so 0x5000000
  // is refused.
  EXPECT_EQ(At(kV56), first);
  EXPECT_EQ(At(kV60), first);
  EXPECT_EQ(At(kV706), second);
  EXPECT_EQ(At(0x8000000), second);
  EXPECT_EQ(At(0x5000000, kBad), nullptr);
  EXPECT_EQ(At(kV60 | 0xC00, kBad), nullptr);
  KtParameterDef d = nullptr;
  EXPECT_EQ(KiParameterHistoryGetLatestDef(history_, &d), 0u);
  EXPECT_EQ(d, second);
  EXPECT_EQ(KiParameterHistoryGetEarliestDef(history_, &d), 0u);
  EXPECT_EQ(d, first);
  KtVersion v = 0;
  EXPECT_EQ(KiParameterHistoryGetLatestVersion(history_, &v), 0u);
  EXPECT_EQ(v, kV706);
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(history_, &v), 0u);
  EXPECT_EQ(v, kV56);
  EXPECT_EQ(KiParameterHistoryGetDefAtVersion(history_, kV60, nullptr), kBad);
}

TEST_F(HistoryTest, BoundsLimitTheLookUps) {
  KtParameterDef first = Add("first", kV56), second = Add("second", kV706);
  // The bound hides the second definition without removing it. Raising the bound at the end of the
  // test brings it back.
  EXPECT_EQ(KiParameterHistorySetLatestVersion(history_, kV60), 0u);
  EXPECT_EQ(At(kV706, kBad), nullptr);
  EXPECT_EQ(At(kV60), first);
  KtParameterDef d = nullptr;
  EXPECT_EQ(KiParameterHistoryGetLatestDef(history_, &d), 0u);
  EXPECT_EQ(d, first);  // in force at the bound
  KtVersion v = 0;
  // The answer is the bound itself, not kV56, the version of the definition in force there.
  EXPECT_EQ(KiParameterHistoryGetLatestVersion(history_, &v), 0u);
  EXPECT_EQ(v, kV60);

  EXPECT_EQ(KiParameterHistorySetEarliestVersion(history_, kV60), 0u);
  // A definition does exist at kV56, but look-ups below the earliest bound are refused all the
  // same.
  EXPECT_EQ(At(kV56, kBad), nullptr);
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(history_, &v), 0u);
  EXPECT_EQ(v, kV60);
  EXPECT_EQ(Change(kV56, kBad), 0u);  // below the earliest bound

  // A bound needs a definition in force there, and a valid word.
  EXPECT_NE(KiParameterHistorySetEarliestVersion(history_, 0x5000000), 0u);
  EXPECT_NE(KiParameterHistorySetLatestVersion(history_, kV706 | 0x400), 0u);
  // The refused calls must leave the earlier bound in place.
  EXPECT_EQ(KiParameterHistoryGetEarliestVersion(history_, &v), 0u);
  EXPECT_EQ(v, kV60);
  EXPECT_EQ(KiParameterHistorySetLatestVersion(history_, kV706), 0u);
  EXPECT_EQ(At(kV706), second);
}

TEST_F(HistoryTest, EmptyHistory) {
  KtVersion v = 0;
  EXPECT_TRUE(KI_FAILED(KiParameterHistoryGetLatestVersion(history_, &v)));
  // The out version is not left alone on failure: it is set to 0xC00, the word
  // CreateRefusesBadArguments lists as an invalid version.
  EXPECT_EQ(v, 0xC00u);
  EXPECT_TRUE(KI_FAILED(KiParameterHistoryGetEarliestVersion(history_, &v)));
  EXPECT_EQ(v, 0xC00u);
  KtParameterDef d = reinterpret_cast<KtParameterDef>(this);
  EXPECT_TRUE(KI_FAILED(KiParameterHistoryGetLatestDef(history_, &d)));
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(At(kV60, kBad), nullptr);
  // With no definition in the history there is none in force at kV60, so no bound can be set
  // either.
  EXPECT_TRUE(KI_FAILED(KiParameterHistorySetLatestVersion(history_, kV60)));
  KtNat32 change = 9;
  EXPECT_TRUE(KI_FAILED(KiParameterHistoryChangeInVersion(history_, kV60, &change)));
  EXPECT_EQ(change, 0u);
}

TEST_F(HistoryTest, ChangeInVersion) {
  KtParameterDef first = Add("size", kV56);
  Add("extent", kV706);  // renamed, range dropped
  KtParamConstraint range = CountingType::Make(1);
  KtData r = kv_cell_pointer(KI_TYPE_GENERIC_PTR, range);
  // The range is set after the definition joined the history and still counts in the comparison,
  // since the history refers to the definition itself.
  ASSERT_EQ(KiParameterOverride(first, 4, &r), 0u);
  EXPECT_EQ(Change(kV56), KI_PARAM_CHANGE_NEW);
  EXPECT_EQ(Change(kV60), KI_PARAM_CHANGE_NONE);  // in force since earlier
  // Changes are flags that add up: the name went from "size" to "extent", and the range of the
  // first definition has no counterpart in the second.
  EXPECT_EQ(Change(kV706), KI_PARAM_CHANGE_NAME | KI_PARAM_CHANGE_RANGE);
  EXPECT_EQ(Change(0x5000000, kBad), 0u);
  EXPECT_EQ(KiParameterHistoryChangeInVersion(history_, kV706, nullptr), kBad);

  // Same name, a default, an equal range and a new hint.
  KtParameterDef third = Add("extent", 0x7070300);
  KtData d = kv_cell_word(KI_TYPE_INT32, 3);
  ASSERT_EQ(KiParameterOverride(third, 5, &d), 0u);
  KtData h = kv_cell_pointer(KI_TYPE_GENERIC_PTR, CountingType::Make(2));
  ASSERT_EQ(KiParameterOverride(third, 3, &h), 0u);
  // The comparison is with the definition just before: that one had neither default nor hint, the
  // name is the same, and neither has a range.
  EXPECT_EQ(Change(0x7070300), KI_PARAM_CHANGE_DEFAULT | KI_PARAM_CHANGE_HINT);
  KtParameterDef fourth = Add("extent", 0x7080300);
  KtData d3 = kv_cell_word(KI_TYPE_INT32, 3), h2 = kv_cell_pointer(KI_TYPE_GENERIC_PTR, CountingType::Make(2));
  ASSERT_EQ(KiParameterOverride(fourth, 5, &d3), 0u);
  ASSERT_EQ(KiParameterOverride(fourth, 3, &h2), 0u);
  EXPECT_EQ(Change(0x7080300), KI_PARAM_CHANGE_NONE);  // equal by value, not by pointer

  // This one also lacks the default and the hint of its predecessor, yet only the data type is
  // reported: a new type stands alone.
  Add("extent", 0x7090300, KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT);
  EXPECT_EQ(Change(0x7090300), KI_PARAM_CHANGE_DATA_TYPE);
  Add("gone", 0x8000300, KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE);
  EXPECT_EQ(Change(0x8000300), KI_PARAM_CHANGE_WITHDRAWN);
  // Unlike the other changes, which are reported as none between two definitions, as at kV60
  // above, a withdrawal is reported for later versions too.
  EXPECT_EQ(Change(0x8010000), KI_PARAM_CHANGE_WITHDRAWN);  // still withdrawn later
}

TEST_F(HistoryTest, RefusesOtherRecords) {
  KtHistory plain = KiHistoryCreate();  // no bound fields behind it
  auto *as_param = reinterpret_cast<KtParameterHistory>(plain);
  // The adds below are refused, so the definition stays with made_, which destroys it in TearDown.
  KtParameterDef d = Def("p");
  EXPECT_EQ(KiParameterHistoryAddVersion(as_param, d), kBad);
  EXPECT_EQ(KiParameterHistorySetLatestVersion(as_param, kV56), kBad);
  KtVersion v = 0;
  EXPECT_EQ(KiParameterHistoryGetLatestVersion(as_param, &v), kBad);
  // The plain record is refused here as well and stays alive, so it has to go through
  // KiHistoryDestroy on the next line.
  EXPECT_EQ(KiParameterHistoryDestroy(as_param, nullptr), kBad);
  EXPECT_EQ(KiHistoryDestroy(plain, nullptr), 0u);
  KtCollectable foreign{KI_KIND_ELEMENT, 3};
  EXPECT_EQ(KiParameterHistoryAddVersion(history_, reinterpret_cast<KtParameterDef>(&foreign)), kBad);
  EXPECT_EQ(KiParameterHistoryAddVersion(nullptr, d), kBad);
}

TEST_F(ParameterTest, HistoryNestsInCollections) {
  // Shader prototypes keep their parameter histories in a collection and
  // destroy them with it: the history record goes whole.
  KtCollection histories = KiCollectionCreate("parameter histories");
  ASSERT_NE(histories, nullptr);
  int destroyed = 0;
  // The lambda is passed as a plain function pointer and so cannot capture; it reaches the local
  // count through this static pointer.
  static int *counter;
  counter = &destroyed;
  for (KtNat32 i = 0; i < 3; ++i) {
    KtParameterHistory h = KiParameterHistoryCreate();
    ASSERT_NE(h, nullptr);
    for (KtVersion v : {kV56, kV706}) {
      KtParameterDef d = nullptr;
      ASSERT_EQ(KiParameterCreate(0, KI_TYPE_FLOAT, 0, "p", nullptr, v, i, &d), 0u);
      ASSERT_EQ(KiParameterHistoryAddVersion(h, d), 0u);
    }
    // The bound hides the definition at kV706 from look-ups, but the destroy must still reach it,
    // or the count would end at 3.
    ASSERT_EQ(KiParameterHistorySetLatestVersion(h, kV60), 0u);
    ASSERT_EQ(KiCollectionAddElement(histories, h), 0u);
  }
  EXPECT_EQ(KiCollectionDestroy(histories,
                                [](void *e, KtNat32) {
                                  // The call-back is handed the definitions inside the histories,
                                  // not the histories themselves: 3 histories with 2 definitions
                                  // each make 6 calls.
                                  ++*counter;
                                  return KiParameterDestroy(static_cast<KtParameterDef>(e));
                                }),
            0u);
  EXPECT_EQ(destroyed, 6);
}

// ---- the data dictionary ----

// A stand-in for the shader database (module 155) that answers only the
// two data-dictionary call-backs, with one standard definition.
struct FakeShaderDatabase {
  // Only a reference; the definition is owned by the test that sets it. Null means a dictionary
  // with no entries.
  static inline KtParameterDef standard = nullptr;
  static inline bool no_dictionary = false;
  static inline KtInt32 kind_asked = -1;
  static inline int dictionary = 0;  // its address is the dictionary

  static void *Get(KtInt32 kind) {
    // Kept so that a test can see which dictionary was asked for; -1 means that nothing has asked
    // yet.
    kind_asked = kind;
    return no_dictionary ? nullptr : &dictionary;
  }
  // An unknown uid is no error: the status is 0 and the out pointer null. Only a wrong dictionary
  // pointer is refused, which shows that callers pass on what Get returned.
  static KtStatus Find(void *dict, KtNat32 uid, KtParameterDef *out) {
    *out = nullptr;
    if (dict != &dictionary) return KI_STATUS_BAD_ARGUMENT;
    if (standard && uid == 10057) *out = standard;
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  // The call-back does not do the look-up itself: it puts the address of Get or Find into the
  // cell, and the engine then calls that function.
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
    if (id == 0x9B0406u) cell->value.ptr = reinterpret_cast<void *>(Get);
    else if (id == 0x9B0405u) cell->value.ptr = reinterpret_cast<void *>(Find);
    else return KI_STATUS_BAD_ARGUMENT;
    return 0;
  }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_SHADERDB, .name = "kishaddb", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

TEST_F(ParameterTest, StandardDefinitionsNeedTheShaderDatabase) {
  KtParameterDef d = reinterpret_cast<KtParameterDef>(&made_);
  // No shader database is installed in this fixture, so the look-up is refused, and the out
  // pointer is cleared all the same.
  EXPECT_EQ(KvParameterGetStandard(10057, &d), kBad);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(KvParameterGetStandard(10057, nullptr), kBad);
}

class DictionaryTest : public ParameterTest {
 protected:
  // The statics outlive a test, so they are reset before the module is installed. Otherwise the
  // standard pointer could still refer to a definition that an earlier TearDown destroyed.
  void InstallModules() override {
    FakeShaderDatabase::standard = nullptr;
    FakeShaderDatabase::no_dictionary = false;
    FakeShaderDatabase::kind_asked = -1;
    ASSERT_EQ(KiInstallModule(FakeShaderDatabase::Entry), 0u);
  }
};

TEST_F(DictionaryTest, StandardDefinitionsComeFromTheDictionary) {
  KtParameterDef found = reinterpret_cast<KtParameterDef>(&made_);
  EXPECT_EQ(KvParameterGetStandard(10057, &found), 0u);  // an unfilled dictionary
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(FakeShaderDatabase::kind_asked, 1);

  // Def records the definition in made_, so the test owns it while the fake database only points
  // at it. The uid given must be 10057, the one Find answers for.
  FakeShaderDatabase::standard = Def("file name", KI_TYPE_STRING, nullptr, kV60, 10057, KI_PARAM_TYPE_STANDARD);
  EXPECT_EQ(KvParameterGetStandard(10057, &found), 0u);
  EXPECT_EQ(found, FakeShaderDatabase::standard);
  // Another uid clears the pointer found a moment ago and still returns 0, so callers must test
  // the pointer and not just the status.
  EXPECT_EQ(KvParameterGetStandard(10062, &found), 0u);
  EXPECT_EQ(found, nullptr);

  // A local definition derived from it, as an archive reader builds one.
  KtParameterDef local = nullptr;
  ASSERT_EQ(KvParameterGetStandard(10057, &found), 0u);
  // The clone takes its own flags, name and uid, while the version 0 keeps kV60 and the data type
  // comes from the standard definition.
  ASSERT_EQ(KiParameterClone(found, KI_PARAM_TYPE_LOCAL, "texture", nullptr, 0, 3, &local), 0u);
  made_.push_back(local);
  EXPECT_EQ(Enquire(local, 1).value.n32, KtNat32(KI_TYPE_STRING));
  EXPECT_EQ(Enquire(local, 6).value.n32, kV60);

  // No dictionary at all is a failure, unlike the empty dictionary at the start of this test,
  // which gave status 0 and a null definition.
  FakeShaderDatabase::no_dictionary = true;
  EXPECT_EQ(KvParameterGetStandard(10057, &found), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(found, nullptr);
}

}  // namespace
