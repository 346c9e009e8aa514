// The plug-ins manager through its public interface, over a private
// plug-ins folder and several engine starts in one process: the module's
// answers and call-backs, the first run and later runs (sweep, suspects,
// rescans, pending deletions and moves), version rivalry, install file
// names, the disposition rules of remove, restore, enable and disable,
// the default answers, the configuration's backup and rollback, trusted
// suppliers, the session manager's start, folder bundles, and native
// bundles left unopened without a policy.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>

#include "ki/sesman.h"
#include "plugins/manager/manager_fixture.h"
#include "support/shader_table_start.h"

namespace manager_test {
namespace {

TEST_F(ManagerTest, TheModuleAnswersItsQueriesControlsAndCallBacks) {
  Start();
  KtData a{};
  ASSERT_EQ(KiEntryPlugInsManager(KI_QUERY_ID, &a), 0u);
  EXPECT_EQ(a.value.n32, KI_MODULE_PLGMAN);
  ASSERT_EQ(KiEntryPlugInsManager(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiplgman");
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_PLUGINS_ACTIVE, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  EXPECT_EQ(KiControlGet(KI_CONTROL_PLUGINS_DIRECTORY, &cell), 0u);
  EXPECT_EQ(std::string(cell.value.str), folder_);
  KtData none = Pointer(KI_TYPE_STRING, nullptr);
  EXPECT_EQ(KiControlSet(KI_CONTROL_PLUGINS_DIRECTORY, &none), KI_STATUS_BAD_ARGUMENT);
  const struct {
    KtNat32 id;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_PLUGINS_INITIALISE, reinterpret_cast<void *>(&KiPlugInsInitialise)},
      {KI_CALL_BACK_PLUGINS_LOAD, reinterpret_cast<void *>(&KiPlugInsLoad)},
      {KI_CALL_BACK_PLUGINS_FIND, reinterpret_cast<void *>(&KiPlugInsFind)},
      {KI_CALL_BACK_PLUGINS_INSTALL_PLUGIN, reinterpret_cast<void *>(&KiPlugInsInstallPlugIn)},
      {KI_CALL_BACK_PLUGIN_DESC_REFERENCE_REMOVE, reinterpret_cast<void *>(&KiPlugInDescReferenceRemove)},
      {KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIERS_CLEAR, reinterpret_cast<void *>(&KiPlugInsTrustedSuppliersClear)},
      {KI_CALL_BACK_PLUGINS_COMMIT, reinterpret_cast<void *>(&KiPlugInsCommit)},
  };
  for (const auto &row : rows) EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_PLUGINS_COMMIT + 1), nullptr);
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_PLUGINS_COMMIT, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ManagerTest, AFirstRunAsksEventOneScansAndKeepsItsConfiguration) {
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  WriteArchive("b.kva", "Elm", 0x10000);
  WriteArchive("c.KVP", "Ash", 0x10000);  // extensions match exactly
  Begin();
  EXPECT_EQ(Policy::Get().Events(), (std::vector<KtNat32>{KI_PLUGINS_EVENT_FIRST_RUN, KI_PLUGINS_EVENT_LOAD,
                                                          KI_PLUGINS_EVENT_LOAD}));
  EXPECT_TRUE(Loaded(One("Oak")));
  EXPECT_TRUE(Loaded(One("Elm")));
  EXPECT_TRUE(Described("Ash").empty());
  EXPECT_EQ(KiPlugInsInitialise(), KI_STATUS_BAD_ARGUMENT);  // once per run
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  EXPECT_TRUE(Exists("config.kpm"));
  EXPECT_FALSE(Exists("config.kpm.bak"));
  Stop();

  Start();  // a later run: no event 1, nothing suspected (both were committed)
  Begin();
  EXPECT_EQ(Policy::Get().Events(), (std::vector<KtNat32>{KI_PLUGINS_EVENT_LOAD, KI_PLUGINS_EVENT_LOAD}));
  EXPECT_TRUE(Loaded(One("Oak")));
}

// Each write of the binary form fills its pages' tails with fresh random
// bytes, so equal bytes mean the file was not written again.
TEST_F(ManagerTest, AStartThatChangesNothingLeavesTheConfigurationUnwritten) {
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  ASSERT_EQ(KiPlugInsCommit(), 0u);
  Stop();
  const std::string first = Bytes("config.kpm");
  ASSERT_FALSE(first.empty());
  for (int run = 0; run < 2; ++run) {
    Start();
    Begin();
    EXPECT_TRUE(Loaded(One("Oak")));
    EXPECT_EQ(KiPlugInsCommit(), 0u);
    EXPECT_EQ(KiPlugInsListRebuild(), 0u);
    Stop();
    EXPECT_EQ(Bytes("config.kpm"), first) << "run " << run;
    EXPECT_FALSE(Exists("config.kpm.bak"));
  }
  // A change is written: a new plug-in found at the next start, then its
  // commit in the same run.
  Start();
  WriteArchive("b.kvp", "Elm", 0x10000);
  Begin();
  EXPECT_TRUE(Loaded(One("Elm")));
  const std::string found = Bytes("config.kpm");
  EXPECT_NE(found, first);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  EXPECT_NE(Bytes("config.kpm"), found);
  Stop();
  Start();
  Begin();
  EXPECT_TRUE(Loaded(One("Elm")));  // committed: not suspected
  EXPECT_TRUE(Loaded(One("Oak")));
  EXPECT_FALSE(Exists("config.kpm.bak"));
}

TEST_F(ManagerTest, LaterRunsSweepSuspectAndRescan) {
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  WriteArchive("b.kvp", "Elm", 0x10000);
  Begin();  // loaded, never committed: the engine "went down" in this run
  ASSERT_TRUE(Loaded(One("Oak")));
  Stop();

  fs::remove(folder_ + "/b.kvp");
  Start();
  WriteArchive("c.kvp", "Ash", 0x10000);
  Policy::Get().asked.clear();
  ASSERT_FALSE(KI_FAILED(KiPlugInsInitialise()));
  const auto events = Policy::Get().Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], KI_PLUGINS_EVENT_SUSPECTS);
  EXPECT_EQ(Policy::Get().asked[0].listed, 1);  // Elm went with its file
  EXPECT_EQ(Policy::Get().asked[0].name, "Oak");
  EXPECT_EQ(std::count(events.begin(), events.end(), KI_PLUGINS_EVENT_NEW_FILE), 1);  // Ash
  EXPECT_TRUE(Described("Elm").empty());
  KtPlugInDesc oak = One("Oak");
  EXPECT_EQ(Disposition(oak), KI_PLUGIN_DESC_SUSPENDED);
  EXPECT_EQ(Reason(oak), KI_PLUGIN_REASON_SUSPECTED);
  ASSERT_FALSE(KI_FAILED(KiPlugInsLoad()));
  EXPECT_FALSE(Loaded(oak));
  EXPECT_TRUE(Loaded(One("Ash")));
  // A suspect may be enabled again; the configuration keeps it enabled.
  EXPECT_EQ(KiPlugInsEnablePlugIn(oak, reinterpret_cast<void *>(1)), 0u);
  EXPECT_TRUE(Loaded(oak));
}

TEST_F(ManagerTest, DeletionsAndNativeArchivingWaitForTheNextStart) {
  CopyBundle("v1", "foo.bundle");
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  KtPlugInDesc oak = One("Oak"), foo = One("Foo");
  ASSERT_TRUE(Loaded(foo));
  EXPECT_EQ(KiPlugInsRemovePlugIn(oak, KI_FALSE), 0u);
  EXPECT_EQ(KiPlugInsRemovePlugIn(foo, KI_TRUE), 0u);
  EXPECT_EQ(Disposition(oak), KI_PLUGIN_DESC_REMOVED);
  EXPECT_EQ(Disposition(foo), KI_PLUGIN_DESC_ARCHIVE_PENDING);
  EXPECT_TRUE(Loaded(foo));  // files never change under a loaded plug-in
  EXPECT_TRUE(Exists("a.kvp"));
  EXPECT_TRUE(Exists("foo.bundle"));
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  Stop();

  Start();
  Begin();
  EXPECT_FALSE(Exists("a.kvp"));
  EXPECT_TRUE(Described("Oak").empty());
  EXPECT_FALSE(Exists("foo.bundle"));
  EXPECT_TRUE(Exists("archived/foo.bundle"));
  foo = One("Foo");
  EXPECT_EQ(Disposition(foo), KI_PLUGIN_DESC_ARCHIVED);
  EXPECT_EQ(Reason(foo), KI_PLUGIN_REASON_ARCHIVED);
  EXPECT_FALSE(Loaded(foo));
  // Deleting the archived one deletes its file in the archived folder at the next start.
  EXPECT_EQ(KiPlugInsRemovePlugIn(foo, KI_FALSE), 0u);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  Stop();
  Start();
  Begin();
  EXPECT_FALSE(Exists("archived/foo.bundle"));
  EXPECT_TRUE(Described("Foo").empty());
}

TEST_F(ManagerTest, OneVersionOfAPlugInLoads) {
  // Both enabled, nothing loaded: the newer wins; one loaded first: the
  // other gets newer-version or other-version-loaded.
  const struct {
    bool together;
    const char *first;
    KtNat32 loser_reason;
    KtVersion winner;
  } cases[] = {
      {true, nullptr, KI_PLUGIN_REASON_NEWER_VERSION, 0x20000},
      {false, "v2", KI_PLUGIN_REASON_NEWER_VERSION, 0x20000},
      {false, "v1", KI_PLUGIN_REASON_OTHER_VERSION_LOADED, 0x10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first ? c.first : "together");
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    // Each case under names of its own: a path once opened keeps its code.
    if (c.together) {
      CopyBundle("v1", "foo1.bundle");
      CopyBundle("v2", "foo2.bundle");
    } else {
      CopyBundle(c.first, std::string(c.first) + ".bundle");
    }
    Start();
    Begin();
    if (!c.together) {
      const std::string other = std::string(VELUM_MANAGER_BUNDLES) + "/velum_manager_bundle_" +
                                (std::string(c.first) == "v1" ? "v2" : "v1") + ".so";
      EXPECT_EQ(KiPlugInsInstallFromFile(other.c_str(), 1, nullptr), 0u);
    }
    const auto foos = Described("Foo");
    ASSERT_EQ(foos.size(), 2u);
    for (KtPlugInDesc d : foos) {
      KtData v{};
      ASSERT_EQ(KiPlugInDescGetPlugInArg(d, "KVD:version", nullptr, &v), 0u);
      if (v.value.n32 == c.winner) {
        EXPECT_TRUE(Loaded(d));
      } else {
        EXPECT_EQ(Reason(d), c.loser_reason);
      }
    }
    EXPECT_EQ(Described("Foo", KI_PLUGINS_FIND_LATEST).size(), 1u);
    Stop();
  }
}

TEST_F(ManagerTest, InstalledFilesAreNamedFromSupplierNameAndVersion) {
  Start();
  Begin();
  fs::copy_file(std::string(VELUM_MANAGER_BUNDLES) + "/velum_manager_bundle_v1.so", scratch_.path() + "/Foo.bundle");
  EXPECT_EQ(KiPlugInsInstallFromFile((scratch_.path() + "/Foo.bundle").c_str(), 0, nullptr), 0u);
  EXPECT_TRUE(Exists("Acme_0x00010000_Foo.bundle"));
  EXPECT_STREQ(KiPlugInDescGetFileName(One("Foo")), "Acme_0x00010000_Foo.bundle");
  // An archive plug-in of a class without a handler: the blank becomes "_", the quote goes.
  KtPlugIn wood = ArchivePlugIn("Wood", 0x02000000, 1, 0x23, "Acme Co.");
  KtPlugInDesc d = nullptr;
  EXPECT_EQ(KiPlugInsInstallPlugIn(wood, &d), 0u);
  EXPECT_TRUE(Exists("0x0023_Acme_Co._Wood_0x02000000.kvp"));
  EXPECT_EQ(KiPlugInsFindPlugInDesc(wood), d);
  KtPlugIn quoted = ArchivePlugIn("O'Brien \"x\"/y", 1, 1, 0x23, "Acme");
  EXPECT_EQ(KiPlugInsInstallPlugIn(quoted, nullptr), 0u);
  EXPECT_TRUE(Exists("0x0023_Acme_OBrien_x_y_0x00000001.kvp"));
  EXPECT_EQ(KiPlugInsInstallPlugIn(wood, nullptr), KI_STATUS_BAD_ARGUMENT);  // this very object is installed
  KiPlugInDestroy(wood);  // the caller's use; the description keeps its own
  KiPlugInDestroy(quoted);
}

// A bundle may be a folder holding its shared object: installed, archived
// and deleted whole, a link inside it kept as a link.
TEST_F(ManagerTest, AFolderBundleIsInstalledArchivedAndDeletedWhole) {
  Start();
  Begin();
  const std::string source = scratch_.path() + "/Foo.bundle";
  fs::create_directory(source);
  fs::copy_file(std::string(VELUM_MANAGER_BUNDLES) + "/velum_manager_bundle_v1.so", source + "/foo.so");
  fs::create_symlink("foo.so", source + "/README");
  EXPECT_EQ(KiPlugInsInstallFromFile(source.c_str(), 0, nullptr), 0u);
  const std::string installed = "Acme_0x00010000_Foo.bundle";
  EXPECT_TRUE(Exists(installed + "/foo.so"));
  EXPECT_TRUE(fs::is_symlink(folder_ + "/" + installed + "/README"));
  EXPECT_TRUE(fs::exists(source + "/foo.so"));  // the source stays
  KtPlugInDesc foo = One("Foo");
  EXPECT_TRUE(Loaded(foo));
  EXPECT_EQ(KiPlugInsRemovePlugIn(foo, KI_TRUE), 0u);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  Stop();

  Start();
  Begin();
  EXPECT_FALSE(Exists(installed));
  EXPECT_TRUE(Exists("archived/" + installed + "/foo.so"));
  foo = One("Foo");
  EXPECT_EQ(Disposition(foo), KI_PLUGIN_DESC_ARCHIVED);
  EXPECT_EQ(KiPlugInsRemovePlugIn(foo, KI_FALSE), 0u);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  Stop();

  Start();
  Begin();
  EXPECT_FALSE(Exists("archived/" + installed));
  EXPECT_TRUE(Described("Foo").empty());
  EXPECT_TRUE(fs::exists(source + "/foo.so"));
}

TEST_F(ManagerTest, TheDispositionRules) {
  // (operation, prepared disposition, answer, status, disposition after)
  enum Op { kDelete, kArchive, kRestore, kEnable, kDisable };
  const struct {
    Op op;
    KtNat32 before;
    KtStatus status;
    KtNat32 after;
  } cases[] = {
      {kDisable, KI_PLUGIN_DESC_ENABLED, 0, KI_PLUGIN_DESC_DISABLED},
      {kDisable, KI_PLUGIN_DESC_SUSPENDED, KI_STATUS_BAD_ARGUMENT, KI_PLUGIN_DESC_SUSPENDED},
      {kEnable, KI_PLUGIN_DESC_SUSPENDED, 0, KI_PLUGIN_DESC_ENABLED},
      {kEnable, KI_PLUGIN_DESC_DISABLED, 0, KI_PLUGIN_DESC_ENABLED},
      {kEnable, KI_PLUGIN_DESC_ENABLED, KI_STATUS_BAD_ARGUMENT, KI_PLUGIN_DESC_ENABLED},
      {kArchive, KI_PLUGIN_DESC_ENABLED, 0, KI_PLUGIN_DESC_ARCHIVED},  // an archive plug-in moves now
      {kArchive, KI_PLUGIN_DESC_ARCHIVED, KI_STATUS_BAD_ARGUMENT, KI_PLUGIN_DESC_ARCHIVED},
      {kRestore, KI_PLUGIN_DESC_ARCHIVED, 0, KI_PLUGIN_DESC_ENABLED},
      {kRestore, KI_PLUGIN_DESC_ENABLED, KI_STATUS_BAD_ARGUMENT, KI_PLUGIN_DESC_ENABLED},
      {kDelete, KI_PLUGIN_DESC_ARCHIVED, 0, KI_PLUGIN_DESC_REMOVED},
      {kDelete, KI_PLUGIN_DESC_REMOVED, KI_STATUS_BAD_ARGUMENT, KI_PLUGIN_DESC_REMOVED},
  };
  Start();
  Begin();
  KtVersion version = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << version);
    KtPlugIn p = ArchivePlugIn("Pine", version++);
    KtPlugInDesc d = nullptr;
    ASSERT_EQ(KiPlugInsInstallPlugIn(p, &d), 0u);
    KiPlugInDestroy(p);
    // Bring it to the prepared disposition through the interface.
    if (c.before == KI_PLUGIN_DESC_SUSPENDED || c.before == KI_PLUGIN_DESC_DISABLED) {
      ASSERT_EQ(KiPlugInsDisablePlugIn(d), 0u);
      if (c.before == KI_PLUGIN_DESC_SUSPENDED) {  // a refused load suspends
        Policy::Get().answers[KI_PLUGINS_EVENT_LOAD] = {0, 0};
        ASSERT_EQ(KiPlugInsEnablePlugIn(d, nullptr), 0u);
        ASSERT_FALSE(KI_FAILED(KiPlugInsLoad()));
        Policy::Get().answers.erase(KI_PLUGINS_EVENT_LOAD);
      }
    }
    if (c.before == KI_PLUGIN_DESC_ARCHIVED || c.before == KI_PLUGIN_DESC_REMOVED) {
      ASSERT_EQ(KiPlugInsRemovePlugIn(d, KI_TRUE), 0u);
    }
    if (c.before == KI_PLUGIN_DESC_REMOVED) {
      ASSERT_EQ(KiPlugInsRemovePlugIn(d, KI_FALSE), 0u);
    }
    ASSERT_EQ(Disposition(d), c.before);
    KtStatus s = 0;
    switch (c.op) {
      case kDelete: s = KiPlugInsRemovePlugIn(d, KI_FALSE); break;
      case kArchive: s = KiPlugInsRemovePlugIn(d, KI_TRUE); break;
      case kRestore: s = KiPlugInsRestorePlugIn(d, nullptr); break;
      case kEnable: s = KiPlugInsEnablePlugIn(d, nullptr); break;
      case kDisable: s = KiPlugInsDisablePlugIn(d); break;
    }
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(Disposition(d), c.after);
    if (c.op == kArchive && c.status == 0) {
      EXPECT_TRUE(Exists(std::string("archived/") + KiPlugInDescGetFileName(d)));
    }
    if (c.op == kRestore && c.status == 0) {
      EXPECT_TRUE(Exists(KiPlugInDescGetFileName(d)));
    }
  }
  // A refusal answers 2 and changes nothing; null and foreign descriptions are refused.
  KtPlugInDesc d = Described("Pine")[0];
  Policy::Get().answers[KI_PLUGINS_EVENT_DISABLE] = {0, 0};
  const KtNat32 before = KiPlugInDescGetState(d);
  EXPECT_EQ(KiPlugInsDisablePlugIn(d), before & KI_PLUGIN_DESC_ENABLED ? KI_STATUS_FAIL : KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInDescGetState(d), before);
  EXPECT_EQ(KiPlugInsEnablePlugIn(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ManagerTest, AnAnswerOfOneAsksForTheDefault) {
  Policy::Get().answers[KI_PLUGINS_EVENT_FIRST_RUN] = {0, 0};  // every new file is asked about
  Policy::Get().answers[KI_PLUGINS_EVENT_NEW_FILE] = {1, KI_PLUGINS_ANSWER_DEFAULT};
  Policy::Get().answers[KI_PLUGINS_EVENT_INSTALL_PLUGIN] = {1, KI_PLUGINS_ANSWER_DEFAULT};
  Policy::Get().answers[KI_PLUGINS_EVENT_INSTALL_FROM_FILE] = {1, KI_PLUGINS_ANSWER_DEFAULT};
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  EXPECT_EQ(Disposition(One("Oak")), KI_PLUGIN_DESC_ENABLED);  // install kind 3
  KtPlugIn p = ArchivePlugIn("Elm", 1);
  EXPECT_EQ(KiPlugInsInstallPlugIn(p, nullptr), KI_STATUS_BAD_ARGUMENT);  // kind 1 is no install kind
  KiPlugInDestroy(p);
  const std::string bundle = std::string(VELUM_MANAGER_BUNDLES) + "/velum_manager_bundle_v1.so";
  EXPECT_EQ(KiPlugInsInstallFromFile(bundle.c_str(), 1, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(Described("Elm").empty());
  EXPECT_TRUE(Described("Foo").empty());
}

TEST_F(ManagerTest, ADamagedConfigurationIsReadFromItsBackup) {
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  KiPlugInsDisablePlugIn(One("Oak"));
  ASSERT_EQ(KiPlugInsCommit(), 0u);
  Stop();
  fs::copy_file(folder_ + "/config.kpm", folder_ + "/config.kpm.bak");
  std::string damaged = Bytes("config.kpm");
  for (size_t i = damaged.size() / 2; i < damaged.size(); ++i) damaged[i] = static_cast<char>(~damaged[i]);
  std::ofstream(folder_ + "/config.kpm", std::ios::binary) << damaged;
  Start();
  Begin();
  EXPECT_TRUE(std::find(Policy::Get().Events().begin(), Policy::Get().Events().end(), KI_PLUGINS_EVENT_FIRST_RUN) ==
              Policy::Get().Events().end());
  EXPECT_EQ(Disposition(One("Oak")), KI_PLUGIN_DESC_DISABLED);  // remembered through the backup
}

TEST_F(ManagerTest, ASaveIntoAReadOnlyFolderKeepsTheConfiguration) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  ASSERT_EQ(KiPlugInsCommit(), 0u);
  const std::string kept = Bytes("config.kpm");
  KiPlugInsTrustedSupplierAdd("Acme");
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(folder_ + "/config.kpm", fs::perms::owner_read);
  EXPECT_TRUE(KI_FAILED(KiPlugInsCommit()));
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(Bytes("config.kpm"), kept);
  EXPECT_FALSE(Exists("config.kpm.bak"));
  // Read-only mode writes nothing and answers 0.
  fs::permissions(folder_ + "/config.kpm", fs::perms::owner_all);
  KtData on = Word(KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGINS_CONFIG_READ_ONLY, &on), 0u);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  EXPECT_EQ(Bytes("config.kpm"), kept);
}

TEST_F(ManagerTest, AFailedWriteRollsTheConfigurationBack) {
  // Files may not grow past the old configuration's size (also for root):
  // the backup copy fits, the longer configuration does not.
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  ASSERT_EQ(KiPlugInsCommit(), 0u);
  const std::string kept = Bytes("config.kpm");
  for (const char *name : {"a-rather-long-supplier-name", "and-another-one-that-grows-the-file"})
    KiPlugInsTrustedSupplierAdd(name);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto *previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = kept.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const KtStatus s = KiPlugInsCommit();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_EQ(Bytes("config.kpm"), kept);
  EXPECT_FALSE(Exists("config.kpm.bak"));
  EXPECT_EQ(KiPlugInsCommit(), 0u);  // room again: the suppliers are written
  EXPECT_GT(Bytes("config.kpm").size(), kept.size());
}

TEST_F(ManagerTest, TrustedSuppliersAreSortedOnRequestAndKept) {
  Start();
  Begin();
  EXPECT_EQ(KiPlugInsTrustedSupplierAdd("b"), 0u);
  EXPECT_EQ(KiPlugInsTrustedSupplierAdd("a"), 0u);
  EXPECT_EQ(KiPlugInsTrustedSupplierAdd("b"), 0u);
  KtNat32 n = 0;
  char **names = nullptr;
  ASSERT_EQ(KiPlugInsGetTrustedSuppliers(&n, &names), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  EXPECT_EQ(KiPlugInsTrustedSupplierAdd("c"), 0u);
  ASSERT_EQ(KiPlugInsGetTrustedSuppliers(&n, &names), 0u);
  EXPECT_EQ(std::vector<std::string>(names, names + n), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(KiPlugInsTrustedSupplierRemove("zz"), 0u);
  EXPECT_EQ(KiPlugInsTrustedSupplierAdd(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInsTrustedSupplierRemove("b"), 0u);
  ASSERT_EQ(KiPlugInsCommit(), 0u);
  Stop();
  Start();
  Begin();
  EXPECT_EQ(KiPlugInsTrustedSupplierFind("a"), 1);
  EXPECT_EQ(KiPlugInsTrustedSupplierFind("b"), 0);
  EXPECT_EQ(KiPlugInsTrustedSupplierFind("c"), 1);
}

TEST_F(ManagerTest, TheSessionManagerStartsTheManagerUnlessAsked) {
  for (KtNat32 flags : {0x40u, 0u}) {
    SCOPED_TRACE(flags);
    Start();
    Policy::Get().asked.clear();
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(flags))));
    const bool ran = !Policy::Get().asked.empty();
    EXPECT_EQ(ran, flags == 0u);
    EXPECT_EQ(KiPlugInsInitialise(), ran ? KI_STATUS_BAD_ARGUMENT : KtStatus(0));
    KiSessionManagerTerminate();
    Stop();
    fs::remove(folder_ + "/config.kpm");
  }
}

// The removal list keeps full paths: a configuration carried to another
// plug-ins folder names files of the first, and those are never deleted.
TEST_F(ManagerTest, AConfigurationFromAnotherFolderDeletesNothingOutsideThisOne) {
  Start();
  WriteArchive("a.kvp", "Oak", 0x10000);
  Begin();
  EXPECT_EQ(KiPlugInsRemovePlugIn(One("Oak"), KI_FALSE), 0u);
  EXPECT_EQ(KiPlugInsCommit(), 0u);
  Stop();
  const std::string first = folder_;
  folder_ = scratch_.path() + "/other";
  fs::create_directory(folder_);
  fs::copy_file(first + "/config.kpm", folder_ + "/config.kpm");

  Start();
  velum_test::DiagnosticLog::Clear();
  Begin();
  EXPECT_TRUE(fs::exists(first + "/a.kvp"));
  bool refused = false;
  for (const auto &d : velum_test::DiagnosticLog::Numbered(KI_PLUGINS_MSG_PATH_REFUSED))
    refused = refused || d.Text(0) == first + "/a.kvp";
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Described("Oak").empty());
}

TEST_F(ManagerTest, ANewBundleIsNeverOpenedWithoutAPolicy) {
  const std::string marker = scratch_.path() + "/opened";
  setenv("VELUM_TEST_MARKER", marker.c_str(), 1);
  CopyBundle("marker", "marker.bundle");
  Start(false);
  WriteArchive("a.kvp", "Oak", 0x10000);
  EXPECT_FALSE(KI_FAILED(KiPlugInsInitialise()));
  EXPECT_FALSE(KI_FAILED(KiPlugInsLoad()));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(Described("Marker").empty());
  EXPECT_TRUE(Loaded(One("Oak")));  // archive plug-ins are bytecode: scanned as ever
  bool reported = false;
  for (const auto &d : velum_test::DiagnosticLog::Numbered(KI_PLUGINS_MSG_NATIVE_NOT_OPENED))
    reported = reported || (d.module == KI_MODULE_PLGMAN && d.Text(0).find("marker.bundle") != std::string::npos);
  EXPECT_TRUE(reported);
  EXPECT_EQ(KiPlugInsListRebuild(), 0u);
  EXPECT_FALSE(fs::exists(marker));
  unsetenv("VELUM_TEST_MARKER");
}

}  // namespace
}  // namespace manager_test
