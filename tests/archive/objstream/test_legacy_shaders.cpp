// Shader, shader-list and material records of the legacy object stream:
// prototypes registered through the shader database, shaders written into
// memory streams and read back, the stored bytes compared with the record
// layout, shaders written for older engines, records crafted the way other
// engines write them (newer versions, missing prototypes, the later form
// with an omission mask), and prototype versions put back after failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ki/clock.h"
#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/emission_set.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/kva_module.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/sky_type.h"
#include "ki/stream.h"
#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR;
constexpr KtNat32 kShader = KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kShaderRef = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtVersion k560 = 0x5060300, k700 = 0x7000300, k705 = 0x7050300, k800 = 0x8000300,
                    k830 = 0x8030300, k900 = 0x9000300;

using velum_test::Arg;
using velum_test::Colour;
using velum_test::Float;
using velum_test::Int;
using velum_test::Pointer;
using velum_test::Register;
using velum_test::Text;

KtVersion LegacyVersion(KtNat32 class_id, const char *name) { return velum_test::PrototypeVersion(class_id, name); }

void Set(KtShader s, const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(s, name, &value), 0u) << name; }

std::string NameOf(KtShader s) {
  KtNat32 cls = 0;
  const char *name = nullptr;
  if (KiShaderEnquire(s, &cls, &name, nullptr, nullptr) != 0 || !name) return "";
  return name;
}

// ---- the stored layout, built from the record's definition ----

void Append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }
Bytes WordBytes(KtNat32 v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }
Bytes FloatWord(float f) {
  KtNat32 bits;
  std::memcpy(&bits, &f, 4);
  return WordBytes(bits);
}
// [2 v]
Bytes Nat(KtNat32 v) {
  Bytes b = WordBytes(KI_DATA_OBJECT_NAT32);
  Append(b, WordBytes(v));
  return b;
}
// A nested object of variable size: type word, length, body.
Bytes Variable(KtNat32 type, const Bytes &body) {
  Bytes b = WordBytes(type);
  Append(b, WordBytes(KtNat32(body.size())));
  Append(b, body);
  return b;
}
// [6 text]: its length counts the zero.
Bytes Str(const std::string &text) {
  Bytes body = WordBytes(KtNat32(text.size() + 1));
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0);
  return Variable(KI_DATA_OBJECT_STRING, body);
}
// [25 {code, payload}]
Bytes Value(KtNat32 code, const Bytes &payload) {
  Bytes body = WordBytes(code);
  Append(body, payload);
  return Variable(KI_DATA_OBJECT_DATA, body);
}

// ---- memory streams ----

// A written memory stream: its bytes, and the plain bytes of its objects
// after the preamble (the byte permutation is learnt by writing every byte
// value after the objects).
struct Written {
  Bytes stream;
  Bytes plain;
};

Written Take(_KtStream *w) {
  Written out;
  const size_t end = KvStreamLength(w);
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(KiDataObjectWriteBytes(all, 256, w), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  unsigned char inverse[256];
  for (int i = 0; i < 256; ++i) inverse[start[end + i]] = static_cast<unsigned char>(i);
  out.stream.assign(start, start + end);
  Bytes plain(end);
  for (size_t i = 0; i < end; ++i) plain[i] = inverse[start[i]];
  // Magic, version, 256 seed words, two words, the type count, 12 bytes a type.
  constexpr size_t kTypeCountAt = 1040;
  const KtNat32 types = KtNat32(plain[kTypeCountAt]) << 24 | KtNat32(plain[kTypeCountAt + 1]) << 16 |
                        KtNat32(plain[kTypeCountAt + 2]) << 8 | plain[kTypeCountAt + 3];
  const size_t body = kTypeCountAt + 4 + 12 * size_t(types);
  EXPECT_LE(body, end);
  out.plain.assign(plain.begin() + std::min(body, end), plain.end());
  KiStreamClose(w, KI_TRUE);
  return out;
}

Written Write(const std::function<void(_KtStream *)> &fn) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  EXPECT_NE(w, nullptr);
  fn(w);
  return Take(w);
}

Written WriteShader(KtShader shader, KtStatus *status = nullptr) {
  return Write([&](_KtStream *w) {
    const KtStatus s = KiDataObjectWrite(kShader, shader, w);
    if (status) *status = s;
    else EXPECT_EQ(s, 0u);
  });
}

// Reads with fn from the stream's bytes.
template <class Fn>
void Read(Written &written, Fn fn) {
  _KtStream *r = KiStreamOpenMemory(written.stream.data(), KtNat32(written.stream.size()),
                                    KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  fn(r);
  KiStreamClose(r, KI_FALSE);
}

// The decoder's own status: a nested read keeps it (a top-level read
// files its warning bit away in the stream).
KtStatus ReadShader(Written &written, KtShader *shader) {
  KtStatus status = 0;
  Read(written, [&](_KtStream *r) { status = KvDataObjectRead(nullptr, kShader, shader, r); });
  return status;
}

// The object part of a top-level shader record (type word, length, body),
// without its checksum word.
Bytes ObjectOf(const Written &w) {
  EXPECT_GE(w.plain.size(), 12u);
  return Bytes(w.plain.begin(), w.plain.end() - 4);
}

Bytes Record(const Bytes &body) { return Variable(kShader, body); }

// Records written the way other engines write them: the shader type's
// encoder is replaced by a script for one write.
thread_local std::function<void(_KtStream *)> g_script;
KtStatus ScriptEncoder(KtNat32, KtNat32, void *, _KtStream *s) noexcept {
  g_script(s);
  return 0;
}

void PutNat(_KtStream *s, KtNat32 v) { EXPECT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &v, s), 0u); }
void PutStr(_KtStream *s, const char *text) { EXPECT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_STRING, &text, s), 0u); }
void PutValue(_KtStream *s, KtData v) { EXPECT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_DATA, &v, s), 0u); }

Written Crafted(const std::function<void(_KtStream *)> &script, KtNat32 type_version = 2,
                const std::function<void(_KtStream *)> &after = {}) {
  KtDataObjectEncoder saved = KiDataObjectGetEncoder(kShader);
  EXPECT_EQ(KvObjectStreamSetVersion(kShader, type_version), 0u);
  KiDataObjectSetEncoder(kShader, ScriptEncoder);
  g_script = script;
  Written w = Write([&](_KtStream *s) {
    EXPECT_EQ(KiDataObjectWrite(kShader, nullptr, s), 0u);
    if (after) after(s);
  });
  KiDataObjectSetEncoder(kShader, saved);
  EXPECT_EQ(KvObjectStreamSetVersion(kShader, 2), 0u);
  return w;
}

void SetControl(KtNat32 control, KtNat32 type, KtNat32 value) {
  KtData cell = kv_cell_word(type, value);
  ASSERT_EQ(KiControlSet(control, &cell), 0u);
}

class LegacyShaderTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_JPEG, KI_MODULE_COBALT, KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING, KI_MODULE_OBJECT}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    // "tartan": a predefined argument, then two plain ones.
    Register(kColour, "tartan", {k700},
             {{"ka", Float(0.5f), KI_PARAM_TYPE_PREDEF}, {"kd", Float(0.8f)}, {"gain", Float(1.0f)}});
  }
};

// ---- the stored record ----

// Which arguments are stored: a predefined one never; one at its default
// only when the argument before it was stored.
TEST_F(LegacyShaderTest, StoredLayoutWordByWord) {
  struct Case {
    const char *what;
    float kd, gain;
    std::vector<std::pair<const char *, float>> stored;
  } cases[] = {
      {"all at defaults", 0.8f, 1.0f, {}},
      {"a changed argument after left-out ones", 0.8f, 2.5f, {{"gain", 2.5f}}},
      {"a default after a stored argument", 0.25f, 1.0f, {{"kd", 0.25f}, {"gain", 1.0f}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader s = KiShaderCreate(kColour, "tartan");
    ASSERT_NE(s, nullptr);
    Set(s, "kd", Float(c.kd));
    Set(s, "gain", Float(c.gain));
    Bytes body = Nat(k700);
    Append(body, Nat(kColour));
    Append(body, Str("tartan"));
    Append(body, Nat(KtNat32(c.stored.size())));
    for (auto &[name, value] : c.stored) {
      Append(body, Str(name));
      Append(body, Value(KI_TYPE_FLOAT, FloatWord(value)));
    }
    EXPECT_EQ(ObjectOf(WriteShader(s)), Record(body));
    KiShaderDestroy(s);
  }
}

TEST_F(LegacyShaderTest, NullShaderIsTheNullRecord) {
  Bytes body = Nat(k560);
  Append(body, Nat(0));
  EXPECT_EQ(ObjectOf(WriteShader(nullptr)), Record(body));
  Written w = WriteShader(nullptr);
  KtShader back = reinterpret_cast<KtShader>(1);
  EXPECT_EQ(ReadShader(w, &back), 0u);
  EXPECT_EQ(back, nullptr);
}

// ---- round trips ----

// Every kind of argument value: numbers, strings (paths with backslashes
// stored with slashes), colours, and pointers to engine objects, each
// followed by the object it points at.
TEST_F(LegacyShaderTest, RoundTripOfEveryArgumentKind) {
  Register(kColour, "mosaic", {k700},
           {{"image", Pointer(nullptr)}, {"time", Pointer(nullptr)}, {"sky type", Pointer(nullptr)},
            {"other", Pointer(nullptr)}, {"file", Text("")}, {"count", Int(0)}, {"tint", Colour(1, 1, 1)}});
  // The library's own "decal" holds the mosaic as its "decal colour", a part of the colour class.
  ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(kColour, "mosaic"), 0), 0u);
  Register(KI_SHADER_CLASS_LIGHT, "goniometric", {k700}, {{"data", Pointer(nullptr)}});
  SetControl(KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS, KI_TYPE_BITFIELD, 0x1);  // decal shaders are stored

  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  image->Width = 2, image->Height = 1;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  KtTimeDate *when = KiTimeDateCreate();
  ASSERT_EQ(KiTimeDateSetDate(when, 1999, 12, 31), 0u);
  KtSkyType sky = KiSkyTypeCreate();
  KtData aod = Float(0.35f);
  ASSERT_EQ(KiSkyTypeSetArg(sky, 2, &aod), 0u);
  const KtFloat angles[] = {0, 90, 180}, values[] = {10, 20, 30};
  KtEmissionSet set = KiEmissionSetCreate(1, nullptr, 3, angles, values, 0);
  ASSERT_NE(set, nullptr);
  int unrelated = 0;

  KtShader mosaic = KiShaderCreate(kColour, "mosaic");
  Set(mosaic, "image", Pointer(image));
  Set(mosaic, "time", Pointer(when));
  Set(mosaic, "sky type", Pointer(sky));
  Set(mosaic, "other", Pointer(&unrelated));
  Set(mosaic, "file", Text("C:\\maps\\wood.png"));
  Set(mosaic, "count", Int(-7));
  Set(mosaic, "tint", Colour(0.25f, 0.5f, 0.75f));
  KtShader decal = KiShaderCreate(kColour, "decal");
  Set(decal, "decal colour", Pointer(mosaic, KI_TYPE_SHADER));
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
  Set(light, "data", Pointer(set));

  Written w = Write([&](_KtStream *s) {
    EXPECT_EQ(KiDataObjectWrite(kShader, decal, s), 0u);
    EXPECT_EQ(KiDataObjectWrite(kShader, light, s), 0u);
  });
  const std::string plain(w.plain.begin(), w.plain.end());
  EXPECT_NE(plain.find("C:/maps/wood.png"), std::string::npos);
  EXPECT_EQ(plain.find("C:\\maps"), std::string::npos);

  KtShader decal_back = nullptr, light_back = nullptr;
  Read(w, [&](_KtStream *r) {
    EXPECT_EQ(KiDataObjectRead(kShader, &decal_back, r), 0u);
    EXPECT_EQ(KiDataObjectRead(kShader, &light_back, r), 0u);
  });
  ASSERT_EQ(NameOf(decal_back), "decal");
  auto mosaic_back = static_cast<KtShader>(Arg(decal_back, "decal colour").value.ptr);
  ASSERT_EQ(NameOf(mosaic_back), "mosaic");
  auto *image_back = static_cast<KtImage *>(Arg(mosaic_back, "image").value.ptr);
  ASSERT_NE(image_back, nullptr);
  EXPECT_EQ(image_back->Width, 2u);
  EXPECT_EQ(image_back->Height, 1u);
  auto *when_back = static_cast<KtTimeDate *>(Arg(mosaic_back, "time").value.ptr);
  KtInt32 year = 0, month = 0, day = 0;
  ASSERT_NE(when_back, nullptr);
  EXPECT_EQ(KiTimeDateGetDate(when_back, &year, &month, &day), 0u);
  EXPECT_EQ(year * 10000 + month * 100 + day, 19991231);
  auto sky_back = static_cast<KtSkyType>(Arg(mosaic_back, "sky type").value.ptr);
  ASSERT_NE(sky_back, nullptr);
  EXPECT_FLOAT_EQ(sky_back->aod, 0.35f);
  EXPECT_EQ(Arg(mosaic_back, "other").value.ptr, nullptr);  // no meaning known: not stored
  EXPECT_STREQ(Arg(mosaic_back, "file").value.str, "C:/maps/wood.png");
  EXPECT_EQ(Arg(mosaic_back, "count").value.i32, -7);
  EXPECT_FLOAT_EQ(Arg(mosaic_back, "tint").value.f[2], 0.75f);
  auto set_back = static_cast<KtEmissionSet>(Arg(light_back, "data").value.ptr);
  ASSERT_NE(set_back, nullptr);
  ASSERT_EQ(set_back->v_count, 3u);
  EXPECT_FLOAT_EQ(set_back->values[2], 30.0f);

  // The part read back is its holder's and goes with it; the one set by
  // hand stays the test's.
  KiShaderIncrementReferenceCount(mosaic_back);
  for (KtShader s : {decal_back, light_back, decal, light}) KiShaderDestroy(s);
  EXPECT_EQ(KiShaderDecrementReferenceCount(mosaic_back), 0u) << "the read part went with its holder";
  KiShaderDestroy(mosaic);
  KiImageDestroy(image_back), KiImageDestroy(image);
  KiTimeDateDestroy(when_back), KiTimeDateDestroy(when);
  KiSkyTypeDestroy(sky_back), KiSkyTypeDestroy(sky);
  KiEmissionSetDestroy(set_back), KiEmissionSetDestroy(set);
}

// One part named by two holders is stored once; read back, the two share
// it and it goes with the later of them, whichever that is.
TEST_F(LegacyShaderTest, APartTwoHoldersShareGoesWithTheLastOfThem) {
  ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(kColour, "tartan"), 0), 0u);
  SetControl(KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS, KI_TYPE_BITFIELD, 0x1);  // decal shaders are stored
  KtShader part = KiShaderCreate(kColour, "tartan");
  Set(part, "gain", Float(3.0f));
  KtShader first = KiShaderCreate(kColour, "decal"), second = KiShaderCreate(kColour, "decal");
  ASSERT_TRUE(part && first && second);
  Set(first, "decal colour", Pointer(part, KI_TYPE_SHADER));
  Set(second, "decal colour", Pointer(part, KI_TYPE_SHADER));
  Written w = Write([&](_KtStream *out) {
    EXPECT_EQ(KiDataObjectWrite(kShader, first, out), 0u);
    EXPECT_EQ(KiDataObjectWrite(kShader, second, out), 0u);
  });
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first holder first" : "second holder first");
    KtShader a = nullptr, b = nullptr;
    Read(w, [&](_KtStream *r) {
      EXPECT_EQ(KiDataObjectRead(kShader, &a, r), 0u);
      EXPECT_EQ(KiDataObjectRead(kShader, &b, r), 0u);
    });
    ASSERT_TRUE(a && b);
    auto shared = static_cast<KtShader>(Arg(a, "decal colour").value.ptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(Arg(b, "decal colour").value.ptr, shared) << "one part, stored once";
    EXPECT_NE(shared, part);
    KiShaderIncrementReferenceCount(shared);
    KiShaderDestroy(first_goes_first ? a : b);
    KtShader survivor = first_goes_first ? b : a;
    EXPECT_FLOAT_EQ(Arg(static_cast<KtShader>(Arg(survivor, "decal colour").value.ptr), "gain").value.f32, 3.0f);
    KiShaderDestroy(survivor);
    EXPECT_EQ(KiShaderDecrementReferenceCount(shared), 0u) << "the part went with its last holder";
  }
  for (KtShader s : {first, second, part}) KiShaderDestroy(s);
}

// A shader written twice by reference is stored once and read back as one
// shader holding a use for each reading.
TEST_F(LegacyShaderTest, SharedShaderIsStoredOnce) {
  KtShader s = KiShaderCreate(kColour, "tartan");
  Set(s, "gain", Float(3.0f));
  Written w = Write([&](_KtStream *out) {
    EXPECT_EQ(KiDataObjectWrite(kShaderRef, &s, out), 0u);
    EXPECT_EQ(KiDataObjectWrite(kShaderRef, &s, out), 0u);
  });
  KtShader a = nullptr, b = nullptr;
  Read(w, [&](_KtStream *r) {
    EXPECT_EQ(KiDataObjectRead(kShaderRef, &a, r), 0u);
    EXPECT_EQ(KiDataObjectRead(kShaderRef, &b, r), 0u);
  });
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_FLOAT_EQ(Arg(a, "gain").value.f32, 3.0f);
  EXPECT_EQ(KiShaderDecrementReferenceCount(a), 1u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(a), 0u);
  KiShaderDestroy(s);
}

TEST_F(LegacyShaderTest, ShaderListStoresOnlyTheEntriesHoldingAShader) {
  KtShader a = KiShaderCreate(kColour, "tartan"), b = KiShaderCreate(kColour, "tartan");
  Set(a, "gain", Float(2.0f));
  Set(b, "gain", Float(4.0f));
  KtShaderRef list = KiShaderReferenceCreate(a);
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(nullptr));
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(b));
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(nullptr));
  Written w = Write([&](_KtStream *s) { EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_SHADER_LIST, list, s), 0u); });
  // The type word, the length, then the count of shaders.
  ASSERT_GE(w.plain.size(), 16u);
  EXPECT_EQ(Bytes(w.plain.begin() + 8, w.plain.begin() + 16), Nat(2));

  KtShaderRef back = nullptr;
  Read(w, [&](_KtStream *r) { EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SHADER_LIST, &back, r), 0u); });
  ASSERT_NE(back, nullptr);
  std::vector<float> gains;
  KtShaderRef node = back;
  do {
    node = node->next;
    gains.push_back(Arg(node->shader, "gain").value.f32);
  } while (node != back);
  EXPECT_EQ(gains, (std::vector<float>{2.0f, 4.0f}));
  KiShaderReferenceDestroy(back, 1);
  KiShaderReferenceDestroy(list, 1);

  KtShaderRef empty = reinterpret_cast<KtShaderRef>(1);
  Written none = Write([&](_KtStream *s) { EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_SHADER_LIST, nullptr, s), 0u); });
  Read(none, [&](_KtStream *r) { EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SHADER_LIST, &empty, r), 0u); });
  EXPECT_EQ(empty, nullptr);
}

// ---- records of other engines ----

struct CraftedArg {
  const char *name;
  KtData value;
};

Written CraftRecord(KtVersion version, KtNat32 class_id, const char *name, std::vector<CraftedArg> args) {
  return Crafted([=](_KtStream *s) {
    PutNat(s, version);
    PutNat(s, class_id);
    PutStr(s, name);
    PutNat(s, KtNat32(args.size()));
    for (const CraftedArg &a : args) {
      PutStr(s, a.name);
      PutValue(s, a.value);
    }
  });
}

// Placeholders keep what a record said when the prototype is missing, or
// when the record comes from a newer engine; written back, they reproduce
// the record. Without the unknown-shader flag a missing prototype gives
// no shader, and the stream goes on.
TEST_F(LegacyShaderTest, PlaceholdersKeepRecordsOfMissingOrNewerPrototypes) {
  struct Case {
    const char *what;
    KtVersion version;
    const char *name;
    bool flag, placeholder;
  } cases[] = {
      {"newer record of a known prototype", k900, "tartan", false, true},
      {"missing prototype, flag off", k700, "vanished", false, false},
      {"missing prototype, flag on", k700, "vanished", true, true},
      {"known prototype, flag on", k700, "tartan", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetControl(KI_CONTROL_OBJECT_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, c.flag);
    Written record = CraftRecord(c.version, kColour, c.name,
                                 {{"gain", Float(0.125f)}, {"label", Text("cloth")}, {"tint", Colour(1, 0, 0)}});
    KtShader back = nullptr;
    const KtStatus status = ReadShader(record, &back);
    if (!c.placeholder && std::strcmp(c.name, "vanished") == 0) {
      EXPECT_EQ(status, KI_SEVERITY_WARNING | KI_REASON_FAIL);
      EXPECT_EQ(back, nullptr);
      continue;
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KvShaderIsUnknown(back) != 0, c.placeholder);
    if (c.placeholder) {
      KtNat32 cls = 0, count = 0;
      KtVersion version = 0;
      const char *name = nullptr;
      EXPECT_EQ(KvUnknownShaderEnquire(back, &cls, &version, &name, &count, nullptr), 0u);
      EXPECT_EQ(cls, kColour);
      EXPECT_EQ(version, c.version);
      EXPECT_STREQ(name, c.name);
      EXPECT_EQ(ObjectOf(WriteShader(back)), ObjectOf(record));
    } else {
      EXPECT_FLOAT_EQ(Arg(back, "gain").value.f32, 0.125f);
    }
    KiShaderDestroy(back);
  }
  EXPECT_EQ(LegacyVersion(kColour, "tartan"), k700);
}

TEST_F(LegacyShaderTest, MissingPrototypeLeavesTheStreamReadable) {
  Written record = Crafted(
      [](_KtStream *s) {
        PutNat(s, k700);
        PutNat(s, kColour);
        PutStr(s, "vanished");
        PutNat(s, 1);
        PutStr(s, "gain");
        PutValue(s, Float(2));
      },
      2, [](_KtStream *s) {
        KtNat32 after = 42;
        EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &after, s), 0u);
      });
  KtShader back = reinterpret_cast<KtShader>(1);
  KtNat32 after = 0;
  Read(record, [&](_KtStream *r) {
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(kShader, &back, r)));
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &after, r), 0u);
  });
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(after, 42u);
}

// A first-version record has no version word: it reads as 5.6.0, which the
// prototype does not know, and falls back to the version in force at 8.3.0.
TEST_F(LegacyShaderTest, FirstVersionRecordsHaveNoVersionWord) {
  Written record = Crafted(
      [](_KtStream *s) {
        PutNat(s, kColour);
        PutStr(s, "tartan");
        PutNat(s, 1);
        PutStr(s, "gain");
        PutValue(s, Float(0.75f));
      },
      1);
  KtShader back = nullptr;
  ASSERT_EQ(ReadShader(record, &back), 0u);
  EXPECT_FALSE(KvShaderIsUnknown(back));
  EXPECT_FLOAT_EQ(Arg(back, "gain").value.f32, 0.75f);
  EXPECT_EQ(LegacyVersion(kColour, "tartan"), k700);
  KiShaderDestroy(back);
}

// A "sky" light stored by its first release (5.6), written here as that
// release writes it: its arguments of then by name ("type" a text, the
// old "intensity", "min lod", "shadows" and "up"), read back into the
// older definitions and brought forward on reset by the adaptors to the
// current ones (the model's code, both levels of detail from the one).
// The adaptors are handed the light's generic light, as every entry of a
// light is: read as argument data it crashed the read.
TEST_F(LegacyShaderTest, AFirstReleaseSkyIsReadAndBroughtForward) {
  Written record = Crafted([](_KtStream *s) {
    PutNat(s, k560);
    PutNat(s, KI_SHADER_CLASS_LIGHT);
    PutStr(s, "sky");
    PutNat(s, 5);
    PutStr(s, "intensity");
    PutValue(s, Float(12));
    PutStr(s, "min lod");
    PutValue(s, Float(0.4f));
    PutStr(s, "type");
    PutValue(s, Text("IESNA clear"));
    PutStr(s, "shadows");
    PutValue(s, kv_cell_boolean(1));
    PutStr(s, "up");
    PutValue(s, kv_cell_triple(KI_TYPE_VECTOR, 1, 0, 0));
  });
  KtShader back = nullptr;
  ASSERT_EQ(ReadShader(record, &back), 0u);
  ASSERT_NE(back, nullptr);
  ASSERT_FALSE(KvShaderIsUnknown(back));
  EXPECT_FALSE(KI_FAILED(KiShaderReset(back)));
  const KtData type = Arg(back, "type");
  EXPECT_EQ(type.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(type.value.n32, 6u) << "IESNA clear";
  EXPECT_FLOAT_EQ(Arg(back, "min lod").value.f32, 0.4f);
  EXPECT_FLOAT_EQ(Arg(back, "max lod").value.f32, 0.4f);
  EXPECT_FLOAT_EQ(Arg(back, "intensity").value.f32, 12.0f);
  EXPECT_EQ(Arg(back, "shadows").value.n32, KtNat32(KI_TRUE));
  EXPECT_FLOAT_EQ(Arg(back, "up").value.f[0], 1.0f);
  EXPECT_FLOAT_EQ(Arg(back, "up").value.f[2], 0.0f);
  KiShaderDestroy(back);
}

// A float nearly at a bound of its range is read as the bound.
TEST_F(LegacyShaderTest, FloatsSnapToRangeBounds) {
  Register(kColour, "ranged", {k700}, {{"level", Float(0.5f), 0, 1.0f}});
  struct Case {
    float stored, read;
  } cases[] = {{0.9999999f, 1.0f}, {1e-7f, 0.0f}, {0.99f, 0.99f}, {0.5f, 0.5f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    Written record = CraftRecord(k700, kColour, "ranged", {{"level", Float(c.stored)}});
    KtShader back = nullptr;
    ASSERT_EQ(ReadShader(record, &back), 0u);
    EXPECT_EQ(Arg(back, "level").value.f32, c.read);
    KiShaderDestroy(back);
  }
}

// The later form: an omission mask over the parameters (a predefined one
// takes no bit), then the values present without type words.
TEST_F(LegacyShaderTest, ReadsTheLaterFormWithAnOmissionMask) {
  Register(kColour, "woven", {k700},
           {{"ka", Float(0.5f), KI_PARAM_TYPE_PREDEF}, {"kd", Float(0.8f)}, {"label", Text("none")},
            {"tint", Colour(1, 1, 1)}, {"count", Int(3)}});
  Written raw = Crafted(
      [](_KtStream *s) {
        PutNat(s, k700);
        PutNat(s, kColour);
        PutStr(s, "woven");
        PutNat(s, 5);
        PutNat(s, 0x1);  // kd left out; label, tint and count follow, without type words
        const Bytes label = [] {
          Bytes b = WordBytes(6);
          b.insert(b.end(), {'l', 'i', 'n', 'e', 'n', 0});
          return b;
        }();
        EXPECT_EQ(KiDataObjectWriteBytes(label.data(), KtNat32(label.size()), s), 0u);
        for (float f : {0.1f, 0.2f, 0.3f}) {
          const Bytes b = FloatWord(f);
          EXPECT_EQ(KiDataObjectWriteBytes(b.data(), 4, s), 0u);
        }
        const Bytes count = WordBytes(KtNat32(-4));
        EXPECT_EQ(KiDataObjectWriteBytes(count.data(), 4, s), 0u);
      },
      3);
  KtShader back = nullptr;
  ASSERT_EQ(ReadShader(raw, &back), 0u);
  EXPECT_FLOAT_EQ(Arg(back, "kd").value.f32, 0.8f);
  EXPECT_STREQ(Arg(back, "label").value.str, "linen");
  EXPECT_FLOAT_EQ(Arg(back, "tint").value.f[1], 0.2f);
  EXPECT_EQ(Arg(back, "count").value.i32, -4);
  KiShaderDestroy(back);
}

// A damaged record fails cleanly, nested or at the top: the shader made
// for it goes (nobody else could release it) and the prototype keeps its
// own version.
TEST_F(LegacyShaderTest, TruncatedRecordFailsAndRestoresThePrototype) {
  Register(kColour, "twill", {k700, k800}, {{"gain", Float(1)}});
  Written record = Crafted([](_KtStream *s) {
    PutNat(s, k700);
    PutNat(s, kColour);
    PutStr(s, "twill");
    PutNat(s, 1000000);  // far more arguments than follow
    PutStr(s, "gain");
    PutValue(s, Float(2));
  });
  for (const bool top : {false, true}) {
    SCOPED_TRACE(top ? "top level" : "nested");
    KtShader back = reinterpret_cast<KtShader>(1);
    KtStatus status = 0;
    Read(record, [&](_KtStream *r) {
      status = top ? KiDataObjectRead(kShader, &back, r) : KvDataObjectRead(nullptr, kShader, &back, r);
    });
    EXPECT_TRUE(KI_FAILED(status));
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(LegacyVersion(kColour, "twill"), k800);
    if (back && back != reinterpret_cast<KtShader>(1)) KiShaderDestroy(back);
  }
}

// ---- writing for an older engine ----

class OlderEngineTest : public LegacyShaderTest {
 protected:
  void InstallModules() override {
    LegacyShaderTest::InstallModules();
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    LegacyShaderTest::SetUp();
    Register(kColour, "plain", {k560});
    Register(kColour, "twill", {k700, k800}, {{"gain", Float(1)}});
    Register(kColour, "fresh", {k800}, {{"gain", Float(1)}});
    Register(kColour, "classic", {k560, k800}, {{"gain", Float(1)}});
    Register(KI_SHADER_CLASS_TEXTURE_SPACE, "fresh", {k800});
  }
  static void Target(KtVersion v) { SetControl(KI_CONTROL_IOMGR_WRITE_VERSION, KI_TYPE_ENUM, v); }
};

// The record for an engine older than the prototype: a copy at the target
// version, at 5.6.0 when that is the earliest, else the class's default
// shader, or the null record for a class without one. The prototype's own
// version is back afterwards.
TEST_F(OlderEngineTest, ShaderIsWrittenInAFormTheTargetKnows) {
  struct Case {
    KtNat32 class_id;
    const char *name;
    KtVersion target;
    KtVersion stored_version;
    const char *stored_name;  // null: the null record
  } cases[] = {
      {kColour, "twill", k830, k800, "twill"},
      {kColour, "twill", k705, k700, "twill"},  // the version in force at the target
      {kColour, "classic", 0x5000300, k560, "classic"},
      {kColour, "fresh", k700, k560, "plain"},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "fresh", k700, k560, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " for " + std::to_string(c.target));
    Target(c.target);
    KtShader s = KiShaderCreate(c.class_id, c.name);
    ASSERT_NE(s, nullptr);
    const KtVersion own = LegacyVersion(c.class_id, c.name);
    // The record's head: version word, class and name (or the null record).
    Bytes head = Nat(c.stored_version);
    Append(head, Nat(c.stored_name ? c.class_id : 0));
    if (c.stored_name) Append(head, Str(c.stored_name));
    const Bytes got = ObjectOf(WriteShader(s));
    ASSERT_GE(got.size(), 8 + head.size());
    EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 8 + head.size()), head);
    if (!c.stored_name) {
      EXPECT_EQ(got, Record(head));
    }
    EXPECT_EQ(LegacyVersion(c.class_id, c.name), own);
    KiShaderDestroy(s);
  }
}

// A write that fails after the prototype was switched puts it back too.
TEST_F(OlderEngineTest, FailedDowngradeRestoresThePrototype) {
  Register(kColour, "knit", {k700, k800}, {{"primitive", Pointer(nullptr)}});
  Target(k705);
  KtShader s = KiShaderCreate(kColour, "knit");
  int stand_in = 0;
  Set(s, "primitive", Pointer(&stand_in));  // no geometry type to store it with
  KtStatus status = 0;
  WriteShader(s, &status);
  EXPECT_TRUE(KI_FAILED(status));
  EXPECT_EQ(LegacyVersion(kColour, "knit"), k800);
  KiShaderDestroy(s);
}

// ---- primitive arguments ----

// What the geometry model held while the primitive object was written.
struct SeenContents {
  int writes = 0;
  KtContents default_contents = reinterpret_cast<KtContents>(1);
  void *write_contents = nullptr;
};
thread_local SeenContents g_seen;
void *WriteContents() {
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &cell), 0u);
  return cell.value.ptr;
}
KtStatus PrimitiveEncoder(KtNat32, KtNat32, void *, _KtStream *s) noexcept {
  ++g_seen.writes;
  g_seen.default_contents = KiContentsGetDefault();
  g_seen.write_contents = WriteContents();
  KtNat32 word = 7;
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, s);
}

class PrimitiveArgumentTest : public LegacyShaderTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    LegacyShaderTest::InstallModules();
  }
};

// The primitive is written with the default contents cleared and the write
// contents set to the primitive-argument properties; both come back.
TEST_F(PrimitiveArgumentTest, WrittenUnderThePrimitiveContents) {
  const KtNat32 position = KI_PROP_VERT_WORLD;
  KtContents before = KiContentsMatch(1, &position);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(KiContentsSetDefault(before), 0u);
  int marker = 0;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &marker);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &cell), 0u);
  ASSERT_EQ(KiDataObjectCreate(KI_DATA_OBJECT_GEOMETRY_PRIMITIVE, 1, 0, nullptr, nullptr, nullptr, nullptr, 0), 0u);
  ASSERT_EQ(KiDataObjectSetEncoder(KI_DATA_OBJECT_GEOMETRY_PRIMITIVE, PrimitiveEncoder), 0u);
  Register(kColour, "knit", {k700}, {{"primitive", Pointer(nullptr)}});
  KtShader s = KiShaderCreate(kColour, "knit");
  KtPrim group = KiPrimitiveCreateGroup(nullptr);
  ASSERT_NE(group, nullptr);
  Set(s, "primitive", Pointer(group));
  g_seen = SeenContents{};
  WriteShader(s);
  EXPECT_EQ(g_seen.writes, 1);
  EXPECT_EQ(g_seen.default_contents, nullptr);
  EXPECT_NE(g_seen.write_contents, &marker);
  EXPECT_EQ(KiContentsGetDefault(), before);
  EXPECT_EQ(WriteContents(), &marker);

  // A pointer that is no primitive is never walked as one: the argument is
  // stored as no primitive, with a warning, and nothing reaches the encoder.
  int stand_in = 0;
  Set(s, "primitive", Pointer(&stand_in));
  g_seen = SeenContents{};
  KtStatus status = 0;
  WriteShader(s, &status);
  EXPECT_EQ(status, KI_STATUS_WARNING);
  EXPECT_EQ(g_seen.writes, 0);
  KiShaderDestroy(s);
  KiPrimitiveDestroy(group);
}

// ---- materials ----

TEST_F(LegacyShaderTest, MaterialRoundTripKeepsAnEmptySlotAsItWas) {
  Register(KI_SHADER_CLASS_TEXTURE_SPACE, "planar", {k700});
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtShader colour = KiShaderCreate(kColour, "tartan");
  Set(colour, "gain", Float(6.0f));
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  KiShaderDestroy(colour);
  ASSERT_EQ(KiMaterialGetTextureSpace(m), nullptr);
  Written w = Write([&](_KtStream *s) { EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_MATERIAL, m, s), 0u); });
  // The texture-space slot is the last field: reference word 1 for an empty slot.
  ASSERT_GE(w.plain.size(), 12u);
  EXPECT_EQ(Bytes(w.plain.end() - 12, w.plain.end() - 4), (Bytes{0x01, 0x00, 0x00, 0x1E, 0, 0, 0, 1}));

  KtMaterial back = KiMaterialCreate();
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_EQ(KiMaterialSetTextureSpace(back, space), 0u);
  Read(w, [&](_KtStream *r) { EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_MATERIAL, back, r), 0u); });
  KtShader colour_back = KiMaterialGetShader(back, kColour);
  EXPECT_EQ(NameOf(colour_back), "tartan");
  EXPECT_FLOAT_EQ(Arg(colour_back, "gain").value.f32, 6.0f);
  EXPECT_EQ(KiMaterialGetTextureSpace(back), space);  // the empty slot left it alone
  KiShaderDestroy(space);
  KiMaterialDestroy(back);
  KiMaterialDestroy(m);
}

}  // namespace
