// Test fixture of the plug-ins manager: the whole engine started (and
// stopped) once per Start(), so one test can run several engine starts
// over the same plug-ins folder; a recording policy with set answers;
// archive plug-ins of a test class written into the folder; and the test
// bundles of tests/plugins/manager/bundles.
#ifndef VELUM_TEST_MANAGER_FIXTURE_H
#define VELUM_TEST_MANAGER_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/plugin_files.h"
#include "ki/plugins_manager.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/files_support.h"

namespace manager_test {

namespace fs = std::filesystem;

constexpr KtNat32 kArchiveClass = 0x30;  // served by the fixture's handler
constexpr KtNat32 kKvaTagString = 17;    // a payload tag the archive knows; the test plug-ins carry none

inline KtData Word(KtNat32 type, KtNat32 w) {
  KtData d{};
  d.type = type;
  d.value.n32 = w;
  return d;
}
inline KtData Pointer(KtNat32 type, const void *p) {
  KtData d{};
  d.type = type;
  d.value.ptr = const_cast<void *>(p);
  return d;
}

// One question the policy was asked.
struct Asked {
  KtNat32 event;
  std::string name;  // of the description, or of the list's first one
  int listed;        // descriptions in the list
};

// The recording policy: agreement and answer per event (default: agree, answer 0).
struct Policy {
  static Policy &Get() {
    static Policy p;
    return p;
  }
  std::vector<Asked> asked;
  std::map<KtNat32, std::pair<KtInt32, KtNat32>> answers;
  std::vector<KtNat32> Events() const {
    std::vector<KtNat32> e;
    for (const Asked &a : asked) e.push_back(a.event);
    return e;
  }
  static KtInt32 Call(void *, KtNat32 event, KtPlugInDesc desc, _KtPlugInDescRef *list, KtData *answer) {
    Policy &p = Get();
    Asked a{event, "", 0};
    KtData name{};
    KtPlugInDesc named = desc ? desc : list ? list->next->desc : nullptr;
    if (named && KiPlugInDescGetPlugInArg(named, "KVD:name", nullptr, &name) == 0 && name.value.str)
      a.name = name.value.str;
    if (list) {
      const _KtPlugInDescRef *n = list;
      do {
        ++a.listed;
        n = n->next;
      } while (n != list);
    }
    p.asked.push_back(a);
    auto it = p.answers.find(event);
    if (it == p.answers.end()) return 1;
    if (answer) answer->value.n32 = it->second.second;
    return it->second.first;
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Policy::Get() = Policy{};
    folder_ = scratch_.path() + "/plugins";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    if (up_) Stop();
  }

  // Starts the engine over the folder; with_policy installs the recorder.
  void Start(bool with_policy = true) {
    ASSERT_FALSE(up_);
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // the manager declares its elements
    up_ = true;
    velum_test::DiagnosticLog::Install();
    handler_ = KiPlugInHandlerCreate();
    const KtData cls = Word(KI_TYPE_ENUM, kArchiveClass), version = Word(KI_TYPE_ENUM, KI_PLUGIN_ENGINE_VERSION),
                 tag = Word(KI_TYPE_NAT32, kKvaTagString);
    ASSERT_EQ(KiPlugInHandlerSetArg(handler_, "KVD:class", &cls) | KiPlugInHandlerSetArg(handler_, "KVD:version", &version) |
                  KiPlugInHandlerSetArg(handler_, "KVD:required version", &version) |
                  KiPlugInHandlerSetArg(handler_, "KVD:KVA tag", &tag) | KiPlugInHandlerSet(handler_, kArchiveClass),
              0u);
    KtData dir = Pointer(KI_TYPE_STRING, folder_.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGINS_DIRECTORY, &dir), 0u);
    if (with_policy) {
      KtData f = Pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Policy::Call));
      ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGINS_POLICY, &f), 0u);
    }
  }
  void Stop() {
    KiPlugInHandlerSet(nullptr, kArchiveClass);  // the plug-ins the manager destroys then need none
    KiPlugInHandlerDestroy(handler_);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    up_ = false;
  }
  // Initialise and load, as the session manager does (commit apart).
  void Begin() {
    Policy::Get().asked.clear();
    EXPECT_FALSE(KI_FAILED(KiPlugInsInitialise()));
    EXPECT_FALSE(KI_FAILED(KiPlugInsLoad()));
  }

  // An archive plug-in written into the folder under file.
  void WriteArchive(const std::string &file, const char *name, KtVersion version, KtNat32 contents = 1,
                    KtNat32 cls = kArchiveClass) {
    KtPlugIn p = ArchivePlugIn(name, version, contents, cls);
    ASSERT_EQ(KvPlugInSaveToArchiveFile((folder_ + "/" + file).c_str(), p), 0u);
    KiPlugInDestroy(p);
  }
  static KtPlugIn ArchivePlugIn(const char *name, KtVersion version, KtNat32 contents = 1, KtNat32 cls = kArchiveClass,
                                const char *supplier = "Acme") {
    KtPlugIn p = KiPlugInCreate();
    const KtData c = Word(KI_TYPE_ENUM, cls), type = Word(KI_TYPE_ENUM, KI_PLUGIN_TYPE_ARCHIVE),
                 v = Word(KI_TYPE_ENUM, version), required = Word(KI_TYPE_ENUM, KI_PLUGIN_ENGINE_VERSION),
                 k = Word(KI_TYPE_BITFIELD, contents), n = Pointer(KI_TYPE_STRING, name),
                 s = Pointer(KI_TYPE_STRING, supplier);
    for (auto [key, cell] : {std::pair{"KVD:class", &c}, {"KVD:type", &type}, {"KVD:version", &v},
                             {"KVD:required version", &required}, {"KVD:contents", &k}, {"KVD:name", &n},
                             {"KVD:supplier", &s}})
      EXPECT_EQ(KiPlugInSetArg(p, key, nullptr, cell), 0u) << key;
    return p;
  }
  // A test bundle (v1, v2, marker) copied into the folder under file.
  void CopyBundle(const char *variant, const std::string &file) {
    const std::string from = std::string(VELUM_MANAGER_BUNDLES) + "/velum_manager_bundle_" + variant + ".so";
    fs::copy_file(from, folder_ + "/" + file, fs::copy_options::overwrite_existing);
    fs::permissions(folder_ + "/" + file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // Every installed description with that name (latest first only when asked).
  static std::vector<KtPlugInDesc> Described(const char *name, KtVersion version = 0) {
    _KtPlugInDescRef *found = nullptr;
    std::vector<KtPlugInDesc> all;
    if (KiPlugInsFind(KI_PLUGINS_FIND_ANY_STATE, nullptr, KI_PLUGINS_FIND_ANY_CLASS, name, version, nullptr, &found) > 0) {
      const _KtPlugInDescRef *n = found;
      do {
        n = n->next;
        all.push_back(n->desc);
      } while (n != found);
    }
    KiPlugInDescReferenceDestroy(found, KI_FALSE);
    return all;
  }
  static KtPlugInDesc One(const char *name, KtVersion version = 0) {
    auto all = Described(name, version);
    EXPECT_EQ(all.size(), 1u) << name;
    return all.empty() ? nullptr : all[0];
  }
  static KtNat32 Disposition(KtPlugInDesc d) { return KiPlugInDescGetState(d) & KI_PLUGIN_DESC_DISPOSITION_MASK; }
  static KtNat32 Reason(KtPlugInDesc d) { return KiPlugInDescGetState(d) & KI_PLUGIN_DESC_REASON_MASK; }
  static bool Loaded(KtPlugInDesc d) {
    return (KiPlugInDescGetState(d) & KI_PLUGIN_DESC_LOAD_MASK) == KI_PLUGIN_DESC_LOADED;
  }
  bool Exists(const std::string &name) const { return fs::exists(folder_ + "/" + name); }
  std::string Bytes(const std::string &name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  velum_test::ScratchFolder scratch_;
  std::string folder_;
  KtPlugInHandler handler_ = nullptr;
  bool up_ = false;
};

}  // namespace manager_test

#endif
