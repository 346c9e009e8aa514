// The extension tables against a fake device layer behind the device
// module's two call-backs (the extension query and the entry-point
// look-up), so each context answer is the test's: when a table asks, how
// often, which name stands in for which, a listed extension with one
// entry point missing, no context at all, two tables side by side. And
// the loader's names against the lists as published (data/), out of
// memory, and a wrapper called without its entry point.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ki/opengl_device_ids.h"
#include "ki/opengl_extensions.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "system/kit/function_table.h"

namespace {

// The context the fake device shows.
struct FakeContext {
  // While false, both call-backs answer 128, whatever is listed or missing.
  bool current = true;
  // A query looks in listed; a look-up looks in missing alone, so an entry point resolves unless a
  // test names it there.
  std::set<std::string> listed, missing;
  // Calls per name, counted on arrival, so an attempt that failed for want of a context shows up
  // too.
  std::map<std::string, int> queries, lookups;
  char addresses[600];  // a distinct address per name looked up
  int next = 0;
  // The address handed out for each name. Tests compare a table's slots with it, which also
  // catches an entry point stored in the wrong slot.
  std::map<std::string, void *> given;
} g_context;

// Three answers: 128 without a context, 0 for a listed name, 256 for an unlisted one.
KtStatus FakeQuery(const char *name) noexcept {
  ++g_context.queries[name];
  if (!g_context.current) return 128;
  return g_context.listed.count(name) ? 0u : 256u;
}
KtStatus FakeLookup(const char *name, void **slot) noexcept {
  ++g_context.lookups[name];
  if (!g_context.current) return 128;
  // A missing name clears the caller's slot and returns 256, whereas the no-context answer above
  // leaves the slot untouched.
  if (g_context.missing.count(name)) return *slot = nullptr, 256u;
  // The reference goes into the map, so the assignment below is remembered: the first new name
  // takes addresses[0], the next addresses[1], and asking for the first again gives addresses[0].
  // The addresses are only compared, never called. The array's 600 bytes exceed the 496 entry
  // points the loader names, so next stays within it.
  void *&a = g_context.given[name];
  if (!a) a = &g_context.addresses[g_context.next++];
  *slot = a;
  return 0;
}

const KvFunctionRow kDeviceRows[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_EXTENSION_GET_FUNCTION, FakeLookup),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_EXTENSION_QUERY, FakeQuery),
};
// The call-backs take no record argument and reach g_context directly; the table's record is that
// same object.
void *FakeRecord() noexcept { return &g_context; }
const KvCallBackTable kDeviceTable = {.functions = kDeviceRows, .record = FakeRecord};
KtStatus FakeStart() noexcept { return KI_STATUS_OK; }
const KtModuleDescriptor kFakeDevice = {
    .id = KI_MODULE_INTERACTIVE,
    .name = "kiogldrv",
    .initialise = FakeStart,
    .call_back = kv_call_back_from<kDeviceTable>,
};

// Puts the fake device in place of a real one and owns the tables a test makes. The tests steer it
// by changing g_context between calls.
class ExtensionTableTest : public velum_test::EngineTest {
 protected:
  // g_context outlives each test, so everything a test may have changed is reset before the module
  // goes in. The given map and next are reset together: with next alone back at 0, a new name
  // could get an address that an old name still holds.
  void InstallModules() override {
    g_context.current = true;
    g_context.listed.clear(), g_context.missing.clear(), g_context.queries.clear(), g_context.lookups.clear();
    g_context.given.clear(), g_context.next = 0;
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<kFakeDevice>), 0u);
  }
  // The tables go before the base class's own TearDown runs.
  void TearDown() override {
    for (KcGLExtension *t : tables_) DeleteExtensionPtrs(t);
    EngineTest::TearDown();
  }
  // The fixture deletes the table at the end, so a test must not delete it as well. Null comes
  // back if creation failed.
  KcGLExtension *Table() {
    KcGLExtension *t = CreateExtensionPtrs();
    EXPECT_NE(t, nullptr);
    if (t) tables_.push_back(t);
    return t;
  }
  // Sums the calls over all names, so asking one name twice counts as 2.
  static int Asked() {
    int n = 0;
    for (const auto &[name, count] : g_context.queries) n += count;
    return n;
  }
  std::vector<KcGLExtension *> tables_;
};

// The 17 entry points of GL_EXT_framebuffer_object in slot order, as
// published, with the table's slots for them.
const char *const kFramebufferEntries[] = {
    "glIsRenderbufferEXT", "glBindRenderbufferEXT", "glDeleteRenderbuffersEXT", "glGenRenderbuffersEXT",
    "glRenderbufferStorageEXT", "glGetRenderbufferParameterivEXT", "glIsFramebufferEXT", "glBindFramebufferEXT",
    "glDeleteFramebuffersEXT", "glGenFramebuffersEXT", "glCheckFramebufferStatusEXT", "glFramebufferTexture1DEXT",
    "glFramebufferTexture2DEXT", "glFramebufferTexture3DEXT", "glFramebufferRenderbufferEXT",
    "glGetFramebufferAttachmentParameterivEXT", "glGenerateMipmapEXT"};
// Must keep the order of kFramebufferEntries, since the two are compared index by index. The casts
// to void pointers make the slots comparable with the addresses in g_context.given.
std::vector<void *> FramebufferSlots(const KcGLExtension *t) {
  return {reinterpret_cast<void *>(t->glIsRenderbufferEXT), reinterpret_cast<void *>(t->glBindRenderbufferEXT),
          reinterpret_cast<void *>(t->glDeleteRenderbuffersEXT), reinterpret_cast<void *>(t->glGenRenderbuffersEXT),
          reinterpret_cast<void *>(t->glRenderbufferStorageEXT),
          reinterpret_cast<void *>(t->glGetRenderbufferParameterivEXT),
          reinterpret_cast<void *>(t->glIsFramebufferEXT), reinterpret_cast<void *>(t->glBindFramebufferEXT),
          reinterpret_cast<void *>(t->glDeleteFramebuffersEXT), reinterpret_cast<void *>(t->glGenFramebuffersEXT),
          reinterpret_cast<void *>(t->glCheckFramebufferStatusEXT),
          reinterpret_cast<void *>(t->glFramebufferTexture1DEXT),
          reinterpret_cast<void *>(t->glFramebufferTexture2DEXT),
          reinterpret_cast<void *>(t->glFramebufferTexture3DEXT),
          reinterpret_cast<void *>(t->glFramebufferRenderbufferEXT),
          reinterpret_cast<void *>(t->glGetFramebufferAttachmentParameterivEXT),
          reinterpret_cast<void *>(t->glGenerateMipmapEXT)};
}

TEST_F(ExtensionTableTest, ATableAsksOncePerExtensionAndOnlyWhenAsked) {
  g_context.listed = {"GL_ARB_multitexture"};
  KcGLExtension *t = Table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Asked(), 0) << "a new table asks nothing";
  // State 0 is an extension not yet asked about; one found absent has state 2, as checked further
  // down.
  EXPECT_EQ(t->stateARBMultitexture, 0);
  EXPECT_EQ(t->glActiveTextureARB, nullptr);
  EXPECT_EQ(t->hasARBMultitexture(), 1);
  EXPECT_EQ(t->hasARBMultitexture(), 1);
  EXPECT_EQ(g_context.queries["GL_ARB_multitexture"], 1) << "twice asked, once queried";
  // The map is keyed by name, so its size is the number of different names looked up.
  EXPECT_EQ(g_context.lookups.size(), 34u) << "every entry point of the extension, once";
  EXPECT_EQ(reinterpret_cast<void *>(t->glActiveTextureARB), g_context.given["glActiveTextureARB"]);
  EXPECT_EQ(reinterpret_cast<void *>(t->glMultiTexCoord4svARB), g_context.given["glMultiTexCoord4svARB"]);
  // An unlisted extension is absent without a look-up.
  EXPECT_EQ(t->hasNVRegisterCombiners(), 0);
  EXPECT_EQ(t->stateNVRegisterCombiners, 2);
  // Uses count rather than the index operator, which would insert the name it is checking for.
  EXPECT_EQ(g_context.lookups.count("glCombinerInputNV"), 0u);
  EXPECT_EQ(t->stateARBMultisample, 0) << "a question answers its own extension only";
}

TEST_F(ExtensionTableTest, StandInNamesMakeTheTwoExceptionsPresent) {
  struct Case {
    // The names the device lists, then the expected answers of hasATITextureFloat and
    // hasNVTextureRectangle.
    std::set<std::string> listed;
    int float_pixels, rectangle;
    std::vector<std::string> asked;  // in the order asked, by the two questions
  } const cases[] = {
      {{"GL_APPLE_float_pixels"}, 1, 0,
       {"GL_ATI_texture_float", "GL_APPLE_float_pixels", "GL_NV_texture_rectangle", "GL_ARB_texture_rectangle",
        "GL_EXT_texture_rectangle"}},
      {{"GL_EXT_texture_rectangle"}, 0, 1,
       {"GL_ATI_texture_float", "GL_APPLE_float_pixels", "GL_NV_texture_rectangle", "GL_ARB_texture_rectangle",
        "GL_EXT_texture_rectangle"}},
      {{"GL_ATI_texture_float", "GL_APPLE_float_pixels", "GL_ARB_texture_rectangle", "GL_EXT_texture_rectangle"},
       1, 1, {"GL_ATI_texture_float", "GL_NV_texture_rectangle", "GL_ARB_texture_rectangle"}},
      {{"GL_NV_texture_rectangle"}, 0, 1,
       {"GL_ATI_texture_float", "GL_APPLE_float_pixels", "GL_NV_texture_rectangle"}},
  };
  for (const Case &c : cases) {
    // Each case needs a new table, because a table keeps its first answer, and an empty query
    // count, because the counts below must be this case's alone.
    g_context.listed = c.listed, g_context.queries.clear();
    KcGLExtension *t = Table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hasATITextureFloat(), c.float_pixels);
    EXPECT_EQ(t->hasNVTextureRectangle(), c.rectangle);
    std::vector<std::string> asked;
    // Copied before hasARBTextureFloat is called below, whose own query would otherwise join the
    // list. In the third case the ATI name is listed, so the APPLE one is not asked; the NV name
    // is not listed but the ARB one is, so the EXT one is not asked.
    for (const auto &[name, count] : g_context.queries) {
      asked.push_back(name);
      EXPECT_EQ(count, 1) << name;
    }
    // The map yields its names alphabetically, so the expected names are sorted to match; the
    // comparison covers which names were asked, not their order.
    std::vector<std::string> want = c.asked;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(asked, want) << "asked only until one is listed";
    EXPECT_EQ(t->hasARBTextureFloat(), 0) << "no stand-in for the ARB one";
  }
}

TEST_F(ExtensionTableTest, AMissingEntryPointMakesTheExtensionAbsentAndKeepsTheOthers) {
  g_context.listed = {"GL_EXT_framebuffer_object"};
  // The fourteenth of the seventeen in slot order, so there are entry points on both sides of the
  // gap.
  g_context.missing = {"glFramebufferTexture3DEXT"};
  KcGLExtension *t = Table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->hasEXTFramebufferObject(), 0);
  EXPECT_EQ(t->stateEXTFramebufferObject, 2);
  const std::vector<void *> slots = FramebufferSlots(t);
  for (size_t i = 0; i < slots.size(); ++i) {
    const std::string name = kFramebufferEntries[i];
    EXPECT_EQ(g_context.lookups[name], 1) << name << ": looked up also after the missing one";
    EXPECT_EQ(slots[i], name == "glFramebufferTexture3DEXT" ? nullptr : g_context.given[name]) << name;
  }
  // The device would now resolve all seventeen, yet the first table keeps its answer; only a table
  // that has not asked yet sees the change.
  g_context.missing.clear();
  EXPECT_EQ(t->hasEXTFramebufferObject(), 0) << "decided for the table's life";
  EXPECT_EQ(Table()->hasEXTFramebufferObject(), 1) << "a new table asks anew";
}

TEST_F(ExtensionTableTest, WithoutAContextAnExtensionStaysAbsentAndTablesNeverShareAnAnswer) {
  g_context.listed = {"GL_ARB_shader_objects", "GL_EXT_framebuffer_blit"};
  g_context.current = false;
  // Both tables are made without a context, but only the first asks while there is none. Creation
  // itself decides nothing, so the second can still find the extension later.
  KcGLExtension *first = Table(), *second = Table();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->hasARBShaderObjects(), 0);
  EXPECT_TRUE(g_context.lookups.empty());
  g_context.current = true;
  EXPECT_EQ(first->hasARBShaderObjects(), 0) << "the first answer stays";
  EXPECT_EQ(second->hasARBShaderObjects(), 1) << "another table's answer is its own";
  EXPECT_EQ(first->glUniform1fARB, nullptr);
  EXPECT_NE(second->glUniform1fARB, nullptr);
  // The same independence with a context present: the first table asks while nothing is listed,
  // the second once the extension is.
  g_context.listed.clear();
  EXPECT_EQ(first->hasEXTFramebufferBlit(), 0);
  g_context.listed = {"GL_EXT_framebuffer_blit"};
  EXPECT_EQ(second->hasEXTFramebufferBlit(), 1);
  EXPECT_EQ(first->hasEXTFramebufferBlit(), 0);
}

// The loader's rows against the lists as published, word for word.
TEST_F(ExtensionTableTest, TheNamesAreThePublishedLists) {
  std::ifstream in(std::string(VELUM_OPENGL_DATA) + "/extension_lists.txt");
  ASSERT_TRUE(in.good());
  std::string line, extensions_line;
  std::vector<std::string> published_extensions;
  std::map<std::string, std::vector<std::string>> published_entries;
  // Captures an extension's name, its stated number of entry points and the comma-separated names,
  // leaving out the closing full stop.
  const std::regex entry_line(R"(^- (GL_\w+) \((\d+)\): (.*)\.$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.empty() || line[0] == '#') continue;
    if (std::regex_match(line, m, entry_line)) {
      std::stringstream list(m[3].str());
      // The comparison yields 0 or 1, so substr drops one leading space if there is one: " glB"
      // becomes "glB", and "glA" stays whole.
      for (std::string name; std::getline(list, name, ',');) published_entries[m[1]].push_back(name.substr(name[0] == ' '));
      EXPECT_EQ(published_entries[m[1]].size(), std::stoul(m[2])) << m[1];
    } else {
      std::stringstream list(line.substr(0, line.size() - 1));  // the closing full stop
      for (std::string item; std::getline(list, item, ',');) {
        item = item.substr(item[0] == ' ');
        // Keeps the text before the first space; without a space, find gives npos and the whole
        // item is kept.
        published_extensions.push_back(item.substr(0, item.find(' ')));
      }
    }
  }
  ASSERT_EQ(published_extensions.size(), 102u);
  std::vector<std::string> extensions;
  std::map<std::string, std::vector<std::string>> entries;
  KtNat32 entry = 0, row = 0, entry_count = 0;
  // The rows run until a null name. A zero entry marks an extension and a nonzero one an entry
  // point of the extension last seen, so an extension row has to come first for back() to be
  // valid.
  for (const char *name; (name = KvGLExtensionRowName(row, &entry)); ++row) {
    if (entry) entries[extensions.back()].push_back(name), ++entry_count;
    else extensions.push_back(name);
  }
  // 102 extensions and 496 entry points make 598 rows.
  EXPECT_EQ(row, 598u);
  EXPECT_EQ(entry_count, 496u);
  // The vectors compare in order, so a row moved within the extensions, or within one extension's
  // entry points, fails as well as a misspelt one.
  EXPECT_EQ(extensions, published_extensions);
  EXPECT_EQ(entries, published_entries);
}

TEST_F(ExtensionTableTest, OutOfMemoryGivesNoTable) {
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    // Starts null and is deleted on every run, so the refused run also passes null to
    // DeleteExtensionPtrs.
    KcGLExtension *t = nullptr;
    run.Armed([&] { return (t = CreateExtensionPtrs()) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY); });
    EXPECT_EQ(t == nullptr, run.refused());
    DeleteExtensionPtrs(t);
  });
  // Creating a table has a single allocation that can fail.
  EXPECT_EQ(points, 1u);
  DeleteExtensionPtrs(nullptr);
}

// No current GL context record: the has functions answer 0 without asking
// and a wrapper returns zero with the debug diagnostic, instead of a jump.
TEST_F(ExtensionTableTest, WithoutACurrentRecordNothingIsCalled) {
  // Has to exist before the calls whose diagnostics are read back below.
  velum_test::DiagnosticRecorder seen;
  g_context.listed = {"GL_EXT_framebuffer_object"};
  EXPECT_EQ(hasEXTFramebufferObject(), 0);
  // The extension is listed, so a query would have found it; the 0 comes from the lack of a
  // current record.
  EXPECT_EQ(Asked(), 0);
  EXPECT_EQ(KV_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), 0u);
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  const auto said = velum_test::DiagnosticLog::Numbered(939);
  // Exactly two, one for each wrapper in call order; hasEXTFramebufferObject adds none.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].status, KtStatus(KI_STATUS_DEBUG));
  EXPECT_EQ(said[0].Text(0), "glCheckFramebufferStatusEXT called without an entry point");
  EXPECT_EQ(said[1].Text(0), "glBindFramebufferEXT called without an entry point");
}

}  // namespace
