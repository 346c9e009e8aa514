// File manifests through the public interface: many additions across
// blocks with the full index found, the refusals of unusable or repeated
// names, the data kinds, the wide-encoding rule, inventories over entities
// of a small "reel" class whose string arguments name files (re-applied
// with file opening switched off for this thread only), the update by
// path, and KiFindFile through the file contexts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ki/entity_search.h"
#include "ki/file.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_manifests.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tree.h"
#include "sesman_fixture.h"
#include "system/kit/cells.h"
#include "support/temp_folder.h"

namespace {

// Both values are compared with the action once its modifier bits are masked off, so they must not
// contain any of those bits.
constexpr KtNat32 kArgument = 10, kSetArgument = 0x800B;
constexpr KtNat32 kValue = 0x170002u, kIndices = 0x170028u, kDataType = 0x9B0000u;

// Only casts the pointer and copies nothing, so the text must outlive the call. A temporary such
// as G(L"absent.png") lasts to the end of the full expression, which is enough for one call.
KtConstGString G(const std::wstring &s) { return reinterpret_cast<KtConstGString>(s.c_str()); }
// Copies the text, and turns null into a visible "(null)", so a missing name fails a comparison
// instead of crashing the test.
std::wstring W(const void *p) { return p ? std::wstring(static_cast<const KtWChar *>(p)) : L"(null)"; }

// A reel: string arguments 1..n naming files, argument n+1 a number. A set
// of an argument opens the file it names, as a texture argument would,
// and records whether that open got a file.
struct Reel {
  // Argument k is held at files[k - 1]; the number argument has no entry here.
  std::vector<std::wstring> files;
  // Backs the index array handed out for kIndices. As a member it stays valid after ReelAction
  // returns, until the next such request refills it.
  std::vector<KtNat16> indices;
  std::vector<std::wstring> sets;
  // Runs parallel to sets: opened[k] tells whether the open made during sets[k] got a file.
  std::vector<bool> opened;
  std::string open_path;  // what a set opens
};

// Answers the engine's questions about a reel. The variable arguments are read strictly in the
// order index, kind, cell, and every branch after that depends on these three.
KtStatus ReelAction(KtEntity, void *data, KtNat32 action, va_list args) {
  auto *r = static_cast<Reel *>(data);
  const KtNat32 key = action & ~KI_ENTITY_ID_MODIFIERS;
  if (key != kArgument && key != kSetArgument) return KI_STATUS_FAIL;
  // A probe only asks whether the action is supported, so it is answered before any variable
  // argument is read. The bit is tested in the unmasked action, because key has lost the
  // modifiers.
  if (action & KI_ENTITY_ID_PROBE) return 0;
  const KtNat32 index = va_arg(args, KtNat32), kind = va_arg(args, KtNat32);
  KtData *cell = va_arg(args, KtData *);
  // Arguments count from 1. With three files, indices 1 to 3 are texts, while 4 is the number and
  // gives false, as does 0.
  const bool text = index >= 1 && index <= r->files.size();
  if (key == kSetArgument) {
    if (!text || kind != kValue || cell->type != KI_TYPE_STRING) return KI_STATUS_BAD_ARGUMENT;
    r->sets.push_back(W(cell->value.str));
    // The outcome is only recorded: the set succeeds even when the open gets nothing, so an
    // inventory with opening switched off still passes through every argument.
    FILE *f = KiFileOpen(r->open_path.c_str(), KI_FILE_READ | KI_FILE_QUIET);
    r->opened.push_back(f != nullptr);
    if (f) KiFileClose(f);
    return 0;
  }
  if (kind == kIndices) {
    r->indices.clear();
    // The number argument is included, so a reel without files still lists the single index 1.
    for (KtNat32 k = 1; k <= r->files.size() + 1; ++k) r->indices.push_back(KtNat16(k));
    *cell = kv_cell_array(KI_TYPE_NAT16_ARRAY, KtNat32(r->indices.size()), r->indices.data());
  } else if (kind == kDataType) {
    *cell = kv_cell_nat32(text ? KI_TYPE_STRING : KI_TYPE_INT32);
  } else if (kind == kValue && text) {
    *cell = kv_cell_string(reinterpret_cast<const char *>(r->files[index - 1].c_str()));
  } else {
    // Asking for the value of the number argument ends here too, since only texts have a value to
    // give.
    return KI_STATUS_BAD_ARGUMENT;
  }
  return 0;
}

// Gives each test a running session in the wide encoding, a class whose entities answer through
// ReelAction, and a directory under the root in which inventories look for reels.
class ManifestTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    ASSERT_EQ(KvGStringSetType(KI_GSTRING_WIDE), 0u);
    reel_class = kv_sn_entity_class_create("reel", 0);
    ASSERT_NE(reel_class, nullptr);
    kv_sn_entity_class_set_callback(reel_class, KI_ENTITY_CALLBACK_ACTION, reinterpret_cast<void *>(&ReelAction));
    top = KiEntityCreateDirectory("films", 0);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(kv_sn_entity_place(kv_sn_entity_get_root(), top), 0u);
  }
  void TearDown() override {
    // Done before the base class tears down, so that the wide setting made in SetUp does not reach
    // beyond the test.
    KvGStringSetType(KI_GSTRING_ASCII);
    SesmanTest::TearDown();
  }
  // The entity keeps a pointer to the test's own reel, so clearing a.sets in the test is seen by
  // the next ReelAction. Placing the entity under top is what brings it within an inventory of
  // top.
  KtEntity MakeReel(const char *name, Reel *reel) {
    KtEntity e = kv_sn_entity_create(name, reel_class, reel);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(kv_sn_entity_place(top, e), 0u);
    return e;
  }
  // Reads the entries in index order, so comparing the result checks their order and number as
  // well as the names.
  std::vector<std::wstring> Names(KtManifest m) {
    KtNat32 n = 0;
    EXPECT_EQ(KiManifestGetSize(m, &n), 0u);
    std::vector<std::wstring> out;
    for (KtNat32 k = 0; k < n; ++k) {
      void *name = nullptr;
      EXPECT_EQ(KiManifestGetData(m, k, KI_MANIFEST_DATA_NAME, &name), 0u);
      out.push_back(W(name));
    }
    return out;
  }
  KtEntityClassRecord *reel_class = nullptr;
  KtEntity top = nullptr;
};

TEST_F(ManifestTest, ThreeHundredAdditionsSpanTwoBlocksAndFindGivesTheFullIndex) {
  KtManifest m = nullptr;
  ASSERT_EQ(KiManifestCreate(top, 0, &m), 0u);
  for (int k = 0; k < 300; ++k) {
    const std::wstring name = L"tex" + std::to_wstring(k) + L".png", path = L"/maps/" + name;
    ASSERT_EQ(KiManifestAdd(m, G(name), G(path), 0), 0u);
  }
  KtNat32 size = 0;
  ASSERT_EQ(KiManifestGetSize(m, &size), 0u);
  EXPECT_EQ(size, 300u);
  // The last of the first block, the first of the second, the 300th.
  for (KtNat32 k : {0u, 255u, 256u, 299u}) {
    const std::wstring name = L"tex" + std::to_wstring(k) + L".png";
    // No entry has this index, so a find that reported success without writing would show up.
    KtNat32 at = 12345;
    ASSERT_EQ(KiManifestFind(m, G(name), &at), 0u);
    // For tex256.png the answer must be 256; a position counted within the second block alone
    // would be 0.
    EXPECT_EQ(at, k);
    void *path = nullptr;
    ASSERT_EQ(KiManifestGetData(m, at, KI_MANIFEST_DATA_PATH, &path), 0u);
    EXPECT_EQ(W(path), L"/maps/" + name);
  }
  KtNat32 at = 7;
  EXPECT_EQ(KiManifestFind(m, G(L"absent.png"), &at), KI_STATUS_BAD_ARGUMENT);
  // A failed find leaves the caller's variable as it was.
  EXPECT_EQ(at, 7u);
  int user = 0;
  EXPECT_EQ(KiManifestSetData(m, 256, KI_MANIFEST_DATA_USER, &user), 0u);
  EXPECT_EQ(KiManifestSetData(m, 300, KI_MANIFEST_DATA_USER, &user), 0u);  // past the end: nothing
  void *out = nullptr;
  EXPECT_EQ(KiManifestGetData(m, 256, KI_MANIFEST_DATA_USER, &out), 0u);
  EXPECT_EQ(out, &user);
  EXPECT_EQ(KiManifestGetData(m, 255, KI_MANIFEST_DATA_USER, &out), 0u);
  EXPECT_EQ(out, nullptr);  // a new block's user data is null
  // Starts as a known address to show that an unknown data kind and an index past the end both
  // answer 0 yet write nothing. A caller cannot tell this from the status.
  void *untouched = &at;
  EXPECT_EQ(KiManifestGetData(m, 0, 3, &untouched), 0u);
  EXPECT_EQ(KiManifestGetData(m, 300, KI_MANIFEST_DATA_NAME, &untouched), 0u);
  EXPECT_EQ(untouched, &at);
  EXPECT_EQ(KiManifestDestroy(m), 0u);
}

// A refused name still answers 0, so the status does not tell whether an entry was added; the test
// has to read the list back.
TEST_F(ManifestTest, UnusableAndRepeatedNamesAreRefusedSilently) {
  KtManifest m = nullptr;
  ASSERT_EQ(KiManifestCreate(top, 0, &m), 0u);
  // These lie on either side of the limit: 500 characters are accepted and 501 refused, for names
  // as well as paths.
  const std::wstring longest(500, L'a'), too_long(501, L'b');
  struct Case {
    const wchar_t *what;
    std::wstring name, path;
    bool null_name, null_path, added;
  } cases[] = {
      {L"plain", L"a.png", L"/a.png", false, false, true},
      {L"the same name again", L"a.png", L"/other.png", false, false, false},
      {L"500 characters", longest, L"/p", false, false, true},
      {L"501 characters", too_long, L"/p", false, false, false},
      {L"empty name", L"", L"/p", false, false, false},
      {L"the stand-in text", L"<unknown>", L"/p", false, false, false},
      {L"no path", L"b.png", L"", false, true, false},
      {L"path too long", L"c.png", too_long, false, false, false},
  };
  std::vector<std::wstring> expected;
  for (const Case &c : cases) {
    EXPECT_EQ(KiManifestAdd(m, c.null_name ? nullptr : G(c.name), c.null_path ? nullptr : G(c.path), 0), 0u)
        << std::string(c.what, c.what + wcslen(c.what));
    if (c.added) expected.push_back(c.name);
  }
  // Two rows add something, so the list must be a.png followed by the 500-character name.
  EXPECT_EQ(Names(m), expected);
  // With both name and path missing the call does report an error, unlike the row above that lacks
  // only the path.
  EXPECT_EQ(KiManifestAdd(m, nullptr, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestAdd(nullptr, G(L"d.png"), G(L"/d"), 0), KI_STATUS_BAD_ARGUMENT);
  KtManifest none = nullptr;
  EXPECT_EQ(KiManifestCreate(nullptr, 0, &none), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestCreate(top, 0, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestDestroy(m), 0u);
}

TEST_F(ManifestTest, EveryFunctionRefusesAnEncodingOtherThanWide) {
  KtManifest m = nullptr;
  ASSERT_EQ(KiManifestCreate(top, 0, &m), 0u);
  ASSERT_EQ(KiManifestAdd(m, G(L"a.png"), G(L"/a.png"), 0), 0u);
  // The manifest is made and filled in the wide encoding first, so each refusal below can only
  // come from the encoding and not from a bad manifest.
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_UTF8), 0u);
  KtNat32 n = 0;
  void *out = nullptr;
  KtGString path = nullptr;
  KtManifest other = nullptr;
  EXPECT_EQ(KiManifestCreate(top, 0, &other), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestUpdate(m), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestAdd(m, "b", "c", 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestGetSize(m, &n), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestGetData(m, 0, 0, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestSetData(m, 0, 2, &n), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestFind(m, "a", &n), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestDebug(m), KI_STATUS_BAD_ARGUMENT);
  // The refused destroy must leave the manifest alive, since it is used and destroyed again once
  // the wide encoding is back.
  EXPECT_EQ(KiManifestDestroy(m), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiFindFile("a", &path), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(other, nullptr);
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_WIDE), 0u);
  EXPECT_EQ(KiManifestGetSize(m, &n), 0u);
  EXPECT_EQ(n, 1u);  // nothing changed meanwhile
  EXPECT_EQ(KiManifestDestroy(m), 0u);
}

TEST_F(ManifestTest, ThreadsKeepOpeningFilesWhileAnInventoryListsStringArguments) {
  std::string real_in_temp = velum_test::TempName("velum_manifest_XXXXXX");
  // mkstemp replaces the X characters in place, so it needs the writable buffer. The pointer stays
  // good as long as the string is not changed.
  char *real = real_in_temp.data();
  const int fd = mkstemp(real);
  ASSERT_GE(fd, 0);
  close(fd);
  // The empty second text must be set again like the others but never listed.
  Reel a{{L"wood.png", L"", L"marble.jpg"}, {}, {}, {}, real};
  // Neither text adds an entry: the first repeats a name from reel a and the second is one
  // character too long. Both must still be set.
  Reel b{{L"wood.png", std::wstring(501, L'x')}, {}, {}, {}, real};
  Reel c{{}, {}, {}, {}, real};  // no string arguments
  KtEntity reel_a = MakeReel("a", &a);
  MakeReel("b", &b);
  MakeReel("c", &c);
  // Another thread opens files as ever while the inventory runs.
  std::atomic<bool> stop{false};
  std::atomic<int> other_opened{0}, other_failed{0};
  // Opening is switched off for the inventory's thread alone, so a single failed open here would
  // mean that the switch had reached other threads.
  std::thread other([&] {
    while (!stop) {
      FILE *f = KiFileOpen(real, KI_FILE_READ | KI_FILE_QUIET);
      (f ? other_opened : other_failed)++;
      if (f) KiFileClose(f);
    }
  });
  KtManifest m = nullptr;
  // The flag 1 asks for the inventory. The status is checked only after the join, because an
  // ASSERT returning early would destroy a joinable thread and end the process.
  const KtStatus status = KiManifestCreate(top, 1, &m);
  stop = true;
  other.join();
  ASSERT_FALSE(KI_FAILED(status));
  EXPECT_EQ(other_failed, 0);
  const std::vector<std::wstring> listed = Names(m);
  EXPECT_EQ(listed, (std::vector<std::wstring>{L"wood.png", L"marble.jpg"}));
  void *path = nullptr;
  ASSERT_EQ(KiManifestGetData(m, 1, KI_MANIFEST_DATA_PATH, &path), 0u);
  EXPECT_EQ(W(path), L"marble.jpg");
  // Every string argument was set again, and none of those sets opened its file.
  EXPECT_EQ(a.sets, (std::vector<std::wstring>{L"wood.png", L"", L"marble.jpg"}));
  EXPECT_EQ(b.sets.size(), 2u);
  // The file exists and the other thread could open it all along, so a false here comes from the
  // switch and not from a missing file.
  for (bool opened : a.opened) EXPECT_FALSE(opened);
  EXPECT_TRUE(c.sets.empty());
  // Opening is back once the inventory is over.
  FILE *f = KiFileOpen(real, KI_FILE_READ | KI_FILE_QUIET);
  EXPECT_NE(f, nullptr);
  if (f) KiFileClose(f);
  // An update adds nothing already listed; an add by path re-applies only
  // the arguments that hold exactly that path.
  ASSERT_FALSE(KI_FAILED(KiManifestUpdate(m)));
  EXPECT_EQ(Names(m).size(), 2u);
  // Cleared so that only the sets caused by the following add are counted.
  a.sets.clear();
  b.sets.clear();
  // The name is new although the path is already listed. Only argument 3 of reel a holds this
  // path, so it alone is set, and nothing in reel b.
  ASSERT_FALSE(KI_FAILED(KiManifestAdd(m, G(L"grain"), G(L"marble.jpg"), 1)));
  EXPECT_EQ(a.sets, (std::vector<std::wstring>{L"marble.jpg"}));
  EXPECT_TRUE(b.sets.empty());
  KtGString found = nullptr;
  ASSERT_EQ(KiEntityFindFile(reel_a, 3, &found), 0u);
  // Index 3 is the argument number counted from 1, which is files[2].
  EXPECT_EQ(W(found), L"marble.jpg");
  EXPECT_EQ(KiEntityFindFile(nullptr, 3, &found), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiManifestDestroy(m), 0u);
  std::remove(real);
}

TEST_F(ManifestTest, FindFileAnswersThePathTheFileContextsFound) {
  std::string dir_in_temp = velum_test::TempName("velum_manifest_dir_XXXXXX");
  char *dir = dir_in_temp.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/grain.tif";
  // An empty file will do, as the search only has to find it.
  std::FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The file contexts keep their search paths as plain texts: the path is
  // given while the plain encoding is current.
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_ASCII), 0u);
  const KtStatus added = kv_sn_file_context_modify_path(0, dir, 1, nullptr);
  // Switched back before the status is judged, because KiFindFile refuses any encoding but the
  // wide one.
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_WIDE), 0u);
  ASSERT_FALSE(KI_FAILED(added));
  KtGString out = nullptr;
  EXPECT_EQ(KiFindFile(G(L"grain.tif"), &out), 0u);
  EXPECT_EQ(W(out), std::wstring(file.begin(), file.end()));
  EXPECT_TRUE(KI_FAILED(KiFindFile(G(L"missing.tif"), &out)));
  // Unlike a failed KiManifestFind, this failure overwrites the output, with the very text that
  // KiManifestAdd refuses as a name.
  EXPECT_EQ(W(out), L"<unknown>");
  std::remove(file.c_str());
  // rmdir removes only an empty directory, so the file has to go first.
  rmdir(dir);
}

}  // namespace
