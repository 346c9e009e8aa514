// The archive's tag model: the tag manager with its built-in elements,
// declarations of interpreters, attributes and children, attribute values
// with their ownership, moving values between lists, and the binary layout
// of an attribute list (checked byte for byte against the published value
// encoding of the binary archive).
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ki/containers.h"
#include "ki/data.h"
#include "ki/kva.h"
#include "ki/kva_buffer.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"
#include "support/sanitizers.h"

namespace {

constexpr KtNat32 kTagModule = 200;
// The module number sits above the low 16 bits, so ModelTag(30) is 200 * 65536 + 30 = 13107230. n
// has to stay below 65536, or the OR would change the module bits. These tags fit in 24 bits and
// lie below the built-in ones at 0xFFFFFB and up.
constexpr KtNat32 ModelTag(KtNat32 n) { return (kTagModule << 16) | n; }

// Fixture for tests that need a running engine, a diagnostic log and a tag manager that holds
// nothing from the test before. It ends the manager after each test, so tests may declare the same
// tags again and may count on exactly three built-in elements at the start.
class TagModelTest : public velum_test::EngineTest {
 protected:
  // The base fixture goes first, so the engine is up before the log is installed.
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
  }
  void TearDown() override {
    KcTagManager::Terminate();  // before the containers' free lists go
    velum_test::EngineTest::TearDown();
  }
};

// Returns a KiAllocate block holding text, then pad times 'x', then the terminator:
// HeapString("owned", 16384) has length 16389 and asks for 16390 bytes. The block belongs to the
// caller until a list or value takes it over; otherwise it is released with KiDeallocate.
char *HeapString(const char *text, size_t pad = 0) {
  const size_t n = std::strlen(text);
  char *s = static_cast<char *>(KiAllocate(n + pad + 1));
  std::memset(s, 'x', n + pad);
  std::memcpy(s, text, n);
  s[n + pad] = '\0';
  return s;
}

// Builds an array cell whose count is in elements, not bytes. With heap set, the values are copied
// into a KiAllocate block that an owner can free, so a temporary vector will do. Without it, the
// cell points straight into the vector: the vector must outlive the cell and keep its size, and
// the cell may only be lent, because freeing that pointer would be an error.
template <class T>
KtData Array(KtNat32 type, const std::vector<T> &values, bool heap) {
  void *block = heap ? KiAllocate(values.size() * sizeof(T)) : const_cast<T *>(values.data());
  if (heap) std::memcpy(block, values.data(), values.size() * sizeof(T));
  return kv_cell_array(type, static_cast<KtNat32>(values.size()), block);
}

// Copies the bytes out, so the result stays valid after the buffer is gone. A buffer nothing was
// written to gives length 0 and an empty vector.
std::vector<unsigned char> BufferBytes(KcGrowBuffer &buffer) {
  unsigned char *bytes = nullptr;
  size_t n = buffer.GetBuffer(&bytes);
  return std::vector<unsigned char>(bytes, bytes + n);
}

// Bytes in use on the C heap; 0 where a sanitizer owns the heap (it then
// checks every free itself).
size_t HeapInUse() {
#if VELUM_TEST_ASAN
  return 0;
#else
  // This figure leaves out blocks that malloc maps separately, by default those from 128 KiB up,
  // so payloads measured with it have to stay below that size.
  return mallinfo2().uordblks;
#endif
}

/* ---- The manager and the built-in elements ---- */

TEST_F(TagModelTest, BuiltInElementsAreRegisteredWithTheirDeclarations) {
  struct Expect {
    KtNat32 tag;
    const char *name;
    KtVersion version;
    std::vector<std::pair<KtNat32, KtNat32>> attributes;  // id, type
  };
  // Attribute id 0 stands for an element's contents and counts as a declaration like the others:
  // EncryptedData has ids 0 and 1, so its GetCount is 2.
  const Expect table[] = {
      {0xFFFFFE, "EncryptedData", 0, {{0, KI_TYPE_NAT8_ARRAY}, {1, KI_TYPE_STRING}}},
      {0xFFFFFC, "KVARoot", 0, {{1, KI_TYPE_STRING}, {2, KI_TYPE_STRING}}},
      {0xFFFFFB, "Null", 0x7040000, {{1, KI_TYPE_NAT32}}},
  };
  KcTagManager *manager = KcTagManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetCount(), 3u);
  for (const Expect &e : table) {
    SCOPED_TRACE(e.name);
    KcTagIntBase *interpreter = manager->GetInterpreter(e.tag | 0x1000000);  // flag bits are masked
    ASSERT_NE(interpreter, nullptr);
    EXPECT_STREQ(interpreter->GetName(), e.name);
    EXPECT_EQ(interpreter->GetVersion(), e.version);
    EXPECT_EQ(interpreter->GetClass(), 0);
    EXPECT_EQ(interpreter->GetCount(), e.attributes.size());
    for (auto [id, type] : e.attributes) {
      // This must stop the test on failure, since the next line dereferences the same lookup.
      ASSERT_NE(interpreter->GetAttribute(id), nullptr) << id;
      EXPECT_EQ(interpreter->GetAttribute(id)->GetType(), type);
    }
    // The id comes back signed so that -1 can mean "no such name". Tags use 24 bits, so a real one
    // cannot turn negative.
    EXPECT_EQ(manager->GetElemId(e.name), static_cast<KtInt32>(e.tag));
  }
  EXPECT_STREQ(manager->GetInterpreter(0xFFFFFC)->GetAttribute(2)->GetName(), "xsi:noNamespaceSchemaLocation");
  const KcTagArg *type = manager->GetInterpreter(0xFFFFFE)->GetAttribute(1);
  // The static_cast below is unchecked and holds only for an extended declaration, so a plain
  // KcTagArg has to end the test here.
  ASSERT_TRUE(type->IsExtended());
  EXPECT_EQ(static_cast<const KcTagArgEx *>(type)->GetFlags(), 1u);
  EXPECT_EQ(manager->GetInterpreter(0xFFFFFE)->GetAttribute(0)->GetName(), nullptr);  // contents have no name
  EXPECT_EQ(manager->GetElemId("Nobody"), -1);
  EXPECT_EQ(manager->GetElemId(nullptr), -1);
}

TEST_F(TagModelTest, TerminateDiscardsEveryInterpreterAndTheNextInstanceStartsAfresh) {
  ASSERT_NE(KvKVAInterpreterDeclare(ModelTag(1), "Thing", 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
            nullptr);
  ASSERT_NE(KcTagManager::Find(ModelTag(1)), nullptr);
  EXPECT_EQ(KcTagManager::Terminate(), 0u);
  // Current only reports the manager and does not make one. It has to be asked before the Find
  // calls below, because looking up a tag brings up a new manager with its built-in elements.
  EXPECT_EQ(KcTagManager::Current(), nullptr);
  EXPECT_EQ(KcTagManager::Find(ModelTag(1)), nullptr);
  EXPECT_NE(KcTagManager::Find(0xFFFFFB), nullptr);
  EXPECT_EQ(KcTagManager::Instance()->GetCount(), 3u);
}

// Names are found through an index once a table holds many elements: a
// name declared after a lookup is found, as is each of many attributes.
TEST_F(TagModelTest, NamesDeclaredAfterALookupAreFound) {
  KcTagManager *manager = KcTagManager::Instance();
  // The first of the forty elements is kept; it later takes many attributes, so that the lookup by
  // name is also tried on an interpreter's own table.
  KcTagIntUser *wide = nullptr;
  for (KtNat32 n = 1; n <= 40; ++n) {
    const std::string name = "Thing" + std::to_string(n);
    KcTagIntUser *made = KvKVAInterpreterDeclare(ModelTag(100 + n), name.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    if (!wide) wide = made;
  }
  for (KtNat32 n = 1; n <= 40; ++n)
    EXPECT_EQ(manager->GetElemId(("Thing" + std::to_string(n)).c_str()), static_cast<KtInt32>(ModelTag(100 + n)));
  // Asked before the name exists, so the answer -1 must not be remembered: the same question after
  // the declaration below has to give the new tag.
  EXPECT_EQ(manager->GetElemId("Late"), -1);
  // "Thing" is a prefix of forty names but equal to none, so the whole name has to match.
  EXPECT_EQ(manager->GetElemId("Thing"), -1);
  ASSERT_NE(KvKVAInterpreterDeclare(ModelTag(99), "Late", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
            nullptr);
  EXPECT_EQ(manager->GetElemId("Late"), static_cast<KtInt32>(ModelTag(99)));
  EXPECT_EQ(manager->GetElemId("EncryptedData"), 0xFFFFFE);

  // The same sequence one level down: thirty attributes, a lookup of each name, then a declaration
  // after the lookups. GetElemId gives attribute ids here, where the manager's gives tags.
  for (KtNat32 id = 1; id <= 30; ++id)
    ASSERT_EQ(wide->DeclareAttribute(id, ("a" + std::to_string(id)).c_str(), KI_TYPE_NAT32), 0u);
  for (KtNat32 id = 1; id <= 30; ++id) EXPECT_EQ(wide->GetElemId(("a" + std::to_string(id)).c_str()), KtInt32(id));
  ASSERT_EQ(wide->DeclareAttribute(31, "later", KI_TYPE_NAT32), 0u);
  EXPECT_EQ(wide->GetElemId("later"), 31);
}

/* ---- Declarations ---- */

TEST_F(TagModelTest, SecondDeclarationOfATagYieldsNullAndTheFirstStays) {
  KcTagIntUser *first = KvKVAInterpreterDeclare(ModelTag(2), "First", 0x7000000, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetId(), ModelTag(2));
  // Interpreters declared through KvKVAInterpreterDeclare report class 1; the built-in ones report
  // 0.
  EXPECT_EQ(first->GetClass(), 1);
  // The extra bit lies above the 24 tag bits: 0x8C80002 is masked to 0xC80002, which is taken
  // already.
  EXPECT_EQ(KvKVAInterpreterDeclare(ModelTag(2) | 0x8000000, "Second", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
            nullptr);
  EXPECT_EQ(KcTagManager::Find(ModelTag(2)), first);
  EXPECT_STREQ(KcTagManager::Find(ModelTag(2))->GetName(), "First");
  // An empty name is no name.
  KcTagIntUser *unnamed = KvKVAInterpreterDeclare(ModelTag(3), "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->GetName(), nullptr);
  // Having no name is not the same as matching the empty text, so an element declared with ""
  // cannot be found by it.
  EXPECT_FALSE(unnamed->Recognize(""));
}

TEST_F(TagModelTest, AttributeDeclarationsChildrenAndContents) {
  KcTagIntUser *node = KvKVAInterpreterDeclare(ModelTag(4), "Node", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(node->HasContents());
  EXPECT_EQ(node->GetContentsType(), 0u);
  EXPECT_EQ(node->DeclareAttribute(1, "label", KI_TYPE_STRING), 0u);
  // A second declaration under the same id fails even though name and type differ, and it leaves
  // the first untouched.
  EXPECT_EQ(node->DeclareAttribute(1, "again", KI_TYPE_NAT32), KI_STATUS_FAIL);
  EXPECT_STREQ(node->GetAttribute(1)->GetName(), "label");
  // Id 0 declares the contents. It needs no name, and its type is what GetContentsType reports
  // from now on; before that the type was 0.
  EXPECT_EQ(node->DeclareAttribute(0, nullptr, KI_TYPE_NAT32_ARRAY), 0u);
  EXPECT_TRUE(node->HasContents());
  EXPECT_EQ(node->GetContentsType(), KI_TYPE_NAT32_ARRAY);
  // Attribute ids go up to 255 at most. The short binary layout stores an id in one byte, where
  // 256 would not fit.
  EXPECT_EQ(node->DeclareAttribute(256, "wide", KI_TYPE_NAT32), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(node->HasUnknownAttributes(), 0u);
  // The last argument marks this one declaration as unknown, while the interpreter and its other
  // declarations stay known. One such declaration is enough for HasUnknownAttributes.
  EXPECT_EQ(node->DeclareAttribute(9, "UnknownArg-9", KI_TYPE_FLOAT, 1), 0u);
  EXPECT_EQ(node->HasUnknownAttributes(), 1u);
  EXPECT_EQ(node->GetElemId("UnknownArg-9"), 9);

  // Allowed children: no duplicates, newest first.
  EXPECT_EQ(node->GetFirstChildElemenet(), 0u);
  // Without a current child the id is -1. The position belongs to the interpreter: the First and
  // Next calls move it and GetChildElementId reads it.
  EXPECT_EQ(node->GetChildElementId(), -1);
  // The repeated child still returns 0, but it neither adds an entry nor moves the old one. Adding
  // 5, 6, 5, 7 gives 7, 6, 5; had the repeat moved 5 to the front, the result would be 7, 5, 6.
  for (KtNat32 child : {ModelTag(5), ModelTag(6), ModelTag(5), ModelTag(7)}) EXPECT_EQ(node->AddChild(child), 0u);
  std::vector<KtInt32> children;
  for (KtBoolean more = node->GetFirstChildElemenet(); more; more = node->GetNextChildElemenet())
    children.push_back(node->GetChildElementId());
  EXPECT_EQ(children, (std::vector<KtInt32>{KtInt32(ModelTag(7)), KtInt32(ModelTag(6)), KtInt32(ModelTag(5))}));

  // Setting the state on the interpreter passes it on to its declarations, contents included.
  node->SetUnknown(1);
  EXPECT_EQ(node->IsUnknown(), 1u);
  EXPECT_EQ(node->GetAttribute(1)->IsUnknown(), 1u);
  EXPECT_EQ(node->GetAttribute(0)->IsUnknown(), 1u);
  // Clearing works the same way and does not restore earlier marks: attribute 9 was declared
  // unknown on its own and is known afterwards.
  node->SetUnknown(0);
  EXPECT_EQ(node->GetAttribute(9)->IsUnknown(), 0u);
  EXPECT_EQ(node->HasUnknownAttributes(), 0u);
}

TEST_F(TagModelTest, ExtendedDeclarationKeepsDefaultFlagsAndEnumeration) {
  // The entry with the null name ends the table and is not counted, so this one has three values.
  // Two names share the value 9.
  const KtEnumerationValue table[] = {{"low", 1}, {"high", 9}, {"also-high", 9}, {nullptr, 0}};
  KtData fallback = kv_cell_nat32(9);
  KcTagArgEx *level = new (std::nothrow) KcTagArgEx(2, "level", KI_TYPE_ENUM, 0x5, &fallback);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->VGetFreeListId(), 1u);
  EXPECT_EQ(level->GetEnumerationValuesCount(), 0u);
  EXPECT_EQ(level->GetEnumerationName(1), nullptr);
  level->SetEnumerationTable(table);
  EXPECT_EQ(level->GetEnumerationValuesCount(), 3u);
  EXPECT_STREQ(level->GetEnumerationValue(1)->name, "high");
  // Looking up a name by value gives the first match in table order, so 9 yields "high" and not
  // "also-high". A value missing from the table, such as 4, yields null.
  EXPECT_STREQ(level->GetEnumerationName(9), "high");
  EXPECT_EQ(level->GetEnumerationName(4), nullptr);
  EXPECT_EQ(level->GetDefault()->value.n32, 9u);
  EXPECT_EQ(level->GetFlags(), 0x5u);
  delete level;

  KcTagArgEx *bare = new (std::nothrow) KcTagArgEx(3, "bare", KI_TYPE_NAT32, 0, nullptr);
  ASSERT_NE(bare, nullptr);
  // Without a default, GetDefault still returns a cell, with type 0, so callers tell the cases
  // apart by the type and not by a null pointer.
  EXPECT_EQ(bare->GetDefault()->type, 0u);
  delete bare;
}

/* ---- Attribute values and their ownership ---- */

TEST_F(TagModelTest, OwnedPayloadsGoWithTheListAndLentOnesStayWithTheCaller) {
  // This text lives on the stack, so a list that tried to free it would corrupt or abort the
  // program.
  char lent[] = "lent text";
  std::vector<KtNat32> lent_words = {1, 2, 3};
  constexpr size_t kPad = 16 * 1024;  // large enough to see on the heap

  // Under a sanitizer this is 0, and the comparison of heap sizes further down is then skipped.
  const size_t before = HeapInUse();
  KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->VGetFreeListId(), 5u);
  KtData owned_text = kv_cell_string(HeapString("owned", kPad));
  // 4096 words of four bytes make a block of 16 KiB, the same size as the padding of the strings.
  KtData owned_words = Array<KtNat32>(KI_TYPE_NAT32_ARRAY, std::vector<KtNat32>(kPad / 4, 7), true);
  // This value consists of three blocks: the pointer array and two strings. The list has to free
  // each string and then the array; freeing only the array would leave the padded string in use
  // and fail the size check below.
  char **strings = static_cast<char **>(KiAllocate(2 * sizeof(char *)));
  strings[0] = HeapString("a", kPad);
  strings[1] = HeapString("b");
  KtData owned_strings = kv_cell_array(KI_TYPE_GENERIC_PTR_ARRAY, 2, strings);
  KtData lent_text = kv_cell_string(lent);
  KtData lent_array = Array(KI_TYPE_NAT32_ARRAY, lent_words, false);

  // The last argument says who keeps the payload: 0 hands it to the list, to be freed with it, and
  // 1 lends it, so the caller has to keep it alive for as long as the list uses it.
  EXPECT_EQ(list->AddAttribute(1, &owned_text, 0), 0u);
  EXPECT_EQ(list->AddAttribute(2, &owned_words, 0), 0u);
  EXPECT_EQ(list->AddAttribute(3, &owned_strings, 0), 0u);
  EXPECT_EQ(list->AddAttribute(4, &lent_text, 1), 0u);
  EXPECT_EQ(list->AddAttribute(5, &lent_array, 1), 0u);
  EXPECT_EQ(list->GetCount(), 5u);
  EXPECT_EQ(list->GetAttrValue(1)->IsOwned(), 1u);
  EXPECT_EQ(list->GetAttrValue(4)->IsOwned(), 0u);
  EXPECT_EQ(list->GetValue(4, 0)->value.str, lent);  // word for word: the same pointer

  // A duplicate id is refused and leaves the payload with the caller.
  char *mine = HeapString("mine");
  KtData duplicate = kv_cell_string(mine);
  // Ownership passes only when the add succeeds. After each of the three refusals here the string
  // still belongs to the test, which therefore frees it itself.
  EXPECT_EQ(list->AddAttribute(1, &duplicate, 0), KI_STATUS_FAIL);
  EXPECT_STREQ(list->GetValue(1, 0)->value.str, std::string("owned").append(kPad, 'x').c_str());
  EXPECT_EQ(list->AddAttribute(300, &duplicate, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(list->AddAttribute(6, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  KiDeallocate(mine);

  const size_t full = HeapInUse();
  delete list;
  const size_t after = HeapInUse();
  if (before) {
    // Each of the three large payloads is at least 16384 bytes, so at least 49152 bytes must come
    // back. More may be freed, as the list object, the small string and the pointer array go too.
    EXPECT_GE(full - after, 3 * kPad);  // the three owned payloads went with the list
  }
  // The lent payloads are still the caller's.
  EXPECT_STREQ(lent, "lent text");
  EXPECT_EQ(lent_words[2], 3u);
}

TEST_F(TagModelTest, TakingAValueHandsItsPayloadToTheCaller) {
  KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
  ASSERT_NE(list, nullptr);
  KtData text = kv_cell_string(HeapString("kept by the caller"));
  ASSERT_EQ(list->AddAttribute(7, &text, 0), 0u);
  // With 1 as second argument the value stays in the list and can still be found, but the list
  // gives up its payload. The caller now has to free it.
  KtData *taken = list->GetValue(7, 1);
  ASSERT_NE(taken, nullptr);
  // The pointer has to be saved now: the cell that taken points to belongs to the list and goes
  // away with it, while the payload does not.
  const char *payload = taken->value.str;
  EXPECT_EQ(list->GetAttrValue(7)->IsOwned(), 0u);
  EXPECT_EQ(list->GetValue(8, 1), nullptr);
  delete list;
  EXPECT_STREQ(payload, "kept by the caller");  // a use after free here is an ASan report
  KiDeallocate(const_cast<char *>(payload));      // and a double free one
}

TEST_F(TagModelTest, CopiesOfOwnedValuesGetPayloadsOfTheRightSize) {
  const std::vector<double> doubles = {1.5, -2.25, 1e300};
  const std::vector<KtNat8> bytes = {9, 8, 7};
  const std::vector<KtInt16> shorts = {-1, 2, -3};
  // The sizes are in bytes: three doubles take 24, three bytes 3, three 16-bit integers 6, and
  // "text" takes 5 with its terminator. As the element sizes differ, a copy sized by the count
  // alone, or by one fixed element size, would come out wrong.
  struct Case {
    KtData cell;
    size_t size;
    const void *expected;
  } cases[] = {
      {Array(KI_TYPE_DOUBLE_ARRAY, doubles, true), 24, doubles.data()},
      {Array(KI_TYPE_NAT8_ARRAY, bytes, true), 3, bytes.data()},
      {Array(KI_TYPE_INT16_ARRAY, shorts, true), 6, shorts.data()},
      {kv_cell_string(HeapString("text")), 5, "text"},
  };
  // A string cell holds its pointer directly and an array cell holds it beside the count, so the
  // type decides which member is read.
  auto payload = [](KcTagAttrValue *v) -> const void * {
    const KtData *d = v->GetData();
    return d->type == KI_TYPE_STRING ? static_cast<const void *>(d->value.str) : d->value.array.data;
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.cell.type);
    // The last argument here means the opposite of AddAttribute's: 1 makes the value own its
    // payload and 0 leaves it lent.
    KcTagAttrValue *original = new (std::nothrow) KcTagAttrValue(1, &c.cell, 1);
    ASSERT_NE(original, nullptr);
    KcTagAttrValue *copy = new (std::nothrow) KcTagAttrValue(*original);
    ASSERT_NE(copy, nullptr);
    // A constructor returns no status, so IsValid is the way to learn whether the copy succeeded
    // before its payload is used.
    ASSERT_TRUE(copy->IsValid());
    EXPECT_EQ(copy->IsOwned(), 1u);
    EXPECT_NE(payload(original), payload(copy));
    // The usable size may be rounded up above the size asked for, so this is only a lower bound.
    // It needs a pointer that came from the C heap.
    EXPECT_GE(malloc_usable_size(const_cast<void *>(payload(copy))), c.size);
    delete original;  // the copy's payload is its own
    EXPECT_EQ(std::memcmp(payload(copy), c.expected, c.size), 0);  // undersized: an ASan report
    delete copy;
  }
  // A copy of a lent value shares the payload and does not own it.
  char text[] = "shared";
  KtData lent = kv_cell_string(text);
  KcTagAttrValue borrowed(2, &lent, 0);
  KcTagAttrValue *copy = new (std::nothrow) KcTagAttrValue(borrowed);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->IsOwned(), 0u);
  EXPECT_EQ(copy->GetData()->value.str, text);
  delete copy;
}

// A small list is kept inline, yet it iterates (and so is written) in the
// order of the hash table it stands for: buckets in order, the newest first
// store first within one, a removed id keeping its place; and the same once
// it has spilled into a real table.
TEST_F(TagModelTest, AttributeListsIterateInTheHashTablesOrder) {
  struct Op {
    bool add;
    KtNat32 id;
  };
  // The ids 1, 8, 15, 22, 29, 36 and 43 lie seven apart. Ids 8 and 0 are removed and later added
  // again, 15 is removed for good, so fifteen adds and three removals leave twelve values at the
  // end.
  const std::vector<Op> ops = {{true, 1},  {true, 8},  {true, 0},  {true, 15}, {false, 8}, {true, 2},
                               {true, 8},  {true, 9},  {true, 22}, {false, 0}, {true, 3},  {true, 14},
                               {true, 29}, {true, 0},  {true, 36}, {false, 15}, {true, 4}, {true, 43}};
  KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
  ASSERT_TRUE(list && list->IsValid());
  // This table is the model the list is compared with: each step is applied to both, and their
  // orders have to agree after every step.
  KtHashTable table = KiHashTableCreate(6);
  ASSERT_NE(table, nullptr);
  for (size_t step = 0; step < ops.size(); ++step) {
    const Op &op = ops[step];
    if (op.add) {
      const KtData cell = kv_cell_nat32(op.id);
      ASSERT_EQ(list->AddAttribute(op.id, &cell, 1), 0u);
      // Only the key and the fact that the record is not null matter, so the list's own address
      // serves as the record.
      ASSERT_EQ(KiHashTableStoreRecord(table, op.id, list), 0u);
    } else {
      // RemoveElement takes the value out of the list and hands it to the caller, who has to
      // delete it.
      delete static_cast<KcTagAttrValue *>(list->RemoveElement(op.id));
      // Storing a null record keeps the key in its place in the table. That is why the loop below
      // skips null records, and why an id added again turns up where it was before.
      ASSERT_EQ(KiHashTableStoreRecord(table, op.id, nullptr), 0u);
    }
    std::vector<KtNat32> expected, got;
    uintptr_t key = 0;
    void *record = nullptr;
    for (int more = KiHashTableGetFirst(table, &key, &record); more; more = KiHashTableGetNext(table, &key, &record))
      if (record) expected.push_back(KtNat32(key));
    for (KcElement *e = list->GetFirst(); e; e = list->GetNext()) got.push_back(e->GetId());
    ASSERT_EQ(got, expected) << "after step " << step;
    EXPECT_EQ(list->GetCount(), KtNat32(expected.size()));
    // Each value was set to its own id, so this shows that a value still belongs to its id after
    // the moves and after the spill.
    for (KtNat32 id : expected) EXPECT_EQ(list->GetValue(id, 0)->value.n32, id);
  }
  const KtData again = kv_cell_nat32(1);
  EXPECT_EQ(list->AddAttribute(1, &again, 1), KI_STATUS_FAIL) << "one value per id, inline or not";
  KiHashTableDestroy(table);
  delete list;
}

TEST_F(TagModelTest, TransferAndMoveUnknownMoveOrCopyValuesBetweenLists) {
  KcTagIntUser *node = KvKVAInterpreterDeclare(ModelTag(10), "Node", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->DeclareAttribute(1, "known", KI_TYPE_NAT32), 0u);
  ASSERT_EQ(node->DeclareAttribute(2, "UnknownArg-2", KI_TYPE_STRING, 1), 0u);
  ASSERT_EQ(node->DeclareAttribute(3, "UnknownArg-3", KI_TYPE_NAT32, 1), 0u);

  // These lists live on the stack and are destroyed when the test body ends, before TearDown
  // terminates the manager.
  KcTagAttributes source, target, copies;
  KtData one = kv_cell_nat32(1), three = kv_cell_nat32(3), four = kv_cell_nat32(4);
  KtData two = kv_cell_string(HeapString("two"));
  ASSERT_EQ(source.AddAttribute(1, &one, 1), 0u);
  ASSERT_EQ(source.AddAttribute(2, &two, 0), 0u);
  ASSERT_EQ(source.AddAttribute(3, &three, 1), 0u);
  ASSERT_EQ(source.AddAttribute(4, &four, 1), 0u);  // no declaration at all

  // Mode 0: everything copied; the copied string is a payload of its own.
  EXPECT_EQ(copies.MoveUnknown(nullptr, &source, 0), 0u);
  EXPECT_EQ(copies.GetCount(), 4u);
  EXPECT_EQ(source.GetCount(), 4u);
  EXPECT_NE(copies.GetValue(2, 0)->value.str, source.GetValue(2, 0)->value.str);
  EXPECT_STREQ(copies.GetValue(2, 0)->value.str, "two");

  // Mode 3: only the values declared unknown move.
  EXPECT_EQ(target.MoveUnknown(node, &source, 3), 0u);
  EXPECT_EQ(target.GetCount(), 2u);
  EXPECT_NE(target.GetValue(2, 0), nullptr);
  EXPECT_NE(target.GetValue(3, 0), nullptr);
  // Values 1 and 4 remain. Having no declaration is not the same as being declared unknown, so 4
  // stays behind just as the known 1 does.
  EXPECT_EQ(source.GetCount(), 2u);
  EXPECT_NE(source.GetValue(1, 0), nullptr);
  EXPECT_NE(source.GetValue(4, 0), nullptr);
  EXPECT_EQ(target.MoveUnknown(nullptr, &source, 3), 0u);  // no interpreter: nothing is unknown-declared
  EXPECT_EQ(source.GetCount(), 2u);

  // Transfer moves all; a value whose id the target has stays in the source.
  KtData clash = kv_cell_nat32(99);
  KcTagAttributes more;
  ASSERT_EQ(more.AddAttribute(3, &clash, 1), 0u);
  ASSERT_EQ(more.AddAttribute(5, &one, 1), 0u);
  // The failure covers only part of the work: 5 has moved, while 3 stays behind because the target
  // already has that id. A caller that sees KI_STATUS_FAIL still finds the target changed and the
  // rest in the source.
  EXPECT_EQ(target.Transfer(&more), KI_STATUS_FAIL);
  EXPECT_EQ(target.GetValue(3, 0)->value.n32, 3u);
  EXPECT_EQ(target.GetValue(5, 0)->value.n32, 1u);
  EXPECT_EQ(more.GetCount(), 1u);
  EXPECT_EQ(more.GetValue(3, 0)->value.n32, 99u);
  EXPECT_EQ(target.Transfer(nullptr), KI_STATUS_BAD_ARGUMENT);
  KcTagAttributes empty;
  // An empty source is a success with nothing to do, unlike the null source above.
  EXPECT_EQ(target.Transfer(&empty), 0u);
}

// Values live in the list's own storage until it runs out; moving them,
// removing one or destroying the list must keep each payload exactly once.
TEST_F(TagModelTest, ValuesOutliveTheListTheyWereMadeIn) {
  constexpr KtNat32 kValues = 20;  // more than a list keeps in itself
  // The target is on the heap so that it can be deleted before the copies made from it are
  // checked.
  KcTagAttributes *target = new (std::nothrow) KcTagAttributes;
  ASSERT_NE(target, nullptr);
  {
    KcTagAttributes source;
    for (KtNat32 id = 1; id <= kValues; ++id) {
      KtData text = kv_cell_string(HeapString(std::to_string(id).c_str()));
      ASSERT_EQ(source.AddAttribute(id, &text, 0), 0u);
    }
    KcTagAttrValue *removed = static_cast<KcTagAttrValue *>(source.RemoveElement(2));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(source.GetValue(2, 0), nullptr);
    EXPECT_EQ(removed->IsOwned(), 1u);
    EXPECT_STREQ(removed->GetData()->value.str, "2");
    KtData again = kv_cell_string(HeapString("2 again"));
    // The id is free again after the removal. The new value is added while the removed one still
    // exists, so the two must not share storage.
    ASSERT_EQ(source.AddAttribute(2, &again, 0), 0u);
    delete removed;  // its own block, with its string
    EXPECT_EQ(target->Transfer(&source), 0u);
    EXPECT_EQ(source.GetCount(), 0u);
  }  // the source and its storage are gone
  ASSERT_EQ(target->GetCount(), kValues);
  for (KtNat32 id = 1; id <= kValues; ++id)
    EXPECT_STREQ(target->GetValue(id, 0)->value.str, id == 2 ? "2 again" : std::to_string(id).c_str());
  KcTagAttributes copies;
  // Mode 0 copies the values, so the strings read after the target is deleted have to be payloads
  // of their own.
  EXPECT_EQ(copies.MoveUnknown(nullptr, target, 0), 0u);
  delete target;
  EXPECT_STREQ(copies.GetValue(kValues, 0)->value.str, std::to_string(kValues).c_str());
}

/* ---- Binary layout of a list ---- */

class AttributeLayoutTest : public TagModelTest {
 protected:
  // The base fixture has to run first, as the declarations need the engine. The manager keeps the
  // interpreter, so the tests do not delete it.
  void SetUp() override {
    TagModelTest::SetUp();
    element = KvKVAInterpreterDeclare(ModelTag(20), "Sample", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->DeclareAttribute(1, "count", KI_TYPE_NAT32), 0u);
    // Type 0 accepts a value of any type. Such a value is written with its type code before it,
    // whereas attribute 1 has a fixed type and is written without one.
    ASSERT_EQ(element->DeclareAttribute(3, "any", 0), 0u);
  }
  // Writes list, then the end marker as the binary writer does.
  std::vector<unsigned char> Write(KcTagAttributes &list, KtNat32 flags) {
    KcGrowBuffer buffer;
    // This is an EXPECT and not an ASSERT because ASSERT returns without a value, which a function
    // with a result cannot do.
    EXPECT_EQ(list.writeAttr(element, &buffer, flags), 0u);
    const unsigned char end[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The end marker is as wide as an id: one byte when flag 0x4 selects the short form, four
    // otherwise. The flags 0x2E used below contain that bit.
    buffer.Put(end, flags & 0x4 ? 1 : 4);
    return BufferBytes(buffer);
  }
  // Reads the bytes into list, or with skip set walks over them without storing anything. The
  // flags must be those the bytes were written with, since nothing in the bytes tells which form
  // they have.
  KtStatus Read(const std::vector<unsigned char> &bytes, KcTagAttributes &list, KtNat32 flags, bool skip = false) {
    KcGrowBuffer buffer;
    buffer.Put(bytes.data(), bytes.size());
    return skip ? list.skipAttr(element, &buffer, flags) : list.readAttr(element, &buffer, flags);
  }
  KcTagIntUser *element = nullptr;
};

TEST_F(AttributeLayoutTest, DeclaredAndAnyTypedValuesInShortAndLongForms) {
  KcTagAttributes list;
  KtData count = kv_cell_nat32(7), text = kv_cell_string("abc");
  ASSERT_EQ(list.AddAttribute(1, &count, 1), 0u);
  ASSERT_EQ(list.AddAttribute(3, &text, 1), 0u);
  // Id 1 and its four-byte value 7, most significant byte first; then id 3, type 0x0A, length 3
  // and the letters without a terminator; then the marker. The long form widens ids, type code and
  // marker to four bytes, 27 bytes in place of 15, and leaves the values as they are.
  const std::vector<unsigned char> short_form = {0x01, 0, 0, 0, 7, 0x03, 0x0A, 0, 0, 0, 3, 'a', 'b', 'c', 0xFF};
  const std::vector<unsigned char> long_form = {0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0x0A,
                                                0, 0, 0, 3, 'a', 'b', 'c', 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Write(list, 0x2E), short_form);
  EXPECT_EQ(Write(list, 0), long_form);

  for (auto [bytes, flags] : {std::pair{short_form, 0x2Eu}, std::pair{long_form, 0u}}) {
    KcTagAttributes back;
    EXPECT_EQ(Read(bytes, back, flags), 0u);
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(back.GetValue(1, 0)->type, KI_TYPE_NAT32);
    EXPECT_EQ(back.GetValue(1, 0)->value.n32, 7u);
    EXPECT_EQ(back.GetValue(3, 0)->type, KI_TYPE_STRING);
    EXPECT_STREQ(back.GetValue(3, 0)->value.str, "abc");
    // The string was added as lent, but reading allocates a new one, so the list that was read
    // into owns it.
    EXPECT_EQ(back.GetAttrValue(3)->IsOwned(), 1u);
    KcTagAttributes skipped;
    EXPECT_EQ(Read(bytes, skipped, flags, true), 0u);
    EXPECT_EQ(skipped.GetCount(), 0u);
  }
  // Flag 0x40 writes only values declared unknown: none here.
  EXPECT_EQ(Write(list, 0x6E), std::vector<unsigned char>{0xFF});
}

TEST_F(AttributeLayoutTest, PublishedValueEncodingsRoundTrip) {
  const std::vector<KtNat8> three = {0xDE, 0xAD, 0x01};
  KtData dbl = kv_cell_double(1.0);
  KtData empty = kv_cell_string("");
  KtData bytes = Array(KI_TYPE_NAT8_ARRAY, three, false);
  KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 1.0f, -2.0f, 0.5f);
  KtData yes = kv_cell_boolean(1);
  // The cases go through attribute 3, which accepts any type, so one declaration serves for each
  // of them.
  struct Case {
    KtData cell;
    std::vector<unsigned char> encoding;  // after id 3 and the type byte
  } cases[] = {
      {kv_cell_string("abc"), {0, 0, 0, 3, 'a', 'b', 'c'}},
      {empty, {0, 0, 0, 0}},
      {dbl, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {bytes, {0, 0, 0, 3, 0xDE, 0xAD, 0x01}},
      {colour, {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0}},
      {yes, {0x01}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.cell.type);
    KcTagAttributes list;
    ASSERT_EQ(list.AddAttribute(3, &c.cell, 1), 0u);
    std::vector<unsigned char> expect = {0x03, static_cast<unsigned char>(c.cell.type)};
    expect.insert(expect.end(), c.encoding.begin(), c.encoding.end());
    expect.push_back(0xFF);
    const std::vector<unsigned char> written = Write(list, 0x2E);
    EXPECT_EQ(written, expect);
    KcTagAttributes back;
    ASSERT_EQ(Read(written, back, 0x2E), 0u);
    const KtData *v = back.GetValue(3, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.cell.type);
    // Strings and arrays are compared by content, because their cells hold pointers that differ
    // after reading. The other types keep their value in the cell, so its bytes are compared, as
    // many as the type has.
    if (c.cell.type == KI_TYPE_STRING) {
      EXPECT_STREQ(v->value.str, c.cell.value.str);
    } else if (c.cell.type == KI_TYPE_NAT8_ARRAY) {
      ASSERT_EQ(v->value.array.count, 3u);
      EXPECT_EQ(std::memcmp(v->value.array.data, three.data(), 3), 0);
    } else {
      EXPECT_EQ(std::memcmp(&v->value, &c.cell.value, KiTypeGetTypeSize(c.cell.type)), 0);
    }
  }
  // No encoding for 16-bit values: refused, nothing written.
  KtData small = kv_cell(KI_TYPE_INT16);
  KcTagAttributes list;
  ASSERT_EQ(list.AddAttribute(3, &small, 1), 0u);
  KcGrowBuffer buffer;
  // The mask checks that these status bits are set and ignores any others. The id and type code 33
  // are already in the buffer when the value is refused, so those two bytes remain and no value
  // follows them.
  EXPECT_EQ(list.writeAttr(element, &buffer, 0x2E) & 0x20000102u, 0x20000102u);
  EXPECT_EQ(BufferBytes(buffer), (std::vector<unsigned char>{0x03, 33}));
}

TEST_F(AttributeLayoutTest, ReadingEdgesAndDamagedLists) {
  KcTagAttributes list;
  EXPECT_EQ(Read({0xFF}, list, 0x2E), 0u);  // the end marker first: an empty list
  EXPECT_EQ(list.GetCount(), 0u);

  // An undeclared id is an error of the archive: diagnostic 1361, status 2;
  // what was read so far stays.
  velum_test::DiagnosticLog::Clear();
  // Attribute 1 is read in full with the value 5; then id 2 turns up, which the element does not
  // declare, and reading ends there.
  EXPECT_EQ(Read({0x01, 0, 0, 0, 5, 0x02, 0, 0, 0, 1, 0xFF}, list, 0x2E), KI_STATUS_FAIL);
  EXPECT_EQ(list.GetCount(), 1u);
  auto reports = velum_test::DiagnosticLog::Numbered(1361);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, 0x40000000u);
  EXPECT_EQ(reports[0].module, 150u);
  EXPECT_TRUE(reports[0].cells.empty());

  // In each case the bytes left contradict what was announced. The string claims 0x1000 = 4096
  // bytes and two follow. The string list claims 0x40000000 entries; times a pointer size of 4 or
  // 8 that is 0 in 32 bits, so a product of that width would not show that it is too large.
  struct Damaged {
    const char *what;
    std::vector<unsigned char> bytes;
  } damaged[] = {
      {"no end marker", {0x01, 0, 0, 0, 5}},
      {"value cut short", {0x01, 0, 0}},
      {"string longer than the data", {0x03, 0x0A, 0, 0, 0x10, 0, 'a', 'b'}},
      {"array count far beyond the data", {0x03, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
      {"string list count beyond the data", {0x03, 0x20, 0x40, 0, 0, 0, 0, 0, 0, 1, 'z'}},
      {"unsupported type code", {0x03, 0x21, 0, 0}},
      {"duplicate id", {0x01, 0, 0, 0, 5, 0x01, 0, 0, 0, 6, 0xFF}},
  };
  for (const Damaged &d : damaged) {
    SCOPED_TRACE(d.what);
    // A fresh list for each case: whatever was read before the damage is freed with it.
    KcTagAttributes back;
    EXPECT_TRUE(KI_FAILED(Read(d.bytes, back, 0x2E)));
    KcTagAttributes skipped;
    // Skipping stores no values, so there is no earlier id to compare a repeated one with; this
    // case is checked for reading only.
    if (std::string(d.what) != "duplicate id") {
      EXPECT_TRUE(KI_FAILED(Read(d.bytes, skipped, 0x2E, true)));
    }
  }
}

TEST_F(AttributeLayoutTest, ValuesThatCannotTravelAsDeclaredAreLeftOut) {
  KcTagAttributes list;
  KtData wrong = kv_cell_string("not a number");  // attribute 1 is declared KtNat32
  KtData enumerated = kv_cell_enum(4);  // same four bytes as the declared KtNat32
  KtData undeclared = kv_cell_nat32(1);
  ASSERT_EQ(list.AddAttribute(9, &undeclared, 1), 0u);
  ASSERT_EQ(list.AddAttribute(1, &wrong, 1), 0u);
  KcGrowBuffer buffer;
  // Leaving values out is a warning and not a failure. Id 9 has no declaration and attribute 1
  // holds a string where a number is declared. Both are dropped before their id is written, so the
  // buffer stays empty.
  EXPECT_EQ(list.writeAttr(element, &buffer, 0x2E), KI_STATUS_WARNING);
  EXPECT_TRUE(BufferBytes(buffer).empty());

  KcTagAttributes other;
  ASSERT_EQ(other.AddAttribute(1, &enumerated, 1), 0u);
  // Write also expects status 0, so an enumeration in place of the declared number passes without
  // a warning.
  EXPECT_EQ(Write(other, 0x2E), (std::vector<unsigned char>{0x01, 0, 0, 0, 4, 0xFF}));
}

/* ---- Kept unknown elements and root elements ---- */

TEST_F(TagModelTest, UnknownElementsAreReferenceCounted) {
  // A new element starts with one reference, held by its creator, and with tag 0xFFFFFFFF until
  // SetTag gives it one.
  KcUnknownElement *kept = KcUnknownElement::Create();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetTag(), 0xFFFFFFFFu);
  EXPECT_EQ(kept->GetRefCount(), 1u);
  KcTagAttributes *attributes = new (std::nothrow) KcTagAttributes;
  KtData text = kv_cell_string(HeapString("kept"));
  attributes->AddAttribute(1, &text, 0);
  // From here on the attributes belong to the element and must not be deleted separately.
  kept->SetAttributes(attributes);
  KcUnknownElement *inner = KcUnknownElement::Create();
  ASSERT_EQ(kept->AddSubElem(nullptr), KI_STATUS_BAD_ARGUMENT);

  KcTagIntUnknown *unknown = new (std::nothrow) KcTagIntUnknown(ModelTag(30), "Unknown-13107230", 0x7000000);
  ASSERT_NE(unknown, nullptr);
  // The manager now holds the interpreter and discards it when it is terminated. The number in its
  // name is the decimal value of ModelTag(30).
  ASSERT_EQ(KcTagManager::Instance()->AddInterpreter(unknown), 0u);
  EXPECT_EQ(unknown->IsUnknown(), 1u);
  inner->SetTag(ModelTag(30));
  // The record comes from KiAllocate because the element takes it over, together with the
  // reference to inner that it carries.
  KtKVAChild *record = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
  *record = KtKVAChild{ModelTag(30), inner, 0, 0};
  ASSERT_EQ(kept->AddSubElem(record), 0u);
  EXPECT_EQ(kept->GetSubElemsCount(), 1u);

  // The unknown interpreter's reference generator counts a reference.
  _KtKVAObject object{ModelTag(30), inner};
  EXPECT_EQ(unknown->RefGenerator(&object), inner);
  EXPECT_EQ(inner->GetRefCount(), 2u);
  EXPECT_EQ(KvKVAUnknownDataIncRef(kept), 0u);
  EXPECT_EQ(KvKVAUnknownDataIncRef(nullptr), KI_STATUS_BAD_ARGUMENT);
  // The count went from 1 to 2 with the IncRef above and is back at 1 now. DecRef returns the
  // element as long as references remain.
  EXPECT_EQ(kept->DecRef(), kept);
  EXPECT_EQ(unknown->Destroy(&object), 0u);  // drops the generated reference
  // The generated reference is gone, and the one left belongs to the record inside kept, so the
  // test does not release inner itself.
  EXPECT_EQ(inner->GetRefCount(), 1u);
  // The last reference destroys the attributes and the sub-element (ASan
  // reports a leak or a double free otherwise).
  EXPECT_EQ(KvKVADestroyUnknownData(kept), 0u);
  // Dropping a null element counts as done, whereas adding a reference to one is refused.
  EXPECT_EQ(KvKVADestroyUnknownData(nullptr), 0u);
}

TEST_F(TagModelTest, RootElementHandsOutItsRecordsInListOrder) {
  _gref *list = nullptr;
  for (KtNat32 i = 1; i <= 3; ++i) {
    KtKVAChild *record = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
    *record = KtKVAChild{0xFFFFFB, nullptr, i, 0};
    // Append returns the head of the list, which is also how the first node gets into the null
    // list. The group number of each record marks its position for the checks below.
    list = KiGenericReferenceAppend(list, KiGenericReferenceCreate(record));
  }
  // The root takes over the list, so the test deletes the root and not the nodes.
  KcRootElement *root = new (std::nothrow) KcRootElement(list);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetChildrenCount(), 3u);
  for (KtNat32 i = 1; i <= 3; ++i) {
    // Peeking leaves the record in place, so the extraction that follows still gets it.
    ASSERT_NE(root->PeekNextChild(), nullptr);
    KtKVAChild *record = root->ExtractNextChild();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->group, i);
    // An extracted record belongs to the caller, and the root no longer frees it.
    KiDeallocate(record);
  }
  EXPECT_EQ(root->ExtractNextChild(), nullptr);
  EXPECT_EQ(root->PeekNextChild(), nullptr);
  EXPECT_EQ(root->GetChildrenCount(), 3u);  // the nodes stay, empty
  delete root;

  // A null list is valid and gives a root without children.
  KcRootElement empty(nullptr);
  EXPECT_EQ(empty.ExtractNextChild(), nullptr);
  EXPECT_EQ(empty.GetChildrenCount(), 0u);
}

}  // namespace
