#include "support/shader_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ki/collection.h"
#include "ki/kva_ids.h"
#include "ki/parameter.h"
#include "ki/shaderdb_ids.h"
#include "support/kva_round_trip.h"

namespace velum_test {
namespace {

// The slots a native entry can fill (the rest hold code, versions or
// the database's own access functions).
constexpr KtNat32 kNativeSlots[] = {
    KI_SHADER_ENTRY_PREVIEW,    KI_SHADER_ENTRY_FULL,      KI_SHADER_ENTRY_UNIFORMS,    KI_SHADER_ENTRY_LOAD,
    KI_SHADER_ENTRY_UNLOAD,     KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER,  KI_SHADER_ENTRY_INVERSE,
    KI_SHADER_ENTRY_AUTOSETUP,  KI_SHADER_ENTRY_BOUNDS,    KI_SHADER_ENTRY_PRESCATTER,  KI_SHADER_ENTRY_SCATTER,
    KI_SHADER_ENTRY_POSTSCATTER, KI_SHADER_ENTRY_ONSETARG, KI_SHADER_ENTRY_SCATTER_INTEGRAL};

std::string NameOf(KtShaderPrototype p) {
  KtData cell{};
  if (KiShaderPrototypeGetArg(p, "KVD:name", nullptr, &cell) || !cell.value.str) return "<no name>";
  return cell.value.str;
}

void ExpectEntries(const LibraryShader &row) {
  KtShader s = KiShaderCreate(row.class_id, row.name);
  ASSERT_NE(s, nullptr);
  for (KtNat32 slot : kNativeSlots) {
    KtData entry{};
    const bool given = KiShaderGetEntry(s, slot, &entry) == KI_STATUS_OK && entry.value.ptr;
    const bool declared = std::find(row.slots.begin(), row.slots.end(), slot) != row.slots.end();
    EXPECT_EQ(given, declared) << "slot " << slot;
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

void ExpectArguments(KtShaderPrototype p, const LibraryShader &row) {
  KtShader s = KiShaderCreate(row.class_id, row.name);
  ASSERT_NE(s, nullptr);
  KtNat32 index = 0;
  for (const char *arg : row.args) {
    EXPECT_NE(KiShaderArgFindFromName(p, arg), nullptr) << arg;
    EXPECT_EQ(KvShaderGetArgIndex(s, arg), index) << arg;
    ++index;
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

void ExpectArchiveForm(KtShaderPrototype p, const char *name) {
  PlainArchives plain;
  const std::string written = WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, p, false);
  ASSERT_FALSE(written.empty());
  _KtKVAObject read = ReadArchive(written, false);
  ASSERT_EQ(read.tag, KI_TAG_SHADERDB_PROTOTYPE);
  auto q = static_cast<KtShaderPrototype>(read.object);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(NameOf(q), name);
  EXPECT_EQ(WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, q, false), written);
  KiKVAObjectDestroy(&read);
}

}  // namespace

void ExpectShaderLibrary(std::span<const LibraryShader> rows) {
  for (const LibraryShader &row : rows) {
    SCOPED_TRACE(row.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(row.class_id, row.name);
    ASSERT_NE(p, nullptr);
    ExpectEntries(row);
    if (row.args.size()) ExpectArguments(p, row);
    if (row.archived) ExpectArchiveForm(p, row.name);
  }
}

}  // namespace velum_test

namespace velum_test {

KtCollection PrototypeCollection(KtShaderPrototype p, const char *key) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &cell), 0u) << key;
  return static_cast<KtCollection>(cell.value.ptr);
}

KtNat32 PrototypeCount(KtShaderPrototype p, const char *key) {
  KtNat32 n = 0;
  KtCollection c = PrototypeCollection(p, key);
  if (c) {
    EXPECT_EQ(KiCollectionGetCount(c, KI_INDEX_INSERTION, &n), 0u);
  }
  return n;
}

KtParameterDef PrototypeElement(KtShaderPrototype p, const char *key, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(PrototypeCollection(p, key), KI_INDEX_INSERTION, i, &e), 0u) << key << " " << i;
  return static_cast<KtParameterDef>(e);
}

KtData DefinitionItem(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u) << item;
  return cell;
}

namespace {
std::vector<std::string> names_of(KtShaderPrototype p, const char *arg, const char *key) {
  KtParameterDef d = KiShaderArgFindFromName(p, arg);
  EXPECT_NE(d, nullptr) << arg;
  KtData out{};
  if (!d || KiParameterGetArg(d, key, nullptr, &out) != KI_STATUS_OK) return {};
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_GENERIC_PTR_ARRAY));
  auto **texts = static_cast<char **>(out.value.array.data);
  return {texts, texts + out.value.array.count};
}
}  // namespace

AttachedNames DefinitionNames(KtShaderPrototype p, const char *arg, const char *key) {
  AttachedNames names;
  if (!p) return names;
  names.registered = names_of(p, arg, key);
  PlainArchives plain;
  _KtKVAObject read = ReadArchive(WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, p, false), false);
  EXPECT_EQ(read.tag, KI_TAG_SHADERDB_PROTOTYPE);
  if (read.tag == KI_TAG_SHADERDB_PROTOTYPE) names.archived = names_of(static_cast<KtShaderPrototype>(read.object), arg, key);
  KiKVAObjectDestroy(&read);
  return names;
}

}  // namespace velum_test
