// velum_fuzz_seeds DIR: writes the seed inputs that only the engine itself
// can make into DIR/<reader>/ (archives of parameter definitions, object
// files of an image in both formats, compressed image blocks, an exported
// key, canonical value texts, the compiled shader table in both forms, an
// entity tree as archive elements and as a legacy stream, a shader plug-in
// as a "PlugIn" element, the plug-ins manager's configuration; for the
// file readers: enciphered and multibyte texts, customisation texts,
// object streams in files, archives of several objects, entity files of
// every form with shared items, lights and user data, plug-in files, the
// application's start-up files; a material whose shaders share an image,
// for the references of both archive forms; legacy objects carried in
// archives; legacy shader records of the bring-up's versioned prototype
// for this and older engines, geometry records and polygon lists; a tree
// of most item kinds as legacy streams of each item revision and as
// archives; a session holding it as session files; a session view as
// archive elements and legacy streams; radiosity references
// and controls with shader descriptors, references and template and masked
// directories in every form; a session's radiosity state; sessions with
// loose primitives to repair; a scene with flags and an icon; shader
// entities, backgrounds and decal stacks; a render style, an RPC object
// and an unknown entity).
// Run it by hand when a format changes and commit what it writes to
// tests/fuzz/corpus; the hand-written seeds (message files, dates, version
// texts) live there already.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_engine.h"
#include "fuzz_geometry.h"
#include "fuzz_radiosity.h"
#include "fuzz_support.h"
#include "seed_files.h"
#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/entity_directory.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/file.h"
#include "ki/geometry_services.h"
#include "ki/gstring.h"
#include "ki/interfaces.h"
#include "ki/kva_object_io.h"
#include "ki/shading_material.h"
#include "ki/plugin_files.h"
#include "ki/sesman_application.h"
#include "ki/stream.h"
#include "ki/io_manager.h"
#include "ki/kva_text.h"
#include "ki/object_stream_ids.h"
#include "ki/parameter.h"
#include "ki/plugin.h"
#include "ki/plugins_manager.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/shader_table.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "ki/transform.h"
#include "ki/transform_ids.h"
#include "support/image_support.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"

namespace {

std::filesystem::path g_root;

bool Save(const std::string &reader, const std::string &name, const void *bytes, size_t size) {
  return velum_fuzz::SaveSeed(g_root, reader, name, bytes, size);
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file at path as a seed, after a selector byte when one is given.
bool SaveFile(const std::string &reader, const std::string &name, const std::string &path, int selector = -1) {
  std::string bytes = Slurp(path);
  if (bytes.empty()) return false;
  if (selector >= 0) bytes.insert(bytes.begin(), static_cast<char>(selector));
  return Save(reader, name, bytes.data(), bytes.size());
}

bool Archive(const std::string &reader, const std::string &name, KtNat32 tag, void *object) {
  bool ok = true;
  for (KtNat32 form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    const std::optional<std::string> bytes = velum_fuzz::ArchiveBytes(tag, object, form);
    ok = ok && bytes && Save(reader, name + (form == KI_KVA_FORM_TEXT ? ".xml" : ".kva"), bytes->data(), bytes->size());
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
    // Our JPEG stream is a whole file for the file reader.
    if (codec == KI_IMAGE_CODEC_JPEG) ok = ok && Save("image_read", "velum_pattern_5x4.jpg", seed.data() + 3, seed.size() - 3);
    ok = ok && Save(codec == KI_IMAGE_CODEC_ZLIB ? "image_zlib" : "image_jpeg", "pattern_5x4", seed.data(), seed.size());
    if (codec == KI_IMAGE_CODEC_ZLIB) {
      // The same stream for a larger image (it inflates short) and cut in half.
      std::string larger = seed;
      larger[0] = 5;  // 6 x 4
      ok = ok && Save("image_zlib", "short_stream_6x4", larger.data(), larger.size());
      std::string cut = seed.substr(0, 3 + (seed.size() - 3) / 2);
      ok = ok && Save("image_zlib", "truncated_5x4", cut.data(), cut.size());
    }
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

// The object as the one element of an archive of each form: the binary
// one for the binary reader, the XML one for the XML reader.
bool BothForms(const std::string &name, KtNat32 tag, void *object) {
  bool ok = true;
  for (KtNat32 form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    const std::optional<std::string> bytes = velum_fuzz::ArchiveBytes(tag, object, form);
    ok = ok && bytes && Save(form == KI_KVA_FORM_TEXT ? "xml" : "binary", name, bytes->data(), bytes->size());
  }
  return ok;
}

// The entity tree as the legacy object file written for an engine version
// (by default the last before the archives), for the stream reader.
bool LegacyStream(const std::string &name, KtEntity top, KtNat32 engine = 0x7030000u) {
  KtData version = kv_cell_enum(engine);
  bool ok = KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version) == 0;
  FILE *file = std::tmpfile();
  ok = ok && file && !KI_FAILED(KiEntityWrite(top, file, nullptr, 0));
  version = kv_cell_enum(KI_IOMGR_DEFAULT_WRITE_VERSION);
  KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version);
  if (!file) return false;
  std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() && Save("stream", name, bytes.data(), bytes.size());
  std::fclose(file);
  return ok;
}

// An entity tree: "top" holding "child" with a user-data entry and a
// second handle of it, as the "Entity" element of both archive forms and
// as a legacy object file.
bool Entities() {
  KtEntity top = KiEntityCreateDirectory("top", 0), child = KiEntityCreateDirectory("child", 0);
  KtEntity link = child ? kv_sn_entity_create_linked("child again", nullptr, child) : nullptr;
  KtData value = kv_cell_int32(7);
  const bool ok = top && link && KiEntitySetEntity(top, child, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(top, link, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetUserData(child, "seed", 0, &value) == 0 &&
                  BothForms("entity_tree", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("entity_tree", top);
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
  ok = ok && BothForms("plugin", KI_TAG_PLUGIN, p);
  // As plug-in files: one plug-in in each archive form, and two in one
  // object file.
  const std::filesystem::path scratch = g_root / ".plugin_files";
  std::filesystem::create_directories(scratch);
  for (KtNat32 form : {KI_KVA_ARCHIVE_FORM_BINARY, KI_KVA_ARCHIVE_FORM_TEXT}) {
    KtData cell = kv_cell_enum(form);
    const std::string name = form == KI_KVA_ARCHIVE_FORM_TEXT ? "single_xml" : "single_binary";
    ok = ok && KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &cell) == 0 &&
         KvPlugInSaveToArchiveFile((scratch / name).c_str(), p) == 0 && SaveFile("plugin_files", name, scratch / name);
  }
  KtData binary = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &binary);
  {
    const std::string name = "several_archive";
    FILE *file = KiFileOpen((scratch / name).c_str(), KI_FILE_WRITE);
    ok = ok && file && KiObjectOpen(file, KI_OBJECT_OPEN_WRITE) == 0;
    for (int copies = 0; ok && copies < 2; ++copies) {
      KtObjectRecord record{};
      record.type = KI_OBJECT_PLUGIN;
      record.payload.pointer = p;
      ok = KiObjectWrite(file, &record) == 0;
    }
    if (file) ok = KiObjectClose(file) == 0 && KiFileClose(file) == 0 && ok;
    ok = ok && SaveFile("plugin_files", name, scratch / name);
  }
  std::filesystem::remove_all(scratch);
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
  // The same as the manager's own file (selector 0) and as its backup (1).
  for (char selector : {'\0', '\1'}) {
    const std::string seed = selector + bytes, cut = selector + bytes.substr(0, bytes.size() * 2 / 3);
    const std::string name = selector ? "backup" : "configuration";
    ok = ok && Save("plugins_config", name, seed.data(), seed.size()) &&
         Save("plugins_config", name + "_cut", cut.data(), cut.size());
  }
  std::filesystem::remove_all(folder);
  return ok;
}

// Texts enciphered under the text-codec target's keys (as Base64), and
// multibyte texts made from code points by the engine's own conversion.
bool Texts() {
  bool ok = true;
  const char *plain[] = {"a text to hide", "", "Key: 0F1E / user=guest; path=/tmp/x\n", "caf\xC3\xA9 \xE6\x97\xA5"};
  int n = 0;
  for (const velum_fuzz::CipherScheme &scheme : velum_fuzz::kCipherSchemes) {
    for (const char *text : plain) {
      KtEncoder encoder = KvEncoderCreate(scheme.algorithm);
      KtData key = kv_cell_string(scheme.key);
      KtString out = nullptr;
      ok = ok && encoder && KvEncoderStart(encoder, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_HEX, &key) == 0 &&
           KvEncoderProcessText(encoder, text, &out) == 0 && out &&
           Save("text_codecs", "enciphered_" + std::to_string(n++), out, std::strlen(out));
      KiDeallocate(out);
      KvEncoderDestroy(encoder);
    }
  }
  const KtWChar words[][8] = {{0x6E, 0x61, 0xEF, 0x76, 0x65, 0},
                              {0x65E5, 0x672C, 0x8A9E, 0x20, 0x10348, 0},
                              {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0}};
  n = 0;
  for (const KtWChar *w : words) {
    const char *utf8 = KvGStringConvert(reinterpret_cast<const char *>(w), KI_GSTRING_WIDE, KI_GSTRING_UTF8);
    ok = ok && utf8 && Save("text_codecs", "utf8_" + std::to_string(n++), utf8, std::strlen(utf8));
  }
  return ok;
}

// Customisation texts of the six fields: a new group, a plain one, a user
// logging in with a password, a locale and each string type.
bool Customisations() {
  const char *texts[] = {"artists:0:3::en:utf-8", "guests:0:0:::ascii", "studio:1:1:secret::multi-byte",
                         "managers:0:2::de:wchar", "render farm:0:7:pass word:fr:single-byte", ":0:0:::unicode"};
  bool ok = true;
  int n = 0;
  for (const char *text : texts) ok = ok && Save("customise", "fields_" + std::to_string(n++), text, std::strlen(text));
  return ok;
}

// A legacy object stream in a file: a string, a number and an image.
bool StreamFiles() {
  const std::string path = (g_root / "stream_file" / "objects").string();
  std::filesystem::create_directories(g_root / "stream_file");
  _KtStream *stream = KiStreamOpenFile(path.c_str(), KI_STREAM_WRITE);
  if (!stream) return false;
  const char *text = "a string object";
  KtNat32 number = 0x12345678u;
  KtImage *image = velum_test::PatternImage(3, 2);
  bool ok = image && KiDataObjectWrite(KI_DATA_OBJECT_STRING, &text, stream) == 0 &&
            KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &number, stream) == 0 &&
            KiDataObjectWrite(KI_DATA_OBJECT_IMAGE, image, stream) == 0;
  ok = KiStreamClose(stream, KI_FALSE) == 0 && ok;
  if (image) KiImageDestroy(image);
  return ok;
}

// The tree saved by KiEntitySave at path, in the current form.
bool SaveTree(KtEntity top, const std::filesystem::path &path) {
  std::filesystem::create_directories(path.parent_path());
  return KiEntitySave(top, path.c_str()) == 0;
}

// Entity files: "top" holding a directory with user data (a number and an
// image) and a second handle of it; as elements of both forms and a legacy
// stream, saved as binary and XML archive files and as a legacy one for
// the entity readers, the archive entities and the application's
// archives, and followed by an image in an archive of several objects.
bool EntityFiles() {
  KtEntity top = KiEntityCreateDirectory("top", 0), child = KiEntityCreateDirectory("child", 0);
  KtEntity link = child ? kv_sn_entity_create_linked("child again", nullptr, child) : nullptr;
  KtImage *image = velum_test::PatternImage(2, 2);
  KtData value = kv_cell_int32(7), picture = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  bool ok = top && link && image && KiEntitySetEntity(top, child, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntitySetEntity(top, link, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntitySetUserData(child, "seed", 0, &value) == 0 && KiEntitySetUserData(child, "thumb", 0, &picture) == 0;
  ok = ok && BothForms("entity_tree_images", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("entity_tree_images", top);
  const std::filesystem::path scratch = g_root / ".entity_files";
  struct Form {
    const char *name;
    KtNat32 form, version;
  };
  for (const Form &f : {Form{"binary", KI_KVA_ARCHIVE_FORM_BINARY, KI_IOMGR_DEFAULT_WRITE_VERSION},
                        Form{"xml", KI_KVA_ARCHIVE_FORM_TEXT, KI_IOMGR_DEFAULT_WRITE_VERSION},
                        Form{"legacy", KI_KVA_ARCHIVE_FORM_BINARY, 0x7030000u}}) {
    KtData form = kv_cell_enum(f.form), version = kv_cell_enum(f.version);
    const std::filesystem::path path = scratch / (std::string(f.name) + ".kva");
    ok = ok && KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form) == 0 &&
         KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version) == 0 && SaveTree(top, path) &&
         SaveFile("entity_file", std::string("tree_") + f.name, path) &&
         SaveFile("entity_archive", std::string("tree_") + f.name, path);
    // The application's archives: the pre-defined one, numbered defaults and templates.
    for (int selector = 1; ok && selector <= 3; ++selector)
      ok = SaveFile("app_archives", std::string("archive_") + std::to_string(selector) + "_" + f.name, path, selector);
  }
  KtData binary = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY), version = kv_cell_enum(KI_IOMGR_DEFAULT_WRITE_VERSION);
  KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &binary);
  KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version);
  // Several top-level objects in one archive of each form.
  for (KtBoolean text : {KI_FALSE, KI_TRUE}) {
    KcKVADataSourceMemory sequence(text);
    KcKVAObject tree(KI_TAG_SESMAN_ENTITY, top), still(KI_TAG_IMAGE, image);
    void *bytes = nullptr;
    ok = ok && sequence.Write(tree, 0) == 0 && sequence.Write(still, 0) == 0;
    const KtNat32 length = sequence.GetBuffer(&bytes);
    ok = ok && Save("kva_source", text ? "tree_and_image.xml" : "tree_and_image.kva", bytes, length);
  }
  std::filesystem::remove_all(scratch);
  if (top) KiEntityDestroy(top);
  if (image) KiImageDestroy(image);
  return ok;
}

// The class images file: a count, then a class name and its image.
bool ClassImages() {
  const std::filesystem::path path = g_root / ".kventycl.lob";
  KtImage *image = velum_test::PatternImage(4, 4);
  FILE *file = KiFileOpen(path.c_str(), KI_FILE_WRITE);
  bool ok = image && file && KiObjectOpen(file, KI_OBJECT_OPEN_WRITE) == 0;
  KtObjectRecord count{}, name{}, block{};
  count.type = KI_LOB_NAT32;
  count.payload.words[0] = 1;
  name.type = KI_LOB_STRING;
  name.payload.string = "directory";
  block.type = KI_DATA_OBJECT_IMAGE;
  block.payload.pointer = image;
  ok = ok && KiObjectWrite(file, &count) == 0 && KiObjectWrite(file, &name) == 0 && KiObjectWrite(file, &block) == 0;
  if (file) ok = KiObjectClose(file) == 0 && KiFileClose(file) == 0 && ok;
  ok = ok && SaveFile("app_archives", "class_images", path.string(), 0);
  std::filesystem::remove(path);
  if (image) KiImageDestroy(image);
  return ok;
}

// A material whose two shaders share one image: the second use is a
// reference of the image's own kind.
bool SharedImage() {
  for (KtNat32 c : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE})
    if (velum_test::RegisterPrototype(c, "seed picture", {0x8030300u}, {{"image", velum_test::Pointer(nullptr)}}) != 0)
      return false;
  KtImage *image = velum_test::PatternImage(3, 3);
  KtShader a = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "seed picture"),
           b = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "seed picture");
  KtMaterial material = KiMaterialCreate();
  KtData shared = velum_test::Pointer(image);
  const bool ok = image && a && b && material && KiShaderSetArg(a, "image", &shared) == 0 &&
                  KiShaderSetArg(b, "image", &shared) == 0 && KiMaterialSetShader(material, a) == 0 &&
                  KiMaterialSetShader(material, b) == 0 && BothForms("material_shared_image", KI_TAG_MATERIAL, material);
  if (material) KiMaterialDestroy(material);
  if (a) KiShaderDestroy(a);
  if (b) KiShaderDestroy(b);
  if (image) KiImageDestroy(image);
  return ok;
}


// The objects that write puts into a legacy memory stream (network order),
// as a seed of the stream target.
bool StreamSeed(const std::string &name, const std::function<bool(_KtStream *)> &write) {
  _KtStream *stream = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  if (!stream) return false;
  bool ok = write(stream);
  ok = ok && Save("stream", name, KvStreamMemoryStart(stream), KvStreamLength(stream));
  KiStreamClose(stream, KI_TRUE);
  return ok;
}

bool SetWriteVersion(KtNat32 version) {
  KtData cell = kv_cell_enum(version);
  return KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &cell) == 0;
}

// A shader of the bring-up's versioned prototype with its arguments away
// from their defaults; the image is the caller's.
KtShader Weave(KtImage *image) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, velum_fuzz::kWeave);
  const KtData gain = kv_cell_float(1.75f), tint = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 1, 0), count = kv_cell_int32(9),
               picture = velum_test::Pointer(image);
  if (shader && (KiShaderSetArg(shader, "gain", &gain) || KiShaderSetArg(shader, "tint", &tint) ||
                 KiShaderSetArg(shader, "count", &count) || (image && KiShaderSetArg(shader, "image", &picture)))) {
    KiShaderDestroy(shader);
    return nullptr;
  }
  return shader;
}

// A tree of most item kinds: a directory holding a directory with user
// data of each kind (a number, a text, an image), a second handle of it, a
// shader entity and a material entity of the versioned prototype.
KtEntity RichTree(KtImage *image) {
  KtEntity top = KiEntityCreateDirectory("top", 0), child = KiEntityCreateDirectory("child", 0);
  KtEntity link = child ? kv_sn_entity_create_linked("child again", nullptr, child) : nullptr;
  KtShader shaded = Weave(image), surfaced = Weave(nullptr);
  KtMaterial material = KiMaterialCreate();
  KtEntity shader = shaded ? KiEntityCreateShader("weave", shaded) : nullptr;
  KtEntity surface = material && surfaced && KiMaterialSetShader(material, surfaced) == 0
                         ? KiEntityCreateMaterial("cloth", material)
                         : nullptr;
  if (surfaced) KiShaderDestroy(surfaced);
  if (material) KiMaterialDestroy(material);
  KtData number = kv_cell_int32(7), text = kv_cell_string("a note"),
               picture = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  const bool ok = top && link && shader && surface && KiEntitySetEntity(top, child, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(top, link, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(child, shader, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(top, surface, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetUserData(child, "count", 0, &number) == 0 &&
                  KiEntitySetUserData(child, "note", 0, &text) == 0 &&
                  KiEntitySetUserData(top, "thumb", 0, &picture) == 0;
  if (!ok) {
    std::fprintf(stderr, "velum_fuzz_seeds: the rich tree could not be made\n");
    if (top) KiEntityDestroy(top);
    return nullptr;
  }
  return top;
}

// The rich tree as legacy streams for engines of each item revision that
// changed how items, masks, user data and directories are stored, and as
// the "Entity" element of both archive forms with its shaders written for
// this engine and for an older one.
bool RichTrees() {
  KtImage *image = velum_test::PatternImage(2, 2);
  KtEntity top = image ? RichTree(image) : nullptr;
  bool ok = top != nullptr;
  for (KtNat32 version : {0x5000100u, 0x6062100u, 0x7000100u, 0x7010100u, 0x7030000u}) {
    char name[32];
    std::snprintf(name, sizeof name, "rich_tree_%07x", version);
    ok = ok && LegacyStream(name, top, version);
  }
  ok = ok && SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION) && BothForms("rich_tree", KI_TAG_SESMAN_ENTITY, top);
  ok = ok && SetWriteVersion(0x7030300u) && BothForms("rich_tree_for_7", KI_TAG_SESMAN_ENTITY, top);
  ok = SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION) && ok;
  if (top) KiEntityDestroy(top);
  if (image) KiImageDestroy(image);
  return ok;
}

// A session holding the rich tree, with user flags, an up axis and a kept
// control (its "SessionEntity" with a "ControlVariable"), saved as session
// files of the archive and the legacy form and as the "Entity" element of
// both archive forms.
bool SessionFiles() {
  KtImage *image = velum_test::PatternImage(2, 2);
  KtEntity session = KiEntityCreateSession("seed session", nullptr);
  KtEntity top = image ? RichTree(image) : nullptr;
  bool ok = session && top && KiEntitySetEntity(session, top, nullptr, KI_ENTITY_MOVE_ADD) == 0;
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x300), up = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  up.value.d[1] = 1;
  KtData length = kv_cell_float(2.5f);
  ok = ok && KiEntitySetVariable(session, KI_SESSION_VAR_USER_FLAGS, &flags) == 0 &&
       KiEntitySetVariable(session, KI_SESSION_VAR_MODEL_UP, &up) == 0 &&
       KiEntityAction(session, KI_SESSION_ACTION_KEEP_CONTROL, KI_CONTROL_GEOMETRY_LENGTH_SCALE, &length) == 0;
  KiSessionSet(nullptr);
  const std::filesystem::path path = g_root / ".session.kga";
  for (KtNat32 version : {KI_IOMGR_DEFAULT_WRITE_VERSION, 0x7030000u}) {
    ok = ok && SetWriteVersion(version) && !KI_FAILED(KiSessionSaveToKGA(session, path.c_str())) &&
         SaveFile("kga", version == 0x7030000u ? "rich_session_legacy" : "rich_session_archive", path.string());
  }
  ok = SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION) && ok;
  ok = ok && BothForms("rich_session", KI_TAG_SESMAN_ENTITY, session);
  std::filesystem::remove(path);
  if (session) KiEntityDestroy(session);
  else if (top) KiEntityDestroy(top);
  if (image) KiImageDestroy(image);
  return ok;
}

// Legacy objects carried in archives: a number (handed on as its own
// element), an image, and a matrix, which has no element and is refused.
bool EmbeddedObjects() {
  KtImage *image = velum_test::PatternImage(3, 2);
  KtObjectRecord number{}, picture{}, matrix{};
  number.type = KI_DATA_OBJECT_INT32;
  number.payload.words[0] = static_cast<KtNat32>(-42);
  picture.type = KI_DATA_OBJECT_IMAGE;
  picture.payload.pointer = image;
  matrix.type = 19;  // a 4x4 matrix
  for (int i = 0; i < 16; ++i) matrix.payload.doubles[i] = i % 5 == 0 ? 1 : 0;
  const bool ok = image && BothForms("embedded_number", KI_TAG_EMBEDDED_OBJECT, &number) &&
                  BothForms("embedded_image", KI_TAG_EMBEDDED_OBJECT, &picture) &&
                  BothForms("embedded_matrix", KI_TAG_EMBEDDED_OBJECT, &matrix);
  if (image) KiImageDestroy(image);
  return ok;
}

// Shaders of the bring-up's versioned prototype as legacy records: every
// argument kind set away from its default, written for this engine and
// for the two older ones of its history (so the reader switches the
// prototype back), shared through a reference, in a shader list beside an
// empty slot, and one of a prototype the readers do not have.
bool LegacyShaders() {
  if (velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "seed missing", {0x8030300u}) != 0) return false;
  KtImage *image = velum_test::PatternImage(2, 2);
  KtShader weave = KiShaderCreate(KI_SHADER_CLASS_COLOUR, velum_fuzz::kWeave),
           other = KiShaderCreate(KI_SHADER_CLASS_COLOUR, velum_fuzz::kWeave),
           missing = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "seed missing");
  const KtData gain = kv_cell_float(1.75f), tint = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 1, 0), count = kv_cell_int32(9),
               picture = velum_test::Pointer(image), low = kv_cell_float(0.125f);
  bool ok = image && weave && other && missing && KiShaderSetArg(weave, "gain", &gain) == 0 &&
            KiShaderSetArg(weave, "tint", &tint) == 0 && KiShaderSetArg(weave, "count", &count) == 0 &&
            KiShaderSetArg(weave, "image", &picture) == 0 && KiShaderSetArg(other, "gain", &low) == 0;
  for (KtNat32 version : {KI_IOMGR_DEFAULT_WRITE_VERSION, 0x7030000u, 0x6000000u}) {
    ok = ok && SetWriteVersion(version) && StreamSeed("shader_for_" + std::to_string(version >> 24), [&](_KtStream *w) {
           return KiDataObjectWrite(KI_DATA_OBJECT_SHADER, weave, w) == 0;
         });
  }
  ok = SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION) && ok;
  ok = ok && StreamSeed("shader_shared", [&](_KtStream *w) {
         const KtNat32 by_reference = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
         return KiDataObjectWrite(by_reference, &weave, w) == 0 && KiDataObjectWrite(by_reference, &weave, w) == 0 &&
                KiDataObjectWrite(KI_DATA_OBJECT_SHADER, nullptr, w) == 0;
       });
  KtShaderRef list = KiShaderReferenceCreate(weave);
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(nullptr));
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(other));
  ok = ok && list && StreamSeed("shader_list", [&](_KtStream *w) {
         return KiDataObjectWrite(KI_DATA_OBJECT_SHADER_LIST, list, w) == 0;
       });
  KtNat32 after = 0x600DF00Du;
  ok = ok && StreamSeed("shader_missing", [&](_KtStream *w) {
         return KiDataObjectWrite(KI_DATA_OBJECT_SHADER, missing, w) == 0 &&
                KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &after, w) == 0;
       });
  if (list) KiShaderReferenceDestroy(list, 0);
  for (KtShader shader : {weave, other, missing})
    if (shader) KiShaderDestroy(shader);
  if (image) KiImageDestroy(image);
  return ok;
}

// A triangle and a quad with normals and texture coordinates, placed by a
// transform, as a geometry record and as a polygon list.
bool LegacyGeometry() {
  const KtFloat world[5][3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2.5f, 1, -1}, {1, 4, 0.125f}};
  const KtFloat normal[5][3] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {1, 0, 0}, {0, 1, 0}, {0.8f, 0, 0.6f}};
  const KtFloat uv[5][2] = {{0, 0}, {1, 0}, {0, 1}, {0.25f, 0.75f}, {1, 1}};
  const KtNat32 sizes[2] = {3, 4}, indices[7] = {0, 1, 2, 1, 3, 4, 2},
                ids[3] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE};
  const KtData values[3] = {velum_test::Pointer(const_cast<KtFloat *>(&world[0][0])),
                            velum_test::Pointer(const_cast<KtFloat *>(&normal[0][0])),
                            velum_test::Pointer(const_cast<KtFloat *>(&uv[0][0]))};
  KtPrim mesh = KiPrimitiveCreateMesh(2, nullptr, sizes, indices, 3, ids, values);
  const KtMatrix placing = {2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, -1, 0, 3.25, -7, 1, 1};
  KtPrimRef list = mesh ? KiPrimitiveReferenceCreate(mesh) : nullptr;
  bool ok = list && KiPrimitiveSetTransform(mesh, KiTransformDefine(placing)) == 0;
  for (KtNat32 type : {KI_DATA_OBJECT_GEOMETRY, KI_DATA_OBJECT_POLYGON_LIST}) {
    ok = ok && StreamSeed(type == KI_DATA_OBJECT_GEOMETRY ? "geometry" : "polygon_list", [&](_KtStream *w) {
           return KiDataObjectWrite(KI_DATA_OBJECT_BY_REFERENCE | type, &list, w) == 0;
         });
  }
  if (list) KiPrimitiveReferenceDestroy(list, 1);
  return ok;
}

// Transforms as legacy objects for the transform reader: a linear one, a
// list of three (with a linear motion) and a transform written twice; the
// first two as "Transform" elements of both archive forms too.
bool Transforms() {
  const KtDouble velocity[3] = {0, 1, 0}, shift[3] = {5, 0, 0};
  KtTransform scale = KiTransformCreate(), list = KiTransformCreate(), shifted = KiTransformCreate();
  KtTransform motion = KiTransformCreateLinearMotion(velocity);
  bool ok = scale && list && shifted && motion && KiTransformScale(scale, 1, 2, 3) == 0 &&
            KiTransformScale(list, 2, 2, 2) == 0 && KiTransformConcatenate(list, motion) == 0 &&
            KiTransformTranslate(shifted, shift) == 0 && KiTransformConcatenate(list, shifted) == 0;
  const struct {
    const char *name;
    std::vector<KtTransform> objects;
  } seeds[] = {{"linear", {scale}}, {"list_of_three", {list}}, {"shared", {shifted, shifted}}};
  for (const auto &seed : seeds) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    for (KtTransform t : seed.objects) ok = ok && w && KiDataObjectWrite(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM, &t, w) == 0;
    ok = ok && Save("transform", seed.name, KvStreamMemoryStart(w), KvStreamLength(w));
    if (w) KiStreamClose(w, KI_TRUE);
  }
  ok = ok && Archive("transform", "element_linear", KI_TAG_TRANSFORM, scale) &&
       Archive("transform", "element_list_of_three", KI_TAG_TRANSFORM, list);
  for (KtTransform t : {scale, list, shifted, motion})
    if (t) KiTransformDestroy(t);
  return ok;
}

// A directory holding a radiosity reference (its refinement interface's
// mode, quality and maximum area set, and radio flags), a radiosity
// control, a reference entity standing for the radiosity reference inside
// a directory that admits only references, and a directory as the
// template of its type.
KtEntity RadiosityTree() {
  KtShader refinement = KiInterfaceCreate("radiosity refinement"), control = KiInterfaceCreate("radiosity control");
  const KtData mode = kv_cell_enum(2), quality = kv_cell_nat32(4), area = kv_cell_float(2.5f),
               enabled = kv_cell_boolean(KI_FALSE);
  const bool set = refinement && control && KiShaderSetArg(refinement, "mode", &mode) == 0 &&
                   KiShaderSetArg(refinement, "quality", &quality) == 0 &&
                   KiShaderSetArg(refinement, "maximum area", &area) == 0 &&
                   KiShaderSetArg(control, "enabled", &enabled) == 0;
  KtEntity ref = set ? kv_sn_radiosity_ref_create("meshing", refinement) : nullptr;
  KtEntity controller = set ? kv_sn_radiosity_control_create("solver", control) : nullptr;
  // A refused shader may or may not have gone with the refusal: it is left.
  KtEntity top = KiEntityCreateDirectory("radiosity", 0), model = KiEntityCreateDirectory("model", 0);
  auto *only_references =
      KiMaskFlagOperation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD, KtNat32(KI_ENTITY_TYPE_REFERENCE));
  KtEntity links = kv_sn_directory_create("links", only_references);
  KtEntity again = ref ? KiEntityCreateReference("meshing again", ref) : nullptr;
  KtData radio = kv_cell_word(KI_TYPE_BITFIELD, 0x11);
  const bool ok = top && model && links && again && controller &&
                  KiEntitySetVariable(ref, KI_RADIOSITY_REF_VAR_RADIO_FLAGS, &radio) == 0 &&
                  KiEntitySetEntity(top, ref, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(top, controller, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(links, again, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntitySetEntity(top, links, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
                  KiEntityAction(top, KI_DIRECTORY_ACTION_SET_TEMPLATE, KtNat32(KI_ENTITY_TYPE_DIRECTORY), model) == 0;
  if (!ok) {
    std::fprintf(stderr, "velum_fuzz_seeds: the radiosity tree could not be made\n");
    for (KtEntity e : {top, model, links, again, ref, controller})
      if (e && !e->parent) KiEntityDestroy(e);
    return nullptr;
  }
  return top;
}

// The tree saved as an entity file of each archive form, for each of the
// readers: stem_binary and stem_xml.
bool ArchiveFiles(KtEntity top, const std::string &stem, std::initializer_list<const char *> readers) {
  const std::filesystem::path path = g_root / ("." + stem + ".kva");
  bool ok = true;
  for (KtNat32 form : {KI_KVA_ARCHIVE_FORM_BINARY, KI_KVA_ARCHIVE_FORM_TEXT}) {
    KtData cell = kv_cell_enum(form);
    const std::string name = stem + (form == KI_KVA_ARCHIVE_FORM_TEXT ? "_xml" : "_binary");
    ok = ok && KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &cell) == 0 && SaveTree(top, path);
    for (const char *reader : readers) ok = ok && SaveFile(reader, name, path.string());
  }
  KtData binary = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &binary);
  std::filesystem::remove(path);
  return ok;
}

// The radiosity tree as the "Entity" element of both archive forms for
// this engine and an older one (whose descriptors keep older shader
// versions), as legacy streams of each revision that changed the
// radiosity types (the oldest lack the control and keep the solver's
// refinement beside the reference), as entity files and in a session file.
bool RadiosityTrees() {
  KtEntity top = RadiosityTree();
  bool ok = top != nullptr;
  ok = ok && BothForms("radiosity_tree", KI_TAG_SESMAN_ENTITY, top);
  ok = ok && SetWriteVersion(0x7030300u) && BothForms("radiosity_tree_for_7", KI_TAG_SESMAN_ENTITY, top);
  ok = SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION) && ok;
  for (KtNat32 version : {0x5061100u, 0x6062100u, 0x7000100u, 0x7010100u, 0x7030000u}) {
    char name[40];
    std::snprintf(name, sizeof name, "radiosity_tree_%07x", version);
    ok = ok && LegacyStream(name, top, version);
  }
  ok = ok && ArchiveFiles(top, "radiosity", {"entity_file", "entity_archive"});
  KtEntity session = KiEntityCreateSession("radiosity session", nullptr);
  const std::filesystem::path kga = g_root / ".radiosity.kga";
  ok = ok && session && KiEntitySetEntity(session, top, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
       !KI_FAILED(KiSessionSaveToKGA(session, kga.c_str())) && SaveFile("kga", "radiosity_session", kga.string());
  std::filesystem::remove(kga);
  if (session) KiEntityDestroy(session);
  if (top && !top->parent) KiEntityDestroy(top);
  return ok;
}

// A scheme made from a directory holding a sub-directory with a child, as
// the "Entity" element of both archive forms and as a legacy stream of the
// last revision before the archives (schemes exist from revision 19).
bool SchemeTrees() {
  KtEntity source = KiEntityCreateDirectory("source", 0), inner = KiEntityCreateDirectory("inner", 0);
  KtEntity leaf = KiEntityCreateDirectory("leaf", 0);
  bool ok = source && inner && leaf && KiEntitySetEntity(inner, source, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntitySetEntity(leaf, inner, nullptr, KI_ENTITY_MOVE_ADD) == 0;
  KtEntity scheme = ok ? KiEntityCreateScheme("scheme", source, nullptr) : nullptr;
  ok = ok && scheme && BothForms("scheme_tree", KI_TAG_SESMAN_ENTITY, scheme) && LegacyStream("scheme_tree", scheme);
  if (scheme) KiEntityDestroy(scheme);
  if (source) KiEntityDestroy(source);
  return ok;
}

// A scene on the default "scene" interface with flags and a given icon and
// a scenery with parts, as the "Entity" element of both archive forms and
// as a legacy stream.
bool SceneTrees() {
  KtEntity top = KiEntityCreateDirectory("scenes", 0);
  KtEntity scene = KiEntityCreateScene("scene", KiInterfaceCreate("scene"));
  KtImage *image = KiImageCreate();
  bool ok = top && scene && image && KiEntitySetEntity(top, scene, nullptr, KI_ENTITY_MOVE_ADD) == 0;
  if (image) {
    image->Width = image->Height = 2;
    ok = ok && KiImageAllocateData(image) == 0;
  }
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x21), icon = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  ok = ok && KiEntitySetVariable(scene, 0x80C001u, &flags) == 0 && KiEntitySetVariable(scene, 0x8040u, &icon) == 0;
  if (!ok && image) KiImageDestroy(image);
  // Beside it a scenery with its three parts, "Sides" hidden, scaled by 2.
  KtEntity scenery = ok ? KiEntityCreateScenery("scenery", 2) : nullptr;
  KtData hidden = kv_cell_word(KI_TYPE_BITFIELD, 0x20000), scale = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  scale.value.d[0] = scale.value.d[1] = scale.value.d[2] = 2;
  ok = ok && scenery && KiEntitySetEntity(top, scenery, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
       KiEntitySetVariable(scenery, 0x90C001u, &hidden) == 0 && KiEntitySetVariable(scenery, 0x90800Cu, &scale) == 0;
  if (scenery && !scenery->parent) KiEntityDestroy(scenery);
  ok = ok && BothForms("scene_tree", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("scene_tree", top);
  if (top) KiEntityDestroy(top);
  else if (scene) KiEntityDestroy(scene);
  return ok;
}

// A texture space with an st layout over its mapping (an offset and a
// reflection) and view configurations owning a view fitted to bounds with
// its near distance set, and holding a captured copy of the default view,
// each in a directory: as the "Entity" element of both archive forms, as
// entity files of both forms and as a legacy stream of the last revision
// before the archives.
bool TextureSpacesAndViews() {
  constexpr KtNat32 kOffsetS = 0xD0800Au, kSpaceFlags = 0xD0C003u;
  constexpr KtNat32 kCaptureDefault = 0x12u, kFitBounds = 0x2u;
  KtEntity spaces = KiEntityCreateDirectory("spaces", 0), views = KiEntityCreateDirectory("views", 0);
  KtEntity space = KiEntityCreateTextureSpace("space", KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout"));
  bool ok = spaces && views && space && KiEntitySetEntity(spaces, space, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntityUpdate(space, 0) != 0;  // an update stamp: 0 failed
  KtData offset = kv_cell_float(0.5f), reflect = kv_cell_word(KI_TYPE_BITFIELD, 0x2u | 0x40u);
  ok = ok && KiEntitySetVariable(space, kOffsetS, &offset) == 0 &&
       KiEntitySetVariable(space, kSpaceFlags, &reflect) == 0;
  ok = ok && velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "seed view", {0x8030300u},
                                           {{"interface data", velum_test::Pointer(nullptr),
                                             KI_PARAM_TYPE_PREDEF}}) == 0;
  KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "seed view");
  ok = ok && proto && KvShaderPrototypeAddCapability(proto, 100) == 0 &&
       KvShaderPrototypeAddCapability(proto, 123) == 0;
  for (const char *name : {"own", "captured"}) {
    KtEntity e = ok ? KiEntityCreateView(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "seed view")) : nullptr;
    KtData view = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e ? KiViewCreate() : nullptr);
    ok = ok && e && KiEntitySetEntity(views, e, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
         KiEntitySetVariable(e, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &view) == 0;
    KtData fit = kv_cell_word(KI_TYPE_BITFIELD, kFitBounds), near_cell = kv_cell_double(0.25);
    KtData captured = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(uintptr_t{kCaptureDefault}));
    if (e && name[0] == 'o')
      ok = ok && KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_FLAGS, &fit) == 0 &&
           KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_NEAR, &near_cell) == 0;
    else if (e)
      ok = ok && KiEntitySetVariable(e, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &captured) == 0;
    if (e && !e->parent) KiEntityDestroy(e);
  }
  for (const auto &[top, stem] : {std::pair{spaces, "texture_space"}, std::pair{views, "view_config"}})
    ok = ok && BothForms(stem, KI_TAG_SESMAN_ENTITY, top) && LegacyStream(stem, top) &&
         ArchiveFiles(top, stem, {"entity_file"});
  if (space && !space->parent) KiEntityDestroy(space);
  for (KtEntity top : {spaces, views})
    if (top) KiEntityDestroy(top);
  return ok;
}

// A light studio holding a positional light and a studio nested in it
// with another, the outer one with its alignment, scale mode and user
// values set, the inner one fixed (so with its fix transform): as the
// "Entity" element of both archive forms (LightStudioEntity, LightEntity
// and Orientation), as entity files of both forms and as a legacy stream.
bool LightStudios() {
  bool ok = true;
  if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "point"))
    ok = velum_test::RegisterPrototype(KI_SHADER_CLASS_LIGHT, "point", {0x5060300u, 0x8030300u},
                                       {{"intensity", kv_cell_float(1)},
                                        {"colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.25f)},
                                        {"location", kv_cell(KI_TYPE_POINT)},
                                        {"shadows", kv_cell_boolean(0)}}) == 0;
  KtEntity outer = ok ? KiEntityCreateLightStudio("studio", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"))
                      : nullptr;
  KtEntity inner = ok ? KiEntityCreateLightStudio("inner", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"))
                      : nullptr;
  KtEntity lamp = ok ? KiEntityCreateLight("lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point")) : nullptr;
  KtEntity spot = ok ? KiEntityCreateLight("inner lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point")) : nullptr;
  ok = ok && outer && inner && lamp && spot && KiEntitySetEntity(outer, lamp, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
       KiEntitySetEntity(inner, spot, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
       KiEntitySetEntity(outer, inner, nullptr, KI_ENTITY_MOVE_ADD) == 0;
  KtData where = kv_cell(KI_TYPE_DOUBLE_POINT), offset = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  where.value.d[0] = 1, where.value.d[1] = 2, where.value.d[2] = 3;
  offset.value.d[0] = 0.5, offset.value.d[2] = -0.25;
  KtData alignment = kv_cell_enum(2), scale_mode = kv_cell_enum(1), intensity = kv_cell_double(1.5);
  KtData usage = kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_USAGE_STANDARD | KI_LIGHT_USAGE_ACTIVE);
  KtData fixed = kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_STUDIO_FIXED | KI_LIGHT_STUDIO_SHADOWS_ON);
  ok = ok && KiEntitySetVariable(lamp, KI_LIGHT_VAR_LOCATION, &where) == 0 &&
       KiEntitySetVariable(lamp, KI_LIGHT_VAR_USAGE, &usage) == 0 &&
       KiEntitySetVariable(outer, KI_LIGHT_STUDIO_VAR_ALIGNMENT, &alignment) == 0 &&
       KiEntitySetVariable(outer, KI_LIGHT_STUDIO_VAR_SCALE_MODE, &scale_mode) == 0 &&
       KiEntitySetVariable(outer, KI_LIGHT_STUDIO_VAR_USER_OFFSET, &offset) == 0 &&
       KiEntitySetVariable(outer, KI_LIGHT_STUDIO_VAR_INTENSITY, &intensity) == 0 &&
       KiEntitySetVariable(inner, KI_LIGHT_STUDIO_VAR_FLAGS, &fixed) == 0;
  ok = ok && BothForms("light_studio", KI_TAG_SESMAN_ENTITY, outer) && LegacyStream("light_studio", outer) &&
       ArchiveFiles(outer, "light_studio", {"entity_file"});
  for (KtEntity e : {spot, lamp, inner, outer})  // a placed one goes with its studio
    if (e && !e->parent) KiEntityDestroy(e);
  return ok;
}

// An application's session view with its words away from a new view's
// (flags, sizes, an offset, radiosity flags, the active method), as the
// "Entity" element of both archive forms and as legacy streams of the last
// revision before the archives and of one before render methods of their own.
bool SessionViews() {
  KtEntity view = KiEntityCreateSessionView("view", reinterpret_cast<KtEntity>(uintptr_t{1}),
                                            reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")), nullptr,
                                            nullptr);
  bool ok = view != nullptr;
  const std::pair<KtNat32, KtData> words[] = {
      {KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, KI_SESSION_VIEW_ORTHOGRAPHIC)},
      {KI_SESSION_VIEW_VAR_WIDTH, kv_cell_nat32(64)},
      {KI_SESSION_VIEW_VAR_HEIGHT, kv_cell_nat32(48)},
      {KI_SESSION_VIEW_VAR_X_OFFSET, kv_cell_nat32(7)},
      {KI_SESSION_VIEW_VAR_RADIO_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0x1u)},
      {KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE, kv_cell_enum(0x200001u)}};
  for (const auto &[id, cell] : words) {
    KtData value = cell;
    ok = ok && !KI_FAILED(KiEntitySetVariable(view, id, &value));
  }
  ok = ok && BothForms("session_view", KI_TAG_SESMAN_ENTITY, view) && LegacyStream("session_view", view) &&
       LegacyStream("session_view_6062100", view, 0x6062100u);
  if (view) KiEntityDestroy(view);
  return ok;
}

// Surroundings: a fixed cube map's environment with a face's file name,
// its centre, size and selectors set, an infinite one, a plug-in entity
// holding a colour plug-in, a post-process, a control interface and a
// procedural geometry, in one directory, as the "Entity" element of
// both archive forms and as a legacy stream.
bool Surroundings() {
  constexpr KtNat32 kOwn = KtNat32(KI_ENTITY_TYPE_ENVIRONMENT) << KI_ENTITY_ID_TYPE_SHIFT;
  constexpr KtNat32 kSideOne = kOwn | 0x8001u, kFirstSelector = kOwn | 0x8008u, kSecondSelector = kOwn | 0x8009u;
  constexpr KtNat32 kCentre = kOwn | 0x800Au, kSize = kOwn | 0x800Bu;
  const char *name = "Seed:surroundings";
  KtEntity top = KiEntityCreateDirectory("surroundings", 0);
  bool ok = top != nullptr;
  // Each one placed as soon as it is made, so that the top destroys them all.
  auto place = [&](KtEntity e) {
    const bool placed = ok && e && KiEntitySetEntity(top, e, nullptr, KI_ENTITY_MOVE_ADD) == 0;
    if (!placed && e) KiEntityDestroy(e);
    ok = placed;
    return e;
  };
  KtEntity fixed = place(KiEntityCreateEnvironment("fixed", KiInterfaceCreate("fixed cube map")));
  place(KiEntityCreateEnvironment("infinite", KiInterfaceCreate("infinite cube map")));
  const std::pair<KtNat32, KtData> words[] = {{kSideOne, kv_cell_string("east.png")},
                                              {kCentre, kv_cell_triple(KI_TYPE_POINT, 1, 2, 3)},
                                              {kSize, kv_cell_double(40)},
                                              {kFirstSelector, kv_cell_enum(2)},
                                              {kSecondSelector, kv_cell_enum(5)}};
  for (const auto &[id, cell] : words) {
    KtData value = cell;
    ok = ok && !KI_FAILED(KiEntitySetVariable(fixed, id, &value));
  }
  ok = ok && velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, name, {0x8030000u}) == 0;
  KtPlugIn p = ok ? KiPlugInCreate() : nullptr;
  const KtData cls = kv_cell_enum(KI_PLUGIN_CLASS_SHADER), type = kv_cell_enum(KI_PLUGIN_TYPE_ARCHIVE),
               version = kv_cell_enum(0x8030000u),
               data = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name)),
               none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  ok = ok && p && KiPlugInSetArg(p, "KVD:class", nullptr, &cls) == 0 && KiPlugInSetArg(p, "KVD:type", nullptr, &type) == 0 &&
       KiPlugInSetArg(p, "KVD:version", nullptr, &version) == 0 && KiPlugInSetArg(p, "KVD:data", nullptr, &data) == 0;
  if (ok) place(KiEntityCreatePlugIn("plugged", p, nullptr));  // a use of its own
  // A post-process, a control interface and a procedural geometry, each
  // on a prototype of its own; the geometry scaled and moved.
  KtData none_shader{};
  none_shader.type = KI_TYPE_SHADER;
  ok = ok && velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, "seed post", {0x5060300u}) == 0 &&
       velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "seed control", {0x5060300u},
                                     {{"first", none_shader}}) == 0 &&
       velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "seed geometry", {0x5060300u},
                                     {{"kiscaling", kv_cell_float(1), KI_PARAM_TYPE_PREDEF},
                                      {"kilocation", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0), KI_PARAM_TYPE_PREDEF},
                                      {"kinumcontrols", kv_cell_nat32(2), KI_PARAM_TYPE_PREDEF}}) == 0;
  KtShaderPrototype post = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, "seed post");
  KtShaderPrototype control = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "seed control");
  KtShaderPrototype geometry = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "seed geometry");
  ok = ok && post && control && geometry && KvShaderPrototypeAddCapability(control, 100) == 0 &&
       KvShaderPrototypeAddCapability(control, 128) == 0 && KvShaderPrototypeAddCapability(geometry, 100) == 0 &&
       KvShaderPrototypeAddCapability(geometry, 125) == 0;
  // Shader-backed entities need their shaders in the session's table.
  for (KtShaderPrototype proto : {post, control, geometry}) ok = ok && !KI_FAILED(KvShaderTableModify(proto, 1));
  if (ok) place(KiEntityCreatePostprocess("post", KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "seed post")));
  if (ok) place(KiEntityCreateControlInterface("control", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "seed control")));
  KtEntity made = ok ? place(KiEntityCreateProceduralGeometry(
                           "made", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "seed geometry")))
                     : nullptr;
  KtData scaling = kv_cell_double(2.5), location = kv_cell(KI_TYPE_DOUBLE_POINT);  // placement is read as doubles
  location.value.d[0] = 1, location.value.d[1] = -2, location.value.d[2] = 3;
  ok = ok && made && !KI_FAILED(KiEntitySetVariable(made, 0x8052u, &scaling)) &&
       !KI_FAILED(KiEntitySetVariable(made, 0x8048u, &location));
  ok = ok && BothForms("surroundings", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("surroundings", top);
  if (top) KiEntityDestroy(top);
  if (p) {
    KiPlugInSetArg(p, "KVD:data", nullptr, &none);  // the prototype stays the database's
    KiPlugInDestroy(p);
  }
  if (!ok) std::fprintf(stderr, "velum_fuzz_seeds: the surroundings could not be made\n");
  return ok;
}

// A session's radiosity data in the stand-in session element of both
// archive forms: a phase, flags, the overridden shadows, the convergence
// and the phase limits, and the solver's solution after them.
bool RadiosityStates() {
  KtRadiosityData &d = velum_fuzz::SessionRadiosity();
  d.phase = 4, d.flags = 0x20402, d.saved_shadows = KI_TRUE, d.convergence = 80;
  d.limits[0] = 20, d.limits[1] = 60, d.limits[2] = 80;
  velum_fuzz::Solution() = 55;
  return BothForms("radiosity_state", velum_fuzz::kRadiositySession, &d);
}

// A polygon whose texture coordinates are all zero (the reader drops them)
// and a mesh with real ones, placed by a transform.
KtPrimRef LoosePrimitives() {
  const KtFloat world[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}};
  const KtFloat flat[4][2] = {}, uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0.5f, 0.25f}};
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE}, sizes[1] = {4}, indices[4] = {0, 1, 2, 3};
  const KtData blank[2] = {velum_test::Pointer(const_cast<KtFloat *>(&world[0][0])),
                           velum_test::Pointer(const_cast<KtFloat *>(&flat[0][0]))};
  const KtData mapped[2] = {blank[0], velum_test::Pointer(const_cast<KtFloat *>(&uv[0][0]))};
  KtPrim polygon = KiPrimitiveCreatePolygon(4, 2, ids, blank);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, sizes, indices, 2, ids, mapped);
  const KtMatrix placing = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, 0.5, 4, 1};
  if (!polygon || !mesh || KiPrimitiveSetTransform(mesh, KiTransformDefine(placing)) != 0) {
    if (polygon) KiPrimitiveDestroy(polygon);
    if (mesh) KiPrimitiveDestroy(mesh);
    return nullptr;
  }
  return KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(polygon), KiPrimitiveReferenceCreate(mesh));
}

// A session holding a directory and two primitives of no primitive entity,
// saved as a session file of the legacy form (the archive form wants the
// geometry model's primitive element, which nothing declares yet): the
// reader hands the loose primitives back to the session and repairs them.
bool LooseSessions() {
  KtEntity session = KiEntityCreateSession("loose session", nullptr), stuff = KiEntityCreateDirectory("stuff", 0);
  KtPrimRef list = LoosePrimitives();
  constexpr KtNat32 kTakeWhole = 0x24, kListId = 256;
  bool ok = session && stuff && list && KiEntitySetEntity(session, stuff, nullptr, KI_ENTITY_MOVE_ADD) == 0 &&
            KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, kTakeWhole, kListId, list) == 0;
  if (!ok && list) KiPrimitiveReferenceDestroy(list, 1);
  const std::filesystem::path path = g_root / ".loose.kga";
  ok = ok && SetWriteVersion(0x7030000u) && !KI_FAILED(KiSessionSaveToKGA(session, path.c_str())) &&
       SaveFile("kga", "loose_session_legacy", path.string());
  ok = SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION) && ok;
  std::filesystem::remove(path);
  if (session) KiEntityDestroy(session);
  else if (stuff) KiEntityDestroy(stuff);
  return ok;
}

// Primitive entities of a predefined shape (one disabled, one holding its
// associated entities without reference entities) in a directory, as the
// "Entity" element of both archive forms and as legacy streams of the last
// revision before the archives and of the first that stores geometry by
// reference.
bool PrimitiveEntities() {
  KtEntity top = KiEntityCreateDirectory("shapes", 0);
  bool ok = top != nullptr;
  const struct {
    KtNat32 geom_id, flags;
  } shapes[] = {{KI_PREDEFINED_CUBE_SIDES, KI_PRIMITIVE_ENTITY_DISABLED}, {KI_PREDEFINED_SPHERE, KI_PRIMITIVE_ENTITY_DIRECT}};
  for (const auto &shape : shapes) {
    KtEntity e = ok ? KiEntityCreatePrimitive("shape", KI_PRIMITIVE_ENTITY_PREDEFINED,
                                              reinterpret_cast<void *>(uintptr_t(shape.geom_id)))
                    : nullptr;
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, shape.flags);
    ok = ok && e && KiEntitySetVariable(e, KI_PRIMITIVE_VAR_FLAGS, &flags) == 0 &&
         KiEntitySetEntity(top, e, nullptr, KI_ENTITY_MOVE_ADD) == 0;
    if (e && !e->parent) KiEntityDestroy(e);
  }
  ok = ok && BothForms("primitive_entities", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("primitive_entities", top) &&
       LegacyStream("primitive_entities_5060100", top, 0x5060100u);
  if (top) KiEntityDestroy(top);
  return ok;
}
}  // namespace

// The engine with the stand-ins of the geometry model and the radiosity
// solver, fresh (so with the project's own shader table), writing images
// losslessly.
// Registers a stand-in prototype unless the engine has one of the name.
bool StandIn(KtNat32 shader_class, const char *name, std::initializer_list<velum_test::PrototypeArgument> arguments) {
  return KvShaderExists(shader_class, name) ||
         velum_test::RegisterPrototype(shader_class, name, {0x5000100u, 0x8030300u}, arguments) == 0;
}

// A shader entity, a background with a picture the user gave and a
// stack of decals (a partial decal in the base slot, an empty decal
// material slot, a shader as selector, a texture space) in a directory:
// as the "Entity" element of both archive forms and as legacy streams of
// the last revision before the archives and of one that still kept
// backgrounds as shader entities.
bool ShaderTypeTrees() {
  const KtData none = velum_test::Pointer(nullptr, KI_TYPE_SHADER);
  bool ok = StandIn(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", velum_test::Colour(1, 1, 1)}}) &&
            StandIn(KI_SHADER_CLASS_BACKGROUND, "plain", {{"colour", velum_test::Colour(0, 0, 0)}}) &&
            StandIn(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square",
                    {{"s fuzz", velum_test::Float(1)}, {"t fuzz", velum_test::Float(1)},
                     {"t max", velum_test::Float(1)}, {"t min", velum_test::Float(0)}}) &&
            StandIn(KI_SHADER_CLASS_REFLECTANCE, "decal",
                    {{"transparency mode", kv_cell_enum(0)}, {"base colour", none}, {"base reflectance", none},
                     {"base transparency", none}, {"base displacement", none}, {"decal colour", none},
                     {"decal reflectance", none}, {"decal transparency", none}, {"decal displacement", none},
                     {"selector", none}, {"decal texture space", none}});
  KtEntity top = KiEntityCreateDirectory("surfaces", 0);
  KtShader colour = ok ? KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain") : nullptr;
  KtEntity shader = colour ? KiEntityCreateShader("shader", colour) : nullptr;
  if (colour && !shader) KiShaderDestroy(colour);
  KtShader sky = ok ? KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain") : nullptr;
  KtEntity background = sky ? KiEntityCreateBackground("background", sky) : nullptr;
  if (sky && !background) KiShaderDestroy(sky);
  KtImage *picture = KiImageCreate();
  if (picture) picture->Width = 2, picture->Height = 2;
  KtData given = kv_cell_pointer(KI_TYPE_GENERIC_PTR, picture);
  ok = ok && top && shader && background && picture && KiImageAllocateData(picture) == 0 &&
       KiEntitySetVariable(background, KI_ENTITY_VAR_IMAGE, &given) == 0;
  if (!ok && picture) KiImageDestroy(picture);
  KtShader selector_shader = ok ? KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain") : nullptr;
  KtEntity selector = selector_shader ? KiEntityCreateShader("selector", selector_shader) : nullptr;
  if (selector_shader && !selector) KiShaderDestroy(selector_shader);
  KtEntity space = ok ? KiEntityCreateTextureSpace("space", KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout"))
                      : nullptr;
  KtEntity partial = ok ? KiEntityCreateDecal("partial", nullptr, nullptr, nullptr, nullptr) : nullptr;
  KtEntity decal = partial && selector && space ? KiEntityCreateDecal("decal", partial, nullptr, selector, space) : nullptr;
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x2u);
  ok = ok && decal && KiEntitySetVariable(decal, 0xF0C007u, &flags) == 0;
  for (KtEntity e : {shader, background, decal})
    ok = ok && KiEntitySetEntity(top, e, nullptr, KI_ENTITY_MOVE_ADD) == 0;
  ok = ok && BothForms("shader_types", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("shader_types", top) &&
       LegacyStream("shader_types_6062100", top, 0x6062100u);
  for (KtEntity e : {shader, background, decal, partial, selector, space})
    if (e && !e->parent) KiEntityDestroy(e);
  if (top) KiEntityDestroy(top);
  return ok;
}

// A material whose colour component is edited (so travels as an entity)
// beside its folded components, with a scale, the units switch off and a
// picture the user gave: as the "Entity" element of both archive forms
// and as legacy streams of the last revisions with the material whole
// (12), with its texture space always stored (9) and with one element per
// component (23).
bool MaterialTrees() {
  constexpr KtNat32 kColourPart = 0x300004u, kScale = 0x308002u, kUnitsSwitch = 1697;
  bool ok = StandIn(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", velum_test::Colour(1, 1, 1)}});
  KtEntity top = KiEntityCreateDirectory("materials", 0);
  KtEntity cloth = ok ? KiEntityCreateMaterial("cloth", KiMaterialCreate()) : nullptr;
  ok = ok && top && cloth && KiEntitySetEntity(top, cloth, nullptr, KI_ENTITY_MOVE_ADD) == 0 && KiEntityUpdate(cloth, 0);
  KtData part{}, name = kv_cell_string("edited colour"), scale = kv_cell_double(2.5), off = kv_cell_boolean(0);
  ok = ok && KiEntityGetVariable(cloth, kColourPart, &part) == 0 && part.value.ptr &&
       KiEntitySetVariable(static_cast<KtEntity>(part.value.ptr), KI_ENTITY_VAR_NAME, &name) == 0 &&
       KiEntitySetVariable(cloth, kScale, &scale) == 0 &&
       KiEntityAction(cloth, KI_ENTITY_ACTION_ARGUMENT_SET, kUnitsSwitch, &off) == 0;
  KtImage *picture = ok ? velum_test::PatternImage(2, 2) : nullptr;
  KtData given = kv_cell_pointer(KI_TYPE_GENERIC_PTR, picture);
  ok = ok && picture && KiEntitySetVariable(cloth, KI_ENTITY_VAR_IMAGE, &given) == 0 && KiEntityUpdate(cloth, 0);
  if (!ok && picture) KiImageDestroy(picture);
  ok = ok && BothForms("material_types", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("material_types", top) &&
       LegacyStream("material_types_6050100", top, 0x6050100u) && LegacyStream("material_types_5061100", top, 0x5061100u);
  if (cloth && !cloth->parent) KiEntityDestroy(cloth);
  if (top) KiEntityDestroy(top);
  if (!ok) std::fprintf(stderr, "velum_fuzz_seeds: the material tree could not be made\n");
  return ok;
}

// A render style of the tests' style interface with its flags set and an
// RPC object of the tests' RPC interface (module 147 stands in) with a
// content name and a position: as the "Entity" element of both archive
// forms and as a legacy stream; and the XML again with the RPC object's
// class renamed to one no engine has, which makes it an unknown entity.
bool EntityTypeTrees() {
  constexpr KtNat32 kStyleFlags = 0x1108005u;
  KtEntity top = KiEntityCreateDirectory("types", 0);
  KtEntity style =
      KiEntityCreateRenderStyle("style", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, velum_test::kTestStyleShader));
  KtShader placing = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, velum_test::kRpcShader);
  KtData name = kv_cell_string("content.rpc"), position = kv_cell(KI_TYPE_POINT);
  position.value.f[0] = 1.5f, position.value.f[2] = 3.5f;
  bool ok = placing && KiShaderSetArg(placing, "file name", &name) == 0 &&
            KiShaderSetArg(placing, "position", &position) == 0;
  KtEntity rpc = placing ? KiEntityCreateRPCObject("rpc", placing) : nullptr;
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x19u);
  ok = ok && top && style && rpc && KiEntitySetVariable(style, kStyleFlags, &flags) == 0;
  for (KtEntity e : {style, rpc})
    ok = ok && KiEntitySetEntity(top, e, nullptr, KI_ENTITY_MOVE_ADD) == 0;
  ok = ok && BothForms("entity_types", KI_TAG_SESMAN_ENTITY, top) && LegacyStream("entity_types", top);
  std::optional<std::string> xml = ok ? velum_fuzz::ArchiveBytes(KI_TAG_SESMAN_ENTITY, top, KI_KVA_FORM_TEXT) : std::nullopt;
  const std::string known = "\"rpc-object\"", foreign = "\"seed alien\"";
  const size_t at = xml ? xml->find(known) : std::string::npos;
  ok = ok && at != std::string::npos;
  if (ok) xml->replace(at, known.size(), foreign);
  ok = ok && Save("xml", "entity_types_foreign", xml->data(), xml->size());
  for (KtEntity e : {style, rpc})
    if (e && !e->parent) KiEntityDestroy(e);
  if (top) KiEntityDestroy(top);
  if (!ok) std::fprintf(stderr, "velum_fuzz_seeds: the entity-type tree could not be made\n");
  return ok;
}

void FreshEngine() {
  velum_fuzz::EngineDown();
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);
  velum_fuzz::GeometryUp();
  KtData codec = kv_cell_enum(KI_IMAGE_CODEC_ZLIB);  // lossless image bytes in the object files
  KiControlSet(KI_CONTROL_OBJECT_IMAGE_CODEC, &codec);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  std::filesystem::create_directories(g_root / "recognise");
  FreshEngine();
  bool ok = Parameters() && ImageFiles() && ExportedKey() && ValueTexts() && ShaderTables() && Entities() && PlugIns() &&
            PlugInsConfiguration() && Texts() && Customisations() && StreamFiles() && EntityFiles() && ClassImages() &&
            SharedImage() && EmbeddedObjects() && LegacyShaders() && LegacyGeometry() && Transforms() && SchemeTrees() && SessionViews();
  // Again from a fresh engine: the shader tables above leave their own
  // small table loaded, which lacks the radiosity and scene interfaces, the
  // texture-space shaders and the weave's entry (its shader entities).
  FreshEngine();
  ok = ok && RichTrees() && SessionFiles() && RadiosityTrees() && RadiosityStates() && LooseSessions() &&
       TextureSpacesAndViews() && ShaderTypeTrees() && MaterialTrees() && Surroundings() && SceneTrees() && LightStudios();
  ok = ok && PrimitiveEntities() && EntityTypeTrees();
  if (!ok) std::fprintf(stderr, "velum_fuzz_seeds: a seed could not be made\n");
  return ok ? 0 : 1;
}
