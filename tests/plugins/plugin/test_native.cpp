// Native plug-ins through KvPlugInCreateFromNativeLibrary: the test bundles
// (tests/plugins/plugin/bundles) are copied into a private folder and
// loaded as the plug-ins manager would. Checks what the loader keeps of a
// good bundle (arguments, exactly 1024 locale texts, the recorded kind),
// its entry points called through the module class's handler, code that
// stays mapped after the plug-in is gone, the refusals with warning 1357
// and event 134, bundles that others could have written, the exports as
// nm -D lists them and the load as the dynamic linker reports it.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ki/control.h"
#include "ki/plugin_files.h"
#include "plugins/plugin/plugin_fixture.h"
#include "support/files_support.h"
#include "support/sanitizers.h"

namespace {

using plugin_test::NotifyingPlugInTest;
namespace fs = std::filesystem;

using Counts = void (*)(int *, int *, int *, KtNat32 *);

std::string Shell(const std::string &command) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) pclose(pipe);
  return out;
}

class NativeTest : public NotifyingPlugInTest {
 protected:
  // The bundle of a variant, copied into the private folder with mode 0755.
  std::string Bundle(const std::string &variant, const std::string &folder = "") {
    const fs::path dir = folder.empty() ? fs::path(scratch_.path()) : fs::path(scratch_.path()) / folder;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    const fs::path to = dir / ("velum_test_bundle_" + variant + ".so");
    fs::copy_file(std::string(VELUM_TEST_BUNDLES) + "/velum_test_bundle_" + variant + ".so", to,
                  fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
    return to.string();
  }
  // The counts a loaded bundle keeps (the loader's own handle is shared).
  static void CountsOf(const std::string &path, int *enabled, int *disabled, int *destroyed, KtNat32 *locales) {
    void *self = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << "the bundle is not loaded";
    auto counts = reinterpret_cast<Counts>(dlsym(self, "velum_test_bundle_counts"));
    ASSERT_NE(counts, nullptr);
    counts(enabled, disabled, destroyed, locales);
    dlclose(self);
  }
  static KtData Get(KtPlugIn p, const char *key) {
    KtData out{};
    EXPECT_EQ(KiPlugInGetArg(p, key, nullptr, &out), 0u) << key;
    return out;
  }
  velum_test::ScratchFolder scratch_;
};

TEST_F(NativeTest, AGoodBundleBecomesAPlugInOfType2) {
  const std::string path = Bundle("good");
  KtPlugIn p = nullptr;
  ASSERT_EQ(KvPlugInCreateFromNativeLibrary(path.c_str(), nullptr, &p), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Get(p, "KVD:class").value.n32, KI_PLUGIN_CLASS_MODULE);
  EXPECT_EQ(Get(p, "KVD:type").value.n32, KI_PLUGIN_TYPE_NATIVE);
  EXPECT_EQ(Get(p, "KVD:version").value.n32, 0x1020000u);
  EXPECT_EQ(Get(p, "KVD:contents").value.n32, 5u);
  EXPECT_STREQ(Get(p, "KVD:name").value.str, "test bundle");
  EXPECT_EQ(Get(p, "KVD:supplier").value.str, nullptr);  // not answered: none
  EXPECT_NE(Get(p, "KVD:handle").value.ptr, nullptr);
  // The object records one thread and single precision.
  const KtData mt = Get(p, "KVD:multithread support"), fp = Get(p, "KVD:floating point precision");
  EXPECT_EQ(mt.type, KtNat32{KI_TYPE_BOOLEAN});
  EXPECT_EQ(mt.value.n32, 0u);
  EXPECT_EQ(fp.type, KtNat32{KI_TYPE_NAT32});
  EXPECT_EQ(fp.value.n32, 4u);
  // 1024 locale texts are read; a 1025th is never asked for.
  for (KtNat32 i : {0u, 1023u, 1024u}) {
    const std::string locale = "l" + std::to_string(i);
    const KtData in = plugin_test::Text(locale.c_str());
    KtData out{};
    if (i < 1024) {
      ASSERT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &in, &out), 0u) << locale;
      EXPECT_EQ(std::string(out.value.str), "text " + std::to_string(i));
    } else {
      EXPECT_EQ(KiPlugInGetArg(p, "KVD:locale_info", &in, &out), KI_STATUS_FAIL);
    }
  }
  int enabled = 0, disabled = 0, destroyed = 0;
  KtNat32 asked = 0;
  CountsOf(path, &enabled, &disabled, &destroyed, &asked);
  EXPECT_EQ(asked, 1024u);
  EXPECT_TRUE(Reports(KI_PLUGIN_MSG_NATIVE_KIND).empty());
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
}

TEST_F(NativeTest, EntryPointsRunThroughTheHandlerAndTheCodeOutlivesThePlugIn) {
  const std::string path = Bundle("good");
  KtPlugIn p = nullptr;
  ASSERT_EQ(KvPlugInCreateFromNativeLibrary(path.c_str(), nullptr, &p), 0u);
  // Initialise hands the bundle the engine's call-backs; it sets its data with them.
  ASSERT_EQ(KiPlugInInitialise(p, reinterpret_cast<void *>(&KiCallBackGet), reinterpret_cast<void *>(&KiCallBackSet)),
            0u);
  ASSERT_NE(Get(p, "KVD:data").value.ptr, nullptr);
  EXPECT_EQ(KvPlugInEnable(p), 0u);
  EXPECT_EQ(KvPlugInEnable(p), 0u);
  EXPECT_EQ(KvPlugInDisable(p), 0u);
  EXPECT_EQ(KvPlugInUnload(p), KI_STATUS_INVALID);  // the bundle exports no unload entry
  int enabled = 0, disabled = 0, destroyed = 0;
  KtNat32 asked = 0;
  CountsOf(path, &enabled, &disabled, &destroyed, &asked);
  EXPECT_EQ(enabled, 2);
  EXPECT_EQ(disabled, 1);
  // Destroying runs the bundle's destructor and releases the bundle, whose
  // code stays mapped: a function it handed out may still be called.
  auto destructor = reinterpret_cast<KtPlugInDestructorFunc>(Get(p, "KVD:destructor").value.ptr);
  void *data = Get(p, "KVD:data").value.ptr;
  ASSERT_EQ(KiPlugInDestroy(p), 0u);
  CountsOf(path, &enabled, &disabled, &destroyed, &asked);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(destructor(nullptr, data), 0u);
  CountsOf(path, &enabled, &disabled, &destroyed, &asked);
  EXPECT_EQ(destroyed, 2);
  // An object that is not native has no entry points to call.
  KtPlugIn other = KiPlugInCreate();
  const KtData module = plugin_test::Word(KI_TYPE_ENUM, KI_PLUGIN_CLASS_MODULE);
  ASSERT_EQ(KiPlugInSetArg(other, "KVD:class", nullptr, &module), 0u);
  EXPECT_EQ(KvPlugInEnable(other), KI_STATUS_BAD_ARGUMENT);
  KiPlugInDestroy(other);
}

TEST_F(NativeTest, BundlesOfTheWrongKindOrWithoutRequiredAnswersAreRefused) {
  struct Case {
    const char *variant;
    const char *declared;  // the kind warning 1357 names, or null for no warning
  } const cases[] = {
      {"precision8", "double precision, multithreaded"},
      {"multithread2", "single precision, multithreaded"},  // only 1 is accepted
      {"no_query", nullptr},
      {"no_destructor", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    velum_test::DiagnosticLog::Clear();
    plugin_test::FakeSession::Notices().clear();
    const std::string path = Bundle(c.variant);
    KtPlugIn p = reinterpret_cast<KtPlugIn>(1);
    EXPECT_EQ(KvPlugInCreateFromNativeLibrary(path.c_str(), nullptr, &p), KI_STATUS_PLUGIN_REFUSED);
    EXPECT_EQ(p, nullptr);
    const auto warnings = Reports(KI_PLUGIN_MSG_NATIVE_KIND);
    const auto &notices = plugin_test::FakeSession::Notices();
    if (!c.declared) {
      EXPECT_TRUE(warnings.empty());
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Text(0), path);
    EXPECT_EQ(warnings[0].Text(1), c.declared);
    EXPECT_EQ(warnings[0].Text(2), "single precision, multithreaded");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event, KI_PLUGIN_EVENT_NATIVE_KIND);
    EXPECT_EQ(notices[0].text[0], path);
    EXPECT_EQ(notices[0].text[1], c.declared);
    EXPECT_EQ(notices[0].text[2], "single precision, multithreaded");
  }
}

TEST_F(NativeTest, ABundleOthersCouldHaveWrittenIsNeverLoaded) {
  const std::string path = Bundle("good", "shared");
  fs::permissions(path, fs::perms(0775));  // group-writable
  KtPlugIn p = nullptr;
  EXPECT_EQ(KvPlugInCreateFromNativeLibrary(path.c_str(), nullptr, &p), KI_STATUS_PLUGIN_REFUSED);
  EXPECT_EQ(p, nullptr);
  const auto warnings = Reports(KI_PLUGIN_MSG_BUNDLE_REFUSED);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Text(0), path);
  EXPECT_NE(warnings[0].Text(1).find("writable by group or others"), std::string::npos) << warnings[0].Text(1);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "its code ran";
  // The same bundle through a link in a safe folder: the real file decides.
  const std::string link = scratch_ / "link.so";
  fs::create_symlink(path, link);
  EXPECT_EQ(KvPlugInCreateFromNativeLibrary(link.c_str(), nullptr, &p), KI_STATUS_PLUGIN_REFUSED);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(NativeTest, ExportsAreThePlainEntryNames) {
  struct Case {
    const char *variant;
    std::vector<std::string> present, absent;
  } const cases[] = {
      {"good", {"KiPlugInDLLQuery", "KiPlugInDLLInitialise", "KiPlugInDLLEnable", "KiPlugInDLLDisable"},
       {"KiPlugInDLLUnload"}},
      {"no_query", {"KiPlugInDLLInitialise"}, {"KiPlugInDLLQuery"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    const std::string listed = Shell("nm -D --defined-only '" + Bundle(c.variant) + "'");
    for (const std::string &name : c.present) EXPECT_NE(listed.find(" T " + name + "\n"), std::string::npos) << listed;
    for (const std::string &name : c.absent) EXPECT_EQ(listed.find(name), std::string::npos) << listed;
  }
}

// The dynamic linker's own report: the engine library loads the bundle at
// its real path (the link is resolved), once.
TEST_F(NativeTest, TheDynamicLinkerLoadsTheRealPath) {
  if (std::getenv("VELUM_TEST_CHILD")) {
    const std::string path = Bundle("good");
    const std::string link = scratch_ / "via-link.so";
    fs::create_symlink(path, link);
    KtPlugIn p = nullptr;
    ASSERT_EQ(KvPlugInCreateFromNativeLibrary(link.c_str(), nullptr, &p), 0u);
    std::printf("bundle at %s\n", fs::canonical(path).c_str());
    KiPlugInDestroy(p);
    return;
  }
  const std::string out = Shell("VELUM_TEST_CHILD=1 LD_DEBUG=files /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=NativeTest.TheDynamicLinkerLoadsTheRealPath");
  const size_t at = out.find("bundle at ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string real = out.substr(at + 10, out.find('\n', at) - at - 10);
  const std::string loaded = "file=" + real + " [0];  dynamically loaded by ";
  const size_t line = out.find(loaded);
  ASSERT_NE(line, std::string::npos) << out;
  // The loader named is the engine library, or a sanitizer's runtime that
  // wraps dlopen: a shared one (g++), or one linked into the executable
  // (clang).
  const std::string by = out.substr(line, out.find('\n', line) - line);
  const bool by_sanitizer = by.find("san.so") != std::string::npos ||
                            ((VELUM_TEST_ASAN || VELUM_TEST_TSAN) && by.find("/exe") != std::string::npos);
  EXPECT_TRUE(by.find("libVelum") != std::string::npos || by_sanitizer) << by;
  EXPECT_EQ(out.find(loaded, line + 1), std::string::npos) << "loaded twice";
  EXPECT_EQ(out.find("file=" + fs::path(real).parent_path().string() + "/via-link.so"), std::string::npos);
}

}  // namespace
