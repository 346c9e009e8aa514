// The registers' containers and the bridge and factory registers: keys in
// descending order with the first value of a key kept, one tree per
// character type, a vector walk that stops at an end that moved; bridges
// found by the lower-cased extension after the last dot (bytes above 0x7F
// unchanged), the first bridge of an identifier kept, a given bridge used
// without the register; the process-wide factory register made on first
// use, keeping the first factory of a name, and fresh after its end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/vl_fixture.h"
#include "velum/vl_registers.h"
#include "vl/registers/containers.h"
#include "vl/registers/registers_private.h"

namespace velum_test {
namespace {

using velum::StringKeyMap;
using velum::Vector;
namespace vl_text = velum::vl_text;

TEST(StringKeyMapTest, KeysRunFromTheGreatestAndTheFirstValueOfAKeyStays) {
  int one = 1, two = 2, three = 3, again = 4;
  StringKeyMap<int *, std::string> map;
  EXPECT_FALSE(map.Contains("a"));
  map.Add("a", &one);
  map.Add("c", &three);
  map.Add("b", &two);
  map.Add("c", &again);
  EXPECT_EQ(map.GetItemFromId("c"), &three);
  EXPECT_EQ(map.GetItemFromId("B"), nullptr);  // no case folding
  StringKeyMap<int *, std::string>::Iterator it(&map);
  std::vector<int> seen;
  for (int *v = it.Begin(); !it.End(); v = it.Next()) seen.push_back(*v);
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(it.Next(), nullptr);
  StringKeyMap<int *, std::string> empty;
  StringKeyMap<int *, std::string>::Iterator none(&empty);
  EXPECT_EQ(none.Begin(), nullptr);
  EXPECT_TRUE(none.End());
  EXPECT_EQ(none.Next(), nullptr);
}

TEST(StringKeyMapTest, EachCharacterTypeHasItsOwnTree) {
  int narrow = 1, wide = 2;
  StringKeyMap<int *, std::wstring> map;
  map.Add(L"k\u00e9y", &narrow);
  vl_text::SetCharType(vl_text::kWide);
  EXPECT_EQ(map.GetItemFromId(L"k\u00e9y"), nullptr);
  map.Add(L"k\u00e9y", &wide);
  EXPECT_EQ(map.GetItemFromId(L"k\u00e9y"), &wide);
  map.Clear();  // the wide tree only
  vl_text::SetCharType(vl_text::kNarrow);
  EXPECT_EQ(map.GetItemFromId(L"k\u00e9y"), &narrow);
}

TEST(VectorTest, AWalkStopsAtAnEndThatMovedCloser) {
  Vector<int> v;
  for (int k = 1; k <= 5; ++k) v.Append(k);
  Vector<int>::Iterator it(&v);
  std::vector<int> seen;
  for (int x = it.Begin(); !it.End(); x = it.Next()) {
    seen.push_back(x);
    if (x == 2) v.Resize(3);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  Vector<int> empty;
  Vector<int>::Iterator none(&empty);
  EXPECT_TRUE(none.End());
  EXPECT_EQ(none.Next(), 0);
}

// A bridge that counts its imports and keeps the last file name.
class Counting : public velum::Bridge {
 public:
  explicit Counting(const char *id, KtStatus answer = 7) : velum::Bridge(const_cast<char *>(id)), answer_(answer) {}
  KtStatus Import(velum::Session *, void *fileName) override {
    ++imports;
    last = vl_text::Narrow(fileName);
    return answer_;
  }
  int imports = 0;
  std::string last;

 private:
  KtStatus answer_;
};

using BridgeRegisterTest = SessionLayerTest;

TEST_F(BridgeRegisterTest, AFileGoesToTheBridgeOfItsLowerCasedLastExtension) {
  Counting *obj = new Counting("obj"), *gz = new Counting("gz"), *readme = new Counting("readme"),
           *upper = new Counting("OBJX"), *high = new Counting("\xC4x");
  velum::BridgeRegisterImpl *r = new velum::BridgeRegisterImpl;
  for (velum::Bridge *b : {static_cast<velum::Bridge *>(obj), static_cast<velum::Bridge *>(gz),
                           static_cast<velum::Bridge *>(readme), static_cast<velum::Bridge *>(upper),
                           static_cast<velum::Bridge *>(high)})
    r->AddBridge(b);
  struct Case {
    const char *file;
    Counting *bridge;  // null: none
  } cases[] = {
      {"Model.OBJ", obj},      {"archive.tar.gz", gz}, {"README", readme}, {"scene.objx", nullptr},
      {"scene.OBJX", nullptr}, {"a.\xC4X", high},      {"a.\xE4x", nullptr}, {"noext.", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const int before = c.bridge ? c.bridge->imports : 0;
    EXPECT_EQ(r->Import(nullptr, const_cast<char *>(c.file), nullptr), c.bridge ? 7u : VL_OK);
    if (c.bridge) {
      EXPECT_EQ(c.bridge->imports, before + 1);
      EXPECT_EQ(c.bridge->last, c.file);  // the whole name, not the extension
    }
  }
  EXPECT_EQ(upper->imports, 0);  // registered upper-case: never found by a file name
  EXPECT_EQ(r->ContainsBridge(const_cast<char *>("OBJX")), 1);
  EXPECT_EQ(r->ContainsBridge(const_cast<char *>("objx")), 0);
  // A bridge given is used without the register.
  Counting given("given", 9);
  EXPECT_EQ(r->Import(nullptr, const_cast<char *>("x.obj"), &given), 9u);
  EXPECT_EQ(given.imports, 1);
  delete r;  // owns no bridge
  for (velum::Bridge *b : {static_cast<velum::Bridge *>(obj), static_cast<velum::Bridge *>(gz),
                           static_cast<velum::Bridge *>(readme), static_cast<velum::Bridge *>(upper),
                           static_cast<velum::Bridge *>(high)})
    delete b;
}

TEST_F(BridgeRegisterTest, TheFirstBridgeOfAnIdentifierStaysAndFiltersAreKept) {
  Counting first("obj"), second("obj");
  velum::BridgeRegisterImpl r;
  r.AddBridge(&first);
  r.AddBridge(&second);
  EXPECT_EQ(r.Find(const_cast<char *>("obj")), &first);
  EXPECT_EQ(r.Import(nullptr, const_cast<char *>("m.obj"), nullptr), 7u);
  EXPECT_EQ(first.imports, 1);
  EXPECT_EQ(second.imports, 0);
  EXPECT_EQ(first.GetFilter(), nullptr);
  first.SetFilter(const_cast<char *>("*.obj"));
  void *now = first.SetFilter(const_cast<char *>("Objects (*.obj)"));
  EXPECT_STREQ(static_cast<char *>(now), "Objects (*.obj)");
  EXPECT_EQ(first.GetFilter(), now);
}

TEST_F(BridgeRegisterTest, WideTextsFindWideRegistrations) {
  vl_text::SetCharType(vl_text::kWide);
  Counting obj(reinterpret_cast<const char *>(L"obj"));  // a wide text; the engine string is narrow
  velum::BridgeRegisterImpl r;
  r.AddBridge(&obj);
  EXPECT_EQ(r.Find(const_cast<wchar_t *>(L"obj")), &obj);
  EXPECT_EQ(r.Import(nullptr, const_cast<wchar_t *>(L"Model.OBJ"), nullptr), 7u);
  EXPECT_EQ(obj.last, "Model.OBJ");
  vl_text::SetCharType(vl_text::kNarrow);
  EXPECT_EQ(r.Find(const_cast<char *>("obj")), nullptr);
}

class Maker : public velum::EntityFactory {
 public:
  explicit Maker(const char *id) : velum::EntityFactory(const_cast<char *>(id)) {}
  velum::Entity *Create(_KtEntity *) override { return nullptr; }
};

class FactoryRegisterTest : public SessionLayerTest {
 protected:
  void TearDown() override {
    velum::FactoryRegister::FactoryRegisterTerminate();
    SessionLayerTest::TearDown();
  }
};

TEST_F(FactoryRegisterTest, TheRegisterIsMadeOnFirstUseKeepsTheFirstAndStartsAfreshAfterItsEnd) {
  velum::FactoryRegister *r = velum::FactoryRegister::Instance();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Find(const_cast<char *>("scheme")), nullptr);
  EXPECT_EQ(velum::FactoryRegister::Instance(), r);
  Maker *first = new Maker("first"), *second = new Maker("second");
  velum::EntityFactory::RegisterFactory(first, const_cast<char *>("scheme"));
  velum::EntityFactory::RegisterFactory(second, const_cast<char *>("scheme"));
  EXPECT_EQ(r->Find(const_cast<char *>("scheme")), first);
  EXPECT_EQ(r->Clear(), 1);
  EXPECT_EQ(r->Delete(const_cast<char *>("scheme")), 1);
  EXPECT_EQ(r->Find(const_cast<char *>("scheme")), first);
  velum::FactoryRegister::FactoryRegisterTerminate();
  EXPECT_EQ(velum::FactoryRegister::Instance()->Find(const_cast<char *>("scheme")), nullptr);
  delete first;  // the register owned neither
  delete second;
}

}  // namespace
}  // namespace velum_test
