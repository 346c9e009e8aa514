// Loading and walking a ".kvx" palette of 10^3, 10^4 and 10^5 materials
// into typed nodes (each material's parameter found by name) against expat
// parsing the same bytes from the same file, in the same run; the memory the
// document and nodes take per material; and FindParam over a leading run of
// 10, 100 and 1000 parameters, which should cost the same per parameter.
//
//   kvx.load_walk x1000: velum 850 ns/material, peer 400 ns/material, ratio 0.47 (target >= 0.33)
//
// Then the load alone (the document read, its root node made) and the same
// load with the walk, against Qt's own QDomDocument::setContent on the
// file's bytes (read from the file in the timing too): the floor of any
// load that keeps a QDomDocument. expat's figure is printed beside it.
//
// The ratio is velum's throughput over the peer's (above 1: velum is
// faster). A DOM tree is built where expat builds nothing, hence the target
// of a third of its speed.
#include <expat.h>
#include <QFile>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tessera/directory_handler.h"
#include "tessera/schema.h"
#include "tessera/xml_utils.h"

namespace {

std::string Palette(int materials, int params) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<snapRoot unitsScale=\"1\"><materials name=\"Bench\">\n";
  for (int i = 0; i < materials; ++i) {
    text += "<material name=\"Material " + std::to_string(i) + "\" refname=\"m" + std::to_string(i) + "\" cat=\"Metals\">";
    for (int p = 0; p < params; ++p)
      text += "<param name=\"P" + std::to_string(p) + "\" type=\"float\" val=\"0.5\" rangeMin=\"0\" rangeMax=\"1\"/>";
    text += "<colour name=\"Base\"><param name=\"Colour\" type=\"colour\" val=\"0.8 0.1 0.1\"/></colour></material>\n";
  }
  return text + "</materials></snapRoot>\n";
}

template <class F>
double MedianSeconds(F &&run, int rounds) {
  std::vector<double> t;
  run();  // warm
  for (int i = 0; i < rounds; ++i) {
    auto a = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Velum: the document read and every material's parameter found by name.
long LoadAndWalk(const QString &path) {
  std::unique_ptr<QDomDocument> document(tessera::XMLUtils::ReadXmlDocument(path));
  tessera::TesseraNode root;
  root.SetDomNode(document->documentElement());
  long found = 0;
  for (tessera::TesseraNode *c = root.GetChild(1, 1); c != nullptr; c = c->GetNext())
    for (tessera::TesseraNode *m = c->GetChild(1, 1); m != nullptr; m = m->GetNext())
      if (tessera::TesseraSchema::isNodeMaterial(m) != nullptr && m->GetParamHelper().GetParam("P0") != nullptr) ++found;
  root.SetDomNode(QDomNode());
  return found;
}

// Velum: the document read and its root node made, nothing walked.
long Load(const QString &path) {
  std::unique_ptr<QDomDocument> document(tessera::XMLUtils::ReadXmlDocument(path));
  if (!document) return 0;
  tessera::TesseraNode root;
  root.SetDomNode(document->documentElement());
  const long children = root.GetChild(1, 1) != nullptr ? 1 : 0;
  root.SetDomNode(QDomNode());
  return children;
}

// The peer inside Qt: the file's bytes and setContent on them, namespaces on.
long SetContent(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  QDomDocument document;
  return document.setContent(file.readAll(), true) && !document.documentElement().isNull() ? 1 : 0;
}

struct ExpatCount {
  long materials = 0, names = 0;
};

// The peer: expat over the same file's bytes, reading each element's name.
long ExpatParse(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  ExpatCount count;
  XML_SetUserData(parser, &count);
  XML_SetElementHandler(
      parser,
      [](void *data, const XML_Char *name, const XML_Char **attributes) {
        auto *c = static_cast<ExpatCount *>(data);
        if (std::strcmp(name, "material") == 0) ++c->materials;
        for (int i = 0; attributes[i] != nullptr; i += 2)
          if (std::strcmp(attributes[i], "name") == 0) ++c->names;
      },
      [](void *, const XML_Char *) {});
  XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1);
  XML_ParserFree(parser);
  return count.materials;
}

}  // namespace

int main() {
  std::printf("kvx palettes (ratio = velum throughput / peer throughput; above 1 velum is faster)\n");
  char folder[] = "/tmp/velum-kvx-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  for (int n : {1000, 10000, 100000}) {
    const std::string path = std::string(folder) + "/palette.kvx";
    { std::ofstream(path) << Palette(n, 4); }
    const QString qpath = QString::fromStdString(path);
    const int rounds = n >= 100000 ? 3 : 7;
    long got = 0, peer_got = 0;
    const double velum = MedianSeconds([&] { got = LoadAndWalk(qpath); }, rounds);
    const double peer = MedianSeconds([&] { peer_got = ExpatParse(path); }, rounds);
    if (got != n || peer_got != n) std::printf("kvx.load_walk x%d: failed: %ld and %ld materials\n", n, got, peer_got);
    std::printf("kvx.load_walk x%d: velum %.0f ns/material, peer %.0f ns/material, ratio %.2f (target >= 0.33)\n", n,
                velum * 1e9 / n, peer * 1e9 / n, peer / velum);
    long loaded = 0, qt_loaded = 0;
    const double load = MedianSeconds([&] { loaded = Load(qpath); }, rounds);
    const double walk = MedianSeconds([&] { got = LoadAndWalk(qpath); }, rounds);
    const double qt = MedianSeconds([&] { qt_loaded = SetContent(qpath); }, rounds);
    if (loaded != 1 || qt_loaded != 1 || got != n) std::printf("kvx.load x%d: failed\n", n);
    std::printf("kvx.load x%d: velum %.0f ns/material, setContent %.0f ns/material, ratio %.2f (target >= 0.5); "
                "with the walk %.0f ns/material, ratio %.2f; expat %.0f ns/material\n",
                n, load * 1e9 / n, qt * 1e9 / n, qt / load, walk * 1e9 / n, qt / walk, peer * 1e9 / n);
    // What the document and its walked nodes hold, per material.
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    std::unique_ptr<QDomDocument> document(tessera::XMLUtils::ReadXmlDocument(qpath));
    auto *root = new tessera::TesseraNode();
    root->SetDomNode(document->documentElement());
    for (tessera::TesseraNode *c = root->GetChild(1, 1); c != nullptr; c = c->GetNext())
      for (tessera::TesseraNode *m = c->GetChild(1, 1); m != nullptr; m = m->GetNext()) m->GetParamHelper().Populate();
    const size_t after = mallinfo2().uordblks;
    std::printf("kvx.memory x%d: %.0f bytes/material (document and nodes)\n", n, double(after - before) / n);
    root->SetDomNode(QDomNode());
    delete root;
    std::remove(path.c_str());
  }
  // The leading run: finding the last of k parameters.
  for (int k : {10, 100, 1000}) {
    QDomDocument document;
    tessera::XMLUtils::Parse(document, QString::fromStdString(Palette(1, k)));
    tessera::TesseraNode root;
    root.SetDomNode(document.documentElement().firstChildElement().firstChildElement());
    root.GetParamHelper().Populate();
    const QString last = QStringLiteral("P") + QString::number(k - 1);
    const int lookups = 200000 / k;
    const double t = MedianSeconds(
        [&] {
          for (int i = 0; i < lookups; ++i)
            if (root.GetParamHelper().FindParam(last) == nullptr) std::abort();
        },
        5);
    std::printf("kvx.find_param x%d: %.1f ns per parameter passed (flat across sizes: linear)\n", k, t * 1e9 / (double(lookups) * k));
    root.SetDomNode(QDomNode());
  }
  rmdir(folder);
  return 0;
}
