// The shader database as a client sees it: prototypes registered through
// the registration protocol with parameters in several versions, lookups
// and their refusals, version overrides, instances with their use counts,
// argument copies, checks and hooks, flag words, sealing, placeholders for
// missing prototypes, the data dictionary and the capability constraint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "support/vm_fixture.h"
#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

// The tests place other versions around these two: 0x5000000 is below both and is refused,
// 0x7000000 lies between and selects the old one, and 0x9000000 is above both and selects the new
// one.
constexpr KtVersion kDatabaseOld = 0x5060300u;
constexpr KtVersion kNew = 0x8030300u;
constexpr KtStatus kDatabaseRefusal = KI_STATUS_UNKNOWN_ID;  // the database's plain refusal


// A failed creation marks the test as failed but does not stop it, so the result can be null.
KtParameterDef Param(KtNat32 flags, KtNat32 type, const char *name, const KtData *def, KtVersion v, KtNat32 uid) {
  KtParameterDef d = nullptr;
  EXPECT_EQ(KiParameterCreate(flags, type, 0, name, def, v, uid, &d), 0u);
  return d;
}

// A function of its own returning void, because ASSERT_EQ leaves the enclosing function with a
// plain return.
void SetRange(KtParameterDef d, float lo, float hi) { ASSERT_EQ(velum_test::AddFloatRange(d, lo, hi), 0u); }

// Builds and commits one prototype through the registration protocol.
struct Registration {
  Registration(KtNat32 c, std::string n) : class_id(c), name(std::move(n)) {}
  KtNat32 class_id;
  std::string name;
  std::vector<KtVersion> versions{kDatabaseOld};
  std::vector<KtParameterDef> params;
  // In "grain", the one prototype that fills this, the members are the same pointers as in params,
  // oldest first.
  std::vector<std::vector<KtParameterDef>> histories;
  KtShaderDefaultFlags flags{};
  std::vector<std::pair<KtNat32, KtFunc>> entries;
  std::vector<KtNat32> capabilities;

  // Builds the identity, the parameter collection and the histories, creates the prototype, which
  // becomes the current one, and then adds flags, entries and capabilities to it. Each step after
  // the creation ORs its status into one value, and KiShaderPrototypeCommit turns a failure among
  // them into a refusal that discards the prototype. The creation must come before the entries,
  // because KiShaderSetEntry names no prototype and works on the current one.
  KtStatus Commit() {
    KtHistory identity = KiHistoryCreate();
    for (KtVersion v : versions) {
      auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
      char *copy = static_cast<char *>(KiAllocate(name.size() + 1));
      std::memcpy(copy, name.c_str(), name.size() + 1);
      *id = {KI_KIND_VERSIONED, class_id, copy, v};
      EXPECT_EQ(KiHistoryAddElement(identity, id), 0u);
    }
    KtCollection parameters = nullptr, history_set = nullptr;
    if (!params.empty()) {
      parameters = KiCollectionCreate("params");
      EXPECT_EQ(KiCollectionAddList(parameters, static_cast<KtNat32>(params.size()),
                                    reinterpret_cast<void *const *>(params.data())),
                0u);
    }
    if (!histories.empty()) {
      history_set = KiCollectionCreate("histories");
      for (auto &members : histories) {
        KtParameterHistory h = KiParameterHistoryCreate();
        for (KtParameterDef d : members) EXPECT_EQ(KiParameterHistoryAddVersion(h, d), 0u);
        EXPECT_EQ(KiCollectionAddElement(history_set, h), 0u);
      }
    }
    KtStatus status = KiShaderPrototypeCreate(class_id, identity, parameters, history_set, nullptr);
    KtShaderPrototype p = KvShaderGetCurrentProto();
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, flags.words);
    status |= KiShaderPrototypeSetArg(p, "KVD:default flags", nullptr, &cell);
    for (auto &[slot, f] : entries) {
      // Two cells go with each entry: the function and the version kNew. The adaptor test relies
      // on the second one, since its adaptor belongs to the newer version.
      KtData e[2] = {kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(f)), kv_cell_nat32(kNew)};
      status |= KiShaderSetEntry(slot, e);
    }
    for (KtNat32 c : capabilities) status |= KvShaderPrototypeAddCapability(p, c);
    return KiShaderPrototypeCommit(status);
  }
};

class ShaderDatabaseTest : public velum_test::EngineTest {
 protected:
  // Fewer modules than the archive tests install, since no archive is written or read here.
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES}), 0u);
  }

  // "stripes", colour: "colour" (0.2, 0.4, 0.6), "scale" in [0, 10] default 2, "label" "abc".
  void RegisterStripes(std::vector<std::pair<KtNat32, KtFunc>> entries = {}) {
    // The order colour, scale, label gives the arguments the indices 0, 1 and 2, and several tests
    // use these numbers directly.
    KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.4f, 0.6f);
    KtData two = kv_cell_float(2.0f), label = kv_cell_string("abc");
    Registration r{KI_SHADER_CLASS_COLOUR, "stripes"};
    r.params = {Param(1, KI_TYPE_COLOUR, "colour", &colour, kDatabaseOld, 1), Param(1, KI_TYPE_FLOAT, "scale", &two, kDatabaseOld, 2),
                Param(1, KI_TYPE_STRING, "label", &label, kDatabaseOld, 3)};
    // The range belongs to the definition and is added before the commit, so instances made later
    // are checked against it.
    SetRange(r.params[1], 0.0f, 10.0f);
    // The first five words differ in value, so a mixed-up index is noticed; the flag word test
    // compares words 0, 1 and 4 with 1, 2 and 0x10.
    r.flags = {{1, 2, 3, 0x23, 0x10, 0, 0, 0, 0, 0}};
    r.entries = std::move(entries);
    r.capabilities = {0, 200};
    ASSERT_EQ(r.Commit(), 0u);
  }

  // "grain", reflectance, identity versions old and new: "size" (old, then
  // redefined new through a history) and "depth" (new only).
  void RegisterGrain(std::vector<std::pair<KtNat32, KtFunc>> entries = {}) {
    // Three different defaults tell the definitions apart: old "size" 1, new "size" 3 and "depth"
    // 0.5. A 7.5 stored under the old version can therefore not be mistaken for a default.
    KtData one = kv_cell_float(1.0f), three = kv_cell_float(3.0f), half = kv_cell_float(0.5f);
    Registration r{KI_SHADER_CLASS_REFLECTANCE, "grain"};
    r.versions = {kDatabaseOld, kNew};
    // Both definitions carry uid 10 and the name "size"; the history set below joins them, so that
    // a value can move from one version to the other.
    KtParameterDef size_old = Param(1, KI_TYPE_FLOAT, "size", &one, kDatabaseOld, 10);
    KtParameterDef size_new = Param(1, KI_TYPE_FLOAT, "size", &three, kNew, 10);
    r.params = {size_old, size_new, Param(1, KI_TYPE_FLOAT, "depth", &half, kNew, 11)};
    r.histories = {{size_old, size_new}};
    r.entries = std::move(entries);
    ASSERT_EQ(r.Commit(), 0u);
  }
};

// Copies the names into strings, so a result can be kept and compared after further calls have
// changed the database.
std::vector<std::string> Names(KtNat32 count, const char *const *names) {
  std::vector<std::string> out;
  for (KtNat32 i = 0; i < count; ++i) out.emplace_back(names[i]);
  return out;
}

TEST_F(ShaderDatabaseTest, RegisteredPrototypesAreFoundAndEnquired) {
  RegisterStripes();
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "stripes");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KvShaderExists(KI_SHADER_CLASS_COLOUR, "stripes"), 1);
  EXPECT_EQ(KvShaderExists(KI_SHADER_CLASS_COLOUR, nullptr), 0);
  EXPECT_EQ(KvShaderExists(KI_SHADER_CLASS_COLOUR, "Stripes"), 0);  // names match exactly

  KtData out{};
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_NAME, nullptr, &out), 0u);
  EXPECT_STREQ(out.value.str, "stripes");
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_CLASS, nullptr, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_ENUM);
  EXPECT_EQ(out.value.n32, KI_SHADER_CLASS_COLOUR);
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSION, nullptr, &out), 0u);
  EXPECT_EQ(out.value.n32, kDatabaseOld);
  // Without a version in the third argument the list is that of the version in force, here all
  // three parameters.
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAMETERS, nullptr, &out), 0u);
  KtNat32 count = 0;
  ASSERT_EQ(KiCollectionGetCount(static_cast<KtCollection>(out.value.ptr), KI_INDEX_INSERTION, &count), 0u);
  EXPECT_EQ(count, 3u);
  ASSERT_NE(KiShaderArgFindFromName(p, "scale"), nullptr);

  // The visible names of the class: every registered colour prototype's
  // (the engine's built-in ones with "stripes"), once each, in name order;
  // a hidden prototype leaves the list and nothing else does.
  const auto registered = [] {
    // The array of prototypes is the caller's to free, so the names are copied out before
    // KiDeallocate. A null name becomes an empty string, because std::string may not be built from
    // null.
    KtShaderPrototype *all = nullptr;
    KtNat32 n = 0;
    EXPECT_EQ(KvShaderGetAllPrototypes(KI_SHADER_CLASS_COLOUR, &all, &n), 0u);
    std::vector<std::string> out;
    for (KtNat32 i = 0; i < n; ++i) {
      KtData name{};
      EXPECT_EQ(KiShaderPrototypeEnquire(all[i], KI_SHADER_PROTO_NAME, nullptr, &name), 0u);
      out.emplace_back(name.value.str ? name.value.str : "");
    }
    KiDeallocate(all);
    std::sort(out.begin(), out.end());
    return out;
  };
  const char *const *names = nullptr;
  ASSERT_EQ(KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names), 0u);
  std::vector<std::string> visible = Names(count, names);
  EXPECT_EQ(visible, registered());
  EXPECT_TRUE(std::is_sorted(visible.begin(), visible.end()));
  // In a sorted list duplicates would stand side by side, so finding no equal neighbours proves
  // that each name occurs once.
  EXPECT_EQ(std::adjacent_find(visible.begin(), visible.end()), visible.end());
  for (const char *name : {"plain", "stripes", "unknown"})
    EXPECT_TRUE(std::binary_search(visible.begin(), visible.end(), name)) << name;
  ASSERT_EQ(KiShaderPrototypeHide(p), 0u);
  EXPECT_EQ(KiShaderPrototypeHide(p), kDatabaseRefusal);
  ASSERT_EQ(KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names), 0u);
  // Taking the one name out of the earlier list gives the exact expectation: a hide that dropped
  // or reordered another name would fail.
  visible.erase(std::find(visible.begin(), visible.end(), "stripes"));
  EXPECT_EQ(Names(count, names), visible);
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "stripes"), p);  // hidden, still found
}

TEST_F(ShaderDatabaseTest, LookupRefusalsCarryTheirDiagnostics) {
  RegisterStripes();
  DiagnosticRecorder rec;
  struct Case {
    KtNat32 class_id;
    const char *name;
    KtInt32 diagnostic;
  } cases[] = {
      {KI_SHADER_CLASS_COLOUR, nullptr, 1236},
      {KI_ID(KI_MODULE_SHADING, 0x10), "stripes", 1233},
      {KI_SHADER_CLASS_FILTER, "stripes", 1234},  // a class without prototypes
      {KI_SHADER_CLASS_COLOUR, "plaid", 1235},
  };
  for (const Case &c : cases) {
    // Cleared for each case, so the count of 1 belongs to this lookup. It also means that after
    // the loop just the last case's record is left, and the two text checks below need "plaid" to
    // stay last.
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KiShaderPrototypeFindFromName(c.class_id, c.name), nullptr) << c.diagnostic;
    ASSERT_EQ(rec.With(c.diagnostic).size(), 1u) << c.diagnostic;
    EXPECT_EQ(rec.With(c.diagnostic)[0].module, 155u);
    EXPECT_EQ(rec.With(c.diagnostic)[0].status, kDatabaseRefusal);
  }
  EXPECT_EQ(rec.With(1235)[0].Text(0), "plaid");
  EXPECT_EQ(rec.With(1235)[0].Text(1), "colour");

  KtData out{};
  // Zeroed memory stands in for an object that is not a prototype: it can be read but has none of
  // a prototype's content. This and null are refused alike, which makes two diagnostics of one
  // number.
  KtData not_a_prototype[4] = {};
  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiShaderPrototypeEnquire(reinterpret_cast<KtShaderPrototype>(not_a_prototype), KI_SHADER_PROTO_NAME,
                                     nullptr, &out),
            kDatabaseRefusal);
  EXPECT_EQ(KiShaderPrototypeEnquire(nullptr, KI_SHADER_PROTO_NAME, nullptr, &out), kDatabaseRefusal);
  EXPECT_EQ(rec.With(1246).size(), 2u);
}

// Follows a registration through three endings: a refused step, a commit with nothing current, and
// an explicit discard.
TEST_F(ShaderDatabaseTest, FailedRegistrationsAreDiscardedAndReported) {
  DiagnosticRecorder rec;
  // A failed step discards the prototype: it is neither current nor found.
  Registration r{KI_SHADER_CLASS_COLOUR, "broken"};
  r.entries = {{KI_SHADER_ENTRY_TERMINATE, nullptr}};  // refused natively: the commit gets 18
  EXPECT_EQ(r.Commit(), kDatabaseRefusal);
  // Two reports for one failure: 228 from the refused entry and 1251 from the commit, which names
  // the prototype and its class.
  EXPECT_EQ(rec.With(228).size(), 1u);
  ASSERT_EQ(rec.With(1251).size(), 1u);
  EXPECT_EQ(rec.With(1251)[0].Text(1), "broken");
  EXPECT_EQ(rec.With(1251)[0].Text(2), "colour");
  // A failed commit must also clear the current prototype, otherwise the next registration calls
  // would still work on it.
  EXPECT_EQ(KvShaderGetCurrentProto(), nullptr);
  EXPECT_EQ(KvShaderExists(KI_SHADER_CLASS_COLOUR, "broken"), 0);

  // With nothing current a commit reports "???" twice.
  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiShaderPrototypeCommit(0), kDatabaseRefusal);
  ASSERT_EQ(rec.With(1251).size(), 1u);
  EXPECT_EQ(rec.With(1251)[0].Text(1), "???");
  EXPECT_EQ(rec.With(1251)[0].Text(2), "???");

  // Shading globals of the prototype being registered.
  KtHistory identity = KiHistoryCreate();
  // An identity without elements and no collections are enough to make a prototype current, which
  // is what the calls on globals need.
  ASSERT_EQ(KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, identity, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(KiShaderUseGlobal("colour"), kDatabaseRefusal);
  EXPECT_EQ(rec.With(453).size(), 1u);
  EXPECT_EQ(KiShaderUseGlobal("s"), 0u);
  // A null prototype stands for the one being registered; "s" was recorded by the call above and
  // "t" was not.
  EXPECT_EQ(KiShaderGetGlobalUse(nullptr, "s"), 1u);
  EXPECT_EQ(KiShaderGetGlobalUse(nullptr, "t"), 0u);
  KiShaderPrototypeCommit(2);  // discards it
}

TEST_F(ShaderDatabaseTest, VersionsRecordsFollowIdentitiesParametersAndHistories) {
  RegisterGrain();
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "grain");
  ASSERT_NE(p, nullptr);
  KtData out{};
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSIONS, nullptr, &out), 0u);
  KtNat32 records = 0;
  KiCollectionGetCount(static_cast<KtCollection>(out.value.ptr), KI_INDEX_INSERTION, &records);
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(KvShaderPrototypeGetLatestVersion(p), kNew);

  // Each version lists the definitions in force in it: the old "size" only
  // in the old one, the new "size" and "depth" in the new one.
  auto list_of = [&](KtVersion v) {
    // The version is the selector of the enquiry and goes in as an enum cell. The answer is the
    // set of definitions valid at that version: for 0x7000000, between the two, the old "size"
    // alone.
    KtData q = kv_cell_enum(v), list{};
    EXPECT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAMETERS, &q, &list), 0u);
    std::vector<std::pair<std::string, KtVersion>> seen;
    auto c = static_cast<KtCollection>(list.value.ptr);
    KtNat32 n = 0;
    KiCollectionGetCount(c, KI_INDEX_INSERTION, &n);
    for (KtNat32 i = 0; i < n; ++i) {
      void *e = nullptr;
      KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e);
      KtData name{}, version{};
      KiParameterEnquire(static_cast<KtParameterDef>(e), KI_PARAM_ITEM_NAME, &name);
      KiParameterEnquire(static_cast<KtParameterDef>(e), KI_PARAM_ITEM_VERSION, &version);
      seen.emplace_back(name.value.str, version.value.n32);
    }
    return seen;
  };
  using L = std::vector<std::pair<std::string, KtVersion>>;
  EXPECT_EQ(list_of(kDatabaseOld), (L{{"size", kDatabaseOld}}));
  // The new "size" replaces the old one in the list instead of joining it, because the history
  // marks them as one parameter.
  EXPECT_EQ(list_of(kNew), (L{{"size", kNew}, {"depth", kNew}}));
  EXPECT_EQ(list_of(0x7000000u), (L{{"size", kDatabaseOld}}));  // valid at: the nearest version below
}

TEST_F(ShaderDatabaseTest, OverrideSwitchesInPlaceAndRestores) {
  RegisterGrain();
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "grain");
  // A version must travel in an enum cell; the nat32 cell below holds the same number as
  // new_version and is refused for its type.
  KtData old_version = kv_cell_enum(kDatabaseOld), new_version = kv_cell_enum(kNew), out{};
  // The override acts on the prototype itself and not on a copy, so the pointer p stays good and
  // lookups through it change with the version.
  ASSERT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &old_version), 0u);
  KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSION, nullptr, &out);
  EXPECT_EQ(out.value.n32, kDatabaseOld);
  {
    DiagnosticRecorder rec;
    EXPECT_EQ(KiShaderArgFindFromName(p, "depth"), nullptr);  // not in the old version
    ASSERT_EQ(rec.With(1239).size(), 1u);
    EXPECT_EQ(rec.With(1239)[0].Text(2), "grain");
  }
  EXPECT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &old_version), 0u);  // already current

  // 0x5000000 lies below the first identity version 0x5060300, so there is no version to fall back
  // to.
  KtData too_old = kv_cell_enum(0x5000000u), wrong_type = kv_cell_nat32(kNew);
  EXPECT_NE(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &too_old), 0u);
  EXPECT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &wrong_type), kDatabaseRefusal);
  KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSION, nullptr, &out);
  EXPECT_EQ(out.value.n32, kDatabaseOld);  // failed switches change nothing

  ASSERT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &new_version), 0u);
  EXPECT_NE(KiShaderArgFindFromName(p, "depth"), nullptr);

  // The engine version control switches every prototype; too old is refused.
  KtData control = kv_cell_enum(0x5000000u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &control), kDatabaseRefusal);
  // 0x7000000 lies between the versions and gives the older, 0x9000000 further down lies above
  // both and gives the newer: the highest version not above the one asked for.
  control.value.n32 = 0x7000000u;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &control), 0u);
  KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSION, nullptr, &out);
  EXPECT_EQ(out.value.n32, kDatabaseOld);
  control.value.n32 = 0x9000000u;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &control), 0u);
  KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSION, nullptr, &out);
  EXPECT_EQ(out.value.n32, kNew);
}

// A global counter, because an entry is a plain function pointer and can carry no state of its
// own.
int g_adaptor_runs = 0;
KtStatus CountingAdaptor(KtShaderData *) {
  ++g_adaptor_runs;
  return 0;
}

// How an older archive is read: switch the prototype to the stored version,
// create and fill the shader, switch back; the value reaches the current
// version's slot and the adaptor of the newer version runs once.
TEST_F(ShaderDatabaseTest, ValuesSetUnderAnOldVersionReachTheCurrentOne) {
  // Registration::Commit registers the adaptor with kNew, so it applies when an instance moves up
  // to the new version.
  RegisterGrain({{KI_SHADER_ENTRY_ADAPTOR, reinterpret_cast<KtFunc>(&CountingAdaptor)}});
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "grain");
  KtData old_version = kv_cell_enum(kDatabaseOld), new_version = kv_cell_enum(kNew);
  ASSERT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &old_version), 0u);
  // Created while the old version is in force, whose list has "size" but no "depth", so the value
  // set next is stored under the old definition.
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "grain");
  ASSERT_NE(s, nullptr);
  KtData value = kv_cell_float(7.5f), out{};
  ASSERT_EQ(KiShaderSetArg(s, "size", &value), 0u);
  ASSERT_EQ(KiShaderPrototypeOverride(p, KI_SHADER_PROTO_VERSION, &new_version), 0u);
  // Set to zero after the switch, so the count covers the reads alone: the first read brings the
  // instance up to date and runs the adaptor, a later one finds it up to date.
  g_adaptor_runs = 0;
  ASSERT_EQ(KiShaderGetArg(s, "size", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 7.5f);
  EXPECT_EQ(g_adaptor_runs, 1);
  ASSERT_EQ(KiShaderGetArg(s, "depth", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 0.5f);  // the new argument keeps its default
  ASSERT_EQ(KiShaderGetArg(s, "size", &out), 0u);
  EXPECT_EQ(g_adaptor_runs, 1);  // synchronised once
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderDatabaseTest, InstancesStartFromDefaultsAndCountTheirUses) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  ASSERT_NE(s, nullptr);
  KtData out{};
  ASSERT_EQ(KiShaderGetArg(s, "scale", &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(out.value.f32, 2.0f);
  ASSERT_EQ(KiShaderGetArg(s, "colour", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f[2], 0.6f);

  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  ASSERT_EQ(KiShaderEnquire(s, &class_id, &name, &count, &names), 0u);
  EXPECT_EQ(class_id, KI_SHADER_CLASS_COLOUR);
  EXPECT_STREQ(name, "stripes");
  EXPECT_EQ(Names(count, names), (std::vector<std::string>{"colour", "scale", "label"}));
  EXPECT_EQ(KvShaderGetArgIndex(s, "label"), 2u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "stripes"));

  // The creation gives one use. The counts run 2, 3, then 2 after the decrement; KiShaderDestroy
  // drops one more, leaving 1, and the last decrement reaches 0. Destroying is thus giving back a
  // use, and the instance lives until the last one.
  EXPECT_EQ(KiShaderIncrementReferenceCount(s), 2u);
  EXPECT_EQ(KiShaderIncrementReferenceCount(s), 3u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 2u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 0u);  // the last use: destroyed (ASan sees any leak)
  // Null answers 0 here, while KiShaderDestroy below refuses null with diagnostic 244.
  EXPECT_EQ(KiShaderDecrementReferenceCount(nullptr), 0u);

  DiagnosticRecorder rec;
  EXPECT_EQ(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plaid"), nullptr);
  ASSERT_EQ(rec.With(242).size(), 1u);
  EXPECT_EQ(rec.With(242)[0].Text(0), "plaid");
  EXPECT_EQ(KiShaderDestroy(nullptr), kDatabaseRefusal);
  EXPECT_EQ(rec.With(244).size(), 1u);
}

TEST_F(ShaderDatabaseTest, ArgumentsAreCopiesAndCopiesAreIndependent) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  // An array and not a literal, since the text is overwritten after the set. Both texts have 11
  // characters, so the second fits.
  char buffer[] = "first label";
  KtData label = kv_cell_string(buffer), out{};
  ASSERT_EQ(KiShaderSetArg(s, "label", &label), 0u);
  std::strcpy(buffer, "overwritten");
  ASSERT_EQ(KiShaderGetArg(s, "label", &out), 0u);
  EXPECT_STREQ(out.value.str, "first label");

  KtShader c = KiShaderCopy(s);
  ASSERT_NE(c, nullptr);
  KtData copied{};
  ASSERT_EQ(KiShaderGetArg(c, "label", &copied), 0u);
  EXPECT_STREQ(copied.value.str, "first label");
  // The pointers must differ: with a shared text, destroying either instance would leave the other
  // with freed memory. The read after the source is gone checks the same thing.
  EXPECT_NE(copied.value.str, out.value.str);  // its own text
  KtData scale = kv_cell_float(9.0f);
  ASSERT_EQ(KiShaderSetArg(c, "scale", &scale), 0u);
  ASSERT_EQ(KiShaderGetArg(s, "scale", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 2.0f);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  ASSERT_EQ(KiShaderGetArg(c, "label", &copied), 0u);
  EXPECT_STREQ(copied.value.str, "first label");
  EXPECT_EQ(KiShaderDestroy(c), 0u);
}

// A copy is whole or none: with any of its allocations refused (the
// label's own text among them) it answers null and keeps nothing, and the
// source is untouched.
TEST_F(ShaderDatabaseTest, ACopyRefusedAnAllocationIsNone) {
  RegisterStripes();
  // The body runs again for each failure tried, so it builds a new source every time. The result
  // has to exceed 3, so a sweep that met almost no allocations does not pass.
  EXPECT_GT(velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
    ASSERT_NE(s, nullptr);
    KtData label = kv_cell_string("not the default"), out{};
    ASSERT_EQ(KiShaderSetArg(s, "label", &label), 0u);
    KtShader copy = nullptr;
    DiagnosticRecorder rec;
    // Just the copy runs with failing allocations; the source and its label are made before,
    // outside the armed part. The sweep wants a status, so a null copy is reported to it as out of
    // memory.
    run.Armed([&] {
      copy = KiShaderCopy(s);
      return copy ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    // A copy that does come back has to be complete, down to a label that differs from the
    // prototype's default "abc".
    if (copy) {
      ASSERT_EQ(KiShaderGetArg(copy, "label", &out), 0u);
      EXPECT_STREQ(out.value.str, "not the default");
      EXPECT_EQ(KiShaderDestroy(copy), 0u);
    } else {
      EXPECT_EQ(rec.With(250).size(), 1u) << "out of memory says so";
    }
    ASSERT_EQ(KiShaderGetArg(s, "label", &out), 0u);
    EXPECT_STREQ(out.value.str, "not the default");
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }), 3u);
}

// The answer and the counter are globals because the entry is a plain function; each case sets
// both before its first reset.
KtStatus uniforms_answer = KI_STATUS_OK;
int uniforms_runs = 0;
KtStatus AnswersUniforms(KtShaderData *) {
  ++uniforms_runs;
  return uniforms_answer;
}

// A reset answers its uniforms entry's running out of memory and leaves
// the instance out of date, so the next reset runs the entry again; once
// the entry succeeds the instance is up to date. Its other answers (a
// range it refused and reported) are the entry's own.
TEST_F(ShaderDatabaseTest, AResetAnswersItsUniformsFailureAndTriesAgain) {
  RegisterStripes({{KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<KtFunc>(&AnswersUniforms)}});
  // Of the five answers, the two out-of-memory ones come back from the reset and leave the
  // instance out of date, so the entry has run twice after the second reset. The warning and the
  // bad argument come back as OK and count as done, so the second reset runs nothing.
  const struct {
    KtStatus answer, reset;
    int runs_after;  // the uniforms runs of a second reset with the entry succeeding
  } cases[] = {
      {KI_STATUS_OK, KI_STATUS_OK, 1},
      {KI_STATUS_WARNING, KI_STATUS_OK, 1},
      {KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY, 2},
      {KI_STATUS_FATAL_NO_MEMORY, KI_STATUS_FATAL_NO_MEMORY, 2},
      {KI_STATUS_BAD_ARGUMENT, KI_STATUS_OK, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
    ASSERT_NE(s, nullptr);
    uniforms_runs = 0;
    uniforms_answer = c.answer;
    EXPECT_EQ(KiShaderReset(s), c.reset);
    uniforms_answer = KI_STATUS_OK;
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(uniforms_runs, c.runs_after);
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(uniforms_runs, c.runs_after) << "up to date";
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
}

TEST_F(ShaderDatabaseTest, ArgumentRefusalsCarryTheirDiagnostics) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  // The recorder has to exist before the table below, because the table's initialiser makes the
  // calls: their statuses and diagnostics are there before the loop starts.
  DiagnosticRecorder rec;
  KtData out{}, value = kv_cell_float(1.0f);
  struct Case {
    KtStatus status;
    KtInt32 diagnostic;
  };
  // Each call has a diagnostic number of its own, so a count of 1 per number ties it to its call
  // without clearing in between.
  const Case cases[] = {
      {KiShaderGetArg(nullptr, "scale", &out), 255}, {KiShaderGetArg(s, "scale", nullptr), 1199},
      {KiShaderGetArg(s, nullptr, &out), 1200},      {KiShaderSetArg(nullptr, "scale", &value), 254},
      {KiShaderSetArg(s, "scale", nullptr), 1197},   {KiShaderSetArg(s, nullptr, &value), 1198},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.status, kDatabaseRefusal) << c.diagnostic;
    EXPECT_EQ(rec.With(c.diagnostic).size(), 1u) << c.diagnostic;
  }
  // An unknown argument answers its lookup status and a null pointer.
  out = kv_cell_float(5.0f);
  // The cell held a float 5 before the call, so the null pointer found in it was written by the
  // failing lookup.
  EXPECT_TRUE(KI_FAILED(KiShaderGetArg(s, "width", &out)));
  EXPECT_EQ(out.type, KI_TYPE_GENERIC_PTR);
  EXPECT_EQ(out.value.ptr, nullptr);
  ASSERT_EQ(rec.With(257).size(), 1u);
  EXPECT_EQ(rec.With(257)[0].Text(1), "width");

  // At the initial warning level a wrong type and a value out of range are refused.
  KtData integer = kv_cell_int32(4), big = kv_cell_float(11.0f);
  // 4 lies within the range and is refused for its type; 11 has the right type and lies outside
  // [0, 10].
  EXPECT_EQ(KiShaderSetArg(s, "scale", &integer), kDatabaseRefusal);
  EXPECT_EQ(rec.With(258).size(), 1u);
  EXPECT_EQ(KiShaderSetArg(s, "scale", &big), kDatabaseRefusal);
  EXPECT_EQ(rec.With(1193).size(), 1u);
  ASSERT_EQ(KiShaderGetArg(s, "scale", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 2.0f);  // nothing stored
  // With range checking off (level 3: type checks only) the value is kept.
  KtData level = kv_cell_word(KI_TYPE_BITFIELD, 3);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_WARNING_LEVEL, &level), 0u);
  EXPECT_EQ(KiShaderSetArg(s, "scale", &big), 0u);
  level.value.n32 = 64;
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADERDB_WARNING_LEVEL, &level), (KI_STATUS_WARNING | KI_STATUS_FAIL));
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// What the legacy reader asks before snapping a float onto a bound.
TEST_F(ShaderDatabaseTest, ParameterEnquiryDescribesTheRange) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  KtData out{};
  ASSERT_EQ(KiShaderParameterEnquire(s, "scale", KI_SHADER_PARAM_RANGE_KIND, &out), 0u);
  EXPECT_EQ(out.value.n32, 1u);  // a value range of one component
  ASSERT_EQ(KiShaderParameterEnquire(s, "scale", KI_SHADER_PARAM_RANGE_FLAGS, &out), 0u);
  // Two flags and two limits, low before high: both ends are bounded, at 0 and 10.
  const auto *finite = static_cast<const KtBoolean *>(out.value.ptr);
  ASSERT_NE(finite, nullptr);
  EXPECT_EQ(finite[0], KI_TRUE);
  EXPECT_EQ(finite[1], KI_TRUE);
  ASSERT_EQ(KiShaderParameterEnquire(s, "scale", KI_SHADER_PARAM_RANGE_VALUES, &out), 0u);
  const auto *limits = static_cast<const float *>(out.value.ptr);
  ASSERT_NE(limits, nullptr);
  EXPECT_FLOAT_EQ(limits[0], 0.0f);
  EXPECT_FLOAT_EQ(limits[1], 10.0f);
  ASSERT_EQ(KiShaderParameterEnquire(s, "colour", KI_SHADER_PARAM_RANGE_KIND, &out), 0u);
  // "colour" was registered without a range: its kind is 0 and its text "None", so a caller can
  // ask the kind before it uses the limits.
  EXPECT_EQ(out.value.n32, 0u);
  ASSERT_EQ(KiShaderParameterEnquire(s, "colour", KI_SHADER_PARAM_RANGE_TEXT, &out), 0u);
  EXPECT_STREQ(out.value.str, "None");
  EXPECT_EQ(KiShaderParameterEnquire(nullptr, "scale", KI_SHADER_PARAM_RANGE_KIND, &out), kDatabaseRefusal);
  // Even on a refusal the output is written: it last held a string and is now a null cell.
  EXPECT_EQ(out.type, KI_TYPE_NULL);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

KtStatus RefuseEverything(KtShaderData *) { return 2; }

TEST_F(ShaderDatabaseTest, ARefusingHookPutsThePreviousValueBack) {
  Registration r{KI_SHADER_CLASS_COLOUR, "guarded"};
  KtData dflt = kv_cell_string("kept");
  KtParameterDef d = Param(1, KI_TYPE_STRING, "name", &dflt, kDatabaseOld, 1);
  // The hook goes in as a function cell on the definition, before the commit, so that instances
  // made from the prototype have it.
  KtData selector = kv_cell_nat32(0), hook = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&RefuseEverything));
  ASSERT_EQ(KiParameterSetArg(d, "KVD:param set arg", &selector, &hook), 0u);
  r.params = {d};
  ASSERT_EQ(r.Commit(), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "guarded");  // defaults run no hooks
  ASSERT_NE(s, nullptr);
  DiagnosticRecorder rec;
  KtData value = kv_cell_string("replaced"), out{};
  // The hook answers 2, and the set reports KI_STATUS_FAIL with diagnostic 1417. A refused set has
  // to leave the old text in place, and the read below finds "kept".
  EXPECT_EQ(KiShaderSetArg(s, "name", &value), KI_STATUS_FAIL);
  ASSERT_EQ(rec.With(1417).size(), 1u);
  ASSERT_EQ(KiShaderGetArg(s, "name", &out), 0u);
  EXPECT_STREQ(out.value.str, "kept");
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// The cell copy writes the target's own cell (bytecode may hold its
// address), with the flags, and leaves an unchanged one alone.
TEST_F(ShaderDatabaseTest, ACellCopyChangesTheTargetsCellInPlace) {
  RegisterStripes();
  KtShader from = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes"), to = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  ASSERT_TRUE(from && to);
  const KtData red = kv_cell_triple(KI_TYPE_COLOUR, 0.9f, 0.1f, 0.1f), five = kv_cell_float(5.0f);
  ASSERT_EQ(KiShaderSetArg(from, "colour", &red), 0u);
  ASSERT_EQ(KiShaderSetArg(from, "scale", &five), 0u);
  // The flag 0x4 is set on the source alone, so finding it on the target shows that flags travel
  // with the value.
  ASSERT_EQ(KiShaderSetArgFlags(from, "colour", 0x4), 0u);
  // The test looks at the instance's own data, because KiShaderGetArg would give the value but not
  // show whether the cell itself moved.
  KtShaderData *target = KvShaderGetData(to);
  const KtNat32 at = KvShaderGetArgIndex(to, "colour");
  ASSERT_LT(at, target->arg_count);
  // Holds the address before the copy; afterwards the same address must be in use and must show
  // the new colour.
  const KtData *cell = &target->args[at];
  const KtNat32 before = KvShaderGetLastChangeTime(to);
  KtBoolean changed = 0;
  ASSERT_EQ(KvShaderCopyArgCell(from, to, "colour", &changed), 0u);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(&target->args[at], cell);
  EXPECT_EQ(cell->type, KtNat32(KI_TYPE_COLOUR));
  EXPECT_FLOAT_EQ(cell->value.f[0], 0.9f);
  EXPECT_FLOAT_EQ(cell->value.f[1], 0.1f);
  KtNat32 flags = 0;
  ASSERT_EQ(KiShaderGetArgFlags(to, "colour", &flags), 0u);
  EXPECT_EQ(flags, 0x4u);
  const KtNat32 after = KvShaderGetLastChangeTime(to);
  EXPECT_GT(after, before);  // the next reset runs the uniforms again
  // A second copy finds equal value and flags: changed is 0 and the change time stands still, so
  // no needless run of the uniforms follows.
  ASSERT_EQ(KvShaderCopyArgCell(from, to, "colour", &changed), 0u);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(KvShaderGetLastChangeTime(to), after);
  ASSERT_EQ(KvShaderCopyArgCell(from, to, "scale", &changed), 0u);
  KtData out{};
  ASSERT_EQ(KiShaderGetArg(to, "scale", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 5.0f);
  EXPECT_EQ(KiShaderDestroy(from), 0u);
  EXPECT_EQ(KiShaderDestroy(to), 0u);
}

// What the checked set must see is left to it: the copy answers
// KI_STATUS_INFO and the target keeps its value.
TEST_F(ShaderDatabaseTest, ACellCopyLeavesToTheCheckedSetWhatItMustCheck) {
  RegisterStripes();
  RegisterGrain();
  KtShader from = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes"), to = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  KtShader other = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "grain");
  ASSERT_TRUE(from && to && other);
  const KtData label = kv_cell_string("xyz");
  ASSERT_EQ(KiShaderSetArg(from, "label", &label), 0u);
  // Written straight into the cell, because KiShaderSetArg would refuse 20 at the initial warning
  // level and the source could not get a value out of range.
  KvShaderGetData(from)->args[KvShaderGetArgIndex(from, "scale")].value.f32 = 20.0f;  // outside [0, 10]
  const struct {
    KtShader from;
    const char *name;
  } cases[] = {
      {from, "label"},    // a text the store owns
      {from, "scale"},    // a value the range check refuses
      {from, "missing"},  // no such argument
      {other, "size"},    // another prototype
      {to, "colour"},     // itself
  };
  const KtNat32 before = KvShaderGetLastChangeTime(to);
  for (const auto &c : cases) {
    // Starts as 1, so the 0 expected afterwards shows that the call wrote it when it declined to
    // copy.
    KtBoolean changed = 1;
    EXPECT_EQ(KvShaderCopyArgCell(c.from, to, c.name, &changed), KI_STATUS_INFO) << c.name;
    EXPECT_EQ(changed, 0u) << c.name;
  }
  // An unchanged time across the five cases means that none of them touched the target, and the
  // two reads below confirm its values.
  EXPECT_EQ(KvShaderGetLastChangeTime(to), before);
  KtData out{};
  ASSERT_EQ(KiShaderGetArg(to, "label", &out), 0u);
  EXPECT_STREQ(out.value.str, "abc");
  ASSERT_EQ(KiShaderGetArg(to, "scale", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 2.0f);
  for (KtShader s : {from, to, other}) EXPECT_EQ(KiShaderDestroy(s), 0u);
}

int on_set_calls = 0;
KtStatus CountOnSet(KtShaderData *) {
  ++on_set_calls;
  return 0;
}

// A prototype whose store runs code keeps every write on the checked path, which runs it.
TEST_F(ShaderDatabaseTest, ACellCopyNeverSkipsAnOnSetEntry) {
  on_set_calls = 0;
  RegisterStripes({{KI_SHADER_ENTRY_ONSETARG, reinterpret_cast<KtFunc>(&CountOnSet)}});
  KtShader from = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes"), to = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  ASSERT_TRUE(from && to);
  const KtData red = kv_cell_triple(KI_TYPE_COLOUR, 0.9f, 0.1f, 0.1f);
  ASSERT_EQ(KiShaderSetArg(from, "colour", &red), 0u);
  // The set above ran the entry, which shows that it is connected. The count is then fixed: the
  // cell copy answers KI_STATUS_INFO, runs nothing and leaves the write to the checked set, which
  // would run the entry.
  const int calls = on_set_calls;
  EXPECT_GT(calls, 0);
  KtBoolean changed = 1;
  EXPECT_EQ(KvShaderCopyArgCell(from, to, "colour", &changed), KI_STATUS_INFO);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(on_set_calls, calls);
  EXPECT_EQ(KiShaderDestroy(from), 0u);
  EXPECT_EQ(KiShaderDestroy(to), 0u);
}

TEST_F(ShaderDatabaseTest, FlagWordsArgumentFlagsAndProtection) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  KtNat32 word = 0;
  const KtNat32 registered[] = {1, 2, 3, 0x23, 0x10};
  for (KtNat32 i : {0u, 1u, 4u}) {
    ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
    EXPECT_EQ(word, registered[i]) << i;
  }
  // Adds bit 0x1 to the instance's word 4, giving 0x11, to tell instance and prototype bits apart
  // in the copy. The copy reads 0x1010: the registered 0x10 with the protected bit 0x1000, and
  // without the source's 0x1.
  KtNat32 low = 0x10 | 0x1;
  ASSERT_EQ(KvShaderSetFlags(s, 4, &low), 0u);
  EXPECT_EQ(KiShaderIsProtected(s), 0u);
  ASSERT_EQ(KiShaderProtect(s), 0u);
  EXPECT_EQ(KiShaderIsProtected(s), 1u);
  KtShader c = KiShaderCopy(s);
  ASSERT_EQ(KiShaderGetFlags(c, 4, &word), 0u);
  EXPECT_EQ(word, 0x1010u);  // the protected bit travels; the copy's low bits are its own
  EXPECT_EQ(KiShaderIsProtected(c), 1u);

  ASSERT_EQ(KiShaderSetArgFlags(s, "scale", 0xA5u), 0u);
  ASSERT_EQ(KiShaderGetArgFlags(s, "scale", &word), 0u);
  EXPECT_EQ(word, 0xA5u);
  DiagnosticRecorder rec;
  EXPECT_TRUE(KI_FAILED(KiShaderSetArgFlags(s, "width", 1)));
  EXPECT_EQ(rec.With(1424).size(), 1u);
  EXPECT_TRUE(KI_FAILED(KiShaderGetArgFlags(s, "width", &word)));
  EXPECT_EQ(rec.With(1421).size(), 1u);

  // The interpreter's view of the data: kind 10 is the unknown-element cell of an argument.
  KtShaderData *data = KvShaderGetData(s);
  EXPECT_EQ(KvShaderDataGetShader(data), s);
  KtData cell{};
  ASSERT_EQ(KvShaderDataGetArg(data, KI_SHADER_DATA_UNKNOWN_ADDRESS, 1, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, &data->unknown_data[1]);
  // The prototype was registered with ten flag words, 0 to 9, so 10 is the first index past them.
  EXPECT_EQ(KvShaderDataGetArg(data, KI_SHADER_DATA_FLAG_WORD, 10, &cell), kDatabaseRefusal);
  EXPECT_EQ(KvShaderDataGetArg(data, 11, 0, &cell), 0u);
  EXPECT_NE(KvShaderGetUnknownData(s), nullptr);
  EXPECT_EQ(KiShaderDestroy(c), 0u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderDatabaseTest, SealingKeepsTheRegisteredPrototypeUntouched) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  // A second instance of the same prototype, never sealed, shows that sealing stays with the
  // instance it was asked for.
  KtShader other = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  EXPECT_EQ(KiShaderSeal(s), 0u);  // not allowed: nothing happens
  EXPECT_EQ(KiShaderIsSealed(s), 0u);

  KtData allow = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &allow), 0u);
  KtData value = kv_cell_float(4.0f), out{};
  // 4 is stored before the sealing, so the later reads can tell the kept value 4 from the default
  // 2 and from the refused 5.
  ASSERT_EQ(KiShaderSetArg(s, "scale", &value), 0u);
  ASSERT_EQ(KiShaderArgSeal(s, "scale"), 0u);
  EXPECT_EQ(KiShaderIsSealed(s), 1u);
  EXPECT_EQ(KiShaderArgIsSealed(s, "scale"), 1u);
  EXPECT_EQ(KiShaderArgIsSealed(s, "label"), 0u);
  EXPECT_EQ(KiShaderIsSealed(other), 0u);
  EXPECT_EQ(KiShaderArgIsSealed(other, "scale"), 0u);
  // Sealing gave s a prototype of its own; marking the registered one would have sealed the other
  // instances of "stripes" as well.
  EXPECT_NE(KiShaderGetShaderPrototype(s), KiShaderGetShaderPrototype(other));

  KtData later = kv_cell_float(5.0f);
  EXPECT_EQ(KiShaderSetArg(s, "scale", &later), KI_STATUS_ACCESS_DENIED);
  // The read is denied and still fills the cell, with the default 2, so a caller that ignores the
  // status learns nothing of the 4.
  EXPECT_EQ(KiShaderGetArg(s, "scale", &out), KI_STATUS_ACCESS_DENIED);
  EXPECT_FLOAT_EQ(out.value.f32, 2.0f);  // the default, not the kept value
  EXPECT_EQ(KiShaderSetArg(other, "scale", &later), 0u);

  KtShader copy = KiShaderCopy(s);  // shares the sealed prototype
  EXPECT_EQ(KiShaderIsSealed(copy), 1u);
  EXPECT_EQ(KiShaderSeal(s), 0u);
  EXPECT_EQ(KiShaderArgIsSealed(s, "label"), 1u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(KiShaderDestroy(copy), 0u);
  EXPECT_EQ(KiShaderDestroy(other), 0u);
}

TEST_F(ShaderDatabaseTest, PlaceholdersKeepTheArchivedShader) {
  KtShaderPrototype unknown = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "unknown");
  ASSERT_NE(unknown, nullptr);
  KtParameterDef data = KiShaderArgFindFromName(unknown, "shader data");
  ASSERT_NE(data, nullptr);
  KtData type{};
  KiParameterEnquire(data, KI_PARAM_ITEM_DATA_TYPE, &type);
  EXPECT_EQ(type.value.n32, KI_TYPE_GENERIC_PTR);
  for (KtNat32 c : {KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_LIGHT, KI_SHADER_CLASS_TONE, KI_SHADER_CLASS_INTERFACE})
    EXPECT_EQ(KvShaderExists(c, "unknown"), 1) << c;

  KtShader s = KvUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, 0x9000300u, "marble", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KvShaderIsUnknown(s), 1u);
  // The outputs start with wrong values, count with 7 and names with a non-null address, so the 0
  // and the null show that the enquiry writes both for a placeholder without arguments.
  KtNat32 class_id = 0, count = 7;
  KtVersion version = 0;
  const char *name = nullptr;
  const char *const *names = reinterpret_cast<const char *const *>(&count);
  ASSERT_EQ(KvUnknownShaderEnquire(s, &class_id, &version, &name, &count, &names), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(names, nullptr);

  char vein[] = "blue";
  // The array is changed from "blue" to "gold" after the set, to show that the placeholder keeps
  // its own copy of the text.
  KtData text = kv_cell_string(vein), first = kv_cell_float(1.0f), second = kv_cell_float(2.0f), empty = kv_cell_string(""), out{};
  ASSERT_EQ(KvUnknownShaderSetArg(s, "veins", &text), 0u);
  std::strcpy(vein, "gold");
  ASSERT_EQ(KvUnknownShaderSetArg(s, "density", &first), 0u);
  ASSERT_EQ(KvUnknownShaderSetArg(s, "density", &second), 0u);  // one entry, the last value
  ASSERT_EQ(KvUnknownShaderSetArg(s, "note", &empty), 0u);
  for (int i = 0; i < 20; ++i) {  // the entries grow past any first allocation
    // The name is a string local to this pass, so "extra 19" can be read back later just because
    // the placeholder copied it.
    std::string more = "extra " + std::to_string(i);
    KtData v = kv_cell_int32(i);
    ASSERT_EQ(KvUnknownShaderSetArg(s, more.c_str(), &v), 0u);
  }
  ASSERT_EQ(KvUnknownShaderEnquire(s, &class_id, &version, &name, &count, &names), 0u);
  EXPECT_EQ(class_id, KI_SHADER_CLASS_COLOUR);
  EXPECT_EQ(version, 0x9000300u);
  EXPECT_STREQ(name, "marble");
  // veins, density and note make 3, as the second "density" replaced the first, and 20 extras
  // follow: 23 entries, the last at index 22.
  ASSERT_EQ(count, 23u);
  EXPECT_EQ(Names(3, names), (std::vector<std::string>{"veins", "density", "note"}));
  EXPECT_STREQ(names[22], "extra 19");
  ASSERT_EQ(KvUnknownShaderGetArg(s, "veins", &out), 0u);
  EXPECT_STREQ(out.value.str, "blue");
  ASSERT_EQ(KvUnknownShaderGetArg(s, "density", &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 2.0f);
  ASSERT_EQ(KvUnknownShaderGetArg(s, "note", &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_STRING);
  EXPECT_EQ(out.value.str, nullptr);
  EXPECT_EQ(KvUnknownShaderGetArg(s, "absent", &out), KI_STATUS_FAIL);

  EXPECT_EQ(KvUnknownShaderIsSealed(s), 0u);
  EXPECT_EQ(KvUnknownShaderArgSeal(s, "absent"), KI_STATUS_FAIL);
  // Sealing one argument makes the placeholder as a whole answer sealed, while "veins" stays open.
  ASSERT_EQ(KvUnknownShaderArgSeal(s, "density"), 0u);
  EXPECT_EQ(KvUnknownShaderArgIsSealed(s, "density"), 1u);
  EXPECT_EQ(KvUnknownShaderArgIsSealed(s, "veins"), 0u);
  EXPECT_EQ(KvUnknownShaderIsSealed(s), 1u);
  EXPECT_NE(KvUnknownShaderGetArgUnknownDataPtr(s, "veins"), nullptr);
  EXPECT_EQ(KvUnknownShaderGetArgUnknownDataPtr(s, "absent"), nullptr);

  // A copy shares the record; each destruction drops one use of it.
  KtShader c = KiShaderCopy(s);
  ASSERT_NE(c, nullptr);
  // The original goes first, so the text read through the copy afterwards depends on the shared
  // record having outlived it.
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  ASSERT_EQ(KvUnknownShaderGetArg(c, "veins", &out), 0u);
  EXPECT_STREQ(out.value.str, "blue");
  EXPECT_EQ(KiShaderDestroy(c), 0u);
}

// A placeholder owns the shaders it keeps as argument values (the archive
// hands it the missing prototype's inner placeholders): each is released
// when the value is replaced or the placeholder goes, and exactly once
// however many copies shared the record. The test holds one extra use of
// the inner shader, so the count left after the release shows it.
TEST_F(ShaderDatabaseTest, APlaceholderReleasesTheShadersItKeeps) {
  struct Case {
    const char *what;
    bool copy_first;     // a copy shares the record before the release
    bool replace_value;  // the value is overwritten instead of the outer destroyed
  };
  for (const Case &c : {Case{"destroyed", false, false}, Case{"copied, then both destroyed", true, false},
                        Case{"value replaced", false, true}}) {
    SCOPED_TRACE(c.what);
    KtShader outer = KvUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, kNew, "marble", nullptr);
    KtShader inner = KvUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, kNew, "veins", nullptr);
    ASSERT_TRUE(outer && inner);
    // The creation gives one use and this adds the second: one belongs to the placeholder after
    // the set, the other stays with the test and keeps the inner shader alive until the last
    // check.
    ASSERT_EQ(KiShaderIncrementReferenceCount(inner), 2u);  // ours and the one handed over
    KtData held = kv_cell_pointer(KI_TYPE_SHADER, inner);
    ASSERT_EQ(KvUnknownShaderSetArg(outer, "pattern", &held), 0u);
    // Storing the same pointer again must neither add a use nor give one back; the final count
    // would show either.
    ASSERT_EQ(KvUnknownShaderSetArg(outer, "pattern", &held), 0u);  // the same shader again: still one use
    KtShader copy = c.copy_first ? KiShaderCopy(outer) : nullptr;
    if (c.copy_first) {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(KiShaderDestroy(outer), 0u);
      // Up to 3 and back to 2: the pair of calls reads the count, which is 2 because both
      // placeholders share one record and destroying one gave nothing back.
      EXPECT_EQ(KiShaderIncrementReferenceCount(inner), 3u) << "the copy still holds it";
      EXPECT_EQ(KiShaderDecrementReferenceCount(inner), 2u);
      // From here the copy plays the part of the outer, so the release below happens on the last
      // holder of the record.
      outer = copy;
    }
    if (c.replace_value) {
      KtData number = kv_cell_float(1.0f);
      ASSERT_EQ(KvUnknownShaderSetArg(outer, "pattern", &number), 0u);
    } else {
      EXPECT_EQ(KiShaderDestroy(outer), 0u);
    }
    // The release brought the count from 2 to 1, and giving back the test's own use reaches 0. A
    // placeholder that kept its use would leave 1 here.
    EXPECT_EQ(KiShaderDecrementReferenceCount(inner), 0u) << "the placeholder gave its use back";
    if (c.replace_value) {
      EXPECT_EQ(KiShaderDestroy(outer), 0u);
    }
  }
}

// The engine's own "plain" colour, default white, is the substitute.
TEST_F(ShaderDatabaseTest, APlaceholderRendersThroughTheDefaultOfItsClass) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_COLOUR, "plain"));
  KtShader s = KvUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, kNew, "marble", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The globals start zeroed, so the value 1 found below was written by the execution.
  KtShaderGlobals globals{};
  ASSERT_EQ(KvShaderPerformExecution(s, &globals, 3), 0u);
  for (KtFloat c : globals.Co) EXPECT_FLOAT_EQ(c, 1.0f);
  ASSERT_EQ(KiShaderReset(s), 0u);  // up to date: the substitute is kept
  EXPECT_EQ(KiShaderDestroy(s), 0u);  // and destroyed with the placeholder
}

TEST_F(ShaderDatabaseTest, TheNumberedEntryInterface) {
  RegisterStripes();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  // Arguments and answer share one array: the second cell picks flag word 4 and the third receives
  // it, the registered 0x10 as an enum.
  KtData cells[3] = {kv_cell_nat32(0), kv_cell_nat32(4), {}};
  ASSERT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_GET_SET_FLAG, cells), 0u);
  EXPECT_EQ(cells[2].type, KI_TYPE_ENUM);
  EXPECT_EQ(cells[2].value.n32, 0x10u);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_POSTRENDER, nullptr), kDatabaseRefusal);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNIFORMS, nullptr), kDatabaseRefusal);  // no UNIFORMS entry
  // The load entry succeeds although "stripes" registered none, while the uniforms entry above is
  // refused when absent.
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_LOAD, nullptr), 0u);
  KtData get[2] = {kv_cell_nat32(1), {}};
  ASSERT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_GET_ARG, get), 0u);
  EXPECT_FLOAT_EQ(get[1].value.f32, 2.0f);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderDatabaseTest, DictionaryServesStandardDefinitionsToSystemServices) {
  KiDataDictionaryDestroy(KiDataDictionaryGet(1));  // the start filled it; a fresh one is empty
  void *d = KiDataDictionaryGet(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KiDataDictionaryGet(2), d);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADERDB_DICTIONARY_GET), reinterpret_cast<void *>(&KiDataDictionaryGet));
  // Preset to a non-null address that is no definition, so the null below was written by the
  // lookup.
  KtParameterDef found = reinterpret_cast<KtParameterDef>(&d);
  // An empty dictionary answers 0 with a null definition; once it holds an entry, the unknown
  // number 10002 gives KI_STATUS_BAD_ARGUMENT instead. A caller has to look at both status and
  // pointer.
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 10001, &found), 0u);
  EXPECT_EQ(found, nullptr);

  KtHistory identity = KiHistoryCreate();
  auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
  char *name = static_cast<char *>(KiAllocate(17));
  std::strcpy(name, "shader arguments");
  *id = {KI_KIND_VERSIONED, 1, name, 0x6000300u};
  KiHistoryAddElement(identity, id);
  KtCollection params = KiCollectionCreate("shader arguments_params");
  KtData one = kv_cell_float(1.0f);
  KtParameterDef scale = Param(KI_PARAM_TYPE_STANDARD, KI_TYPE_FLOAT, "scale", &one, 0x6000300u, 10001);
  KiCollectionAddElement(params, scale);
  ASSERT_EQ(KiDataDictionaryAdd(d, identity, params, nullptr), 0u);
  // The same identity cannot be added twice, and the first entry stays in place, as the lookup
  // after it shows.
  EXPECT_EQ(KiDataDictionaryAdd(d, identity, params, nullptr), KI_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(KiDataDictionaryFindDefinition(d, 10001, &found), 0u);
  EXPECT_EQ(found, scale);
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 10002, &found), KI_STATUS_BAD_ARGUMENT);
  // System services reach the same definition through the call-backs.
  ASSERT_EQ(KiSystemUpdate(), 0u);
  found = nullptr;
  ASSERT_EQ(KvParameterGetStandard(10001, &found), 0u);
  EXPECT_EQ(found, scale);
}

TEST_F(ShaderDatabaseTest, CapabilityConstraintChecksTheShadersCapabilities) {
  RegisterStripes();  // capabilities 0 and 200
  Registration bare{KI_SHADER_CLASS_COLOUR, "bare"};
  bare.capabilities = {0};
  ASSERT_EQ(bare.Commit(), 0u);
  KtParamConstraint c = KiParamConstraintCreate(KI_TYPE_SHADER, KI_CONSTRAINT_TYPE_CAPABILITY);
  ASSERT_NE(c, nullptr);
  // The list comes from KiAllocate and is handed over to the constraint, so the test does not free
  // it.
  auto *values = static_cast<KtNat32 *>(KiAllocate(2 * sizeof(KtNat32)));
  values[0] = 0;
  values[1] = 200;
  KtData count = kv_cell_nat32(2), list = kv_cell_pointer(KI_TYPE_GENERIC_PTR, values);
  KtData *args[] = {&count, &list, nullptr};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);

  KtShader with = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "stripes");
  KtShader without = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "bare");
  // The constraint wants both 0 and 200: "stripes" has them, "bare" fails on 200, and a null
  // shader passes.
  struct Case {
    KtShader shader;
    KtBoolean ok;
  } cases[] = {{nullptr, KI_TRUE}, {with, KI_TRUE}, {without, KI_FALSE}};
  for (const Case &k : cases) {
    KtData v = kv_cell_pointer(KI_TYPE_SHADER, k.shader);
    // 2 is neither true nor false, so the verdict must have been written by the check. The status
    // is 0 even for a refused value; the answer is in ok.
    KtBoolean ok = 2;
    EXPECT_EQ(KiParamConstraintCheckValue(c, &v, &ok), 0u);
    EXPECT_EQ(ok, k.ok);
  }
  KtBoolean flag = 0;
  ASSERT_EQ(KiShaderHasCapability(with, 200, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(KiShaderHasCapability(without, 200, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  KiParamConstraintDestroy(c);
  KiShaderDestroy(with);
  KiShaderDestroy(without);
}

// ---- call-backs and bytecode bindings ----

using ShaderDatabaseBindingsTest = velum_test::WithFakeMachine<ShaderDatabaseTest>;

// Bytecode sees every public function of the database that exists, each
// once, even after a second update.
TEST_F(ShaderDatabaseBindingsTest, EveryBoundFunctionIsRegisteredOnceWithAWorkingStub) {
  using velum_test::FakeMachine;
  // A function added to or taken from the bindings has to be added or taken here too, since the
  // total is compared at the end.
  const std::vector<std::string> names = {
      "KiDataDictionaryDestroy", "KiDataDictionaryAdd", "KiDataDictionaryFindHistory",
      "KiDataDictionaryFindDefinition", "KiDataDictionaryGet", "KiShaderHasCapability", "KiShaderGetData",
      "KiMaterialImport", "KiMaterialExport", "KiShaderImport", "KiShaderExport", "KiShaderImportSealed",
      "KiShaderExportSealed",
      "KiShaderArgIsSealed", "KiShaderArgSeal", "KiShaderIsSealed", "KiShaderSeal", "KiShaderIsProtected",
      "KiShaderUnProtect", "KiShaderProtect", "KiShaderGetFlags", "KiShaderExecuteEntry", "KiShaderCopy",
      "KiShaderDestroy", "KiShaderReplace", "KiShaderCreate", "KiShaderDecrementReferenceCount",
      "KiShaderIncrementReferenceCount", "KiShaderGetId", "KiShaderSetId", "KiShaderSetColour",
      "KiShaderGetPredefinedArg", "KiShaderSetPredefinedArg", "KiShaderSetArgFlags", "KiShaderGetArgFlags",
      "KiShaderGetArgById", "KiShaderSetArgById", "KiShaderGetArg", "KiShaderSetArg", "KiShaderEnquire",
      "KiShaderInverse", "KiShaderAliasPostrender", "KiShaderAliasPrerender", "KiShaderPostscatter",
      "KiShaderScatter", "KiShaderScatterIntegral", "KiShaderPrescatter", "KiShaderPostrender",
      "KiShaderPrerender", "KiShaderReset", "KiShaderCompare", "KiShaderArgFindFromName",
      "KiShaderPrototypeOverride", "KiShaderPrototypeEnquire", "KiShaderGetShaderPrototype",
      "KiShaderParameterEnquire", "KiShaderGetGlobalUse", "KiShaderSetGlobalUse", "KiShaderUseGlobal",
      "KiShaderGetEntry", "KiShaderSetEntry", "KiShaderPrototypeIsHidden", "KiShaderPrototypeUnhide",
      "KiShaderPrototypeHide", "KiShaderPrototypeCreateInterfaces", "KiShaderPrototypeUnregister",
      "KiShaderPrototypeRegister", "KiShaderPrototypeGetArg", "KiShaderPrototypeSetArg",
      "KiShaderPrototypeGetEntryCode", "KiShaderPrototypeSetEntryCode", "KiShaderPrototypeDestroyInstance",
      "KiShaderPrototypeCreateInstance", "KiShaderGetPrototypes", "KiShaderClassCreate",
      "KiShaderPrototypeCommit", "KiShaderPrototypeCreate", "KiShaderPrototypeFindFromName",
      "KiEntryShaderDatabase", "KvShaderDataGetArgFlagsAddr", "KvShaderDataGetShader",
      "KvShaderDataMarkInvalid", "KvShaderGetLastChangeTime", "KvShaderHasArg"};
  ASSERT_EQ(KiSystemUpdate(), 0u);
  ASSERT_EQ(KiSystemUpdate(), 0u);  // the second update binds nothing again
  for (const std::string &name : names) EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
  // The loop above finds missing or doubled names; this count finds extra ones. rfind with
  // position 0 is a test for a prefix, which leaves out stubs whose names start differently.
  size_t ours = 0;
  for (const auto &registered : FakeMachine::stubs)
    ours += registered.first.rfind("KiShader", 0) == 0 || registered.first.rfind("KiDataDictionary", 0) == 0 ||
            registered.first.rfind("KiMaterial", 0) == 0 ||
            registered.first.rfind("KvShader", 0) == 0 || registered.first == "KiEntryShaderDatabase";
  EXPECT_EQ(ours, names.size());

  RegisterStripes();
  // Calls a stub as bytecode would, with the class as an enum word and the name as an address in
  // guest memory.
  velum_test::VmResult r = FakeMachine::Call(
      "KiShaderPrototypeFindFromName", {velum_test::GuestWord(KI_TYPE_ENUM, KI_SHADER_CLASS_COLOUR),
                                        velum_test::GuestAddress(FakeMachine::guest.String("stripes"))});
  const KtShaderPrototype found = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "stripes");
  ASSERT_NE(found, nullptr);
  // The stub answers a guest address; mapped back to its object it must be the same prototype the
  // native lookup finds.
  EXPECT_EQ(FakeMachine::guest.ObjectOf<_KtShaderPrototype>(r.value.address), found);
}

TEST_F(ShaderDatabaseTest, CallBacksAreGetOnlyAndUnknownNumbersAnswerNull) {
  struct Row {
    KtNat32 id;
    void *function;
  };
  for (const Row &row : {Row{KI_CALL_BACK_SHADERDB_GET_SHADER_DATA, reinterpret_cast<void *>(&KvShaderGetData)},
                         Row{KI_CALL_BACK_SHADERDB_INCREMENT_REFERENCE_COUNT,
                             reinterpret_cast<void *>(&KiShaderIncrementReferenceCount)}})
    EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
  // Journalled functions hand out their unjournalled bodies.
  for (const Row &row : {Row{KI_CALL_BACK_SHADERDB_CREATE, reinterpret_cast<void *>(&KiShaderCreate)},
                         Row{KI_CALL_BACK_SHADERDB_SET_ARG_FLAGS, reinterpret_cast<void *>(&KiShaderSetArgFlags)}}) {
    EXPECT_NE(KiCallBackGet(row.id), nullptr) << std::hex << row.id;
    EXPECT_NE(KiCallBackGet(row.id), row.function) << std::hex << row.id;
  }
  // The call-back can be read but not replaced, not even with the public function of the same
  // purpose.
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_SHADERDB_CREATE, reinterpret_cast<void *>(&KiShaderCreate)), kDatabaseRefusal);
  EXPECT_EQ(KiCallBackGet(KI_ID(KI_MODULE_SHADERDB, 0x407)), nullptr) << "a number of the range this layer lacks";
}

}  // namespace
