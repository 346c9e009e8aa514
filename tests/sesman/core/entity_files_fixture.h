// The fixture of the entity-file tests: the session manager in service, a
// notification recorder, and helpers that build directory trees, describe
// a tree as text (names, nesting, shared items), write a tree to bytes,
// read archive bytes through a memory source of the archive module, and
// free a tree read back.
#ifndef VELUM_TEST_SESMAN_ENTITY_FILES_FIXTURE_H
#define VELUM_TEST_SESMAN_ENTITY_FILES_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/stream.h"
#include "notify_recorder.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/types_private.h"
#include "sesman_fixture.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"
#include "support/temp_folder.h"

namespace velum_test {

class EntityFilesTest : public SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
  }
  static KtEntity Dir(const char *name, KtEntity parent) {
    KtEntity d = KiEntityCreateDirectory(name, 0);
    EXPECT_NE(d, nullptr);
    if (parent) {
      EXPECT_EQ(kv_sn_entity_place(parent, d), 0u);
    }
    return d;
  }
  static std::vector<KtEntity> Children(KtEntity e) {
    std::vector<KtEntity> out;
    void *data = nullptr;
    if (kv_sn_entity_get_data(e, &data) || !data || !kv_sn_entity_is_type(e, KI_ENTITY_TYPE_DIRECTORY)) return out;
    for (KtEntity c = static_cast<KvSnDirectory *>(data)->first; c; c = c->next) out.push_back(c);
    return out;
  }
  // The tree as text: names, nesting, and which handles share an item.
  static std::string Shape(KtEntity e, std::vector<KtEntityItem *> &items) {
    size_t k = 0;
    while (k < items.size() && items[k] != e->item) ++k;
    if (k == items.size()) items.push_back(e->item);
    std::string s = std::string(e->name) + "#" + std::to_string(k) + "(";
    for (KtEntity c : Children(e)) {
      EXPECT_EQ(c->parent, e);
      s += Shape(c, items) + " ";
    }
    return s + ")";
  }
  static std::string Shape(KtEntity e) {
    std::vector<KtEntityItem *> items;
    return Shape(e, items);
  }
  // top: a (c), b (a second handle of c), and a name no buffer would hold.
  KtEntity MakeTree() {
    KtEntity top = Dir("top", nullptr);
    KtEntity a = Dir("a", top);
    KtEntity b = Dir("b", top);
    KtEntity c = Dir("c", a);
    KtEntity link = kv_sn_entity_create_linked("c again", nullptr, c);
    EXPECT_NE(link, nullptr);
    EXPECT_EQ(kv_sn_entity_place(b, link), 0u);
    Dir(std::string(5000, 'n').c_str(), top);
    return top;
  }
  // The big-endian words a write gives at the revision of the engine
  // version, in a plain (unscrambled) stream; the write's status is checked.
  // The bytes a plain stream holds after write, every one of them.
  static std::string PlainBytes(const std::function<KtStatus(_KtStream *)> &write, KtNat32 version) {
    std::string bytes;
    _KtStream *parent = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    _KtStream *s = parent ? KvStreamCreateInternal(nullptr, 0, parent) : nullptr;
    EXPECT_NE(s, nullptr);
    if (!s) return bytes;
    EXPECT_EQ(KvStreamSetCryptoScheme(s, KI_FALSE), 0u);
    EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(version)));
    EXPECT_EQ(write(s), 0u);
    KvEntityWriteSetVersion(0x7030100u);
    bytes.assign(static_cast<const char *>(KvStreamMemoryStart(s)), KvStreamLength(s));
    KvStreamCloseInternal(s, KI_TRUE, parent);
    KiStreamClose(parent, KI_TRUE);
    return bytes;
  }
  // The same as big-endian words; a last partial word is left out.
  static std::vector<KtNat32> PlainWords(const std::function<KtStatus(_KtStream *)> &write, KtNat32 version) {
    const std::string bytes = PlainBytes(write, version);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    std::vector<KtNat32> words;
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4)
      words.push_back(KtNat32(b[k]) << 24 | KtNat32(b[k + 1]) << 16 | KtNat32(b[k + 2]) << 8 | b[k + 3]);
    return words;
  }
  static void SetForm(KtNat32 form) {
    KtData cell = kv_cell_enum(form);
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &cell), 0u);
  }
  // The entity as KiEntityWrite puts it in a file, in the current form.
  static std::string WriteBytes(KtEntity e, KtNat32 flags = 0) {
    FILE *file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    EXPECT_FALSE(KI_FAILED(KiEntityWrite(e, file, nullptr, flags)));
    std::string bytes(size_t(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
  }
  // The entity as a legacy stream for the engine version (the write
  // version is put back); the write's status in *status.
  static std::string LegacyBytes(KtEntity e, KtNat32 version, KtStatus *status = nullptr) {
    SetWriteVersion(version);
    FILE *file = std::tmpfile();
    const KtStatus written = file ? KiEntityWrite(e, file, nullptr, 0) : KtStatus(KI_STATUS_FAIL);
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    if (status) *status = written;
    std::string bytes;
    if (!file) return bytes;
    bytes.resize(size_t(std::ftell(file)));
    std::rewind(file);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
  }
  // The entity a legacy stream in bytes holds, or null.
  static KtEntity ReadLegacy(const std::string &bytes) {
    FILE *file = std::tmpfile();
    if (!file) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    KtEntity back = KiEntityRead(file, nullptr, 0);
    std::fclose(file);
    return back;
  }
  // The entity written as a legacy stream for the engine version and read
  // back; null when either fails.
  static KtEntity ThroughFile(KtEntity e, KtNat32 version, KtStatus *written = nullptr) {
    KtStatus status = 0;
    const std::string bytes = LegacyBytes(e, version, &status);
    if (written) *written = status;
    return KI_FAILED(status) ? nullptr : ReadLegacy(bytes);
  }
  // xmllint's verdict on an XML archive's text: "" when it is well formed.
  static std::string XmlLint(const std::string &xml) {
    std::string path_in_temp = velum_test::TempName("velum-entity-XXXXXX");
    char *path = path_in_temp.data();
    const int fd = mkstemp(path);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) return "cannot write " + std::string(path);
    const bool written = std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
    std::fclose(file);
    const std::string verdict = written ? Shell("xmllint --noout '" + std::string(path) + "'") : "short write";
    std::remove(path);
    return verdict;
  }
  // The entity an archive in bytes holds, read by the archive module from
  // a memory source (which can seek, open and close: deferred reads may
  // keep it); null when the read fails. The read's status goes to *read.
  static KtEntity ReadArchive(const std::string &bytes, bool text, KtStatus *read = nullptr) {
    KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : 0);
    auto *copy = static_cast<unsigned char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
    if (!source || !copy) return nullptr;
    std::memcpy(copy, bytes.data(), bytes.size());
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);
    _KtKVAObject result{KI_KVA_TAG_NONE, nullptr};
    const KtStatus status = KvKVARead(source, &result);
    if (read) *read = status;
    KtEntity back = nullptr;
    if (!KI_FAILED(status) && result.tag == KI_KVA_TAG_ROOT) {
      auto *root = static_cast<KcRootElement *>(result.object);
      KtKVAChild *child = root->ExtractNextChild();
      if (child && child->tag == KI_TAG_SESMAN_ENTITY) back = static_cast<KtEntity>(child->object);
      KiDeallocate(child);
    } else if (!KI_FAILED(status) && result.tag == KI_TAG_SESMAN_ENTITY) {
      back = static_cast<KtEntity>(result.object);
      result.object = nullptr;
    }
    KiKVAObjectDestroy(&result);
    KvKVADataSourceRelease(source);
    return back;
  }
  static void Discard(KtEntity e) {
    if (e) kv_sn_entity_discard(e);
  }

  size_t Count(KtNat32 notification_class, KtNat32 message) const {
    size_t n = 0;
    for (const Notice &s : recorder.seen) n += s.notification_class == notification_class && s.message == message;
    return n;
  }
  NotifyRecorder recorder;
};

}  // namespace velum_test

#endif
