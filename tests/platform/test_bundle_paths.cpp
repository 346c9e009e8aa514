// The platform layer's bundle paths: which paths name a loadable shared
// object (a file, a link to one, a folder holding exactly one "*.so"), and
// which are refused before any code is loaded because the file or its
// folder could have been written by someone else. The shared objects here
// are empty files: resolving a path never opens or loads one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ki/platform_bundle.h"
#include "support/files_support.h"

namespace {

namespace fs = std::filesystem;

class BundlePathTest : public ::testing::Test {
 protected:
  std::string Make(const std::string &name, fs::perms mode = fs::perms(0755)) {
    const fs::path p = fs::path(scratch_.path()) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
    fs::permissions(p, mode);
    return p.string();
  }
  std::string Folder(const std::string &name, fs::perms mode = fs::perms(0755)) {
    const fs::path p = fs::path(scratch_.path()) / name;
    fs::create_directories(p);
    fs::permissions(p, mode);
    return p.string();
  }
  velum_test::ScratchFolder scratch_;
};

TEST_F(BundlePathTest, PathsThatNameOneSharedObjectResolveToItsRealPath) {
  fs::permissions(scratch_.path(), fs::perms(0755));
  const std::string file = Make("plain.so");
  const std::string real = fs::canonical(file).string();
  const std::string link = (fs::path(scratch_.path()) / "link.so").string();
  fs::create_symlink(file, link);
  const std::string folder = Folder("one.bundle");
  Make("one.bundle/code.so");
  Make("one.bundle/readme.txt");  // only "*.so" counts
  struct Case {
    std::string path, expected;
  } const cases[] = {
      {file, real},
      {link, real},
      {folder, fs::canonical(folder + "/code.so").string()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    KvPfBundleError error;
    EXPECT_EQ(kv_pf_bundle_resolve(c.path.c_str(), &error), c.expected) << error.reason;
    EXPECT_EQ(error.status, KI_STATUS_OK);
  }
}

TEST_F(BundlePathTest, RefusedPathsSayWhy) {
  fs::permissions(scratch_.path(), fs::perms(0755));
  struct Case {
    std::string path;
    KtStatus status;
    const char *reason;
  } const cases[] = {
      {scratch_ / "missing.so", KI_STATUS_FAIL, "does not exist"},
      {Folder("empty.bundle"), KI_STATUS_FAIL, "holds no shared object"},
      {(Make("two.bundle/a.so"), Make("two.bundle/b.so"), scratch_ / "two.bundle"), KI_STATUS_FAIL,
       "more than one shared object"},
      {Make("group.so", fs::perms(0775)), KI_STATUS_ACCESS_DENIED, "writable by group or others"},
      {Make("others.so", fs::perms(0757)), KI_STATUS_ACCESS_DENIED, "writable by group or others"},
      {(Folder("open", fs::perms(0777)), Make("open/in.so")), KI_STATUS_ACCESS_DENIED, "writable by group or others"},
      {(Folder("open.bundle", fs::perms(0775)), Make("open.bundle/in.so"), scratch_ / "open.bundle"),
       KI_STATUS_ACCESS_DENIED, "writable by group or others"},
      {"", KI_STATUS_BAD_ARGUMENT, "no bundle path"},
  };
  // Making files re-opens folders; put the modes the cases want back.
  fs::permissions(scratch_ / "open", fs::perms(0777));
  fs::permissions(scratch_ / "open.bundle", fs::perms(0775));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    KvPfBundleError error;
    EXPECT_EQ(kv_pf_bundle_resolve(c.path.c_str(), &error), "");
    EXPECT_EQ(error.status, c.status);
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    // Opening refuses the same paths before the dynamic linker sees them.
    KvPfBundleError open_error;
    EXPECT_EQ(kv_pf_bundle_open(c.path.c_str(), &open_error), nullptr);
    EXPECT_EQ(open_error.status, c.status);
  }
}

TEST_F(BundlePathTest, AFileTheLinkerRefusesIsReportedAndNullIsHarmless) {
  fs::permissions(scratch_.path(), fs::perms(0755));
  const std::string text = Make("text.so");
  std::ofstream(text) << "not an object";
  KvPfBundleError error;
  EXPECT_EQ(kv_pf_bundle_open(text.c_str(), &error), nullptr);
  EXPECT_EQ(error.status, KI_STATUS_FAIL);
  EXPECT_FALSE(error.reason.empty());
  EXPECT_EQ(kv_pf_bundle_symbol(nullptr, "anything"), nullptr);
  kv_pf_bundle_close(nullptr);
}

}  // namespace
