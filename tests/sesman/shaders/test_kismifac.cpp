// Module 169 ("kismifac"): its entry's answers, the registration of its two
// shaders once at its first update, and "auto and brighten up": the
// brightness and contrast it sends to the secondary tone map's entity, the
// tone list it keeps and the background tone mode it sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gather_fixture.h"
#include "ki/control.h"
#include "ki/kismifac.h"
#include "ki/shader_table_indices.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/builtin_shaders.h"
#include "ki/shader_kit.h"

namespace {

using velum_test::Target;

// Each query fills a cell whose type tells which member of its value may be read. A row with text
// compares strings, a row of type KI_TYPE_NULL checks the type alone, and the others compare the
// 32-bit word.
TEST(Kismifac, EntryAnswers) {
  struct Case {
    KtNat32 query, type;
    KtNat32 value;       // for words
    const char *text;    // for strings
  } const cases[] = {
      {3, KI_TYPE_INT32, 4, nullptr},        {4, KI_TYPE_NAT32, 169, nullptr},
      {6, KI_TYPE_STRING, 0, "kismifac"},    {13, KI_TYPE_NAT32, 0x8039303u, nullptr},
      {14, KI_TYPE_STRING, 0, "qemb"},       {16, KI_TYPE_BOOLEAN, 1, nullptr},
      {7, KI_TYPE_NULL, 0, nullptr},         {8, KI_TYPE_NULL, 0, nullptr},  // no controls
      {12, KI_TYPE_NULL, 0, nullptr},
  };
  for (const Case &c : cases) {
    // A fresh zeroed cell for every query, so an answer left by the previous one cannot satisfy
    // the check.
    KtData a{};
    EXPECT_EQ(KiEntrySesmanInterfaces(c.query, &a), 0u);
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text) {
      EXPECT_STREQ(a.value.str, c.text) << c.query;
    } else if (c.type != KI_TYPE_NULL) {
      EXPECT_EQ(a.value.n32, c.value) << c.query;
    }
  }
  // These three queries answer with function pointers. Only the type and a non-null pointer are
  // checked; the functions are not called.
  for (KtNat32 q : {5u, 9u, 10u}) {
    KtData a{};
    KiEntrySesmanInterfaces(q, &a);
    EXPECT_EQ(a.type, KtNat32(KI_TYPE_FUNC)) << q;
    EXPECT_NE(a.value.ptr, nullptr) << q;
  }
  // Both entries are asked the same query, and the text is compared rather than the pointers, so
  // each module may keep its own copy of the string.
  KtData ours{}, theirs{};
  KiEntrySesmanInterfaces(11, &ours);
  KiEntrySessionManager(11, &theirs);
  EXPECT_STREQ(ours.value.str, theirs.value.str) << "the engine's one banner";
}

class KismifacTest : public velum_test::GatherEngine {};

// Both shaders must exist before the test calls any update itself, so the module's first update
// has already happened during the fixture's start. The two updates made here are repeats, and the
// prototypes have to stay the same objects through both.
TEST_F(KismifacTest, ItsFirstUpdateRegistersBothShadersOnce) {
  std::vector<KtShaderPrototype> before;
  for (const char *name : {"auto and brighten up", "bounce and gather"}) {
    EXPECT_TRUE(KvShaderExists(KI_SHADER_CLASS_INTERFACE, name)) << name;
    KtShader s = Shader(name);
    ASSERT_NE(s, nullptr);
    before.push_back(KvShaderPrototypeFromShader(s));
  }
  ASSERT_EQ(KvModuleUpdate("kismifac"), 0u);
  ASSERT_EQ(KvModuleUpdate("kismifac"), 0u);
  size_t i = 0;
  for (const char *name : {"auto and brighten up", "bounce and gather"})
    EXPECT_EQ(KvShaderPrototypeFromShader(Shader(name)), before[i++]) << name << " was registered again";
  // Installed last: after every other module of the engine.
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  // Guards the index below: count is unsigned, so count - 1 would wrap round for an empty table.
  ASSERT_GT(count, 0u);
  EXPECT_EQ(modules[count - 1].id, KI_MODULE_KISMIFAC);
}

// The two specs differ only in name and capability: 255 for the shader given to "primary tone
// map", 256 for the one given to "secondary tone map".
constexpr KtNat32 kPrimaryCaps[] = {255}, kSecondaryCaps[] = {256};
constexpr ShaderSpec kPrimary = {.user_name = "test primary tone map", .class_id = KI_SHADER_CLASS_INTERFACE,
                                 .version = 0x7080300u, .features = kPrimaryCaps};
constexpr ShaderSpec kSecondary = {.user_name = "test secondary tone map", .class_id = KI_SHADER_CLASS_INTERFACE,
                                   .version = 0x7080300u, .features = kSecondaryCaps};

class AutoAndBrightenUp : public velum_test::GatherEngine {
 protected:
  // Registration has to precede ToneMap, which creates shaders from these specs by name.
  void SetUp() override {
    GatherEngine::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be checked here before going on with an engine that may not be usable.
    if (HasFatalFailure()) return;
    ASSERT_EQ(KvRegisterShaderSpec(&kPrimary), 0u);
    ASSERT_EQ(KvRegisterShaderSpec(&kSecondary), 0u);
    ab_ = Shader("auto and brighten up");
    ASSERT_NE(ab_, nullptr);
    data_ = KvShaderGetData(ab_);
    primary_ = ToneMap("test primary tone map", &primary_owner_);
    secondary_ = ToneMap("test secondary tone map", &secondary_owner_);
  }
  // A tone map whose entity's working shader is a shader of its own.
  KtShader ToneMap(const char *prototype, Target *owner) {
    // Two shaders come from the same prototype: the returned one is passed as the argument, the
    // other becomes the working shader of its entity. Because they differ, the list test can tell
    // which of the two the controller put into its list.
    KtShader s = Shader(prototype);
    owner->working = Shader(prototype);
    EXPECT_EQ(KvShaderSetEntity(s, Make(owner)), 0u);
    return s;
  }
  // A failed assertion here leaves only this helper, not the test that called it.
  void Set(const char *name, KtData cell) { ASSERT_EQ(KiShaderSetArg(ab_, name, &cell), 0u) << name; }
  std::vector<KtShader> List() {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(ab_, "kitonelist", &cell), 0u);
    std::vector<KtShader> out;
    auto last = static_cast<KtShaderRef>(cell.value.ptr);
    if (!last) return out;
    KtShaderRef n = last->next;  // circular: the last node names the list
    // The loop tests at the end because a single node is its own next, and a test at the start
    // would skip it. The limit of 8 ends the walk if the ring does not close; a longer list would
    // be cut there.
    do {
      out.push_back(n->shader);
      n = n->next;
    } while (n != last->next && out.size() < 8);
    return out;
  }
  void Run() { ASSERT_EQ(KiShaderExecuteEntry(ab_, KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u); }
  KtShader ab_ = nullptr, primary_ = nullptr, secondary_ = nullptr;
  KtShaderData *data_ = nullptr;
  // gtest builds a new fixture object for each test, so what these owners record starts empty
  // every time.
  Target primary_owner_, secondary_owner_;
};

// Turning "auto adjust" off drops the primary from the list even though its argument is still set,
// while the secondary stays: both set gives {primary, secondary} with it on and {secondary} with
// it off.
TEST_F(AutoAndBrightenUp, TheToneListFollowsAutoAdjustAndTheToneMaps) {
  struct Case {
    bool auto_adjust, primary, secondary;
    std::vector<int> list;  // 0 the primary's working shader, 1 the secondary's
  } const cases[] = {
      {true, true, true, {0, 1}},
      {false, true, true, {1}},
      {true, true, false, {0}},
      {true, false, false, {}},
  };
  for (const Case &c : cases) {
    Set("auto adjust", kv_cell_boolean(c.auto_adjust ? KI_TRUE : KI_FALSE));
    Set("primary tone map", kv_cell_pointer(KI_TYPE_INTERFACE, c.primary ? primary_ : nullptr));
    Set("secondary tone map", kv_cell_pointer(KI_TYPE_INTERFACE, c.secondary ? secondary_ : nullptr));
    for (int run = 0; run < 2; ++run) {  // a second run replaces the list; its shaders stay alive
      Run();
      std::vector<KtShader> want;
      // The expected entries are the working shaders of the tone maps' entities, not the tone maps
      // given as arguments.
      for (int k : c.list) want.push_back(k == 0 ? primary_owner_.working : secondary_owner_.working);
      EXPECT_EQ(List(), want) << c.auto_adjust << c.primary << c.secondary << " run " << run;
    }
  }
  ASSERT_EQ(KiShaderExecuteEntry(ab_, KI_SHADER_ENTRY_UNLOAD, nullptr), 0u);
  EXPECT_TRUE(List().empty()) << "unload drops the list";
}

TEST_F(AutoAndBrightenUp, BrightnessAndContrastGoToTheSecondaryToneMap) {
  Run();
  EXPECT_TRUE(secondary_owner_.sent.empty()) << "nothing before either is set";
  Set("primary tone map", kv_cell_pointer(KI_TYPE_INTERFACE, primary_));
  Set("brightness", kv_cell_float(10));
  Set("contrast", kv_cell_float(10));
  Run();
  EXPECT_TRUE(primary_owner_.sent.empty()) << "no secondary tone map: nothing sent";
  Set("secondary tone map", kv_cell_pointer(KI_TYPE_INTERFACE, secondary_));
  // Each value sent depends on both inputs. The rows fit 0.5 + (brightness + contrast) / 40 for
  // the first result and 0.5 + (contrast - brightness) / 40 for the second: 4 and -2 give 0.5 +
  // 2/40 = 0.55 and 0.5 - 6/40 = 0.35.
  struct Case {
    float brightness, contrast, to_932, to_933;
  } const cases[] = {{10, 10, 1.0f, 0.5f}, {-10, 10, 0.5f, 1.0f}, {4, -2, 0.55f, 0.35f}, {0, 0, 0.5f, 0.5f}};
  for (const Case &c : cases) {
    Set("brightness", kv_cell_float(c.brightness));
    Set("contrast", kv_cell_float(c.contrast));
    Run();
    // The record is not cleared between rows, so it would still hold the previous values if a run
    // sent nothing. Neighbouring rows expect different numbers for both results, which makes such
    // a run fail; keep that when adding rows.
    const KtData b = secondary_owner_.sent[KI_SHADER_INDEX_TONE_BRIGHTNESS], k = secondary_owner_.sent[KI_SHADER_INDEX_TONE_CONTRAST];
    EXPECT_EQ(b.type, KtNat32(KI_TYPE_FLOAT));
    EXPECT_FLOAT_EQ(b.value.f32, c.to_932) << c.brightness << " " << c.contrast;
    EXPECT_FLOAT_EQ(k.value.f32, c.to_933) << c.brightness << " " << c.contrast;
  }
}

TEST_F(AutoAndBrightenUp, EveryRunSetsTheBackgroundToneModeAndAutoAdjustSwitchesThePrimary) {
  // The mode is applied on every run, even with no tone map to work on, and the last value written
  // wins.
  for (KtNat32 mode : {0u, 1u, 2u}) {
    Set("apply to background", kv_cell_enum(mode));
    Run();  // both tone maps null
    KtData cell{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &cell), 0u);
    EXPECT_EQ(cell.value.n32, mode);
  }
  Set("primary tone map", kv_cell_pointer(KI_TYPE_INTERFACE, primary_));
  // No Run follows these two calls, so the primary's entity must be switched at the moment the
  // argument is set. The expected record {0, 1} also shows that setting the primary tone map just
  // before added no entry.
  Set("auto adjust", kv_cell_boolean(KI_FALSE));
  Set("auto adjust", kv_cell_boolean(KI_TRUE));
  EXPECT_EQ(primary_owner_.enables, (std::vector<KtNat32>{0, 1}));
}

}  // namespace
