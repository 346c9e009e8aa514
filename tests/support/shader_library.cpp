/*
 * Holds tables of expected shaders against what the running engine has registered, so the engine
 * must be up with its shaders loaded first. The row check looks up each prototype, then probes
 * short-lived instances for entries, arguments and defaults, and sends the prototype through the
 * archive and back. The whole-library check rebuilds each registered shader's function name from
 * its class and user name, matches those names with the registration list in both directions,
 * compares argument counts, and ends by running the row check. The remaining functions read
 * collections, definition items and attached names out of a prototype for other tests.
 */
#include "support/shader_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "ki/collection.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "shaders/builtin/shader_list.h"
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
  // The placeholder stands in for a failed query and for a null string alike, since a std::string
  // must not be built from a null pointer.
  if (KiShaderPrototypeGetArg(p, "KVD:name", nullptr, &cell) || !cell.value.str) return "<no name>";
  return cell.value.str;
}

void ExpectEntries(const LibraryShader &row) {
  KtShader s = KiShaderCreate(row.class_id, row.name);
  // A fatal assertion leaves only this helper; the caller still goes on to the row's other checks.
  ASSERT_NE(s, nullptr);
  // The loop runs over kNativeSlots and not over the row's slots, so an entry that answers without
  // being declared fails just as a declared one that is silent.
  for (KtNat32 slot : kNativeSlots) {
    KtData entry{};
    // An OK status alone is not enough: a slot counts as filled only when its pointer is set too.
    const bool given = KiShaderGetEntry(s, slot, &entry) == KI_STATUS_OK && entry.value.ptr;
    const bool declared = std::find(row.slots.begin(), row.slots.end(), slot) != row.slots.end();
    EXPECT_EQ(given, declared) << "slot " << slot;
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

void ExpectArguments(KtShaderPrototype p, const LibraryShader &row) {
  KtShader s = KiShaderCreate(row.class_id, row.name);
  ASSERT_NE(s, nullptr);
  // The position in the row is the expected data index. With args {"a", "b"} the instance must
  // give 0 and 1; swapped parameters give 1 and 0 and fail both. Arguments after the row's last
  // name go unnoticed here; the count comparison of the whole-library check catches them.
  KtNat32 index = 0;
  for (const char *arg : row.args) {
    EXPECT_NE(KiShaderArgFindFromName(p, arg), nullptr) << arg;
    EXPECT_EQ(KvShaderGetArgIndex(s, arg), index) << arg;
    ++index;
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// The names of an instance's current arguments (an older definition shares
// its current one's name; a dropped one's name finds no argument), in the
// prototype's collection order.
std::vector<std::string> CurrentArguments(const LibraryShader &row) {
  std::vector<std::string> out;
  KtShaderPrototype p = KiShaderPrototypeFindFromName(row.class_id, row.name);
  KtData cell{};
  KtNat32 params = 0;
  // An unregistered shader and one without a parameter collection both give an empty list, and no
  // failure is recorded here.
  if (!p || KiShaderPrototypeGetArg(p, "KVD:parameters", nullptr, &cell) != KI_STATUS_OK || !cell.value.ptr) return out;
  KiCollectionGetCount(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_INSERTION, &params);
  KtShader s = KiShaderCreate(row.class_id, row.name);
  for (KtNat32 i = 0; s && i < params; ++i) {
    void *d = nullptr;
    KtData name{}, value{};
    if (KiCollectionGetElement(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_INSERTION, i, &d) ||
        KiParameterEnquire(static_cast<KtParameterDef>(d), KI_PARAM_ITEM_NAME, &name) || !name.value.str)
      continue;
    const std::string n = name.value.str;
    // Definitions "a", "a", "b", where an instance no longer answers to "b", give just {"a"}: the
    // search drops the repeat and the instance's status drops the dead name.
    if (std::find(out.begin(), out.end(), n) == out.end() && KiShaderGetArg(s, n.c_str(), &value) == KI_STATUS_OK)
      out.push_back(n);
  }
  if (s) KiShaderDestroy(s);
  return out;
}

// A default's components as numbers; empty for a type without them.
std::vector<double> NumbersOf(const KtData &cell) {
  // The type decides which member of the value is read and how many numbers come back: one for a
  // scalar, three for a colour, vector or point, four for a colour with a fourth component.
  switch (cell.type) {
    case KI_TYPE_INT32: return {double(cell.value.i32)};
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BITFIELD: return {double(cell.value.n32)};
    case KI_TYPE_BOOLEAN: return {double(cell.value.boolean)};
    case KI_TYPE_FLOAT: return {double(cell.value.f32)};
    case KI_TYPE_DOUBLE: return {cell.value.f64};
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: return {cell.value.f[0], cell.value.f[1], cell.value.f[2]};
    case KI_TYPE_COLOUR4: return {cell.value.f[0], cell.value.f[1], cell.value.f[2], cell.value.f[3]};
    default: return {};
  }
}

void ExpectDefaults(const LibraryShader &row) {
  KtShader s = KiShaderCreate(row.class_id, row.name);
  ASSERT_NE(s, nullptr);
  for (const LibraryShader::Value &v : row.defaults) {
    SCOPED_TRACE(v.name);
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(s, v.name, &cell), 0u);
    // A row value with a text is compared as a string and its numbers are ignored. A null string
    // in the cell counts as "".
    if (v.text) {
      ASSERT_EQ(cell.type, KtNat32(KI_TYPE_STRING));
      EXPECT_STREQ(cell.value.str ? cell.value.str : "", v.text);
      continue;
    }
    const std::vector<double> got = NumbersOf(cell);
    // Must be fatal and come before the loop, which indexes got by the row's count. A type
    // NumbersOf does not know gives size 0 and so fails here against any row that lists numbers.
    ASSERT_EQ(got.size(), v.numbers.size()) << "type " << cell.type;
    std::size_t i = 0;
    for (double want : v.numbers) {
      // The tolerance is absolute up to 1 and relative above it: 1e-6 for a wanted 0.5, 0.002 for
      // a wanted 2000. This leaves room for defaults held as floats, whose widened value differs
      // slightly from the double in the table.
      EXPECT_NEAR(got[i], want, 1e-6 * std::max(1.0, std::fabs(want))) << "component " << i;
      ++i;
    }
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
  // Were the reader to hand back the registered prototype itself, the name and byte comparisons
  // below would compare it with itself and prove nothing.
  EXPECT_NE(q, p);
  EXPECT_EQ(NameOf(q), name);
  EXPECT_EQ(WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, q, false), written);
  // Comes last because q is the object inside read and is still used by the two checks above.
  KiKVAObjectDestroy(&read);
}

}  // namespace

void ExpectShaderLibrary(std::span<const LibraryShader> rows) {
  for (const LibraryShader &row : rows) {
    SCOPED_TRACE(row.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(row.class_id, row.name);
    // A missing prototype ends the whole check, so the rows after it are not examined in that run.
    ASSERT_NE(p, nullptr);
    ExpectEntries(row);
    if (row.args.size()) ExpectArguments(p, row);
    if (row.defaults.size()) ExpectDefaults(row);
    if (row.archived) ExpectArchiveForm(p, row.name);
  }
}

// The list is static because the returned span only points at it. Each row of the shader list
// macro is turned into two strings, its library tag and its function name; the middle column is
// not looked at.
std::span<const ListedRegistration> BuiltinShaderList() {
  static const ListedRegistration kList[] = {
#define KV_TEST_ROW(library, present, function) {#library, #function},
      KV_BUILTIN_SHADERS(KV_TEST_ROW)
#undef KV_TEST_ROW
  };
  return kList;
}

std::string RegistrationName(KtNat32 class_id, const char *name) {
  static const std::pair<KtNat32, const char *> kWords[] = {
      {KI_SHADER_CLASS_COLOUR, "colour"},         {KI_SHADER_CLASS_REFLECTANCE, "reflectance"},
      {KI_SHADER_CLASS_TRANSPARENCY, "transparency"}, {KI_SHADER_CLASS_DISPLACEMENT, "displacement"},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "texture_space"}, {KI_SHADER_CLASS_FOREGROUND, "foreground"},
      {KI_SHADER_CLASS_BACKGROUND, "background"}, {KI_SHADER_CLASS_LIGHT, "light"},
      {KI_SHADER_CLASS_TONE, "tone"},             {KI_SHADER_CLASS_DICTIONARY, "dictionary"},
      {KI_SHADER_CLASS_PIPELINE, "pipeline"},     {KI_SHADER_CLASS_POSTPROCESS, "postprocess"},
      {KI_SHADER_CLASS_INTERFACE, "interface"},   {KI_SHADER_CLASS_REALTIME_LIBS, "rtlib"}};
  const auto word = std::find_if(std::begin(kWords), std::end(kWords), [&](const auto &w) { return w.first == class_id; });
  // An empty result means "no registration row" to the callers: it equals none of the listed
  // function names.
  if (word == std::end(kWords) || !name) return {};
  std::string out = "kvs_";
  for (const char *c = name; *c; ++c) out += (*c == ' ' || *c == ':') ? '_' : *c;
  // The cut applies to the finished name, so a long user name eats into the class word. "light
  // studio" of the interface class gives kvs_light_studio_interface, 26 characters and whole; an
  // 18-character name of the displacement class makes 35 and keeps only "_displace" of its ending.
  out = (out + "_" + word->second).substr(0, 31);
  return out;
}

void ExpectShaderLibrary(const char *library, std::span<const LibraryShader> rows) {
  ExpectShaderLibrary(BuiltinShaderList(), library, rows);
}

void ExpectShaderLibrary(std::span<const ListedRegistration> list, const char *library,
                         std::span<const LibraryShader> rows) {
  std::set<std::string> functions;
  for (const ListedRegistration &r : list)
    if (std::string(r.library) == library) functions.insert(r.function);
  // Without this a misspelt tag would pass unnoticed, as both loops over the library's functions
  // would have nothing to compare.
  EXPECT_FALSE(functions.empty()) << "the list has no row of " << library;
  std::set<std::pair<KtNat32, std::string>> tabled;
  // Rows are keyed by class and full user name, not by function name, so two long names that the
  // cut makes equal still need a row each.
  for (const LibraryShader &row : rows) tabled.emplace(row.class_id, row.name);

  std::set<std::string> met;
  for (KtNat32 c = 0, classes = KvShaderClassGetClassesCount(); c < classes; ++c) {
    const KtNat32 class_id = KvShaderClassGetByIndex(c);
    KtShaderPrototype *all = nullptr;
    KtNat32 count = 0;
    // A class whose prototypes cannot be listed is skipped; any function of the library expected
    // from it then shows up as unmet below.
    if (KvShaderGetAllPrototypes(class_id, &all, &count) != KI_STATUS_OK) continue;
    for (KtNat32 i = 0; i < count; ++i) {
      const std::string name = NameOf(all[i]);
      const std::string function = RegistrationName(class_id, name.c_str());
      // Shaders of other libraries, and of classes without a registration word, drop out here.
      if (!functions.count(function)) continue;
      met.insert(function);
      EXPECT_TRUE(tabled.count({class_id, name}))
          << library << " registers \"" << name << "\" (class 0x" << std::hex << class_id
          << ") and its table has no row for it";
    }
    // Frees the array the engine handed out, not the prototypes in it; the names were copied into
    // strings before.
    KiDeallocate(all);
  }
  // The standard-parameter dictionary fills the data dictionary, no class
  // (its own test holds its table).
  met.insert("kvs_shader_arguments_dictionary");
  // The opposite direction: a listed function that no registered shader led to is reported.
  for (const std::string &f : functions)
    EXPECT_TRUE(met.count(f)) << "the registration row " << f << " of " << library << " meets no registered shader";

  for (const LibraryShader &row : rows) {
    if (!KiShaderPrototypeFindFromName(row.class_id, row.name)) continue;  // the row's own check says so
    const std::vector<std::string> current = CurrentArguments(row);
    std::string names;
    for (const std::string &n : current) names += std::string(names.empty() ? "" : ", ") + "\"" + n + "\"";
    // Both branches fail the row and differ in message. For a shader with three arguments, a row
    // with neither names nor defaults "checks no argument", while one with defaults alone "names 0
    // of its 3". A shader without arguments passes with an empty row. Only the counts are
    // compared; names and order are left to ExpectArguments.
    if (!current.empty() && !row.args.size() && !row.defaults.size())
      ADD_FAILURE() << "the row of \"" << row.name << "\" checks no argument (its arguments: " << names << ")";
    else if (row.args.size() != current.size())
      ADD_FAILURE() << "the row of \"" << row.name << "\" names " << row.args.size() << " of its " << current.size()
                    << " arguments (" << names << ")";
  }
  // Runs last because it can stop at a missing prototype, which would otherwise hide the findings
  // about the library as a whole.
  ExpectShaderLibrary(rows);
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
  // A null collection counts as zero elements; a failed lookup has already been recorded by
  // PrototypeCollection.
  if (c) {
    EXPECT_EQ(KiCollectionGetCount(c, KI_INDEX_INSERTION, &n), 0u);
  }
  return n;
}

KtParameterDef PrototypeElement(KtShaderPrototype p, const char *key, KtNat32 i) {
  void *e = nullptr;
  // The index follows insertion order, the same order PrototypeCount counts in.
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
  // A key the definition does not hold gives an empty list without failing the test, while an
  // unknown argument has already failed above.
  if (!d || KiParameterGetArg(d, key, nullptr, &out) != KI_STATUS_OK) return {};
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_GENERIC_PTR_ARRAY));
  auto **texts = static_cast<char **>(out.value.array.data);
  // Copies the texts into strings, so the result stays valid after the prototype it came from is
  // destroyed.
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
  // The tag is tested before the cast, as only a prototype tag makes the object a prototype. The
  // names must be taken before the destroy call below, which ends the life of the object read
  // back.
  if (read.tag == KI_TAG_SHADERDB_PROTOTYPE) names.archived = names_of(static_cast<KtShaderPrototype>(read.object), arg, key);
  KiKVAObjectDestroy(&read);
  return names;
}

}  // namespace velum_test
