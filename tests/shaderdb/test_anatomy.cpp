// The registration helper: a description that uses every feature, registered with
// the journal on, writes the registration protocol's calls in their order;
// the prototype it leaves holds what the description says; registrations that fail
// before the prototype exists leave nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ki/builtin_shaders.h"
#include "ki/collection.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/system_ids.h"
#include "ki/shader_kit.h"
#include "shaderdb/shaderdb_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// Versions compare as plain numbers, k56 < k60 < k72. The dictionary entry for 10001 stands at
// k56, so a use at k60 finds it too old, while 10002 stands at k60 and meets the same request.
constexpr KtVersion k56 = 0x5060300u, k60 = 0x6000300u, k72 = 0x7020300u;

// ---- a description with every feature ----

KtStatus Shade(ShadeContext &) { return KI_STATUS_OK; }
KtStatus Data(KtShaderData &) { return KI_STATUS_OK; }
// Scatter and Integral have signatures of their own, so the Slot template can't supply them. The
// slot test compares their addresses and never calls them.
KtStatus Scatter(void *, void *, void *, KtNat32, KtFloat *, KtFloat *, KtNat32 *, KtFloat *) { return 0; }
KtStatus Integral(void *, void *, KtNat32, KtFloat *, KtFloat *) { return 0; }

// Distinct functions per slot, so a slot given the wrong one shows.
template <int N>
KtStatus Slot(KtShaderData *) noexcept { return KI_STATUS_OK; }
// In kEverything the number given to Slot or Pass mostly repeats the entry number seen in the
// journal, such as Slot<14> for entry 14, which makes a misplaced function easy to trace. Slot<17>
// is an exception: it is the second adaptor, and both adaptors are written as entry 16.
template <int N>
KtStatus Pass(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }

// The enumerators name positions in kParams, so they must stay in the same order as that array,
// with count last. DataIndex(ArgForm::width) is 3 because the brick width is the fourth parameter.
enum class ArgForm { old_standard, current_standard, templated, width, style, count };

// Values and names are parallel arrays. The gap at 3 is deliberate input for the definitions test,
// which expects 4 to be taken and 3 refused.
constexpr KtNat32 kStyles[] = {1, 2, 4};
constexpr const char *kStyleNames[] = {"one", "two", "four"};
// Uid 10001 is used twice: the plain use keeps it as its own uid, while the template takes 61 and
// remembers 10001 as its source. The width has a range open at the top and a narrower hint of 0 to
// 1, so the tests can tell a limit from a hint.
constexpr ParamSpec kParams[] = {
    Standard(10001, k60),                           // the dictionary's is older: a clone
    Standard(10002, k60),                           // current: used as it is
    StandardTemplate(10001, 61, Float(0.25), k72),  // a clone with its own default and uid
    Local(129, "brick width", Float(1.0), k72, 60)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 1))
        .with_hook(&Slot<99>),
    Local(1, "style", Enum(2), k56, 62).with_enum({kStyles, kStyleNames}),
};
// This catches a parameter added without its enumerator, or the reverse. It compares counts alone,
// so two swapped rows would still compile.
static_assert(ArgCount<ArgForm>() == std::size(kParams));

// A history lists its parameters by position in kParams. Here there is one history with one
// member, position 3, so moving the width moves this value with it through the enumerator.
constexpr KtNat32 kWidthVersions[] = {DataIndex(ArgForm::width)};
constexpr HistorySpec kHistories[] = {{kWidthVersions}};
// The three rows cover an internal uniform with a default, one without, and one written out field
// by field with a colour default. The failing registrations reuse them, so that there is something
// built to give back.
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT, Float(0.5)), Internal(KI_TYPE_SHADER),
                                     {1792, KI_TYPE_COLOUR, "Params", Colour(1, 0, 0)}};
// The journal test expects these names in this order, straight after the prototype's creation.
constexpr const char *kGlobals[] = {"Co", "s", "t"};
// The versions must differ, because the slot test finds each adaptor by an exact version search.
constexpr AdaptorSpec kAdaptors[] = {{&Slot<16>, k56}, {&Slot<17>, k72}};
// The prototype's capabilities read back as 0, 222, 239: these two keep their order behind an
// entry that does not come from this list.
constexpr KtNat32 kFeatures[] = {222, 239};
constexpr const char *kLibraries[] = {"KVD noise", "KVD wood"};
// Two hexadecimal digits stand for one byte, so these eight digits become four characters once
// decoded.
constexpr char kCgHex[] = "766f6964";  // "void"
constexpr char kGlslHex[] = "696e74";  // "int"

// The values the tests read back are chosen to be recognisable: 0x620 is word 7 of the flags, 0x80
// is word 1 of the light data, and 35 is the mode. The onsetarg entry is given although the class
// is a colour, so that the tests can see it left out. Changing a field here means changing the
// journal list and the slot table too.
constexpr ShaderSpec kEverything{
    .user_name = "golden",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = k56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {1, 0, 3, 0x23, 0x10, 0, 0, 0x620, 0, 0},
    .raytrace = true,
    .light_data = LightDataWords{2, 0x80, 1},
    .mode = 35,
    .entries = {.preview = &ShadeEntry<&Shade>, .full = &Pass<3>, .inverse = &Slot<14>, .autosetup = &Slot<15>,
                .uniforms = &DataEntry<&Data>, .prerender = &Slot<11>, .postrender = &Slot<13>, .prescatter = &Slot<19>,
                .scatter_integral = &Integral, .scatter = &Scatter, .postscatter = &Slot<21>, .load = &Slot<5>,
                .bounds = &Slot<18>, .onsetarg = &Slot<22>, .unload = &Slot<6>},
    .adaptors = kAdaptors,
    .gpu = {GpuKind::kShader, kCgHex, kGlslHex, kLibraries},
    .features = kFeatures,
};

// ---- a description whose entries tell which one ran ----

int ran = 0;  // the last recording entry's number
// A recording entry overwrites ran instead of adding to it, so a caller has to clear ran, make one
// call and read the number before the next call.
template <int N>
KtStatus Record(KtShaderData *) noexcept { ran = N; return KI_STATUS_OK; }
template <int N>
KtStatus RecordShade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { ran = N; return KI_STATUS_OK; }
// The scatter and integral recorders write fixed numbers, 20 here and 23 below, which are the
// entry numbers the journal shows for them.
KtStatus RecordScatter(void *, void *, void *, KtNat32, KtFloat *, KtFloat *, KtNat32 *, KtFloat *) noexcept {
  ran = 20;
  return KI_STATUS_OK;
}
KtStatus RecordIntegral(void *, void *, KtNat32, KtFloat *, KtFloat *) noexcept {
  ran = 23;
  return KI_STATUS_OK;
}

// The number in each recorder is the one the named-entry test expects in its runs column, so both
// must change together. The description gives neither onsetarg nor adaptors.
constexpr ShaderSpec kRecorder{
    .user_name = "recorder",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = k56,
    .entries = {.preview = RecordShade<2>, .full = RecordShade<3>, .inverse = Record<14>, .autosetup = Record<15>,
                .uniforms = Record<4>, .prerender = Record<11>, .postrender = Record<13>, .prescatter = Record<19>,
                .scatter_integral = RecordIntegral, .scatter = RecordScatter, .postscatter = Record<21>,
                .load = Record<5>, .bounds = Record<18>, .unload = Record<6>},
};

// Only uniforms and load given: the other named entries are not made.
constexpr ShaderSpec kSparse{.user_name = "sparse",
                             .class_id = KI_SHADER_CLASS_COLOUR,
                             .version = k56,
                             .entries = {.uniforms = Record<40>, .load = Record<50>}};

}  // namespace

// The unnamed namespace is closed before these two lines and opened again after them, so what the
// macro defines lands at global scope. The last test uses the results as KV_SHADER(recorder) and
// by function names such as ki_load_function_recorder.
KV_SHADER_ENTRIES(recorder, kRecorder)
KV_SHADER_ENTRIES(sparse, kSparse)

namespace {

// ---- fixture ----

class AnatomyTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
  // The base class brings the engine up first, since FillDictionary allocates through it and adds
  // to its data dictionary.
  void SetUp() override {
    EngineTest::SetUp();
    // The C library updates text_ and size_ when the stream is flushed or closed, and the buffer
    // may move as it grows. Neither is up to date between a write and the next flush.
    stream_ = open_memstream(&text_, &size_);
    ASSERT_NE(stream_, nullptr);
    FillDictionary();
  }
  // The order matters. The journal is switched off while the stream is still open, so the engine
  // is not left writing to a closed one; fclose then settles the final buffer, which the caller
  // must free; the engine goes down last.
  void TearDown() override {
    Journal(false);
    std::fclose(stream_);
    std::free(text_);
    EngineTest::TearDown();
  }
  // Switching on sets the file before the flags, so the journal has somewhere to write once it is
  // enabled. Switching off passes a null file and zero flags. A failed ASSERT leaves this function
  // alone, and the calling test carries on.
  void Journal(bool on) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, on ? stream_ : nullptr);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &cell), 0u);
    cell = kv_cell_word(KI_TYPE_BITFIELD, on ? 1u : 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &cell), 0u);
    // The flush brings size_ up to date, and the mark then hides everything written so far.
    // Calling Journal(true) again therefore starts a fresh script, which the loop over failing
    // registrations relies on.
    std::fflush(stream_);
    mark_ = size_;
  }
  // Returns what was written since the last Journal call. It does not move the mark, so a test may
  // call it twice, once to compare and once for the failure message.
  std::string Script() {
    std::fflush(stream_);
    return std::string(text_ + mark_, size_ - mark_);
  }
  // Standard 10001 at 0x5060300 (older than the uses), 10002 at 0x6000300.
  static void FillDictionary() {
    // Builds one dictionary entry from an identity history with a single versioned element and a
    // collection of two standard parameters. The element and its name come from KiAllocate and are
    // not freed here once they are handed over.
    KtHistory identity = KiHistoryCreate();
    auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
    // The name has 16 characters, and the 17th byte holds the terminating zero that strcpy writes.
    char *name = static_cast<char *>(KiAllocate(17));
    std::strcpy(name, "shader arguments");
    *id = {KI_KIND_VERSIONED, 1, name, k60};
    ASSERT_EQ(KiHistoryAddElement(identity, id), 0u);
    KtCollection params = KiCollectionCreate("shader arguments_params");
    KtData one = kv_cell_float(1.0f);
    // Both standards get the default 1.0, so the 0.25 read through the template later on can't
    // have come from the dictionary.
    for (auto [uid, version, text] : {std::tuple{10001u, k56, "scale"}, std::tuple{10002u, k60, "angle"}}) {
      KtParameterDef d = nullptr;
      ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_STANDARD, KI_TYPE_FLOAT, 0, text, &one, version, uid, &d), 0u);
      ASSERT_EQ(KiCollectionAddElement(params, d), 0u);
    }
    // The tests look in the same dictionary, number 1, when they compare definitions by address.
    ASSERT_EQ(KiDataDictionaryAdd(KiDataDictionaryGet(1), identity, params, nullptr), 0u);
  }
  FILE *stream_ = nullptr;
  char *text_ = nullptr;
  size_t size_ = 0;
  // Offset into text_ where the current script begins; Script subtracts it from size_.
  size_t mark_ = 0;
};

// The calls the journal records, each as its name and the words that tell
// the steps apart (class, global, key, slot, slot and kind, status).
std::vector<std::string> CallsIn(const std::string &script) {
  std::vector<std::string> calls;
  // A call line starts at the beginning of the text or after a newline, may carry a "#  " prefix,
  // and assigns the result to a Z number. Group 1 is the function's name and group 2 the rest of
  // the line. That group stops before the newline, which leaves it for the next match to begin
  // with.
  const std::regex line(R"((?:^|\n)(?:#  )?Z\d+ = (Ki\w+) ([^\n]*))");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), line); it != std::sregex_iterator(); ++it) {
    // The match results below hold iterators into args, so args has to be a named string that
    // outlives them.
    const std::string name = (*it)[1], args = (*it)[2];
    std::smatch m;
    std::string key;
    // The key depends on the call. KiShaderPrototypeSetArg gives its first quoted text, quotes
    // included. KiShaderPrototypeSetEntryCode skips a word and takes two numbers, so arguments "Z3
    // 3 2 x" give "3 2". Other calls give their first word. Arguments that don't fit the special
    // patterns fall through to the first word as well, and an empty argument list leaves the key
    // empty.
    if (name == "KiShaderPrototypeSetArg" && std::regex_search(args, m, std::regex(R"("[^"]*")"))) key = m[0];
    else if (name == "KiShaderPrototypeSetEntryCode" && std::regex_search(args, m, std::regex(R"(\S+ (\d+ \d+))")))
      key = m[1];
    else if (std::regex_search(args, m, std::regex(R"(^(\S+))"))) key = m[1];
    calls.push_back(name + " " + key);
  }
  return calls;
}

// The journal goes on after SetUp has filled the dictionary, so the script holds the registration
// alone.
TEST_F(AnatomyTest, ASpecWithEveryFeatureWritesTheProtocolInOrder) {
  Journal(true);
  ASSERT_EQ(KvRegisterShaderSpec(&kEverything), 0u);
  // The comparison is exact: a missing, extra or moved call fails. The entry code calls go by
  // kind, entries 3 and 17 for kind 2 and then the same pair for kind 3. The closing 0 is the
  // status handed to the commit.
  const std::vector<std::string> want = {
      "KiShaderPrototypeCreate 0x00050001",
      "KiShaderUseGlobal \"Co\"", "KiShaderUseGlobal \"s\"", "KiShaderUseGlobal \"t\"",
      "KiShaderPrototypeSetArg \"KVD:default flags\"", "KiShaderUseGlobal \"raytrace\"",  // after the flags
      "KiShaderPrototypeSetArg \"KVD:light data\"",
      "KiShaderPrototypeSetArg \"KVD:default mode\"",
      // every slot in the fixed order, 22 only for environment interfaces, then one 16 per adaptor
      "KiShaderSetEntry 2", "KiShaderSetEntry 3", "KiShaderSetEntry 14", "KiShaderSetEntry 15", "KiShaderSetEntry 4",
      "KiShaderSetEntry 11", "KiShaderSetEntry 13", "KiShaderSetEntry 19", "KiShaderSetEntry 23",
      "KiShaderSetEntry 20", "KiShaderSetEntry 21", "KiShaderSetEntry 5", "KiShaderSetEntry 18", "KiShaderSetEntry 6",
      "KiShaderSetEntry 16", "KiShaderSetEntry 16",
      "KiShaderPrototypeSetEntryCode 3 2", "KiShaderPrototypeSetEntryCode 17 2", "KiShaderPrototypeSetEntryCode 3 3",
      "KiShaderPrototypeSetEntryCode 17 3",
      "KiShaderPrototypeCommit 0",
  };
  EXPECT_EQ(CallsIn(Script()), want) << Script();
}

// Registration returns a status and no handle, so the tests find the prototype again by class and
// name.
KtShaderPrototype Golden() { return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "golden"); }

// Each function lands in its slot: the pair apart, one shading function in
// both, a light in neither, the adaptors with their versions, the
// environment-interface slot only for those; capabilities in order.
TEST_F(AnatomyTest, EntriesLandInTheirSlots) {
  ASSERT_EQ(KvRegisterShaderSpec(&kEverything), 0u);
  KtShaderPrototype p = Golden();
  ASSERT_NE(p, nullptr);
  // The functions have different signatures, so both sides are compared as KtFunc. The pointers
  // are not called through that type.
  const struct {
    KvDbNative at;
    KtFunc want;
  } rows[] = {
      {KV_DB_N_PREVIEW, reinterpret_cast<KtFunc>(&ShadeEntry<&Shade>)}, {KV_DB_N_FULL, reinterpret_cast<KtFunc>(&Pass<3>)},
      {KV_DB_N_INVERSE, reinterpret_cast<KtFunc>(&Slot<14>)},          {KV_DB_N_AUTOSETUP, reinterpret_cast<KtFunc>(&Slot<15>)},
      {KV_DB_N_UNIFORMS, reinterpret_cast<KtFunc>(&DataEntry<&Data>)}, {KV_DB_N_PRERENDER, reinterpret_cast<KtFunc>(&Slot<11>)},
      {KV_DB_N_POSTRENDER, reinterpret_cast<KtFunc>(&Slot<13>)},       {KV_DB_N_PRESCATTER, reinterpret_cast<KtFunc>(&Slot<19>)},
      {KV_DB_N_SCATTER_INTEGRAL, reinterpret_cast<KtFunc>(&Integral)}, {KV_DB_N_SCATTER, reinterpret_cast<KtFunc>(&Scatter)},
      {KV_DB_N_POSTSCATTER, reinterpret_cast<KtFunc>(&Slot<21>)},      {KV_DB_N_LOAD, reinterpret_cast<KtFunc>(&Slot<5>)},
      {KV_DB_N_BOUNDS, reinterpret_cast<KtFunc>(&Slot<18>)},           {KV_DB_N_UNLOAD, reinterpret_cast<KtFunc>(&Slot<6>)},
      {KV_DB_N_ONSETARG, nullptr},  // given, but set only by environment interfaces
  };
  for (const auto &r : rows) EXPECT_EQ(p->native[r.at], r.want) << r.at;
  // The exact search matters: a nearest-version search could find an adaptor filed under the wrong
  // version. Starting from null makes a lookup that succeeds without an element fail the
  // assertion.
  for (auto [version, adaptor] : {std::pair{k56, &Slot<16>}, std::pair{k72, &Slot<17>}}) {
    void *e = nullptr;
    ASSERT_EQ(KiHistoryGetElementAtVersion(p->versions, version, KI_SEARCH_EXACT, &e), 0u) << std::hex << version;
    auto *v = static_cast<KvDbVersions *>(e);
    ASSERT_NE(v, nullptr) << std::hex << version;
    EXPECT_EQ(v->native_adaptor, adaptor);
  }
  std::vector<KtNat32> caps;
  for (KtNat32 i = 0, n = kv_db_count(p->capabilities); i < n; ++i)
    caps.push_back(static_cast<KtCollectable *>(kv_db_element(p->capabilities, i))->id);
  // Comparing the whole vector checks order as well as membership, and also that nothing was added
  // twice.
  EXPECT_EQ(caps, (std::vector<KtNat32>{0, 222, 239}));
  EXPECT_EQ(p->default_flags.words[7], 0x620u);
  EXPECT_EQ(p->light_data.words[1], 0x80u);
  EXPECT_EQ(p->default_mode, 35);

  // One shading function fills both slots; a light fills neither.
  static constexpr ShaderSpec one{.user_name = "single", .class_id = KI_SHADER_CLASS_COLOUR, .version = k56,
                                  .default_flags = {0, 0, 4, 0x23}, .entries = {.shade = &Pass<7>}};
  // The lamp does give a shading function, but asks for no shading slots. Empty slots therefore
  // show that the request was obeyed, not that there was nothing to place.
  static constexpr ShaderSpec lamp{.user_name = "lamp", .class_id = KI_SHADER_CLASS_LIGHT, .version = k56,
                                   .default_flags = {0, 0, 4, 0x23}, .light_data = LightDataWords{2, 0x20, 1},
                                   .shading = ShadingSlots::kNone, .entries = {.shade = &Pass<8>}};
  ASSERT_EQ(KvRegisterShaderSpec(&one), 0u);
  ASSERT_EQ(KvRegisterShaderSpec(&lamp), 0u);
  KtShaderPrototype single = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "single");
  KtShaderPrototype light = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "lamp");
  ASSERT_TRUE(single && light);
  EXPECT_EQ(single->native[KV_DB_N_PREVIEW], reinterpret_cast<KtFunc>(&Pass<7>));
  EXPECT_EQ(single->native[KV_DB_N_FULL], reinterpret_cast<KtFunc>(&Pass<7>));
  EXPECT_EQ(light->native[KV_DB_N_PREVIEW], nullptr);
  EXPECT_EQ(light->native[KV_DB_N_FULL], nullptr);
  // Without parameters or uniforms it passes no collections.
  EXPECT_EQ(single->parameters, nullptr);
  // The absent collections must be null; an empty collection would fail here.
  EXPECT_EQ(single->histories, nullptr);
  EXPECT_EQ(single->uniforms, nullptr);
}

// Insertion order is the order of kParams, so an ArgForm index picks the matching definition.
// EXPECT is used because ASSERT can't return from a function with a result; a failed lookup is
// recorded and normally yields null.
KtParameterDef Definition(KtCollection c, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}

// The cell starts zeroed, so a failed enquiry is recorded as a failure and the caller does not
// compare leftover data.
KtData Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}

// Checks the definitions as stored, then the defaults an instance sees, then which values that
// instance accepts.
TEST_F(AnatomyTest, TheDefinitionsFollowTheirKinds) {
  ASSERT_EQ(KvRegisterShaderSpec(&kEverything), 0u);
  KtData cell{};
  ASSERT_EQ(KiShaderPrototypeGetArg(Golden(), "KVD:parameters", nullptr, &cell), 0u);
  auto params = static_cast<KtCollection>(cell.value.ptr);
  KtParameterDef standard[2] = {};
  ASSERT_EQ(KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), 10001, &standard[0]), 0u);
  ASSERT_EQ(KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), 10002, &standard[1]), 0u);
  // The first row shows the clone rule: the dictionary has 10001 at k56, the description asks for
  // k60, so a local definition appears at k60 with uid 10001 and 10001 as its source. The second
  // row needs no clone, so it stays standard, is the dictionary's own object and records no
  // source.
  const struct {
    ArgForm arg;
    bool dictionary_own;  // the dictionary's definition itself
    KtNat32 uid, flags, used_std;
    KtVersion version;
  } rows[] = {
      {ArgForm::old_standard, false, 10001, KI_PARAM_TYPE_LOCAL, 10001, k60},
      {ArgForm::current_standard, true, 10002, KI_PARAM_TYPE_STANDARD, 0, k60},
      {ArgForm::templated, false, 61, KI_PARAM_TYPE_LOCAL, 10001, k72},
      {ArgForm::width, false, 60, 129, 0, k72},
      {ArgForm::style, false, 62, 1, 0, k56},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(DataIndex(r.arg));
    KtParameterDef d = Definition(params, DataIndex(r.arg));
    // This compares addresses, because a clone could carry the same uid and still be a separate
    // definition.
    EXPECT_EQ(d == standard[0] || d == standard[1], r.dictionary_own);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
    // The status is not checked. The zeroed cell makes 0 the reading for definitions that name no
    // standard source.
    KtData used{};
    KiParameterGetArg(d, "KVD:used std param uid", nullptr, &used);
    EXPECT_EQ(used.value.n32, r.used_std);
  }
  // The instance sees the defaults: the template's own, the local ones.
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "golden");
  ASSERT_NE(s, nullptr);
  KtShaderData *d = KvShaderGetData(s);
  // 0.25 is the template's own default; 1.0 here would mean the dictionary's default had come
  // through.
  EXPECT_FLOAT_EQ(ArgFloat(*d, ArgForm::templated), 0.25f);
  EXPECT_FLOAT_EQ(ArgFloat(*d, ArgForm::width), 1.0f);
  EXPECT_EQ(ArgNat(*d, ArgForm::style), 2u);
  // Range [0, unbounded): negative refused, large kept; the enumeration holds its values only.
  const struct {
    const char *name;
    KtData value;
    bool ok;
  } sets[] = {
      {"brick width", kv_cell_float(-0.5f), false}, {"brick width", kv_cell_float(1e6f), true},
      {"style", kv_cell_enum(4), true},             {"style", kv_cell_enum(3), false},
  };
  for (const auto &t : sets)
    EXPECT_EQ(KI_FAILED(KiShaderSetArg(s, t.name, &t.value)), !t.ok) << t.name << " " << t.value.value.n32;
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(AnatomyTest, TheCollectionsAreNamedAfterTheShader) {
  ASSERT_EQ(KvRegisterShaderSpec(&kEverything), 0u);
  KtShaderPrototype p = Golden();
  ASSERT_NE(p, nullptr);
  // The names are the user name plus a fixed suffix, so "golden" gives "golden_params",
  // "golden_histories" and "golden_uniforms".
  for (auto [c, name] : {std::pair{p->parameters, "golden_params"}, std::pair{p->histories, "golden_histories"},
                         std::pair{p->uniforms, "golden_uniforms"}}) {
    ASSERT_NE(c, nullptr) << name;
    EXPECT_STREQ(c->name, name);
  }
}

// The GPU texts decode to the bytes the description's hexadecimal stands for, and
// both kinds name the libraries.
TEST_F(AnatomyTest, GpuTextsDecodeAndNameTheirLibraries) {
  ASSERT_EQ(KvRegisterShaderSpec(&kEverything), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "golden");
  ASSERT_NE(s, nullptr);
  for (auto [kind, plain] : {std::pair{KI_SHADER_CODE_CG_SHADER, "void"}, std::pair{KI_SHADER_CODE_OPENGL2_SHADER, "int"}}) {
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, kind, &text), 0u);
    EXPECT_STREQ(text, plain);
    char **libraries = nullptr;
    ASSERT_EQ(KvShaderGetRealTimeLibUse(s, kind, &libraries), 0u);
    ASSERT_NE(libraries, nullptr);
    // The list keeps the description's order and ends with a null pointer: two libraries fill
    // positions 0 and 1, and position 2 closes the list.
    EXPECT_STREQ(libraries[0], "KVD noise");
    EXPECT_STREQ(libraries[1], "KVD wood");
    EXPECT_EQ(libraries[2], nullptr);
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// A shader's utility texts stand as word 0 of the code info after each main
// text, decoded on request as kinds 100 (Cg) and 101 (GLSL); a shader
// without them answers none.
TEST_F(AnatomyTest, UtilityTextsFollowTheirMainTexts) {
  static constexpr char kCgUtility[] = "666c6f6174", kGlslUtility[] = "76656332";  // "float", "vec2"
  // The empty braces hold the place of the libraries, so that the two utility texts land in the
  // fields after them.
  static constexpr ShaderSpec utility{.user_name = "utility", .class_id = KI_SHADER_CLASS_COLOUR, .version = k56,
                                      .entries = {.shade = NothingToShade},
                                      .gpu = {GpuKind::kShader, kCgHex, kGlslHex, {}, kCgUtility, kGlslUtility}};
  ASSERT_EQ(KvRegisterShaderSpec(&utility), 0u);
  // The golden shader is registered as the contrast: it has main texts but no utility texts.
  ASSERT_EQ(KvRegisterShaderSpec(&kEverything), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "utility"), plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "golden");
  ASSERT_TRUE(s && plain);
  for (auto [kind, main, util] : {std::tuple{KI_SHADER_CODE_CG_SHADER, "void", "float"},
                                  std::tuple{KI_SHADER_CODE_OPENGL2_SHADER, "int", "vec2"}}) {
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, kind, &text), 0u);
    EXPECT_STREQ(text, main);
    // The sum moves the main kinds to the utility kinds: the Cg kind gives 100, and the GLSL kind,
    // one above it, gives 101.
    ASSERT_EQ(KvShaderGetSource(s, 100 + kind - KI_SHADER_CODE_CG_SHADER, &text), 0u);
    EXPECT_STREQ(text, util);
    KtData cell{};
    // The code info is read after the utility text was requested, since decoding happens on
    // request and the cleared hexadecimal flag is what shows it.
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(KvShaderPrototypeFromShader(s), KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
    const auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->libraries, nullptr);
    EXPECT_EQ(info->flags & KI_SHADER_CODE_INFO_HEX, 0u) << "decoded";
    // A missing utility text is not an error: the status is 0 and the text null. The variable
    // still holds the previous text at this point, so null proves that the call wrote it.
    ASSERT_EQ(KvShaderGetSource(plain, 100 + kind - KI_SHADER_CODE_CG_SHADER, &text), 0u);
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(KiShaderDestroy(s) | KiShaderDestroy(plain), 0u);
}

// Registrations that fail: before the prototype (a standard uid the
// dictionary lacks), at its creation (no such class). The commit reports
// each; nothing they built outlives them (the sanitizer build checks leaks).
TEST_F(AnatomyTest, FailedRegistrationsLeaveNothingBehind) {
  // The local parameter comes first and is valid, so one definition can already exist when the
  // lookup of 10075 fails and has to be given back.
  static constexpr ParamSpec missing[] = {Local(1, "a", Float(1), k56, 60), Standard(10075, k60)};
  static constexpr ShaderSpec no_standard{.user_name = "nostd", .class_id = KI_SHADER_CLASS_COLOUR, .version = k56,
                                   .params = missing, .uniforms = kUniforms};
  // The class id is the faulty part here. Parameters, histories and uniforms are all supplied, so
  // the failure at creation has full collections to clean up.
  static constexpr ShaderSpec no_class{.user_name = "noclass", .class_id = 0x50077u, .version = k56, .params = kParams,
                                .histories = kHistories, .uniforms = kUniforms};
  const struct {
    const ShaderSpec *spec;
    bool creates;
  } rows[] = {{&no_standard, false}, {&no_class, true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.spec->user_name);
    Journal(true);
    EXPECT_NE(KvRegisterShaderSpec(r.spec), 0u);
    const std::vector<std::string> calls = CallsIn(Script());
    ASSERT_FALSE(calls.empty());
    // Calling rfind with position 0 is a test for a prefix. The first call is the creation in the
    // row that gets that far, and something else in the row that fails earlier.
    EXPECT_EQ(calls.front().rfind("KiShaderPrototypeCreate", 0) == 0, r.creates);
    EXPECT_EQ(calls.back().rfind("KiShaderPrototypeCommit", 0), 0u);
    // The commit comes last even after a failure, and it must carry a status other than 0.
    EXPECT_NE(calls.back(), "KiShaderPrototypeCommit 0");
    Journal(false);
    EXPECT_EQ(KiShaderPrototypeFindFromName(r.spec->class_id, r.spec->user_name), nullptr);
  }
}

// Every allocation the helper makes may fail: the registration then fails
// whole and gives back every block.
TEST_F(AnatomyTest, OutOfMemoryAnywhereFailsTheRegistrationCleanly) {
  // Just the registration runs inside Armed; the lookup and the clean-up stay outside it. An
  // ASSERT in this lambda leaves the lambda, not the test.
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    const KtStatus status = run.Armed([] { return KvRegisterShaderSpec(&kEverything); });
    if (status == 0u) {
      KtShaderPrototype p = Golden();
      ASSERT_NE(p, nullptr);
      // A successful registration has to be undone, unregistered first and then destroyed, or the
      // name "golden" would still be taken for later work.
      ASSERT_EQ(KiShaderPrototypeUnregister(p), 0u);
      ASSERT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
    } else {
      EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "golden"), nullptr);
    }
  });
}

// The macro's entries carry the shader's names, sit in the slots of the
// entries they stand for and call them; a slot the description leaves empty
// stays empty.
TEST_F(AnatomyTest, NamedEntriesStandInTheirSlotsAndCallTheDescriptions) {
  ASSERT_EQ(KvRegisterShaderSpec(&KV_SHADER(recorder)), 0u);
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "recorder");
  ASSERT_NE(p, nullptr);
  using Shading = KtStatus (*)(KtShaderPrototype, void *, KtShaderData *, void *);
  using DataFn = KtStatus (*)(KtShaderData *);
  // The slot must hold the function made by the macro, not the recorder from the description. The
  // last column is the number that the recorder behind it leaves in ran.
  const struct {
    KvDbNative at;
    KtFunc named;
    int runs;
  } rows[] = {
      {KV_DB_N_PREVIEW, reinterpret_cast<KtFunc>(&prevki_shader_function_recorder), 2},
      {KV_DB_N_FULL, reinterpret_cast<KtFunc>(&fullki_shader_function_recorder), 3},
      {KV_DB_N_INVERSE, reinterpret_cast<KtFunc>(&ki_inverse_function_recorder), 14},
      {KV_DB_N_AUTOSETUP, reinterpret_cast<KtFunc>(&ki_autosetup_function_recorder), 15},
      {KV_DB_N_UNIFORMS, reinterpret_cast<KtFunc>(&ki_uniforms_function_recorder), 4},
      {KV_DB_N_PRERENDER, reinterpret_cast<KtFunc>(&ki_prerender_function_recorder), 11},
      {KV_DB_N_POSTRENDER, reinterpret_cast<KtFunc>(&ki_postrender_function_recorder), 13},
      {KV_DB_N_PRESCATTER, reinterpret_cast<KtFunc>(&ki_prescatter_function_recorder), 19},
      {KV_DB_N_SCATTER_INTEGRAL, reinterpret_cast<KtFunc>(&ki_scatter_integral_function_recorder), 23},
      {KV_DB_N_SCATTER, reinterpret_cast<KtFunc>(&ki_scatter_function_recorder), 20},
      {KV_DB_N_POSTSCATTER, reinterpret_cast<KtFunc>(&ki_postscatter_function_recorder), 21},
      {KV_DB_N_LOAD, reinterpret_cast<KtFunc>(&ki_load_function_recorder), 5},
      {KV_DB_N_BOUNDS, reinterpret_cast<KtFunc>(&ki_bounds_function_recorder), 18},
      {KV_DB_N_UNLOAD, reinterpret_cast<KtFunc>(&ki_unload_function_recorder), 6},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.at);
    ASSERT_EQ(p->native[r.at], r.named);
    // No recorder writes 0, so a named entry that fails to call its description can't pass on the
    // number left by the row before.
    ran = 0;
    // A function pointer has to be called through its real type, so the rows split by signature:
    // shading, scatter, integral, and the rest taking shader data. The null arguments will do
    // because the recorders ignore them.
    if (r.at == KV_DB_N_PREVIEW || r.at == KV_DB_N_FULL)
      EXPECT_EQ(reinterpret_cast<Shading>(r.named)(p, nullptr, nullptr, nullptr), 0u);
    else if (r.at == KV_DB_N_SCATTER)
      EXPECT_EQ(ki_scatter_function_recorder(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    else if (r.at == KV_DB_N_SCATTER_INTEGRAL)
      EXPECT_EQ(ki_scatter_integral_function_recorder(nullptr, nullptr, 0, nullptr, nullptr), 0u);
    else
      EXPECT_EQ(reinterpret_cast<DataFn>(r.named)(nullptr), 0u);
    EXPECT_EQ(ran, r.runs);
  }

  ASSERT_EQ(KvRegisterShaderSpec(&KV_SHADER(sparse)), 0u);
  KtShaderPrototype q = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "sparse");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->native[KV_DB_N_UNIFORMS], reinterpret_cast<KtFunc>(&ki_uniforms_function_sparse));
  EXPECT_EQ(q->native[KV_DB_N_LOAD], reinterpret_cast<KtFunc>(&ki_load_function_sparse));
  // These slots are a sample of the ones the sparse description leaves out, including both shading
  // slots.
  for (KvDbNative at : {KV_DB_N_PREVIEW, KV_DB_N_FULL, KV_DB_N_UNLOAD, KV_DB_N_PRERENDER, KV_DB_N_SCATTER})
    EXPECT_EQ(q->native[at], nullptr) << at;
}

}  // namespace
