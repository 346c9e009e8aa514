// Archive throughput against peers doing the same work on the same bytes.
//
// The workload is a tree of nodes (id, name, a 4 x 4 matrix, a binary blob),
// about 1 MB at x1 and 100 MB at x100, written and read whole through the
// archive module's flat interface as a client does (KvKVAWrite/KvKVARead
// over memory and file data sources):
//   binary, compressed and enciphered pages (AES-128) against zlib's
//     compress2 at the engine's level plus AES-128 through OpenSSL's EVP, on
//     the tree's plain page stream cut into pages of the same size;
//   binary, plain pages against a plain serializer (memcpy of the same
//     fields into a growing buffer, and back into nodes);
//   XML read against expat parsing the same document, and XML read from a
//     file data source against the same read from memory;
//   the tag model's cost per element: small nodes without blobs, plain
//     pages, against the plain serializer.
// The peers only code bytes; building nodes on read is velum's work alone
// except against the plain serializer, which builds them too. Each data set
// is checked once before it is timed (archives read back to the same tree,
// peer pages back to the same bytes).
// Enciphered archives are written in key mode 0 (an engine 7.3.3 write
// version), the mode whose cipher is always AES-128; the newer key mode picks
// AES or Blowfish at random per archive.
#include <expat.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "velum_xml_parser.h"

namespace {

using Bytes = std::vector<unsigned char>;
using velum_bench::Compare;
using velum_bench::Data;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kNodeTag = KI_ID(velum_bench::kBenchModule, 1);
constexpr KtNat32 kIdAttribute = 1, kNameAttribute = 2, kMatrixAttribute = 3, kBlobAttribute = 4;
constexpr KtNat32 kPagesEnciphered = 0x1, kPagesCompressed = 0x2;  // bits of KI_CONTROL_KVA_PAGE_OPTIONS
constexpr KtNat8 kPageExponent = 16;
constexpr size_t kPageBytes = size_t(1) << kPageExponent;
constexpr KtNat32 kKeyModeZeroVersion = 0x07030300u;  // the last write version with AES-only key mode 0
constexpr int kFanOut = 8;

/* ---- The tree ---- */

struct Node {
  KtNat32 id = 0;
  std::string name;
  float matrix[16] = {};
  Bytes blob;
  std::vector<std::unique_ptr<Node>> children;
};

// Blob bytes as a mesh would give: floats on a coarse grid with noisy low
// bits, so zlib finds some but not much to squeeze.
void FillBlob(Bytes &blob, KtNat32 seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (size_t at = 0; at + 4 <= blob.size(); at += 4) {
    state = state * 1664525u + 1013904223u;
    const float v = float((at / 4) % 97) * 0.125f + float(state >> 24) * (1.0f / 4096);
    std::memcpy(&blob[at], &v, 4);
  }
}

// Nodes in breadth-first order, each with kFanOut children.
std::unique_ptr<Node> BuildTree(size_t count, size_t blob_bytes) {
  std::vector<Node *> nodes(count);
  std::unique_ptr<Node> root;
  for (size_t i = 0; i < count; ++i) {
    auto node = std::make_unique<Node>();
    node->id = KtNat32(i);
    node->name = "node-" + std::to_string(i);
    for (int k = 0; k < 16; ++k) node->matrix[k] = float(i) * 0.5f + float(k);
    node->blob.resize(blob_bytes);
    FillBlob(node->blob, KtNat32(i));
    nodes[i] = node.get();
    if (i == 0) root = std::move(node);
    else nodes[(i - 1) / kFanOut]->children.push_back(std::move(node));
  }
  return root;
}

bool Same(const Node &a, const Node &b) {
  if (a.id != b.id || a.name != b.name || std::memcmp(a.matrix, b.matrix, sizeof a.matrix) != 0 || a.blob != b.blob ||
      a.children.size() != b.children.size())
    return false;
  for (size_t i = 0; i < a.children.size(); ++i)
    if (!Same(*a.children[i], *b.children[i])) return false;
  return true;
}

/* ---- The peer serializer: the same fields, memcpy'd ---- */

void Put(Bytes &out, const void *bytes, size_t n) {
  const auto *p = static_cast<const unsigned char *>(bytes);
  out.insert(out.end(), p, p + n);
}

void Serialize(const Node &n, Bytes &out) {
  const uint32_t name = uint32_t(n.name.size()), blob = uint32_t(n.blob.size()), children = uint32_t(n.children.size());
  Put(out, &n.id, 4);
  Put(out, &name, 4);
  Put(out, n.name.data(), name);
  Put(out, n.matrix, sizeof n.matrix);
  Put(out, &blob, 4);
  Put(out, n.blob.data(), blob);
  Put(out, &children, 4);
  for (const auto &c : n.children) Serialize(*c, out);
}

struct Reader {
  const unsigned char *at, *end;
  bool Get(void *bytes, size_t n) {
    if (size_t(end - at) < n) return false;
    std::memcpy(bytes, at, n);
    at += n;
    return true;
  }
};

std::unique_ptr<Node> Deserialize(Reader &r) {
  auto n = std::make_unique<Node>();
  uint32_t length = 0;
  if (!r.Get(&n->id, 4) || !r.Get(&length, 4)) return nullptr;
  n->name.resize(length);
  if (!r.Get(n->name.data(), length) || !r.Get(n->matrix, sizeof n->matrix) || !r.Get(&length, 4)) return nullptr;
  n->blob.resize(length);
  if (!r.Get(n->blob.data(), length) || !r.Get(&length, 4)) return nullptr;
  n->children.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    auto child = Deserialize(r);
    if (!child) return nullptr;
    n->children.push_back(std::move(child));
  }
  return n;
}

/* ---- The tree's archive element ---- */

KtData Cell(KtNat32 type) {
  KtData cell{};
  cell.type = type;
  return cell;
}

KtData ArrayCell(KtNat32 type, KtNat32 count, const void *data) {
  KtData cell = Cell(type);
  cell.value.array.count = count;
  cell.value.array.data = const_cast<void *>(data);
  return cell;
}

// Values are borrowed (not owned): the writer copies them into the pages.
KtStatus NodeWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const Node *n = static_cast<const Node *>(object);
  KtData id = Cell(KI_TYPE_NAT32), name = Cell(KI_TYPE_STRING);
  id.value.n32 = n->id;
  name.value.str = n->name.c_str();
  const KtData matrix = ArrayCell(KI_TYPE_FLOAT_ARRAY, 16, n->matrix);
  KtStatus status = attributes->AddAttribute(kIdAttribute, &id, 1) | attributes->AddAttribute(kNameAttribute, &name, 1) |
                    attributes->AddAttribute(kMatrixAttribute, &matrix, 1);
  if (!n->blob.empty()) {
    const KtData blob = ArrayCell(KI_TYPE_NAT8_ARRAY, KtNat32(n->blob.size()), n->blob.data());
    status |= attributes->AddAttribute(kBlobAttribute, &blob, 1);
  }
  status |= KvKVAWriteStartElement(writer, kNodeTag, attributes);
  for (const auto &c : n->children) status |= KvKVAInterpreterWrite(kNodeTag, writer, 0, 0, c.get());
  return status;
}

KtStatus NodeReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  auto n = std::make_unique<Node>();
  if (const KtData *id = element->GetAttrValue(kIdAttribute, 0)) n->id = id->value.n32;
  if (const KtData *name = element->GetAttrValue(kNameAttribute, 0); name && name->value.str) n->name = name->value.str;
  if (const KtData *m = element->GetAttrValue(kMatrixAttribute, 0); m && m->value.array.count == 16)
    std::memcpy(n->matrix, m->value.array.data, sizeof n->matrix);
  if (const KtData *b = element->GetAttrValue(kBlobAttribute, 0); b && b->value.array.data) {
    const auto *p = static_cast<const unsigned char *>(b->value.array.data);
    n->blob.assign(p, p + b->value.array.count);
  }
  if (_gref *list = element->GetChildren()) {
    n->children.reserve(element->GetChildrenCount());  // as the peer reserves its count
    _gref *node = list;
    do {
      node = node->next;
      auto *child = static_cast<KtKVAChild *>(node->item);
      if (child->tag != kNodeTag || !child->object) continue;
      n->children.emplace_back(static_cast<Node *>(child->object));
      child->tag = KI_KVA_TAG_NONE;  // consumed: the node owns it now
      child->object = nullptr;
    } while (node != list);
  }
  return element->Return(n.release());
}

KtStatus NodeDestroy(_KtKVAObject *record) {
  delete static_cast<Node *>(record->object);
  return 0;
}

KtStatus DeclareNode() {
  KcTagIntUser *node = KvKVAInterpreterDeclare(kNodeTag, "BenchNode", 0x08030000u, nullptr, NodeReadPop, NodeWrite,
                                               NodeDestroy, nullptr, nullptr, nullptr);
  if (!node) return KI_STATUS_FAIL;
  return KvKVAInterpreterDeclareAttribute(node, kIdAttribute, "id", KI_TYPE_NAT32) |
         KvKVAInterpreterDeclareAttribute(node, kNameAttribute, "name", KI_TYPE_STRING) |
         KvKVAInterpreterDeclareAttribute(node, kMatrixAttribute, "matrix", KI_TYPE_FLOAT_ARRAY) |
         KvKVAInterpreterDeclareAttribute(node, kBlobAttribute, "blob", KI_TYPE_NAT8_ARRAY);
}

KtStatus SetPageOptions(KtNat32 options) {
  KtData cell = Cell(KI_TYPE_BITFIELD);
  cell.value.n32 = options;
  return KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &cell);
}

KtStatus Configure() {
  KtData exponent = Cell(KI_TYPE_NAT8);
  exponent.value.bytes[0] = kPageExponent;
  KtData version = Cell(KI_TYPE_ENUM);
  version.value.n32 = kKeyModeZeroVersion;
  return DeclareNode() | KiControlSet(KI_CONTROL_KVA_PAGE_EXPONENT, &exponent) |
         KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &version) | VelumXmlParserInstall();
}

/* ---- Whole archives through the flat interface ---- */

// The archive of the tree in the given form, or empty on failure.
Bytes WriteArchive(const Node &root, KtBoolean text) {
  KcDataSource *source = KvKVACreateDataSourceMemory(text);
  if (!source) return {};
  _KtKVAObject record{kNodeTag, const_cast<Node *>(&root)};
  Bytes out;
  if (!KI_FAILED(KvKVAWrite(source, &record, 0))) {
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    out.assign(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
  }
  KvKVADestroyDataSource(source);
  return out;
}

// A memory source holding a copy of bytes (the source owns the copy).
KcDataSource *SourceOver(const Bytes &bytes, KtBoolean text) {
  KcDataSource *source = KvKVACreateDataSourceMemory(text);
  void *copy = KiAllocate(bytes.size());
  if (!source || !copy) {
    KiDeallocate(copy);
    if (source) KvKVADestroyDataSource(source);
    return nullptr;
  }
  std::memcpy(copy, bytes.data(), bytes.size());
  KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size()));
  return source;
}

// Reads the one tree from source and releases the source; null on failure.
std::unique_ptr<Node> ReadTree(KcDataSource *source) {
  if (!source) return nullptr;
  _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
  const KtStatus status = KvKVARead(source, &record);
  KvKVADestroyDataSource(source);
  if (KI_FAILED(status) || record.tag != kNodeTag) {
    KiKVAObjectDestroy(&record);
    return nullptr;
  }
  return std::unique_ptr<Node>(static_cast<Node *>(record.object));
}

bool RoundTrips(const Node &root, const Bytes &archive, KtBoolean text) {
  auto back = ReadTree(SourceOver(archive, text));
  return back && Same(root, *back);
}

/* ---- The AES + zlib peer ---- */

constexpr unsigned char kPeerKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                        0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

struct StoredPage {
  size_t offset, length;
};

// Each page compressed at the engine's level, then enciphered on its own
// (ECB, the tail padded), as the engine stores pages.
bool PeerStore(const Bytes &plain, Bytes &out, std::vector<StoredPage> *pages) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kPeerKey, nullptr) == 1;
  Bytes packed(compressBound(kPageBytes));
  for (size_t at = 0; ok && at < plain.size(); at += kPageBytes) {
    uLongf length = packed.size();
    ok = compress2(packed.data(), &length, plain.data() + at, std::min(kPageBytes, plain.size() - at),
                   Z_DEFAULT_COMPRESSION) == Z_OK;
    const size_t start = out.size();
    out.resize(start + length + 16);
    int n = 0, tail = 0;
    ok = ok && EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr) == 1 &&
         EVP_EncryptUpdate(ctx, &out[start], &n, packed.data(), int(length)) == 1 &&
         EVP_EncryptFinal_ex(ctx, &out[start + n], &tail) == 1;
    out.resize(start + n + tail);
    if (pages) pages->push_back({start, size_t(n + tail)});
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool PeerLoad(const Bytes &stored, const std::vector<StoredPage> &pages, Bytes *plain) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kPeerKey, nullptr) == 1;
  Bytes packed(compressBound(kPageBytes) + 16), page(kPageBytes);
  for (const StoredPage &p : pages) {
    int n = 0, tail = 0;
    ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr) == 1 &&
         EVP_DecryptUpdate(ctx, packed.data(), &n, &stored[p.offset], int(p.length)) == 1 &&
         EVP_DecryptFinal_ex(ctx, packed.data() + n, &tail) == 1;
    uLongf length = page.size();
    ok = ok && uncompress(page.data(), &length, packed.data(), n + tail) == Z_OK;
    if (!ok) break;
    if (plain) plain->insert(plain->end(), page.begin(), page.begin() + length);
    benchmark::DoNotOptimize(page.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

/* ---- Data sets ---- */

// A tree with its archives and its peer forms. work: bytes of the tree's
// plain page stream.
struct TreeData {
  TreeData(size_t nodes, size_t blob_bytes, bool enciphered) : root(BuildTree(nodes, blob_bytes)) {
    Serialize(*root, serialized);
    ok = SetPageOptions(0) == 0;
    plain = WriteArchive(*root, KI_KVA_FORM_BINARY);
    Reader r{serialized.data(), serialized.data() + serialized.size()};
    auto back = Deserialize(r);
    ok = ok && !plain.empty() && RoundTrips(*root, plain, KI_KVA_FORM_BINARY) && back && Same(*root, *back);
    if (ok && enciphered) {
      ok = SetPageOptions(kPagesEnciphered | kPagesCompressed) == 0;
      aes = WriteArchive(*root, KI_KVA_FORM_BINARY);
      Bytes again;
      ok = ok && !aes.empty() && RoundTrips(*root, aes, KI_KVA_FORM_BINARY) && PeerStore(plain, peer_stored, &peer_pages) &&
           PeerLoad(peer_stored, peer_pages, &again) && again == plain;
    }
    work = double(plain.size());
  }
  std::unique_ptr<Node> root;
  Bytes serialized, plain, aes, peer_stored;
  std::vector<StoredPage> peer_pages;
  bool ok = false;
  double work = 0;
};

// About 1 MB per scale step: 240 nodes of 4 KB blobs.
struct LargeTree : TreeData {
  explicit LargeTree(int scale) : TreeData(size_t(240) * scale, 4096, true) {}
};

// 10,000 small elements per scale step. work: elements.
struct SmallTree : TreeData {
  explicit SmallTree(int scale) : TreeData(size_t(10000) * scale, 0, false) { work = double(10000) * scale; }
};

// The large tree as an XML archive in memory and in a file. work: bytes of the document.
struct XmlTree {
  explicit XmlTree(int scale) : root(BuildTree(size_t(240) * scale, 4096)) {
    xml = WriteArchive(*root, KI_KVA_FORM_TEXT);
    std::string pattern = (std::filesystem::temp_directory_path() / "velum-bench-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      path = pattern;
      ok = write(fd, xml.data(), xml.size()) == ssize_t(xml.size());
      close(fd);
    }
    ok = ok && !xml.empty() && RoundTrips(*root, xml, KI_KVA_FORM_TEXT);
    work = double(xml.size());
  }
  ~XmlTree() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::unique_ptr<Node> root;
  Bytes xml;
  std::string path;
  bool ok = false;
  double work = 0;
};

template <class F>
bool Usable(benchmark::State &state, const F &data) {
  if (!data.ok) state.SkipWithError("the data set failed its check");
  return data.ok;
}

/* ---- Bodies ---- */

template <class F, KtNat32 kOptions>
void VelumWrite(benchmark::State &state, F &data) {
  if (!Usable(state, data)) return;
  if (SetPageOptions(kOptions) != 0) return state.SkipWithError("page options refused");
  _KtKVAObject record{kNodeTag, data.root.get()};
  for (auto _ : state) {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    const KtStatus status = KvKVAWrite(source, &record, 0);
    void *bytes = nullptr;
    benchmark::DoNotOptimize(KvKVADataSourceMemoryGetBuffer(source, &bytes));
    KvKVADestroyDataSource(source);
    if (KI_FAILED(status)) return state.SkipWithError("write failed");
  }
}

// Reads the archive data.*kArchive from a memory source; handing the source
// its copy is not timed, as a reader that has the bytes in memory needs none.
template <class F, auto kArchive, KtBoolean kText>
void VelumRead(benchmark::State &state, F &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state) {
    state.PauseTiming();
    KcDataSource *source = SourceOver(data.*kArchive, kText);
    state.ResumeTiming();
    if (!ReadTree(source)) return state.SkipWithError("read failed");
  }
}

void VelumReadXmlFile(benchmark::State &state, XmlTree &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state)
    if (!ReadTree(KvKVACreateDataSourceFileName(data.path.c_str(), KI_KVA_FORM_TEXT)))
      return state.SkipWithError("read failed");
}

template <class F>
void PeerSerialize(benchmark::State &state, F &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state) {
    Bytes out;
    Serialize(*data.root, out);
    benchmark::DoNotOptimize(out.data());
  }
}

template <class F>
void PeerDeserialize(benchmark::State &state, F &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state) {
    Reader r{data.serialized.data(), data.serialized.data() + data.serialized.size()};
    if (!Deserialize(r)) return state.SkipWithError("deserialize failed");
  }
}

void PeerStoreAes(benchmark::State &state, LargeTree &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state) {
    Bytes out;
    if (!PeerStore(data.plain, out, nullptr)) return state.SkipWithError("zlib or EVP failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void PeerLoadAes(benchmark::State &state, LargeTree &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state)
    if (!PeerLoad(data.peer_stored, data.peer_pages, nullptr)) return state.SkipWithError("zlib or EVP failed");
}

struct ExpatCounts {
  size_t elements = 0, bytes = 0;
};

void XMLCALL ExpatStart(void *user, const XML_Char *, const XML_Char **attributes) {
  auto *c = static_cast<ExpatCounts *>(user);
  ++c->elements;
  for (; *attributes; attributes += 2) c->bytes += std::strlen(attributes[1]);
}
void XMLCALL ExpatEnd(void *, const XML_Char *) {}
void XMLCALL ExpatText(void *user, const XML_Char *, int length) { static_cast<ExpatCounts *>(user)->bytes += length; }

void PeerExpat(benchmark::State &state, XmlTree &data) {
  if (!Usable(state, data)) return;
  for (auto _ : state) {
    ExpatCounts counts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
    XML_SetCharacterDataHandler(parser, ExpatText);
    const bool ok = XML_Parse(parser, reinterpret_cast<const char *>(data.xml.data()), int(data.xml.size()), 1) ==
                    XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) return state.SkipWithError("expat refused the document");
    benchmark::DoNotOptimize(counts);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_CRYPTO);  // the archive, the I/O manager and crypto among them
  if (!engine.ok()) return 1;
  if (const KtStatus status = Configure(); KI_FAILED(status)) {
    std::fprintf(stderr, "archive set-up failed: status 0x%08x\n", unsigned(status));
    return 1;
  }
  std::shared_ptr<Data<LargeTree>> large[3];
  std::shared_ptr<Data<SmallTree>> small[3];
  std::shared_ptr<Data<XmlTree>> xml[3];
  for (int i = 0; i < 3; ++i) {
    large[i] = MakeData<LargeTree>(velum_bench::kScales[i]);
    small[i] = MakeData<SmallTree>(velum_bench::kScales[i]);
    xml[i] = MakeData<XmlTree>(velum_bench::kScales[i]);
  }
  constexpr KtNat32 kAes = kPagesEnciphered | kPagesCompressed;
  const Measure write_aes{"archive.binary.write.aes", Unit::kBytes, "", ">= 0.5"};
  const Measure read_aes{"archive.binary.read.aes", Unit::kBytes, "", ">= 0.5"};
  const Measure write_plain{"archive.binary.write.plain"}, read_plain{"archive.binary.read.plain"};
  const Measure xml_read{"archive.xml.read"}, xml_file{"archive.xml.read.file_vs_memory.self"};
  const Measure tag_write{"archive.tag_model.write", Unit::kItems, "element"};
  const Measure tag_read{"archive.tag_model.read", Unit::kItems, "element"};
  for (int i = 0; i < 3; ++i)
    Compare(write_aes, large[i], velum_bench::kScales[i], VelumWrite<LargeTree, kAes>, PeerStoreAes);
  for (int i = 0; i < 3; ++i)
    Compare(read_aes, large[i], velum_bench::kScales[i], VelumRead<LargeTree, &LargeTree::aes, KI_KVA_FORM_BINARY>,
            PeerLoadAes);
  for (int i = 0; i < 3; ++i)
    Compare(write_plain, large[i], velum_bench::kScales[i], VelumWrite<LargeTree, 0>, PeerSerialize<LargeTree>);
  for (int i = 0; i < 3; ++i)
    Compare(read_plain, large[i], velum_bench::kScales[i],
            VelumRead<LargeTree, &LargeTree::plain, KI_KVA_FORM_BINARY>, PeerDeserialize<LargeTree>);
  for (int i = 0; i < 3; ++i)
    Compare(xml_read, xml[i], velum_bench::kScales[i], VelumRead<XmlTree, &XmlTree::xml, KI_KVA_FORM_TEXT>, PeerExpat);
  for (int i = 0; i < 3; ++i)
    Compare(xml_file, xml[i], velum_bench::kScales[i], VelumReadXmlFile,
            VelumRead<XmlTree, &XmlTree::xml, KI_KVA_FORM_TEXT>);
  for (int i = 0; i < 3; ++i)
    Compare(tag_write, small[i], velum_bench::kScales[i], VelumWrite<SmallTree, 0>, PeerSerialize<SmallTree>);
  for (int i = 0; i < 3; ++i)
    Compare(tag_read, small[i], velum_bench::kScales[i],
            VelumRead<SmallTree, &SmallTree::plain, KI_KVA_FORM_BINARY>, PeerDeserialize<SmallTree>);
  return velum_bench::Run(argc, argv, "archive");
}
