// Shader operations through the shader table: instances made, copied,
// assigned, replaced and destroyed by table index; the objects the sun and
// goniometric lights own (distinct in every copy, freed once: run under
// the address sanitizer, a shared or leaked object is a failure); private
// state; capabilities and prototype lists past 255 entries; the index
// enquiry and its cache across table changes; index queries; run-time
// table modification. The owned-object tests run against the project's
// own table (data/shaders), the others against a small table text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ki/clock.h"
#include "ki/emission_set.h"
#include "ki/engine_modules.h"
#include "ki/interfaces_ids.h"
#include "ki/notify.h"
#include "ki/shader_table.h"
#include "ki/shader_table_indices.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/sky_type.h"
#include "ki/stream.h"
#include "support/allocation_failure.h"
#include "support/files_support.h"
#include "support/shader_support.h"

namespace {

using velum_test::Float;
using velum_test::Pointer;

// ClassOfAnIndex ties these to the small table's text: the class row written value=1 reads back as
// 0x50001.
constexpr KtNat32 kOperationsColour = 0x50001, kOperationsLight = KI_SHADER_CLASS_LIGHT, kInterface = KI_SHADER_CLASS_INTERFACE;
constexpr KtNat32 kOperationsVersion = 0x1000000;
// Bits of an entry's flags. A shader entry found to lack its prototype gets both; an entry taken
// out of the table at run time gets the disabled bit.
constexpr KtNat32 kEntryDisabled = 0x2, kEntryInvalid = 0x1;

// Notifications 57 (table modified) and 54 (diagnostics) as they arrive.
struct Heard {
  // The four values in the order the sender passes them. An index of 0 stands for no entry on that
  // side: removing entry 110 arrives as 110 and 0, a first entry as 0 and its new index.
  struct Modified {
    void *prototype;
    std::string name;
    KtNat32 old_index, new_index;
  };
  std::vector<Modified> modified;
  std::vector<std::string> diagnostics;
  // Handle is a static function and ignores its context argument, so it reaches the running test's
  // record through this one pointer. It is null outside a test, and Handle then records nothing.
  static Heard *&Current() {
    static Heard *h = nullptr;
    return h;
  }
  static KtNat32 Handle(void *, KtNat32 c, KtNat32 id, const char *, KtData *, va_list args) {
    Heard *h = Current();
    if (!h) return KI_NOTIFY_NOTED;
    va_list copy;
    // Reading through a copy leaves the caller's argument list where it was. The early return
    // above comes before the copy, so each va_copy still meets its va_end.
    va_copy(copy, args);
    if (c == 1 && id == KI_NOTIFY_SESMAN_TABLE_MODIFIED) {
      Modified m;
      // va_arg checks neither order nor type, so these four reads must match what the sender
      // passes exactly. Swapping two of them would give wrong values without any error.
      m.prototype = va_arg(copy, void *);
      const char *name = va_arg(copy, const char *);
      m.name = name ? name : "";
      m.old_index = va_arg(copy, KtNat32);
      m.new_index = va_arg(copy, KtNat32);
      h->modified.push_back(m);
    } else if (id == 54) {
      const char *text = va_arg(copy, const char *);
      h->diagnostics.push_back(text ? text : "");
    }
    va_end(copy);
    return KI_NOTIFY_NOTED;
  }
  // A case-sensitive substring search, so a test can name the telling part of a message and leave
  // out the rest.
  bool Said(const char *text) const {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [&](const std::string &d) { return d.find(text) != std::string::npos; });
  }
};

// Brings the engine up before each test and takes it down after. It registers no prototypes and
// loads no table; derived fixtures, or the test itself, register prototypes first and then load a
// table text.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order is initialise, install modules, start. A failing ASSERT leaves SetUp, and gtest
    // then skips the test body but still runs TearDown.
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // The record is in place before the handler is installed, so the first notification to arrive
    // is already kept.
    Heard::Current() = &heard_;
    kv_sn_notify_set_handler(nullptr, &Heard::Handle);
    KvSesmanShaderCompSetFlags(1);  // entries are checked lazily, by the operations
  }
  void TearDown() override {
    // Detached before termination: whatever the shutdown reports is dropped, and the static
    // pointer does not outlive heard_.
    Heard::Current() = nullptr;
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }

  // Writes the text as a table file, points the engine at it and loads it. A test may call it
  // again to reload with a changed text.
  KtStatus Compile(const std::string &text) {
    const std::string path = folder_ / "t.dat";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load reads it.
    std::ofstream(path) << text;
    // The compiled form of an earlier call would sit beside the text under this name. Removing it
    // makes a second Compile in one test start from the new text. On the first call there is
    // nothing to remove, so the result is ignored.
    std::remove((folder_ / "t.lob").c_str());
    kv_sn_shade_set_shader_file(path.c_str());
    return kv_sn_shade_load_tables(1);
  }
  // The project's table, compiled from a copy (the compiled file is written beside it).
  KtStatus CompileProjectTable() {
    // Takes each .dat file directly in that folder, not just shaders.dat, and works in the scratch
    // folder so that the compiled output does not land in the source tree.
    for (const auto &f : std::filesystem::directory_iterator(VELUM_SHADER_TABLE_SOURCE))
      if (f.path().extension() == ".dat")
        std::filesystem::copy_file(f.path(), folder_ / f.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    kv_sn_shade_set_shader_file((folder_ / "shaders.dat").c_str());
    return kv_sn_shade_load_tables(1);
  }
  static KtShaderPrototype Prototype(KtNat32 class_id, const char *name) {
    return KiShaderPrototypeFindFromName(class_id, name);
  }
  // The value is taken by copy so that its address can be passed on. ASSERT_EQ needs a function
  // returning void, and a failure here leaves only Set: the calling test is marked failed but runs
  // on.
  static void Set(KtShader s, const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(s, name, &value), 0u) << name; }
  // Null for a null shader or a failed enquiry. EXPECT_STREQ accepts null, so a shader that was
  // not made shows up as a failed comparison instead of a crash.
  static const char *Name(KtShader s) {
    const char *name = nullptr;
    return s && KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) == 0 ? name : nullptr;
  }
  // Reads an entry without triggering the lazy check: ClassOfAnIndex sees entry 120 unmarked
  // through this call until an operation asks for its class. A failed read returns a zeroed
  // record.
  static KvShaderTableEntryInfo Entry(KtNat32 index) {
    KvShaderTableEntryInfo info{};
    EXPECT_EQ(kv_sn_shade_get_entry_info(index, &info), 0u) << index;
    return info;
  }
  // Copies the argument list out for comparing by value. The record handed back through the
  // pointer keeps the raw list address, which the caching test compares. A failed enquiry leaves
  // the zeroed record and so an empty list.
  static std::vector<KtNat32> Enquired(KtNat32 index, KvShaderIndexEnquiry *record = nullptr) {
    KvShaderIndexEnquiry r{};
    EXPECT_EQ(kv_sn_shader_index_enquire(index, &r), 0u) << index;
    if (record) *record = r;
    return std::vector<KtNat32>(r.arguments, r.arguments + r.count);
  }

  // Members outlive TearDown, so the folder object is still there while the system terminates.
  velum_test::ScratchFolder folder_;
  Heard heard_;
};

// ---- the owning lights, against the project's table ----

class OwnedObjectsTest : public OperationsTest {
 protected:
  // The base goes first because registering needs the running engine. The prototypes are
  // registered before the table loads, so they exist whenever its entries come to be checked.
  void SetUp() override {
    OperationsTest::SetUp();
    // The pointer arguments default to null: a light owns nothing until the helpers below give it
    // objects.
    velum_test::Register(kOperationsLight, "sun", {kOperationsVersion},
                         {{"intensity", Float(1)}, {"time", Pointer(nullptr)}, {"sky type", Pointer(nullptr)}});
    velum_test::Register(kOperationsLight, "goniometric", {kOperationsVersion},
                         {{"intensity", Float(1)}, {"data", Pointer(nullptr)}, {"free", Pointer(nullptr)}});
    velum_test::Register(kOperationsLight, "point", {kOperationsVersion}, {{"intensity", Float(1)}});
    ASSERT_FALSE(KI_FAILED(CompileProjectTable()));
    const char *sun[] = {"light", "sun"}, *gonio[] = {"light", "goniometric"};
    // The helpers create lights through these two constants. If the project's table gave the names
    // other indices, the tests would work on the wrong entries, so setup stops here.
    ASSERT_EQ(kv_sn_shade_get_index(2, sun), KI_SHADER_INDEX_SUN);
    ASSERT_EQ(kv_sn_shade_get_index(2, gonio), KI_SHADER_INDEX_GONIOMETRIC);
  }

  // The pointer still belongs to the shader and is good only while the shader holds it.
  static void *Held(KtShader s, const char *name) { return velum_test::Arg(s, name).value.ptr; }
  // Makes a sun that holds a time and a sky type made on the spot. The year and the pressure are
  // marks by which a test recognises whose objects it is reading.
  static KtShader Sun(int year, float pressure) {
    // Class 0 accepts an entry of whatever class; Goniometric names the light class instead, so
    // both forms are used. A helper that returns a value cannot use ASSERT, hence EXPECT.
    KtShader s = kv_sn_shade_create_shader(0, KI_SHADER_INDEX_SUN);
    EXPECT_NE(s, nullptr);
    KtTimeDate *when = KiTimeDateCreate();
    when->year = year;
    KtSkyType sky = KiSkyTypeCreate();
    sky->pressure = pressure;
    // From here on the sun owns both objects and its destroy frees them. A test that freed them as
    // well would free them twice.
    Set(s, "time", Pointer(when));
    Set(s, "sky type", Pointer(sky));
    return s;
  }
  // Makes a light over a new emission set and hands the set back through the pointer, so the
  // caller can compare addresses. With owned true the light frees the set; with owned false the
  // caller must.
  static KtShader Goniometric(bool owned, KtEmissionSet *set) {
    // Two horizontal by three vertical angles need 2 * 3 = 6 values. The first value, 1, is what
    // FirstValue looks for later.
    const KtFloat h[] = {0, 90}, v[] = {0, 45, 90}, values[] = {1, 2, 3, 4, 5, 6};
    *set = KiEmissionSetCreate(2, h, 3, v, values, 0);
    EXPECT_NE(*set, nullptr);
    KtShader s = kv_sn_shade_create_shader(kOperationsLight, KI_SHADER_INDEX_GONIOMETRIC);
    EXPECT_NE(s, nullptr);
    Set(s, "data", Pointer(*set));
    Set(s, "free", Pointer(owned ? nullptr : *set));  // a non-zero "free": the shader does not own it
    return s;
  }
  // Reads into the set's own storage, so a set already freed is caught by the sanitizer here.
  // Without values it answers -1, which cannot match the 1 the tests expect.
  static KtFloat FirstValue(void *set) {
    KtFloat *values = nullptr;
    EXPECT_EQ(KiEmissionSetEnquire(static_cast<KtEmissionSet>(set), nullptr, nullptr, nullptr, nullptr, &values,
                                   nullptr),
              0u);
    return values ? values[0] : -1;
  }
};

TEST_F(OwnedObjectsTest, CopiedSunOwnsItsOwnTimeAndSkyType) {
  KtShader sun = Sun(1999, 990);
  KtShader copy = kv_sn_shader_copy(sun);
  ASSERT_NE(copy, nullptr);
  void *time = Held(copy, "time"), *sky = Held(copy, "sky type");
  // The null checks must come first: a null pointer also differs from the source's address, so the
  // comparisons below would accept a copy that lost its objects.
  ASSERT_NE(time, nullptr);
  ASSERT_NE(sky, nullptr);
  EXPECT_NE(time, Held(sun, "time"));
  EXPECT_NE(sky, Held(sun, "sky type"));
  EXPECT_EQ(kv_sn_shader_destroy(sun), 0u);
  // The source is gone with its objects; the copy's still read back whole.
  EXPECT_EQ(static_cast<KtTimeDate *>(time)->year, 1999);
  EXPECT_FLOAT_EQ(static_cast<KtSkyType>(sky)->pressure, 990.0f);
  EXPECT_EQ(kv_sn_shader_destroy(copy), 0u);
}

TEST_F(OwnedObjectsTest, CopiedGoniometricOwnsItsEmissionSetOnlyWhenFreeIsZero) {
  KtEmissionSet set = nullptr;
  KtShader owner = Goniometric(true, &set);
  KtShader copy = kv_sn_shader_copy(owner);
  ASSERT_NE(copy, nullptr);
  void *copied = Held(copy, "data");
  ASSERT_NE(copied, nullptr);  // module 76 is running: its copy call-back is held
  EXPECT_NE(copied, static_cast<void *>(set));
  // The owner goes before the copy's set is read. Had the copy kept a link into the owner's set,
  // the next line would read freed memory. The test does not free the first set itself; the owner
  // does.
  EXPECT_EQ(kv_sn_shader_destroy(owner), 0u);
  EXPECT_FLOAT_EQ(FirstValue(copied), 1.0f);
  EXPECT_EQ(kv_sn_shader_destroy(copy), 0u);

  // Not owned: copies share the caller's set and neither frees it.
  KtEmissionSet shared = nullptr;
  KtShader borrower = Goniometric(false, &shared);
  KtShader second = kv_sn_shader_copy(borrower);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Held(second, "data"), static_cast<void *>(shared));
  // Both users go before the set is read again. If either of them had freed it, the read that
  // follows would touch freed memory.
  EXPECT_EQ(kv_sn_shader_destroy(borrower), 0u);
  EXPECT_EQ(kv_sn_shader_destroy(second), 0u);
  EXPECT_FLOAT_EQ(FirstValue(shared), 1.0f);
  // Neither light owned this set, so the test frees it, once.
  EXPECT_EQ(KiEmissionSetDestroy(shared), 0u);
}

// A copy that runs out of memory answers null: never one that looks whole
// but lacks (or shares) what the source owns.
TEST_F(OwnedObjectsTest, ACopyThatRunsOutOfMemoryAnswersNull) {
  // Made before the sweep, so that the failures hit the copy and not the making of its source.
  KtShader sun = Sun(2003, 1010);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader copy = nullptr;
    run.Armed([&] {
      // The copy has no status of its own to report, so a null answer is turned into
      // KI_STATUS_NO_MEMORY for the sweep.
      copy = kv_sn_shader_copy(sun);
      return copy ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
    });
    // A refusal leaves no handle to whatever had been built by then. The copy must have released
    // it itself, or the sanitizer reports a leak.
    if (!copy) return;
    void *time = Held(copy, "time"), *sky = Held(copy, "sky type");
    EXPECT_NE(time, nullptr);
    EXPECT_NE(sky, nullptr);
    EXPECT_NE(time, Held(sun, "time"));
    EXPECT_NE(sky, Held(sun, "sky type"));
    // Destroyed within its run, so each run starts with only the source alive.
    EXPECT_EQ(kv_sn_shader_destroy(copy), 0u);
  });
  // The source kept its own objects through every refusal.
  EXPECT_EQ(static_cast<KtTimeDate *>(Held(sun, "time"))->year, 2003);
  EXPECT_FLOAT_EQ(static_cast<KtSkyType>(Held(sun, "sky type"))->pressure, 1010.0f);
  EXPECT_EQ(kv_sn_shader_destroy(sun), 0u);
}

// The text frees the objects at every destroy: a second holder of the
// instance would read freed memory.
TEST_F(OwnedObjectsTest, DestroyFreesOwnedObjectsOnlyWithTheLastUse) {
  KtShader sun = Sun(2001, 1000);
  // Two uses now. The first destroy takes the count from 2 to 1 and must leave the time and sky
  // type alone; the second takes it to 0 and frees them.
  KiShaderIncrementReferenceCount(sun);
  EXPECT_EQ(kv_sn_shader_destroy(sun), 0u);
  auto *time = static_cast<KtTimeDate *>(Held(sun, "time"));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->year, 2001);
  EXPECT_EQ(kv_sn_shader_destroy(sun), 0u);
}

// Assignment between lights: dest's own objects are freed when it drops
// them (the text would leak them), and it never takes src's.
TEST_F(OwnedObjectsTest, AssignmentCopiesOwnedObjectsAndFreesDroppedOnes) {
  // Different marks on the two suns: after the assignment, 1980 and 900 must be gone and freed,
  // and 2020 and 1010 must be there in objects of dest's own.
  KtShader dest = Sun(1980, 900), src = Sun(2020, 1010);
  EXPECT_EQ(kv_sn_shader_assign(dest, src), 0u);
  auto *time = static_cast<KtTimeDate *>(Held(dest, "time"));
  ASSERT_NE(time, nullptr);
  EXPECT_NE(static_cast<void *>(time), Held(src, "time"));
  EXPECT_EQ(time->year, 2020);
  EXPECT_FLOAT_EQ(static_cast<KtSkyType>(Held(dest, "sky type"))->pressure, 1010.0f);

  // Into another prototype and back.
  KtShader point = kv_sn_shade_create_shader(0, kv_sn_shader_name_get_index("point"));
  ASSERT_NE(point, nullptr);
  // Point has no time or sky type argument, so dest has nowhere to keep its copies and must free
  // them here.
  EXPECT_EQ(kv_sn_shader_assign(dest, point), 0u);
  EXPECT_STREQ(Name(dest), "point");
  // The way back starts from a light without these arguments, so both objects have to be made anew
  // from src's.
  EXPECT_EQ(kv_sn_shader_assign(dest, src), 0u);
  EXPECT_STREQ(Name(dest), "sun");
  EXPECT_NE(Held(dest, "time"), Held(src, "time"));
  // A replacement by another light drops them as well.
  EXPECT_EQ(kv_sn_shader_replace(dest, kv_sn_shader_name_get_index("point"), 1), 0u);
  EXPECT_STREQ(Name(dest), "point");
  // By now dest is a point again and owns nothing, and src still holds its first pair. Three
  // destroys therefore free each object once.
  for (KtShader s : {dest, src, point}) EXPECT_EQ(kv_sn_shader_destroy(s), 0u);
}

// ---- the other operations, against a small table ----

const char *const kOperationsTable = R"(IDENT ops
1 0 colour CLASS value=1
8 0 light CLASS value=8
16 0 interface CLASS value=0x8c0001
100 1 teak SHADER
101 100 colour COLOUR
102 100 "plank width" FLOAT
103 100 detail FLOAT
104 100 scale FLOAT
105 100 kind ENUM value=300
106 100 inner SH-ARG
107 100 grain ENUM value=101
110 1 "veined stone" SHADER
111 110 colour COLOUR
112 110 "plank width" FLOAT
113 110 scale FLOAT
114 110 vein FLOAT
120 1 ghost SHADER
130 8 lamp SHADER
131 130 intensity FLOAT
132 130 scale FLOAT
140 16 "studio a" SHADER
141 16 "studio b" SHADER
300 0 kinds ENUM-DEF
301 300 oak ENUM-VAL value=0
302 300 pine ENUM-VAL value=1
)";

// Runs on the small table above, whose rows give index, parent index, name and kind. It has odd
// cases on purpose: ghost (120) has no registered prototype, and grain (107) refers to 101, an
// argument, where kind refers to the definition 300. The prototype orphan is the reverse of ghost,
// registered but without a row.
class TableOperationsTest : public OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    // Teak's float defaults are 1 and those of veined stone 2, with 5 for vein. The tests set
    // other values such as 7, so a carried value cannot be mistaken for either default.
    velum_test::Register(kOperationsColour, "teak", {kOperationsVersion},
                         {{"colour", velum_test::Colour(1, 1, 1)},
                          {"plank width", Float(1)},
                          {"detail", Float(1)},
                          {"scale", Float(1)},
                          {"kind", kv_cell_enum(0)},
                          {"inner", Pointer(nullptr, KI_TYPE_SHADER), 0x4000},
                          {"grain", kv_cell_enum(0)}});
    velum_test::Register(kOperationsColour, "veined stone", {kOperationsVersion},
                         {{"colour", velum_test::Colour(0, 0, 0)},
                          {"plank width", Float(2)},
                          {"scale", Float(2)},
                          {"vein", Float(5)}});
    velum_test::Register(kOperationsLight, "lamp", {kOperationsVersion}, {{"intensity", Float(1)}, {"scale", Float(1)}});
    velum_test::Register(kOperationsColour, "orphan", {kOperationsVersion});  // no table entry
    // Both share the interface capability and differ in the second one, 120 or 130, so a list
    // asked for by one number must hold exactly one of them.
    for (const auto &[name, feature] : {std::pair{"studio a", 120u}, std::pair{"studio b", 130u}}) {
      velum_test::Register(kInterface, name, {kOperationsVersion});
      KtShaderPrototype p = Prototype(kInterface, name);
      ASSERT_EQ(KvShaderPrototypeAddCapability(p, KI_CAPABILITY_INTERFACE), 0u);
      ASSERT_EQ(KvShaderPrototypeAddCapability(p, feature), 0u);
    }
    ASSERT_FALSE(KI_FAILED(Compile(kOperationsTable)));
  }
};

// Class 0 takes an entry of any class; another class must be the entry's own. Entry 100 is made
// with class 0 but refused when the light class is asked for.
TEST_F(TableOperationsTest, CreateByIndex) {
  struct Case {
    KtNat32 class_id, index;
    const char *made;  // null: refused
  } cases[] = {
      {0, 100, "teak"},      {kOperationsColour, 110, "veined stone"}, {0, 130, "lamp"},
      {0, 101, nullptr},     // an argument entry
      {0, 120, nullptr},     // no prototype
      {0, 300, nullptr},     // an enumeration
      {0, 9999, nullptr},    {0, 0, nullptr},
      {kOperationsLight, 100, nullptr},  // not in that class
  };
  for (const Case &c : cases) {
    KtShader s = kv_sn_shade_create_shader(c.class_id, c.index);
    if (c.made) {
      EXPECT_STREQ(Name(s), c.made) << c.index;
    } else {
      EXPECT_EQ(s, nullptr) << c.index;
    }
    if (s) KiShaderDestroy(s);
  }
}

TEST_F(TableOperationsTest, CopyAndAssignCarryValuesFlagsAndPrivateState) {
  KtShader src = kv_sn_shade_create_shader(0, 100);
  Set(src, "plank width", Float(7));
  Set(src, "detail", Float(3));
  // The flags go on after the value has been set, because they make the argument read-only.
  ASSERT_EQ(KiShaderSetArgFlags(src, "detail", 0x8 | 0x4), 0u);  // read-only and hidden
  // Index 0 addresses the shader as a whole; an argument's index would seal that argument alone.
  ASSERT_EQ(kv_sn_shader_set_private(src, 0, 1), 0u);
  // Made from another prototype on purpose: the assignment has to change dest's prototype before
  // it can take the values over.
  KtShader dest = kv_sn_shade_create_shader(0, 110);
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(kv_sn_shader_assign(dest, src), 0u);
  EXPECT_STREQ(Name(dest), "teak");
  EXPECT_FLOAT_EQ(velum_test::Arg(dest, "plank width").value.f32, 7.0f);
  EXPECT_FLOAT_EQ(velum_test::Arg(dest, "detail").value.f32, 3.0f);  // read-only, yet copied
  KtNat32 flags = 0;
  ASSERT_EQ(KiShaderGetArgFlags(dest, "detail", &flags), 0u);
  // 0xC is 0x8 | 0x4, the two flags set above; other bits are left out of the comparison.
  EXPECT_EQ(flags & 0xC, 0xCu);
  EXPECT_TRUE(kv_sn_shader_is_private(dest, 0));
  EXPECT_EQ(kv_sn_shaders_are_equal(dest, src), 1u);

  KtShader copy = kv_sn_shader_copy(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(kv_sn_shaders_are_equal(copy, src), 1u);
  EXPECT_TRUE(KiShaderIsProtected(copy));
  // Changing the copy alone must end the equality. If both still shared one set of values, they
  // would stay equal.
  Set(copy, "scale", Float(9));
  EXPECT_EQ(kv_sn_shaders_are_equal(copy, src), 0u);
  // Comparing with null answers unequal, while assigning to null is an error with a status.
  EXPECT_EQ(kv_sn_shaders_are_equal(nullptr, src), 0u);
  EXPECT_EQ(kv_sn_shader_assign(nullptr, src), KI_STATUS_BAD_ARGUMENT);
  for (KtShader s : {src, dest, copy}) EXPECT_EQ(kv_sn_shader_destroy(s), 0u);
}

// A copy answers null when it cannot be made whole, and a copy it answers
// carries every value, flag and the private state.
TEST_F(TableOperationsTest, ACopyThatRunsOutOfMemoryAnswersNull) {
  KtShader src = kv_sn_shade_create_shader(0, 100);
  ASSERT_NE(src, nullptr);
  Set(src, "plank width", Float(7));
  Set(src, "detail", Float(3));
  ASSERT_EQ(KiShaderSetArgFlags(src, "detail", 0x8 | 0x4), 0u);
  ASSERT_EQ(kv_sn_shader_set_private(src, 0, 1), 0u);
  // The source is sealed and has a read-only argument, so the sweep also runs through the steps
  // that carry flags and private state, not just the values.
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader copy = nullptr;
    run.Armed([&] {
      copy = kv_sn_shader_copy(src);
      return copy ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
    });
    // A refused copy ends the run. Any copy that is answered must pass the full comparison, so one
    // missing a flag or the seal fails here.
    if (!copy) return;
    EXPECT_EQ(kv_sn_shaders_are_equal(copy, src), 1u);
    EXPECT_TRUE(kv_sn_shader_is_private(copy, 0));
    EXPECT_EQ(kv_sn_shader_destroy(copy), 0u);
  });
  // A sweep that found no points would have put none of the refusals to the test.
  EXPECT_GT(points, 0u);
  EXPECT_FLOAT_EQ(velum_test::Arg(src, "plank width").value.f32, 7.0f);
  EXPECT_EQ(kv_sn_shader_destroy(src), 0u);
}

TEST_F(TableOperationsTest, PrivateStateByIndex) {
  KtShader s = kv_sn_shade_create_shader(0, 100);
  EXPECT_FALSE(kv_sn_shader_is_private(s, 0));
  // Reading and writing differ for an unknown index: the question answers private, the request to
  // seal is refused.
  EXPECT_TRUE(kv_sn_shader_is_private(s, 9999));  // an unknown index counts as private
  EXPECT_EQ(kv_sn_shader_set_private(s, 9999, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_FALSE(kv_sn_shader_has_private_args(s));
  // Seals one argument, plank width. Its neighbour 103 must stay open, while the question about
  // the shader's arguments in general turns true.
  ASSERT_EQ(kv_sn_shader_set_private(s, 102, 1), 0u);
  EXPECT_TRUE(kv_sn_shader_is_private(s, 102));
  EXPECT_FALSE(kv_sn_shader_is_private(s, 103));
  EXPECT_TRUE(kv_sn_shader_has_private_args(s));

  // A copy takes the seal of the same argument; unsealing the last one unseals the shader.
  KtShader copy = kv_sn_shader_copy(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(kv_sn_shader_is_private(copy, 102));
  EXPECT_FALSE(kv_sn_shader_is_private(copy, 103));
  ASSERT_EQ(kv_sn_shader_set_private(copy, 102, 0), 0u);
  EXPECT_FALSE(kv_sn_shader_has_private_args(copy));
  KtShader plain = kv_sn_shade_create_shader(0, 100);
  // The destination comes first, as in kv_sn_shader_assign. The seal on argument 102 of s goes
  // because plain has none.
  EXPECT_EQ(kv_sn_shader_assign_private(s, plain, 0, nullptr), 0u);  // an unsealed source unseals
  EXPECT_FALSE(kv_sn_shader_has_private_args(s));
  for (KtShader x : {s, copy, plain}) EXPECT_EQ(kv_sn_shader_destroy(x), 0u);
}

TEST_F(TableOperationsTest, ReplaceKeepsTheCommonArgumentsOfTheClass) {
  KtShader s = kv_sn_shade_create_shader(0, 100);
  // Each value differs from the defaults of both prototypes. Detail has no counterpart in veined
  // stone, so its 3 has nowhere to go.
  Set(s, "plank width", Float(7));
  Set(s, "colour", velum_test::Colour(0.25f, 0.5f, 0.75f));
  Set(s, "scale", Float(4));
  Set(s, "detail", Float(3));
  ASSERT_EQ(kv_sn_shader_replace(s, 110, 1), 0u);
  EXPECT_STREQ(Name(s), "veined stone");
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "plank width").value.f32, 7.0f);  // class entry 1's row
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "colour").value.f[1], 0.5f);  // row 0
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "scale").value.f32, 4.0f);         // row 11
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "vein").value.f32, 5.0f);          // the new prototype's default

  // Refused, the shader untouched: another class (whose replacement the
  // database cannot make), an entry without a prototype, no shader entry.
  for (KtNat32 index : {130u, 120u, 112u, 0u}) {
    EXPECT_TRUE(KI_FAILED(kv_sn_shader_replace(s, index, 0))) << index;
    EXPECT_STREQ(Name(s), "veined stone");
    // Checked after each refusal, so a replacement that failed halfway, with the values already
    // dropped, would be noticed.
    EXPECT_FLOAT_EQ(velum_test::Arg(s, "plank width").value.f32, 7.0f);
  }
  // With 1 as the last argument a different class is refused as well, and here the exact status is
  // asked for.
  EXPECT_EQ(kv_sn_shader_replace(s, 130, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_shader_destroy(s), 0u);
}

TEST_F(TableOperationsTest, DeepArgumentsAreDestroyedOnce) {
  KtShader s = kv_sn_shade_create_shader(0, 100);
  KtShader inner = kv_sn_shade_create_shader(0, 110);
  // The argument takes over the one use that creation gave. The increment below adds a second for
  // the test, so inner's count is 2.
  Set(s, "inner", Pointer(inner, KI_TYPE_SHADER));
  KiShaderIncrementReferenceCount(inner);  // the test's own use
  EXPECT_EQ(kv_sn_shader_destroy_deep_args(s), 0u);
  // The argument must be emptied, not just its shader released: otherwise the final destroy of s
  // would reach inner again.
  EXPECT_EQ(velum_test::Arg(s, "inner").value.ptr, nullptr);
  // An answer of 0 means exactly one use was left. Had the call released nothing, the answer would
  // be 1; had it released both, inner would already be gone.
  EXPECT_EQ(KiShaderDecrementReferenceCount(inner), 0u);  // the argument's use went, and only it
  EXPECT_EQ(kv_sn_shader_destroy_deep_args(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_shader_destroy(s), 0u);
}

TEST_F(TableOperationsTest, EnquiryIsCachedAndStaysRightAfterTableChanges) {
  // Both keep the raw list address, since the test has to tell a cached answer from an equal one
  // built anew.
  KvShaderIndexEnquiry first{}, again{};
  // grain (107) names an argument instead of an enumeration: the lazy update disables it.
  EXPECT_EQ(Enquired(100, &first), (std::vector<KtNat32>{101, 102, 103, 104, 105, 106}));
  EXPECT_EQ(first.class_id, kOperationsColour);
  // The message comes from the enquiry above: asking for the arguments is what runs the check on
  // grain.
  EXPECT_TRUE(heard_.Said("Enum-value is invalid"));
  EXPECT_EQ(Entry(105).first_child, 301u);  // the enumerated argument shares its definition's values
  EXPECT_EQ(Enquired(100, &again), Enquired(100));
  EXPECT_EQ(again.arguments, first.arguments);  // the cached record itself

  // The shader-arguments-only form answers into the second record, the cache stays.
  KtData cell{};
  ASSERT_EQ(kv_sn_shader_index_query(100, KI_SHADER_INDEX_QUERY_SHADER_ARGS, &cell), 0u);
  // The cell holds table indices as 16-bit numbers. Of teak's arguments only inner (106) is a
  // shader argument.
  auto *only = static_cast<const uint16_t *>(cell.value.array.data);
  EXPECT_EQ(std::vector<KtNat32>(only, only + cell.value.array.count), (std::vector<KtNat32>{106}));
  Enquired(100, &again);
  // The same address and record as before: the shorter list was not written over the cached one.
  EXPECT_EQ(again.arguments, first.arguments);

  // Another entry replaces teak's at run time: the old answer is not served
  // again, neither the enquiry nor the entry a shader's index was found at.
  KtShader s = KiShaderCreate(kOperationsColour, "teak");
  // Looks the index up once before the change, so that the later call would show a remembered 100
  // if it were still used.
  EXPECT_EQ(kv_sn_shader_get_index(s), 100u);
  const KtNat32 before = first.flags;
  // The second argument of KvShaderTableModify is 1 to add an entry, 2 to take it out and 3 for
  // both. Here entry 100 is disabled and a new one made, told in a single notification with both
  // indices.
  ASSERT_EQ(KvShaderTableModify(Prototype(kOperationsColour, "teak"), 3), 0u);
  ASSERT_EQ(heard_.modified.size(), 1u);
  const Heard::Modified m = heard_.modified[0];
  EXPECT_EQ(m.prototype, static_cast<void *>(Prototype(kOperationsColour, "teak")));
  EXPECT_EQ(m.name, "teak");
  EXPECT_EQ(m.old_index, 100u);
  // The table text ends at 302, so an index from 8192 up cannot be one of its rows.
  EXPECT_GE(m.new_index, 8192u);
  Enquired(100, &again);
  // Entry 100 can still be asked about after its removal. Its flags must be the old ones plus the
  // disabled bit; the cached record would give the old ones unchanged.
  EXPECT_EQ(again.flags, before | kEntryDisabled);
  // The prototype's parameters; its two enumerations come without values, so they are invalid.
  EXPECT_EQ(Enquired(m.new_index).size(), 5u);
  EXPECT_EQ(kv_sn_shader_get_index(s), m.new_index);
  // Taken out without a replacement, the prototype has no entry at all.
  ASSERT_EQ(KvShaderTableModify(Prototype(kOperationsColour, "teak"), 2), 0u);
  // The shader itself lives on; only its way back to a table index is gone, which reads as 0.
  EXPECT_EQ(kv_sn_shader_get_index(s), 0u);
  KiShaderDestroy(s);

  // A reload forgets the cached answer too.
  ASSERT_FALSE(KI_FAILED(Compile(std::string(kOperationsTable).replace(std::string(kOperationsTable).find("107 100"), 3, "#07"))));
  // In this text the row for grain begins with a hash sign instead of its index, so 101 to 106 are
  // the six arguments left.
  EXPECT_EQ(Enquired(100).size(), 6u);
  KvShaderIndexEnquiry none{};
  // An index that names no shader entry is a bad argument. Entry 120 below is a shader entry whose
  // prototype is missing, and that is a plain failure.
  EXPECT_EQ(kv_sn_shader_index_enquire(0, &none), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_shader_index_enquire(101, &none), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_shader_index_enquire(120, &none), KI_STATUS_FAIL);  // no prototype
}

TEST_F(TableOperationsTest, IndexQueries) {
  // A row with a text is compared as a string, the others by their 32-bit word.
  struct Case {
    KtNat32 query, type, word;
    const char *text;
  } cases[] = {
      {KI_SHADER_INDEX_QUERY_LOCALE_NAME, KI_TYPE_STRING, 0, "Teak"},
      {KI_SHADER_INDEX_QUERY_NAME, KI_TYPE_STRING, 0, "teak"},
      {KI_SHADER_INDEX_QUERY_CLASS, KI_TYPE_ENUM, kOperationsColour, nullptr},
      {KI_SHADER_INDEX_QUERY_INDEX, KI_TYPE_NAT32, 100, nullptr},
      {KI_SHADER_INDEX_QUERY_COUNT, KI_TYPE_NAT32, 6, nullptr},
      {KI_SHADER_INDEX_QUERY_INTERFACE, KI_TYPE_ENUM, KI_INTERFACE_CLASS_NONE, nullptr},
  };
  for (const Case &c : cases) {
    KtData out{};
    ASSERT_EQ(kv_sn_shader_index_query(100, c.query, &out), 0u) << std::hex << c.query;
    EXPECT_EQ(out.type, c.type) << std::hex << c.query;
    if (c.text) EXPECT_STREQ(out.value.str, c.text);
    else EXPECT_EQ(out.value.n32, c.word) << std::hex << c.query;
  }
  KtData out{};
  ASSERT_EQ(kv_sn_shader_index_query(100, KI_SHADER_INDEX_QUERY_ARGUMENTS, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_NAT16_ARRAY));
  // Six and not seven, as grain is disabled by the check.
  EXPECT_EQ(out.value.array.count, 6u);
  ASSERT_EQ(kv_sn_shader_index_query(100, KI_SHADER_INDEX_QUERY_FLAGS, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_BITFIELD));
  EXPECT_EQ(out.value.n32, Entry(100).flags);
  // A value set beforehand, so that a write by the query below would show. That query succeeds
  // even for the unknown index 9999, because it looks at nothing.
  out = kv_cell_nat32(77);
  EXPECT_EQ(kv_sn_shader_index_query(9999, KI_SHADER_INDEX_QUERY_NOTHING_B, &out), 0u);
  EXPECT_EQ(out.value.n32, 77u);  // nothing written
  EXPECT_EQ(kv_sn_shader_index_query(100, 0x170030, &out), KI_STATUS_BAD_ARGUMENT);
  // Index 101 exists but is an argument entry, and these queries want a shader entry.
  EXPECT_EQ(kv_sn_shader_index_query(101, KI_SHADER_INDEX_QUERY_NAME, &out), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(TableOperationsTest, ClassOfAnIndex) {
  // A class entry answers its own class, and a shader entry such as 130 the class of its parent.
  // An argument entry answers 0.
  EXPECT_EQ(kv_sn_shader_index_get_class(1), kOperationsColour);
  EXPECT_EQ(kv_sn_shader_index_get_class(8), kOperationsLight);
  EXPECT_EQ(kv_sn_shader_index_get_class(2), 0u);  // no class entry there
  EXPECT_EQ(kv_sn_shader_index_get_class(130), kOperationsLight);
  EXPECT_EQ(kv_sn_shader_index_get_class(101), 0u);
  EXPECT_EQ(Entry(120).flags & (kEntryInvalid | kEntryDisabled), 0u);
  EXPECT_EQ(kv_sn_shader_index_get_class(120), 0u);  // its prototype is missing: marked
  EXPECT_EQ(Entry(120).flags & (kEntryInvalid | kEntryDisabled), kEntryInvalid | kEntryDisabled);
}

TEST_F(TableOperationsTest, PrototypeListsOfAClassAndByInterface) {
  // Flags start at 7 so that a call which left them alone would be noticed in the comparison with
  // entry 1.
  KtNat32 flags = 7, count = 0;
  const uint16_t *list = nullptr;
  ASSERT_EQ(kv_sn_shade_get_prototypes(kOperationsColour, 100, &flags, &count, &list), 0u);
  // ghost has no prototype: the class update disables it.
  EXPECT_EQ(std::vector<KtNat32>(list, list + count), (std::vector<KtNat32>{100, 110}));  // "teak" < "veined stone"
  EXPECT_EQ(flags, Entry(1).flags);
  // The disabled mark on ghost is a side effect of asking for the class's list; no one asked about
  // entry 120 itself.
  EXPECT_EQ(Entry(120).flags & kEntryDisabled, kEntryDisabled);
  // The key picks by capability: 120 gives the first studio and 130 the second. 125 belongs to
  // neither, and the answer is then an empty list with success, not an error.
  struct Case {
    KtNat32 key;
    std::vector<KtNat32> listed;
  } cases[] = {{KI_INTERFACE_CLASS_NONE, {140, 141}}, {120, {140}}, {130, {141}}, {125, {}}};
  for (const Case &c : cases) {
    ASSERT_EQ(kv_sn_shade_get_prototypes(kInterface, c.key, &flags, &count, &list), 0u);
    EXPECT_EQ(std::vector<KtNat32>(list, list + count), c.listed) << c.key;
  }
  ASSERT_EQ(kv_sn_shade_get_prototypes(0x50019, 100, &flags, &count, &list), 0u);  // no such class entry
  // A class without an entry is not an error either, but count and list must be cleared, since
  // both still hold what the calls above left.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(TableOperationsTest, CapabilitiesOfAPrototype) {
  KtShaderPrototype wood = Prototype(kOperationsColour, "teak");
  // Added with the larger number first, so that the list read further down shows the order of
  // adding and not a sorted one.
  ASSERT_EQ(KvShaderPrototypeAddCapability(wood, 150), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(wood, 120), 0u);
  // 7 is neither answer, so the first check proves that the call wrote its result.
  KtBoolean has = 7;
  EXPECT_EQ(kv_sn_shade_prototype_has_capability(wood, 120, &has), 0u);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(kv_sn_shade_prototype_has_capability(wood, 121, &has), 0u);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(kv_sn_shade_prototype_has_capability(nullptr, 120, &has), KI_STATUS_BAD_ARGUMENT);

  KtShader s = kv_sn_shade_create_shader(0, 100);
  KtNat32 count = 0;
  const KtNat32 *numbers = nullptr;
  ASSERT_EQ(kv_sn_shader_get_capabilities(s, 0, &count, &numbers), 0u);
  EXPECT_EQ(std::vector<KtNat32>(numbers, numbers + count), (std::vector<KtNat32>{150, 120}));  // list order
  EXPECT_EQ(kv_sn_shader_get_capabilities(s, 120, &count, &numbers), KI_STATUS_BAD_ARGUMENT);
  KtShader orphan = KiShaderCreate(kOperationsColour, "orphan");
  // The orphan has a prototype but no table entry, and that is enough for a refusal.
  EXPECT_EQ(kv_sn_shader_get_capabilities(orphan, 0, &count, &numbers), KI_STATUS_BAD_ARGUMENT);
  // The successful call gave 2, so 0 here shows that a refused call clears the count.
  EXPECT_EQ(count, 0u);
  KiShaderDestroy(orphan);
  KiShaderDestroy(s);
}

TEST_F(TableOperationsTest, TableModificationRules) {
  KtShaderPrototype stone = Prototype(kOperationsColour, "veined stone");
  EXPECT_EQ(KvShaderTableModify(stone, 1), KI_STATUS_BAD_ARGUMENT);  // has an entry already
  EXPECT_EQ(KvShaderTableModify(nullptr, 3), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvShaderTableModify(stone, 0), KI_STATUS_BAD_ARGUMENT);
  // The three refused calls must not have told anyone of a change.
  EXPECT_EQ(heard_.modified.size(), 0u);
  ASSERT_EQ(KvShaderTableModify(stone, 2), 0u);
  // The entry is marked disabled and not deleted, so its index can still be read.
  EXPECT_EQ(Entry(110).flags & kEntryDisabled, kEntryDisabled);
  EXPECT_EQ(KvShaderTableModify(stone, 2), KI_STATUS_BAD_ARGUMENT);  // nothing left to remove
  // The orphan gets its first entry; the notification names both indices.
  ASSERT_EQ(KvShaderTableModify(Prototype(kOperationsColour, "orphan"), 1), 0u);
  ASSERT_EQ(heard_.modified.size(), 2u);
  EXPECT_EQ(heard_.modified[0].old_index, 110u);
  EXPECT_EQ(heard_.modified[0].new_index, 0u);
  EXPECT_EQ(heard_.modified[1].old_index, 0u);
  // The index from the notification can be used at once, without reloading the table.
  KtShader s = kv_sn_shade_create_shader(0, heard_.modified[1].new_index);
  EXPECT_STREQ(Name(s), "orphan");
  KiShaderDestroy(s);
}

TEST_F(TableOperationsTest, StreamObjectRoundTrip) {
  KtShader s = kv_sn_shade_create_shader(0, 100);
  Set(s, "plank width", Float(6.5f));
  // Network order is asked for on writing and on reading alike; the bytes only make sense if the
  // two agree.
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(kv_sn_shader_encode(s, w), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  // The start pointer leads into the stream's memory, so the bytes are copied out before the
  // stream is closed.
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  KtShader back = nullptr;
  EXPECT_EQ(kv_sn_shader_decode(&back, r), 0u);
  // The buffer belongs to the vector, hence KI_FALSE here where the writer was closed with
  // KI_TRUE. Closing before the null check below keeps an early return from leaving the stream
  // open.
  KiStreamClose(r, KI_FALSE);
  ASSERT_NE(back, nullptr);
  // Decoding must build a new instance that equals s, not hand s back.
  EXPECT_NE(back, s);
  EXPECT_EQ(kv_sn_shaders_are_equal(back, s), 1u);
  EXPECT_EQ(kv_sn_shader_encode(nullptr, w), KI_STATUS_BAD_ARGUMENT);
  for (KtShader x : {s, back}) EXPECT_EQ(kv_sn_shader_destroy(x), 0u);
}

TEST_F(TableOperationsTest, VersionEntityAndDebugOutput) {
  KtShader s = kv_sn_shade_create_shader(0, 100);
  KtNat32 version = 0;
  EXPECT_EQ(kv_sn_shader_get_proto_version(s, &version), 0u);
  EXPECT_EQ(version, kOperationsVersion);
  EXPECT_EQ(kv_sn_shader_get_proto_version(nullptr, &version), KI_STATUS_BAD_ARGUMENT);
  // The refused call still writes to the output, so the version read before is gone.
  EXPECT_EQ(version, 0x400u);
  EXPECT_EQ(kv_sn_shade_get_entity(nullptr), nullptr);
  EXPECT_EQ(kv_sn_shade_set_entity(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  // A null shader is accepted here with success, unlike the orphan below, which exists but has no
  // table entry to be named by.
  EXPECT_EQ(kv_sn_shader_debug(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(kv_sn_shader_debug(nullptr, s, KV_SN_SHADER_DEBUG_NAMES | KV_SN_SHADER_DEBUG_ARGS), 0u);
  KtShader orphan = KiShaderCreate(kOperationsColour, "orphan");
  EXPECT_EQ(kv_sn_shader_debug(nullptr, orphan, KV_SN_SHADER_DEBUG_NAMES), KI_STATUS_BAD_ARGUMENT);
  // Destroying a shader the table does not know still destroys it.
  KiShaderIncrementReferenceCount(orphan);
  EXPECT_EQ(kv_sn_shader_destroy(orphan), 0u);
  // Of the two uses the destroy took exactly one; this call gives up the other and so answers 0.
  EXPECT_EQ(KiShaderDecrementReferenceCount(orphan), 0u);
  KiShaderDestroy(s);
}

// Lists past the 255 entries of fixed arrays: a class of 300 shaders and
// 300 candidates of one capability, in locale-name order.
TEST_F(OperationsTest, ListsBeyond255Entries) {
  std::string text = "IDENT many\n1 0 colour CLASS value=1\n";
  std::vector<std::string> names;
  // 7 and 300 share no factor, so (i * 7) % 300 meets each number from 0 to 299 once: p000, p007,
  // p014, and p001 only at i = 43. Table order and name order therefore differ. Three padded
  // digits make the plain string sort below agree with the numeric order.
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", (i * 7) % 300);  // written out of order
    names.push_back(name);
    // Indices 1000 to 1299, all children of the one class entry.
    text += std::to_string(1000 + i) + " 1 " + name + " SHADER\n";
    velum_test::Register(kOperationsColour, name, {kOperationsVersion});
    ASSERT_EQ(KvShaderPrototypeAddCapability(Prototype(kOperationsColour, name), 250), 0u);  // a feature of any class
  }
  ASSERT_FALSE(KI_FAILED(Compile(text)));
  // Turns the returned indices into names. It is called before the next enquiry, because the list
  // belongs to the engine and the same pointer is used for both answers.
  auto sorted_names = [](const uint16_t *list, KtNat32 count) {
    std::vector<std::string> out;
    for (KtNat32 i = 0; i < count; ++i) out.push_back(kv_sn_shade_get_name(list[i]));
    return out;
  };
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  KtNat32 flags = 0, count = 0;
  const uint16_t *list = nullptr;
  ASSERT_EQ(kv_sn_shade_get_prototypes(kOperationsColour, 100, &flags, &count, &list), 0u);
  // Compares the whole list, so a missing, doubled or misplaced name fails as well as a wrong
  // count. A count kept in eight bits would come out as 300 - 256 = 44.
  EXPECT_EQ(sorted_names(list, count), expected);
  const KtNat32 wanted[] = {250};
  // All 300 prototypes carry the one capability asked for, so the search by capability must give
  // the same names in the same order as the class list.
  ASSERT_EQ(kv_sn_shader_capabilities_get_indices(1, wanted, &count, &list), 0u);
  EXPECT_EQ(sorted_names(list, count), expected);
}

}  // namespace
