// Every shader the started engine registers, in every class: an instance
// with its plain arguments moved off their defaults goes through the
// tagged archive's binary and XML forms and comes back with every visible
// argument equal, nested shaders' arguments too; and every prototype
// comes back writing the same bytes, or is refused when one of its
// parameters has a type that no value element carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/data.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "support/engine_fixture.h"
#include "support/kva_round_trip.h"
#include "support/shader_library.h"
#include "velum_xml_parser.h"

namespace {

class EveryShaderArchiveTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    VelumXmlParserInstall();
  }
  struct Named {
    KtNat32 class_id;
    KtShaderPrototype prototype;
    std::string name;
  };
  static std::vector<Named> Registered() {
    std::vector<Named> all;
    for (KtNat32 i = 0, n = KvShaderClassGetClassesCount(); i < n; ++i) {
      const KtNat32 class_id = KvShaderClassGetByIndex(i);
      KtShaderPrototype *list = nullptr;
      KtNat32 count = 0;
      if (KvShaderGetAllPrototypes(class_id, &list, &count) != KI_STATUS_OK) continue;
      for (KtNat32 k = 0; k < count; ++k) {
        KtData cell{};
        if (KiShaderPrototypeGetArg(list[k], "KVD:name", nullptr, &cell) == 0 && cell.value.str)
          all.push_back({class_id, list[k], cell.value.str});
      }
      KiDeallocate(list);
    }
    return all;
  }
  // Moves each plain argument the instance takes off its default; the
  // rest keep theirs.
  static void MoveOffDefaults(KtShader s) {
    KtNat32 class_id = 0, count = 0;
    const char *shader = nullptr;
    const char *const *names = nullptr;
    ASSERT_EQ(KiShaderEnquire(s, &class_id, &shader, &count, &names), 0u);
    const std::vector<std::string> args(names, names + count);  // the list is the module's, reused
    for (KtNat32 i = 0; i < count; ++i) {
      KtData value{};
      if (KvShaderGetArgByIndex(s, i, &value) != KI_STATUS_OK) continue;
      const char *name = args[i].c_str();
      KtData moved = value;
      switch (value.type) {
        case KI_TYPE_FLOAT: moved.value.f32 = value.value.f32 * 0.5f + 0.125f; break;
        case KI_TYPE_DOUBLE: moved.value.f64 = value.value.f64 * 0.5 + 0.125; break;
        case KI_TYPE_INT32: moved.value.i32 = value.value.i32 + 1; break;
        case KI_TYPE_NAT32: moved.value.n32 = value.value.n32 + 1; break;
        case KI_TYPE_BOOLEAN: moved.value.boolean = value.value.boolean ? KI_FALSE : KI_TRUE; break;
        case KI_TYPE_COLOUR:
          for (int c = 0; c < 3; ++c) moved.value.f[c] = 0.25f + 0.125f * KtFloat(c);
          break;
        case KI_TYPE_POINT:
        case KI_TYPE_VECTOR:
          for (int c = 0; c < 3; ++c) moved.value.f[c] = value.value.f[c] + 0.5f;
          break;
        default: continue;
      }
      KiShaderSetArg(s, name, &moved);  // a value out of its range is refused and the default kept
    }
  }
};

// Pointer-like types: an address, which an archive never carries; the
// instance read back has what its own load made.
bool PointerLike(KtNat32 type) {
  if (type >= KI_TYPE_GENERIC_PTR && type <= KI_TYPE_POINT_PTR) return true;
  switch (type) {
    case KI_TYPE_FUNC: case KI_TYPE_DATA_PTR: case KI_TYPE_INT16_PTR: case KI_TYPE_NAT16_PTR:
    case KI_TYPE_BITFIELD_PTR: case KI_TYPE_NAT8_PTR: case KI_TYPE_COMPLEX_PTR: case KI_TYPE_COLOUR4_PTR: return true;
    default: return false;
  }
}

// Every visible argument of a, by name, against b's; a nested shader
// (shader or interface typed) is compared the same way.
void ExpectSameArguments(KtShader a, KtShader b, const std::string &path) {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  ASSERT_EQ(KiShaderEnquire(a, &class_id, &name, &count, &names), 0u) << path;
  const std::vector<std::string> args(names, names + count);
  for (const std::string &arg : args) {
    KtData x{}, y{};
    const std::string where = path + "\"" + arg + "\"";
    ASSERT_EQ(KiShaderGetArg(a, arg.c_str(), &x), 0u) << where;
    if (KiShaderGetArg(b, arg.c_str(), &y) != KI_STATUS_OK) {
      ADD_FAILURE() << where << " is missing";
      continue;
    }
    EXPECT_EQ(x.type, y.type) << where;
    if (x.type != y.type || PointerLike(x.type)) continue;
    if (x.type == KI_TYPE_SHADER || x.type == KI_TYPE_INTERFACE) {
      auto p = static_cast<KtShader>(x.value.ptr), q = static_cast<KtShader>(y.value.ptr);
      EXPECT_EQ(p == nullptr, q == nullptr) << where;
      if (p && q) ExpectSameArguments(p, q, where + " > ");
      continue;
    }
    KtBoolean equal = KI_FALSE;
    EXPECT_EQ(KiDataCompare(&x, &y, &equal), 0u) << where;
    EXPECT_TRUE(equal) << where << " differs";
  }
}

TEST_F(EveryShaderArchiveTest, EveryInstanceComesBackFromBothFormsWithItsArguments) {
  velum_test::PlainArchives plain;
  const std::vector<Named> all = Registered();
  ASSERT_GT(all.size(), 200u);
  for (const Named &row : all) {
    // The placeholder prototype stands for a shader this engine lacks; a
    // bare instance of it holds no such shader to write.
    if (row.name == "unknown") continue;
    SCOPED_TRACE(testing::Message() << "class 0x" << std::hex << row.class_id << " \"" << row.name << "\"");
    KtShader s = KiShaderCreate(row.class_id, row.name.c_str());
    ASSERT_NE(s, nullptr);
    MoveOffDefaults(s);
    for (bool text : {false, true}) {
      SCOPED_TRACE(text ? "XML" : "binary");
      _KtKVAObject read = velum_test::ReadArchive(velum_test::WriteArchive(KI_TAG_SHADER, s, text), text);
      EXPECT_EQ(read.tag, KtNat32(KI_TAG_SHADER));
      if (read.tag != KI_TAG_SHADER || !read.object) continue;
      auto back = static_cast<KtShader>(read.object);
      EXPECT_EQ(KiShaderGetShaderPrototype(back), row.prototype);
      ExpectSameArguments(s, back, "");
      KiShaderDestroy(back);
    }
    KiShaderDestroy(s);
  }
}

// Whether a parameter of the prototype has one of the data types without
// a value element of their own (execute, screen buffer, interface): such a
// prototype has no archive form and its writer fails. Whether one has an
// empty default (none, or an empty array): the reader gives an array
// definition without a default an empty array written as such, so its
// first read writes one default more. A text definition without a default
// comes back without one, so its first read writes the same bytes.
struct Definitions {
  bool without_value_element = false, empty_default = false;
};
Definitions Inspect(KtShaderPrototype p) {
  Definitions found;
  for (KtNat32 i = 0, n = velum_test::PrototypeCount(p, "KVD:parameters"); i < n; ++i) {
    KtParameterDef d = velum_test::PrototypeElement(p, "KVD:parameters", i);
    const KtNat32 type = velum_test::DefinitionItem(d, KI_PARAM_ITEM_DATA_TYPE).value.n32;
    if (type == KI_TYPE_EXECUTE || type == KI_TYPE_SCREEN_BUFFER || type == KI_TYPE_INTERFACE)
      found.without_value_element = true;
    KtData value{};
    const bool has = KiParameterEnquire(d, KI_PARAM_ITEM_DEFAULT, &value) == KI_STATUS_OK && value.type;
    if ((!has && type != KI_TYPE_STRING) ||
        (type >= KI_TYPE_INT32_ARRAY && type <= KI_TYPE_ENUM_ARRAY && !value.value.array.count))
      found.empty_default = true;
  }
  return found;
}

TEST_F(EveryShaderArchiveTest, EveryPrototypeComesBackFromBothFormsOrIsRefused) {
  velum_test::PlainArchives plain;
  int refused = 0;
  for (const Named &row : Registered()) {
    SCOPED_TRACE(testing::Message() << "class 0x" << std::hex << row.class_id << " \"" << row.name << "\"");
    const Definitions definitions = Inspect(row.prototype);
    for (bool text : {false, true}) {
      SCOPED_TRACE(text ? "XML" : "binary");
      KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : KI_FALSE);
      _KtKVAObject record{KI_TAG_SHADERDB_PROTOTYPE, row.prototype};
      const KtStatus status = KvKVAWrite(source, &record, 0);
      KvKVADestroyDataSource(source);
      EXPECT_EQ(KI_FAILED(status), definitions.without_value_element) << std::hex << status;
      if (definitions.without_value_element) {
        ++refused;
        continue;
      }
      const std::string first = velum_test::WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, row.prototype, text);
      _KtKVAObject read = velum_test::ReadArchive(first, text);
      ASSERT_EQ(read.tag, KtNat32(KI_TAG_SHADERDB_PROTOTYPE));
      ASSERT_NE(read.object, nullptr);
      const std::string second = velum_test::WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, read.object, text);
      KiKVAObjectDestroy(&read);
      if (!definitions.empty_default) {
        EXPECT_EQ(second, first);
        continue;
      }
      read = velum_test::ReadArchive(second, text);  // from here on the same bytes
      ASSERT_EQ(read.tag, KtNat32(KI_TAG_SHADERDB_PROTOTYPE));
      EXPECT_EQ(velum_test::WriteArchive(KI_TAG_SHADERDB_PROTOTYPE, read.object, text), second);
      KiKVAObjectDestroy(&read);
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
