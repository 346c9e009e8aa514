// A primitive's material and texture-space properties over the fake
// geometry. Where the fake lacks a service the model offers (declaring,
// installing callbacks), this file
// stands in for it with weak definitions that give way to the fake's; the
// tests run the installed callbacks where the model would (create, copy,
// destroy, read). The fake's own material accessors interpose the engine's
// in this executable, so the engine's are looked up in its library. Round
// trips go through the real object stream and archive modules (xmllint
// reads the XML form), and count the uses left on what was read.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/crypto.h"
#include "ki/data_object.h"
#include "ki/geometry_services.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_xml.h"
#include "ki/material.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_geometry.h"
#include "support/files_support.h"
#include "velum_xml_parser.h"

namespace fake_geometry {
// The fake's callback table, when it keeps one.
extern std::map<std::pair<KtNat32, KtNat32>, KtFunc> g_call_backs __attribute__((weak));
}  // namespace fake_geometry

namespace {
std::map<std::pair<KtNat32, KtNat32>, KtFunc> g_installed;  // when it does not
}  // namespace

// As the model: "module:name:number" asks for the fixed id of the number.
extern "C" __attribute__((weak)) KtNat32 KiPrimitiveDeclareProperty(const char *name, KtNat32 type,
                                                                    KtNat32 count) noexcept {
  const char *last = name ? std::strrchr(name, ':') : nullptr;
  const KtNat32 id = last ? 0x100u | (KtNat32(std::atoi(last + 1)) & 0xFFu) : 0;
  if (id == 0x100u) return 0;
  if (!fake_geometry::g_declared.count(id))
    fake_geometry::g_declared[id] = {std::string(name, last), type, count, 8 * count};
  return id;
}

extern "C" __attribute__((weak)) KtStatus KiPropertySetCallBack(KtNat32 id, KtNat32 slot, KtFunc function) noexcept {
  if (!fake_geometry::g_declared.count(id)) return 2;
  g_installed[{id, slot}] = function;
  return 0;
}

namespace kishader_test {
namespace {

template <class F>
F Engine(const char *name) {  // the library's own definition
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void *>(&KiMaterialCreate), &info), 0);
  void *library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  void *f = dlsym(library, name);
  dlclose(library);
  return reinterpret_cast<F>(f);
}

KtNat32 Count(KtMaterial m) {  // the reference count, left unchanged
  KtNat32 n = KiMaterialIncrementReferenceCount(m);
  KiMaterialDecrementReferenceCount(m);
  return n - 1;
}

class PropertiesTest : public ShadingTest {
 protected:
  void InstallGeometry() override {}  // the fake geometry
  void SetUp() override {
    fake_geometry::Reset();
    ShadingTest::SetUp();
    fake_geometry::ForgetLayouts();
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE};
    contents_ = KiContentsMatch(2, ids);
    ASSERT_NE(contents_, nullptr);
    get_ = Engine<decltype(get_)>("KiPrimitiveGetMaterial");
    set_ = Engine<decltype(set_)>("KiPrimitiveSetMaterial");
    get_space_ = Engine<decltype(get_space_)>("KiPrimitiveGetTextureSpace");
    set_space_ = Engine<decltype(set_space_)>("KiPrimitiveSetTextureSpace");
    ASSERT_TRUE(get_ && set_ && get_space_ && set_space_);
  }
  void TearDown() override {
    for (KtPrim p : made_) {  // as the model destroys a primitive: each property's destroy first
      for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE}) Destroy(id, p);
      KiPrimitiveDestroy(p);
    }
    ShadingTest::TearDown();
  }
  template <class F>
  static F Call(KtNat32 id, KtNat32 slot) {
    const auto &table = &fake_geometry::g_call_backs ? fake_geometry::g_call_backs : g_installed;
    auto at = table.find({id, slot});
    if (at == table.end()) {
      ADD_FAILURE() << "no callback in slot " << slot << " of " << id;
      return nullptr;
    }
    return reinterpret_cast<F>(at->second);
  }
  // The model's create, destroy and copy call-backs take the primitive's
  // record (and, for a copy, both records and offsets).
  static void *Record(KtPrim p, KtNat32 id) {
    KtData cell{};
    KiPrimitiveGetProperty(p, id, &cell);
    return static_cast<char *>(cell.value.ptr) - KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  }
  static KtStatus Create(KtNat32 id, KtPrim p) {
    return Call<KtStatus (*)(KtPrim, void *, KtNat32, KtNat32)>(id, 2)(p, Record(p, id), 0, 0);
  }
  static KtStatus Destroy(KtNat32 id, KtPrim p) {
    return Call<KtStatus (*)(KtPrim, void *, KtNat32, KtNat32)>(id, 5)(p, Record(p, id), 0, 0);
  }
  static KtStatus Copy(KtNat32 id, KtPrim from, KtPrim to) {
    using F = KtStatus (*)(KtPrim, KtPrim, KtPrim, KtPrim, void *, void *, KtInt32, KtInt32);
    return Call<F>(id, 1)(from, to, from, to, Record(from, id), Record(to, id),
                          KiContentsFindOffset(KiPrimitiveGetContents(from), id),
                          KiContentsFindOffset(KiPrimitiveGetContents(to), id));
  }
  // A primitive as the model makes one: its create callbacks run.
  KtPrim Make() {
    KtPrim p = KiPrimitiveCreate(contents_, KI_PRIM_KIND_MESH);
    for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE}) Create(id, p);
    made_.push_back(p);
    return p;
  }
  KtMaterial Default() { return get_(Make()); }

  KtContents contents_ = nullptr;
  std::vector<KtPrim> made_;
  KtMaterial (*get_)(KtPrim) = nullptr;
  KtStatus (*set_)(KtPrim, KtMaterial) = nullptr;
  KtShader (*get_space_)(KtPrim) = nullptr;
  KtStatus (*set_space_)(KtPrim, KtShader) = nullptr;
};

TEST_F(PropertiesTest, BothPropertiesAreDeclaredWithTheirEightCallbacks) {
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_TEXTURE_SPACE, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kishader:texspace");
  EXPECT_EQ(type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(count, 1u);
  std::set<KtFunc> distinct;
  for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE})
    for (KtNat32 slot : {2, 4, 5, 1, 28, 32, 36, 40}) distinct.insert(Call<KtFunc>(id, slot));
  EXPECT_EQ(distinct.size(), 16u);
}

TEST_F(PropertiesTest, ANewPrimitiveReadsTheDefaultUntilAMaterialIsSet) {
  KtPrim p = Make();
  const KtMaterial fallback = get_(p);
  ASSERT_NE(fallback, nullptr);
  KtData cell{};
  ASSERT_EQ(Call<KtStatus (*)(KtPrim, KtData *)>(271, 4)(p, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(*static_cast<KtMaterial *>(cell.value.ptr), fallback);

  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(set_(p, m), 0u);
  EXPECT_EQ(get_(p), m);
  EXPECT_EQ(Count(m), 2u);  // ours and the property's
  KiMaterialDestroy(m);
  EXPECT_EQ(Count(m), 1u);
  EXPECT_EQ(get_space_(p), nullptr);
}

TEST_F(PropertiesTest, CopyTakesAReferenceAndDestroyDropsIt) {
  KtPrim p = Make(), copy = Make();
  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(set_(p, m), 0u);
  KiMaterialDestroy(m);  // the property holds the only one
  ASSERT_EQ(Copy(271, p, copy), 0u);
  EXPECT_EQ(get_(copy), m);
  EXPECT_EQ(Count(m), 2u);
  auto destroy = [](KtPrim q) { return Destroy(271, q); };
  EXPECT_EQ(destroy(copy), 0u);
  EXPECT_EQ(Count(m), 1u);
  EXPECT_EQ(get_(copy), Default());
  // The last reference goes with the last holder; the default survives its own destroy.
  const KtMaterial fallback = get_(copy);
  EXPECT_EQ(destroy(p), 0u);
  EXPECT_EQ(destroy(copy), 0u);
  EXPECT_EQ(get_(copy), fallback);
  EXPECT_NE(KiMaterialGetShader(fallback, KI_SHADER_CLASS_COLOUR), nullptr);
}

TEST_F(PropertiesTest, TextureSpaceIsSetCopiedAndDestroyed) {
  KtPrim p = Make(), copy = Make();
  EXPECT_EQ(set_space_(nullptr, nullptr), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(set_space_(nullptr, s), 0u);
  EXPECT_EQ(Uses(s), 1u);  // refused without a primitive: nothing taken
  ASSERT_EQ(set_space_(p, s), 0u);
  EXPECT_EQ(get_space_(p), s);
  ASSERT_EQ(Copy(272, p, copy), 0u);
  EXPECT_EQ(get_space_(copy), s);
  EXPECT_EQ(Uses(s), 3u);
  auto destroy = [](KtPrim q) { return Destroy(272, q); };
  EXPECT_EQ(destroy(copy), 0u);
  EXPECT_EQ(get_space_(copy), nullptr);
  EXPECT_EQ(Uses(s), 2u);
  EXPECT_EQ(destroy(p), 0u);
  KiShaderDestroy(s);
}

TEST_F(PropertiesTest, SetMaterialRefusesNullsWithItsDiagnostics) {
  velum_test::DiagnosticRecorder recorder;
  KtPrim p = Make();
  KtMaterial m = KiMaterialCreate();
  struct Row {
    KtPrim primitive;
    KtMaterial material;
    KtInt32 number;
  };
  for (const Row &row : {Row{nullptr, m, 908}, Row{p, nullptr, 909}}) {
    recorder.Seen().clear();
    EXPECT_EQ(set_(row.primitive, row.material), KI_STATUS_BAD_ARGUMENT);
    auto seen = recorder.With(row.number);
    ASSERT_EQ(seen.size(), 1u) << row.number;
    EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(seen[0].module, KI_MODULE_SHADING);
    EXPECT_TRUE(seen[0].cells.empty());
  }
  EXPECT_EQ(get_(p), Default());
  EXPECT_EQ(Count(m), 1u);
  KiMaterialDestroy(m);
}

TEST_F(PropertiesTest, AnUnreadableObjectLeavesTheDefault) {
  // No object stream and no archive reader here: both reads fall back.
  KtPrim p = Make();
  const KtMaterial fallback = get_(p);
  KtMaterial m = KiMaterialCreate();
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_EQ(set_(p, m), 0u);
  ASSERT_EQ(set_space_(p, s), 0u);
  EXPECT_EQ(Call<KtStatus (*)(KtPrim, void *)>(271, 28)(p, nullptr), 0u);
  EXPECT_EQ(get_(p), fallback);
  EXPECT_EQ(Count(m), 1u);  // the old value's reference was dropped
  EXPECT_EQ(Call<KtStatus (*)(KtPrim, KtData *)>(272, 36)(p, nullptr), 0u);
  EXPECT_EQ(get_space_(p), nullptr);
  EXPECT_EQ(Uses(s), 1u);
  // Writers that are not there answer a failure, not a crash.
  EXPECT_TRUE(KI_FAILED(Call<KtStatus (*)(KtPrim, void *)>(271, 32)(p, nullptr)));
  EXPECT_TRUE(KI_FAILED(Call<KtStatus (*)(KtPrim, void *, void *)>(271, 40)(p, nullptr, nullptr)));
  KiMaterialDestroy(m);
  KiShaderDestroy(s);
}


// ---- through the real object stream and both archive forms ----

class PropertiesFileTest : public PropertiesTest {
 protected:
  void InstallModules() override {
    for (auto entry : {KiEntryDriver, KiEntryShaderDatabase, KiEntryInterfaces, KiEntryShader, KiEntryObject,
                       KiEntryCrypto, KiEntryKVAIO, KiEntryIOManager})
      ASSERT_EQ(KiInstallModule(entry), 0u);
  }
  void SetUp() override {
    PropertiesTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    // Two primitives share a red material and a texture space.
    material_ = KiMaterialCreate();
    KtShader red = Red();
    ASSERT_EQ(KiMaterialSetShader(material_, red), 0u);
    KiShaderDestroy(red);
    space_ = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    first_ = Make(), second_ = Make();
    ASSERT_EQ(set_(first_, material_), 0u);
    ASSERT_EQ(set_(second_, material_), 0u);
    ASSERT_EQ(set_space_(first_, space_), 0u);
    ASSERT_EQ(set_space_(second_, space_), 0u);
    KiMaterialDestroy(material_);  // the two properties hold it
    KiShaderDestroy(space_);
  }
  // Materials in use, the default included.
  static KtNat32 MaterialsInUse() {
    return static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING))->shared->materials->blocks_in_use;
  }
  // The two primitives read back: a red material and a planar texture
  // space of their own, each shared by both and held by the two
  // properties alone.
  void ExpectReadBack(KtPrim first, KtPrim second) {
    KtMaterial back = get_(first);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, material_);
    EXPECT_NE(back, Default());
    EXPECT_EQ(get_(second), back) << "one material for both";
    EXPECT_EQ(Count(back), 2u) << "one use for each property";
    KtShader colour = KiMaterialGetShader(back, kColour);
    EXPECT_STREQ(NameOf(colour), "plain");
    KtData c = ArgOf(static_cast<KtShaderData *>(KiShaderGetData(colour)), "colour");
    EXPECT_EQ(std::vector<KtFloat>(c.value.f, c.value.f + 3), (std::vector<KtFloat>{1, 0, 0}));
    KtShader space = get_space_(first);
    ASSERT_NE(space, nullptr);
    EXPECT_NE(space, space_);
    EXPECT_STREQ(NameOf(space), "planar");
    EXPECT_EQ(get_space_(second), space);
    EXPECT_EQ(Uses(space), 2u);
  }
  // Destroying the read primitives' properties returns the material read.
  void ExpectReleased(KtPrim first, KtPrim second, KtNat32 in_use) {
    for (KtPrim p : {first, second})
      for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE})
        EXPECT_EQ(Destroy(id, p), 0u);
    EXPECT_EQ(MaterialsInUse(), in_use) << "nothing read is left behind";
  }

  KtMaterial material_ = nullptr;
  KtShader space_ = nullptr;
  KtPrim first_ = nullptr, second_ = nullptr;
};

using Bytes = std::vector<unsigned char>;

TEST_F(PropertiesFileTest, RoundTripThroughTheObjectStream) {
  using Stream = KtStatus (*)(KtPrim, _KtStream *);
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  for (KtPrim p : {first_, second_})
    for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE}) EXPECT_EQ(Call<Stream>(id, 32)(p, w), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  Bytes bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);

  const KtNat32 in_use = MaterialsInUse();
  KtPrim first = Make(), second = Make();
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  for (KtPrim p : {first, second})
    for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE}) EXPECT_EQ(Call<Stream>(id, 28)(p, r), 0u);
  // Past the end nothing can be read: the defaults.
  KtPrim third = Make();
  EXPECT_EQ(Call<Stream>(KI_PROP_PRIM_MATERIAL, 28)(third, r), 0u);
  EXPECT_EQ(get_(third), Default());
  KiStreamClose(r, KI_FALSE);
  ExpectReadBack(first, second);
  ExpectReleased(first, second, in_use);
}

// A stream whose next object is a shader where a material is expected, and
// the other way round: both properties fall back to their defaults.
TEST_F(PropertiesFileTest, AnUnreadableStreamObjectReadsAsTheDefault) {
  using Stream = KtStatus (*)(KtPrim, _KtStream *);
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Call<Stream>(KI_PROP_PRIM_TEXTURE_SPACE, 32)(first_, w), 0u);
  EXPECT_EQ(Call<Stream>(KI_PROP_PRIM_MATERIAL, 32)(first_, w), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  Bytes bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);

  const KtNat32 in_use = MaterialsInUse();
  KtPrim p = Make();
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Call<Stream>(KI_PROP_PRIM_MATERIAL, 28)(p, r), 0u);
  EXPECT_EQ(get_(p), Default());
  EXPECT_EQ(Call<Stream>(KI_PROP_PRIM_TEXTURE_SPACE, 28)(p, r), 0u);
  EXPECT_EQ(get_space_(p), nullptr);
  KiStreamClose(r, KI_FALSE);
  EXPECT_EQ(MaterialsInUse(), in_use);
}

// xmllint's verdict on an XML archive, read with the archive module's
// exported document type (which defines the class entities): "" when it
// is well formed.
std::string Lint(const std::string &xml) {
  velum_test::ScratchFolder folder;
  if (KvKVADTDExport(folder.path().c_str()) != 0) return "no document type";
  const std::string path = folder / "archive.xml";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
  }
  std::string output;
  FILE *pipe = popen(("cd '" + folder.path() + "' && xmllint --noout --nonet --loaddtd --noent archive.xml 2>&1").c_str(), "r");
  if (!pipe) return "cannot run xmllint";
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  if (pclose(pipe) != 0) output += " (failed)";
  return output;
}

TEST_F(PropertiesFileTest, RoundTripThroughBothArchiveForms) {
  using Write = KtStatus (*)(KtPrim, void *, void *);
  using Read = KtStatus (*)(KtPrim, KtData *);
  for (KtBoolean form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    SCOPED_TRACE(form ? "XML" : "binary");
    // As the model writes a primitive's properties: inside an element of its own.
    KcDataSource *source = KvKVACreateDataSourceMemory(form);
    ASSERT_NE(source, nullptr);
    {
      KcObjectWriter writer;
      ASSERT_EQ(writer.Open(source), 0u);
      ASSERT_FALSE(KI_FAILED(writer.WriteRootStart()));
      EXPECT_EQ(Call<Write>(KI_PROP_PRIM_MATERIAL, 40)(first_, writer.GetWriter(), nullptr), 0u);
      EXPECT_EQ(Call<Write>(KI_PROP_PRIM_TEXTURE_SPACE, 40)(first_, writer.GetWriter(), nullptr), 0u);
      EXPECT_EQ(Call<Write>(KI_PROP_PRIM_MATERIAL, 40)(second_, writer.GetWriter(), nullptr), 0u);
      EXPECT_EQ(Call<Write>(KI_PROP_PRIM_TEXTURE_SPACE, 40)(second_, writer.GetWriter(), nullptr), 0u);
      EXPECT_FALSE(KI_FAILED(writer.WriteRootEnd()));
      EXPECT_FALSE(KI_FAILED(writer.Close()));
    }
    void *buffer = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &buffer);
    const std::string archive(static_cast<const char *>(buffer), n);
    KvKVADataSourceRelease(source);
    if (form == KI_KVA_FORM_TEXT) {
      EXPECT_EQ(Lint(archive), "") << archive;
      EXPECT_NE(archive.find("<Material"), std::string::npos) << archive;
    }

    // Read back with the object reader: the root's three children.
    auto *copy = static_cast<char *>(KiAllocate(archive.size()));
    std::memcpy(copy, archive.data(), archive.size());
    source = KvKVACreateDataSourceMemory(form);
    ASSERT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(archive.size())), 0u);
    std::vector<KtKVAChild> children;
    {
      KcObjectReader reader;
      ASSERT_EQ(reader.Open(source), 0u);
      EXPECT_FALSE(KI_FAILED(reader.Read(nullptr, 1)));
      EXPECT_FALSE(KI_FAILED(reader.Close()));
      _KtKVAObject result = reader.TakeResult();
      ASSERT_EQ(result.tag, KtNat32{KI_KVA_TAG_ROOT});
      auto *root = static_cast<KcRootElement *>(result.object);
      while (KtKVAChild *child = root->ExtractNextChild()) {
        children.push_back(*child);
        KiDeallocate(child);
      }
      delete root;
    }
    KvKVADataSourceRelease(source);
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].tag, KtNat32{KI_TAG_MATERIAL});
    EXPECT_EQ(children[1].tag, KtNat32{KI_TAG_SHADER});
    EXPECT_EQ(children[2].object, children[0].object) << "the second material is a reference to the first";
    EXPECT_EQ(children[3].object, children[1].object);

    // The archive read callbacks take each child as the geometry model hands
    // it over: a pointer cell, the child's tag in the reserved word.
    const KtNat32 in_use = MaterialsInUse() - 1;  // the material read is counted already
    KtPrim first = Make(), second = Make();
    const std::pair<KtPrim, KtNat32> reads[] = {{first, KI_PROP_PRIM_MATERIAL},
                                                {first, KI_PROP_PRIM_TEXTURE_SPACE},
                                                {second, KI_PROP_PRIM_MATERIAL},
                                                {second, KI_PROP_PRIM_TEXTURE_SPACE}};
    for (size_t i = 0; i < 4; ++i) {
      KtData cell{};
      cell.type = KI_TYPE_GENERIC_PTR;
      cell.reserved = children[i].tag;
      cell.value.ptr = children[i].object;
      EXPECT_EQ(Call<Read>(reads[i].second, 36)(reads[i].first, &cell), 0u);
    }
    // Each child the reader returned, references too, holds a use that is
    // the reader's to drop.
    for (const KtKVAChild &child : children) {
      if (child.tag == KI_TAG_MATERIAL) KiMaterialDestroy(static_cast<KtMaterial>(child.object));
      else KiShaderDestroy(static_cast<KtShader>(child.object));
    }
    ExpectReadBack(first, second);
    // A "Null" child (a pointer cell without an object) leaves the defaults.
    KtPrim empty = Make();
    KtData null_cell{};
    null_cell.type = KI_TYPE_GENERIC_PTR;
    null_cell.reserved = KI_KVA_TAG_NULL;
    EXPECT_EQ(Call<Read>(KI_PROP_PRIM_MATERIAL, 36)(empty, &null_cell), 0u);
    EXPECT_EQ(get_(empty), Default());
    ExpectReleased(first, second, in_use);
  }
}

}  // namespace
}  // namespace kishader_test
