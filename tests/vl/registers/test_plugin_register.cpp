// The plug-in register with a real plug-in library (plugin_fake, built
// against the public headers alone) copied into packs of a fixture root:
// plug-ins by identifier, deleted from the greatest identifier down, every
// factory terminated by every Clear, a factory without a plug-in kept for
// Clear, a second plug-in of an identifier refused; and what is never
// loaded: names that are no single path component, a library outside the
// pack's plugins folder (also through a link), one others could have
// written, any when loading is off or the root is not absolute. The
// exported names are read by binutils' nm. Every allocation of a load is
// refused in turn.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/allocation_failure.h"
#include "support/vl_fixture.h"
#include "vl/registers/registers_private.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;

std::string Events() {
  const char *e = getenv("VL_FAKE_PLUGIN_EVENTS");
  return e ? e : "";
}

std::string Shell(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

class PluginRegisterTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "vl_packs_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = fs::canonical(pattern).string();
    outside = root + "_outside";
    fs::create_directories(outside);
    unsetenv("VL_FAKE_PLUGIN_EVENTS");
    reg = new velum::PluginRegisterImpl;
    ASSERT_NE(reg, nullptr);
    reg->SetPackRoot(root.c_str());
  }
  void TearDown() override {
    delete reg;
    std::error_code e;
    fs::remove_all(root, e);
    fs::remove_all(outside, e);
    SessionLayerTest::TearDown();
  }
  // Copies the plug-in library to <root>/<pack>/plugins/<name>.so, mode 0755.
  std::string Install(const std::string &pack, const std::string &name) {
    const fs::path dir = fs::path(root) / pack / "plugins";
    fs::create_directories(dir);
    for (fs::path p = dir; p != fs::path(root); p = p.parent_path()) chmod(p.c_str(), 0755);
    const fs::path file = dir / (name + ".so");
    fs::copy_file(VL_FAKE_PLUGIN, file, fs::copy_options::overwrite_existing);
    chmod(file.c_str(), 0755);
    return file.string();
  }
  static char *Id(const char *id) { return const_cast<char *>(id); }

  std::string root, outside;
  velum::PluginRegisterImpl *reg = nullptr;
};

TEST_F(PluginRegisterTest, PlugInsEnterByIdentifierAndClearDeletesThemFromTheGreatest) {
  for (const char *name : {"a", "c", "b"}) {
    Install("base", name);
    EXPECT_EQ(reg->LoadPackPlugin("base", name), 1) << name;
  }
  EXPECT_EQ(Events(),
            "create:a;registered:a;started:a;create:c;registered:c;started:c;create:b;registered:b;started:b;");
  velum::Plugin *b = reg->Find(Id("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->id(), "b");
  EXPECT_EQ(reg->Find(Id("d")), nullptr);
  unsetenv("VL_FAKE_PLUGIN_EVENTS");
  EXPECT_EQ(reg->Clear(), 1);
  EXPECT_EQ(Events(), "delete:c;delete:b;delete:a;terminate:a;terminate:c;terminate:b;");
  EXPECT_EQ(reg->Find(Id("a")), nullptr);
  unsetenv("VL_FAKE_PLUGIN_EVENTS");
  EXPECT_EQ(reg->Clear(), 1);  // nothing left to delete; every factory again
  EXPECT_EQ(Events(), "terminate:a;terminate:c;terminate:b;");
}

TEST_F(PluginRegisterTest, DeleteTakesOnePlugInOut) {
  Install("base", "a");
  Install("base", "b");
  ASSERT_EQ(reg->LoadPackPlugin("base", "a"), 1);
  ASSERT_EQ(reg->LoadPackPlugin("base", "b"), 1);
  unsetenv("VL_FAKE_PLUGIN_EVENTS");
  EXPECT_EQ(reg->Delete(Id("b")), 1);
  EXPECT_EQ(Events(), "delete:b;");
  EXPECT_EQ(reg->Find(Id("b")), nullptr);
  EXPECT_NE(reg->Find(Id("a")), nullptr);
  EXPECT_EQ(reg->Delete(Id("never")), 1);
}

TEST_F(PluginRegisterTest, AFactoryWithoutAPlugInAndASecondIdentifierEnterNothing) {
  Install("base", "null_one");
  EXPECT_EQ(reg->LoadPackPlugin("base", "null_one"), 0);
  EXPECT_EQ(Events(), "create:null_one;");
  Install("base", "a");
  Install("other", "a");
  ASSERT_EQ(reg->LoadPackPlugin("base", "a"), 1);
  velum::Plugin *first = reg->Find(Id("a"));
  unsetenv("VL_FAKE_PLUGIN_EVENTS");
  EXPECT_EQ(reg->LoadPackPlugin("other", "a"), 0);
  EXPECT_EQ(Events(), "create:a;delete:a;");  // the refused one is not left behind
  EXPECT_EQ(reg->Find(Id("a")), first);
  unsetenv("VL_FAKE_PLUGIN_EVENTS");
  reg->Clear();
  // Every factory obtained is terminated, the one that made nothing too.
  EXPECT_EQ(Events(), "delete:a;terminate:null_one;terminate:a;terminate:a;");
}

TEST_F(PluginRegisterTest, OnlyLibrariesInAPacksPluginsFolderThatNoOneElseCouldChangeAreLoaded) {
  const std::string good = Install("base", "a");
  // A link inside the pack to a library outside it.
  fs::copy_file(VL_FAKE_PLUGIN, outside + "/out.so");
  chmod((outside + "/out.so").c_str(), 0755);
  fs::create_symlink(outside + "/out.so", root + "/base/plugins/link.so");
  // A library beside the plugins folder, and one others may write.
  fs::copy_file(VL_FAKE_PLUGIN, root + "/base/loose.so");
  chmod((root + "/base/loose.so").c_str(), 0755);
  const std::string writable = Install("base", "writable");
  chmod(writable.c_str(), 0775);
  struct Case {
    const char *what, *pack, *name;
  } by_name[] = {
      {"parent pack", "..", "a"},     {"climbing name", "base", "../x"}, {"absolute name", "base", "/tmp/a"},
      {"absolute pack", "/tmp", "a"}, {"dot pack", ".", "a"},            {"empty name", "base", ""},
      {"link out", "base", "link"},   {"writable", "base", "writable"},  {"missing", "base", "absent"},
  };
  for (const Case &c : by_name) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reg->LoadPackPlugin(c.pack, c.name), 0);
  }
  for (const std::string &path : {root + "/base/loose.so", outside + "/out.so", root + "/base/plugins/link.so"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(reg->LoadPlugin(path.c_str()), 0);
  }
  EXPECT_EQ(reg->LoadPlugin(const_cast<wchar_t *>(L"a.so")), 0);
  reg->SetLoadingEnabled(0);
  EXPECT_EQ(reg->LoadPlugin(good.c_str()), 0);
  reg->SetLoadingEnabled(1);
  reg->SetPackRoot(".");
  EXPECT_EQ(reg->LoadPlugin(good.c_str()), 0);
  EXPECT_EQ(Events(), "");  // none of their code ran
  reg->SetPackRoot(root.c_str());
  EXPECT_EQ(reg->LoadPlugin(good.c_str()), 1);
}

TEST_F(PluginRegisterTest, TheLibrariesExportTheFactoryAndTheLayerItsClasses) {
  const std::string plugin = Shell("nm -D --defined-only " VL_FAKE_PLUGIN);
  EXPECT_NE(plugin.find(" T VelumDllGetFactoryFunc"), std::string::npos) << plugin;
  const std::string layer = Shell("nm -DC --defined-only " VL_LIBRARY);
  for (const char *name : {"vtable for velum::Entity", "typeinfo for velum::Entity", "vtable for velum::Plugin",
                           "typeinfo for velum::PluginFactory", "typeinfo for velum::Bridge",
                           "vtable for velum::ExportHelper", "velum::Base::VLAllocate(unsigned int)",
                           "velum::FactoryRegister::Instance()", "vtable for velum::Application",
                           "vtable for velum::NotificationHandler", "vtable for velum::ContentManagerImpl",
                           "typeinfo for velum::ContentManager::ContentIterator", "vtable for velum::Scheme",
                           "vtable for velum::SchemeImpl", "typeinfo for velum::Image3DBackground",
                           "vtable for velum::KcParameterHandler", "vtable for velum::PickInfoImpl",
                           "vtable for velum::Prim", "velum::RenderHelper::RenderCancel()",
                           "velum::notificationHandler(", "velum::vlScanlineRGBFloat(",
                           "velum::setUpHemiBackplates(", "velum::SessionView::GetImage3DBackground("})
    EXPECT_NE(layer.find(name), std::string::npos) << name;
}

TEST_F(PluginRegisterTest, ALoadThatRunsOutOfMemoryEntersNothingAndLeavesNothing) {
  Install("base", "a");
  ForEachAllocationFailure([&](AllocationSweepRun &run) {
    velum::PluginRegisterImpl *r = new velum::PluginRegisterImpl;
    ASSERT_NE(r, nullptr);
    r->SetPackRoot(root.c_str());
    run.Armed([&] { return r->LoadPackPlugin("base", "a") == 1 ? KI_STATUS_OK : KI_STATUS_NO_MEMORY; });
    if (run.refused() && !run.optional()) {
      EXPECT_EQ(r->Find(Id("a")), nullptr);
    }
    delete r;
  });
}

}  // namespace
}  // namespace velum_test
