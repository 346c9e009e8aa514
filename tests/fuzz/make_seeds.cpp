// velum_fuzz_seeds DIR: writes the seed inputs that only the engine itself
// can make into DIR/<reader>/ (archives of parameter definitions, object
// files of an image in both formats, compressed image blocks, an exported
// key, canonical value texts, the compiled shader table in both forms, an
// entity tree as archive elements and as a legacy stream, a shader plug-in
// as a "PlugIn" element, the plug-ins manager's configuration). Run it by hand when a format changes and
// commit what it writes to tests/fuzz/corpus; the hand-written seeds
// (message files, dates, version texts) live there already.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_engine.h"
#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/kva_text.h"
#include "ki/object_stream_ids.h"
#include "ki/parameter.h"
#include "ki/plugin.h"
#include "ki/plugins_manager.h"
#include "ki/sesman_ids.h"
#include "ki/shader_table.h"
#include "ki/system_ids.h"
#include "support/image_support.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"

namespace {

std::filesystem::path g_root;

bool Save(const std::string &reader, const std::string &name, const void *bytes, size_t size) {
  std::filesystem::create_directories(g_root / reader);
  std::ofstream out(g_root / reader / name, std::ios::binary);
  out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool Archive(const std::string &reader, const std::string &name, KtNat32 tag, void *object) {
  bool ok = true;
  for (KtNat32 form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    KcDataSource *source = KvKVACreateDataSourceMemory(form);
    _KtKVAObject record{tag, object};
    void *data = nullptr;
    ok = ok && source && KvKVAWrite(source, &record, 0) == 0;
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
    ok = ok && Save(reader, name + (form == KI_KVA_FORM_TEXT ? ".xml" : ".kva"), data, length);
    KvKVADestroyDataSource(source);
  }
  return ok;
}

bool Parameters() {
  KtParameterDef d = nullptr;
  KtData def{};
  def.type = KI_TYPE_FLOAT;
  def.value.f32 = 0.5f;
  if (KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_FLOAT, 0, "roughness", &def, KI_VERSION_CURRENT, 42, &d)) return false;
  KtParamConstraint range = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  limits[0] = 0.0f, limits[1] = 1.0f;
  finite[0] = finite[1] = KI_TRUE;
  KtData n{}, l{}, f{}, c{};
  n.type = KI_TYPE_NAT32, n.value.n32 = 1;
  l.type = KI_TYPE_GENERIC_PTR, l.value.ptr = limits;
  f.type = KI_TYPE_BOOLEAN_PTR, f.value.ptr = finite;
  KtData *const args[] = {&n, &l, &f};
  bool ok = KiParamConstraintModify(range, args) == 0;
  c.type = KI_TYPE_GENERIC_PTR, c.value.ptr = range;
  ok = ok && KiParameterOverride(d, KI_PARAM_QUERY_RANGE, &c) == 0;
  ok = ok && Archive("parameter", "float_range", KI_TAG_SYSTEM_ARG_DEF, d);
  KiParameterDestroy(d);
  return ok;
}

bool ImageFiles() {
  KtImage *image = velum_test::PatternImage(5, 4);
  if (!image) return false;
  bool ok = true;
  for (KtNat32 mode : {KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE}) {
    KtData cell{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = mode;
    ok = ok && KiControlSet(KI_CONTROL_IOMGR_MODE, &cell) == 0;
    const std::string name = mode == KI_IOMGR_MODE_LEGACY ? "image_legacy" : "image_archive";
    const std::string path = (g_root / "iomgr" / name).string();
    std::filesystem::create_directories(g_root / "iomgr");
    FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
    KtObjectRecord record{};
    record.type = KI_DATA_OBJECT_IMAGE;
    record.payload.pointer = image;
    ok = ok && out && KiObjectOpen(out, KI_OBJECT_OPEN_WRITE) == 0 && KiObjectWrite(out, &record) == 0;
    if (out) ok = KiObjectClose(out) == 0 && KiFileClose(out) == 0 && ok;
    if (ok && mode == KI_IOMGR_MODE_ARCHIVE)
      std::filesystem::copy_file(path, g_root / "recognise" / name, std::filesystem::copy_options::overwrite_existing);
  }
  // Compressed pixel blocks behind the codec targets' three-byte header.
  for (KtInt32 codec : {KI_IMAGE_CODEC_ZLIB, KI_IMAGE_CODEC_JPEG}) {
    KtImageCompressFunc compress = nullptr;
    void *block = nullptr;
    KtNat32 size = 0;
    ok = ok && KiImageCodecGetCallBack(codec, &compress, nullptr) == 0 && compress &&
         compress(image, image->RowOffset * image->Height, &block, &size) == 0;
    std::string seed = {4, 3, 1};  // 5 x 4, depth 24
    if (block) seed.append(static_cast<const char *>(block), size);
    KiDeallocate(block);
    ok = ok && Save(codec == KI_IMAGE_CODEC_ZLIB ? "image_zlib" : "image_jpeg", "pattern_5x4", seed.data(), seed.size());
  }
  KiImageDestroy(image);
  return ok;
}

bool ExportedKey() {
  KtNat32 kind = 0, length = 0;
  const KtNat8 *bytes = nullptr;
  KtData id{}, cells[3]{};
  bool ok = KvCryptoGenerateKeyData(KI_CRYPTO_ALG_AES128, &length, &bytes) == 0 &&
            KvCryptoGenerateKey(KI_CRYPTO_ALG_AES128, 1, length, bytes, &kind, &id) == 0 &&
            KvCryptoGetKey(id.value.n32, cells) == 0 && cells[2].value.str;
  return ok && Save("keys", "exported", cells[2].value.str, std::strlen(cells[2].value.str));
}

bool ValueTexts() {
  struct Sample {
    KtNat32 code;
    KtData cell;
  };
  KtData i{}, fl{}, s{}, col{};
  i.type = KI_TYPE_INT32, i.value.i32 = -42;
  fl.type = KI_TYPE_FLOAT, fl.value.f32 = 0.25f;
  s.type = KI_TYPE_STRING, s.value.str = "a text";
  col.type = KI_TYPE_COLOUR, col.value.f[0] = 1, col.value.f[1] = 0.5f, col.value.f[2] = 0;
  KtNat32 words[] = {1, 2, 3};
  KtData a{};
  a.type = KI_TYPE_NAT32_ARRAY, a.value.array.count = 3, a.value.array.data = words;
  bool ok = true;
  for (const KtData &cell : {i, fl, s, col, a}) {
    char *text = kv_la_write_data(&cell);
    if (!text) return false;
    std::string seed(1, static_cast<char>(cell.type));
    seed += text;
    KiDeallocate(text);
    ok = ok && Save("value_text", "type_" + std::to_string(cell.type), seed.data(), seed.size());
  }
  return ok;
}

// The compiled shader table in both stored forms, from a small table text.
bool ShaderTables() {
  const std::filesystem::path folder = g_root / "shader_table_compiled";
  std::filesystem::create_directories(folder);
  const std::string text = "IDENT seed\n10 0 colour CLASS value=1\n200 10 plastic SHADER\n"
                           "201 200 [diffuse factor] FLOAT level(2) group(3)\n300 0 shadows ENUM-DEF\n"
                           "301 300 off ENUM-VAL value=0\n302 300 soft ENUM-VAL value=*\n210 200 shadows ENUM value=300\n";
  KvSesmanShaderCompSetFlags(1);  // nothing registered to check against
  bool ok = true;
  for (KtNat32 mode : {KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE}) {
    KtData cell = kv_cell_enum(mode);
    const std::string name = mode == KI_IOMGR_MODE_LEGACY ? "legacy" : "archive";
    const std::filesystem::path dat = folder / (name + ".dat"), lob = folder / (name + ".lob");
    std::ofstream(dat) << text;
    std::filesystem::remove(lob);
    ok = ok && KiControlSet(KI_CONTROL_IOMGR_MODE, &cell) == 0 && kv_sn_shade_set_shader_file(dat.c_str()) == 0 &&
         kv_sn_shade_load_tables(1) == 0;
    std::filesystem::remove(dat);
  }
  KtData both = kv_cell_enum(KI_IOMGR_MODE_BOTH);
  KiControlSet(KI_CONTROL_IOMGR_MODE, &both);
  return ok;
}

// An entity tree: "top" holding "child" with a user-data entry and a
// second handle of it, as the "Entity" element of both archive forms and
// as the legacy object file of the last version before them.
bool Entities() {
  KtEntity top = KiEntityCreateDirectory("top", 0), child = KiEntityCreateDirectory("child", 0);
  KtEntity link = child ? kv_sn_entity_create_linked("child again", nullptr, child) : nullptr;
  KtData value = kv_cell_int32(7);
  bool ok = top && link && KiEntitySetEntity(top, child, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntitySetEntity(top, link, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntitySetUserData(child, "seed", 0, &value) == 0;
  for (KtNat32 form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    KcDataSource *source = KvKVACreateDataSourceMemory(form);
    _KtKVAObject record{KI_TAG_SESMAN_ENTITY, top};
    void *data = nullptr;
    ok = ok && source && KvKVAWrite(source, &record, 0) == 0;
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
    ok = ok && Save(form == KI_KVA_FORM_TEXT ? "xml" : "binary", "entity_tree", data, length);
    KvKVADestroyDataSource(source);
  }
  KtData version = kv_cell_enum(0x7030000u);  // the legacy object stream
  ok = ok && KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version) == 0;
  FILE *file = std::tmpfile();
  ok = ok && file && !KI_FAILED(KiEntityWrite(top, file, nullptr, 0));
  version = kv_cell_enum(KI_IOMGR_DEFAULT_WRITE_VERSION);
  KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version);
  if (file) {
    std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
         Save("stream", "entity_tree", bytes.data(), bytes.size());
    std::fclose(file);
  }
  if (top) KiEntityDestroy(top);
  return ok;
}

// A shader plug-in of the colour class with its prototype and a locale
// text, as the "PlugIn" element of both archive forms.
bool PlugIns() {
  const char *name = "Seed:plug-in";
  if (velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, name, {0x8030000u}) != 0) return false;
  KtPlugIn p = KiPlugInCreate();
  if (!p) return false;
  const KtData cls = kv_cell_enum(KI_PLUGIN_CLASS_SHADER), type = kv_cell_enum(KI_PLUGIN_TYPE_ARCHIVE),
               version = kv_cell_enum(0x8030000u), en = kv_cell_string("en"), text = kv_cell_string("Seed"),
               data = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name)),
               none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  bool ok = KiPlugInSetArg(p, "KVD:class", nullptr, &cls) == 0 && KiPlugInSetArg(p, "KVD:type", nullptr, &type) == 0 &&
            KiPlugInSetArg(p, "KVD:version", nullptr, &version) == 0 &&
            KiPlugInSetArg(p, "KVD:required version", nullptr, &version) == 0 &&
            KiPlugInSetArg(p, "KVD:locale_info", &en, &text) == 0 && KiPlugInSetArg(p, "KVD:data", nullptr, &data) == 0;
  for (KtNat32 form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    KcDataSource *source = KvKVACreateDataSourceMemory(form);
    _KtKVAObject record{KI_TAG_PLUGIN, p};
    void *bytes = nullptr;
    ok = ok && source && KvKVAWrite(source, &record, 0) == 0;
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    ok = ok && Save(form == KI_KVA_FORM_TEXT ? "xml" : "binary", "plugin", bytes, length);
    KvKVADestroyDataSource(source);
  }
  KiPlugInSetArg(p, "KVD:data", nullptr, &none);  // the prototype stays the database's
  KiPlugInDestroy(p);
  return ok;
}

// The plug-ins manager's configuration: two installed archive plug-ins, one
// of them deleted (so the removal list is written), and trusted suppliers,
// as the manager itself saves it in a scratch plug-ins folder.
bool PlugInsConfiguration() {
  char pattern[] = "/tmp/velum-seeds-XXXXXX";
  const char *folder = mkdtemp(pattern);
  if (!folder) return false;
  KtData dir = kv_cell_string(folder);
  bool ok = KiControlSet(KI_CONTROL_PLUGINS_DIRECTORY, &dir) == 0 && !KI_FAILED(KiPlugInsInitialise());
  KtPlugInDesc first = nullptr;
  for (const char *name : {"Oak", "Elm"}) {
    KtPlugIn p = KiPlugInCreate();
    const KtData cls = kv_cell_enum(0x23), type = kv_cell_enum(KI_PLUGIN_TYPE_ARCHIVE), version = kv_cell_enum(0x10000),
                 text = kv_cell_string(name), supplier = kv_cell_string("Acme");
    ok = ok && KiPlugInSetArg(p, "KVD:class", nullptr, &cls) == 0 && KiPlugInSetArg(p, "KVD:type", nullptr, &type) == 0 &&
         KiPlugInSetArg(p, "KVD:version", nullptr, &version) == 0 && KiPlugInSetArg(p, "KVD:name", nullptr, &text) == 0 &&
         KiPlugInSetArg(p, "KVD:supplier", nullptr, &supplier) == 0;
    KtPlugInDesc d = nullptr;
    ok = ok && KiPlugInsInstallPlugIn(p, &d) == 0;
    if (!first) first = d;
    KiPlugInDestroy(p);
  }
  ok = ok && KiPlugInsTrustedSupplierAdd("Acme") == 0 && KiPlugInsTrustedSupplierAdd("Bark & Co.") == 0 &&
       !KI_FAILED(KiPlugInsRemovePlugIn(first, KI_FALSE)) && KiPlugInsCommit() == 0;  // no handler to unload it: a warning
  std::ifstream in(std::string(folder) + "/config.kpm", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = ok && !bytes.empty() && Save("binary", "plugins_configuration", bytes.data(), bytes.size());
  // A cut one, as a configuration a crash left behind.
  ok = ok && Save("binary", "plugins_configuration_cut", bytes.data(), bytes.size() * 2 / 3);
  std::filesystem::remove_all(folder);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  std::filesystem::create_directories(g_root / "recognise");
  velum_fuzz::EngineUp();
  KtData codec{};  // lossless image bytes in the object files
  codec.type = KI_TYPE_ENUM;
  codec.value.n32 = KI_IMAGE_CODEC_ZLIB;
  KiControlSet(KI_CONTROL_OBJECT_IMAGE_CODEC, &codec);
  const bool ok = Parameters() && ImageFiles() && ExportedKey() && ValueTexts() && ShaderTables() && Entities() && PlugIns() &&
                  PlugInsConfiguration();
  if (!ok) std::fprintf(stderr, "velum_fuzz_seeds: a seed could not be made\n");
  return ok ? 0 : 1;
}
