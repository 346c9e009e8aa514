// The manager's Initialise over a content root of 10^3, 10^4 and 10^5
// materials spread over its three archives (Default.kvx and the two extra
// archives), against expat parsing the same three files in the same run;
// and a find by reference name of the last material of the default
// archive, a depth-first walk, reported per element passed (flat across
// sizes: linear in the tree).
//
// The ratio is velum's throughput over the peer's (above 1: velum is
// faster); the target is a load no slower than three times expat's (ratio
// >= 0.33), since a DOM tree is built where expat builds nothing.
#include <expat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessera/manager.h"

namespace {

// One archive of n materials, every one in a folder, with its components.
std::string Archive(int n, const std::string &prefix) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<snapRoot type=\"Pelorin\" unitsScale=\"1\"><materials>\n";
  for (int i = 0; i < n; ++i) {
    text += "<dir name=\"d" + std::to_string(i) + "\"><material name=\"Material " + std::to_string(i) + "\" refname=\"" + prefix +
            std::to_string(i) + "\" subcat=\"Metals\"><colour><diffuse enabled=\"1\"><param name=\"Colour\" type=\"shader\" "
            "val=\"colour\"><plainColour enabled=\"1\"><param name=\"Colour\" type=\"colour\" val=\"0.8 0.1 0.1\"/>"
            "</plainColour></param></diffuse></colour><finish refname=\"Matte\"/></material></dir>\n";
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

// The peer: expat over each file's bytes, counting the materials.
long ExpatParse(const std::vector<std::string> &paths) {
  long materials = 0;
  for (const std::string &path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &materials);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **) {
          if (std::strcmp(name, "material") == 0) ++*static_cast<long *>(data);
        },
        [](void *, const XML_Char *) {});
    XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1);
    XML_ParserFree(parser);
  }
  return materials;
}

}  // namespace

int main() {
  std::printf("snapshot manager (ratio = velum throughput / peer throughput; above 1 velum is faster)\n");
  char folder[] = "/tmp/velum-snapshot-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string xml = std::string(folder) + "/xml";
  std::filesystem::create_directories(xml);
  const std::vector<std::string> paths = {xml + "/Default.kvx", xml + "/Product_extra.kvx", xml + "/Architectural_extra.kvx"};
  for (int n : {1000, 10000, 100000}) {
    const int own = n - 2 * (n / 4);  // half in the default archive, a quarter in each extra
    { std::ofstream(paths[0]) << Archive(own, "m"); }
    { std::ofstream(paths[1]) << Archive(n / 4, "p"); }
    { std::ofstream(paths[2]) << Archive(n / 4, "a"); }
    const int rounds = n >= 100000 ? 3 : 7;
    int status = -1;
    long peer_got = 0;
    // Initialise alone: the manager is made before and destroyed after the
    // clock, as expat's parser frees no tree.
    std::vector<double> times;
    for (int r = 0; r <= rounds; ++r) {
      auto *manager = new tessera::TesseraManager();
      auto a = std::chrono::steady_clock::now();
      status = manager->Initialise(3, 1, QString::fromLatin1(folder));
      if (r > 0) times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
      delete manager;
    }
    std::sort(times.begin(), times.end());
    const double velum = times[times.size() / 2];
    const double peer = MedianSeconds([&] { peer_got = ExpatParse(paths); }, rounds);
    if (status != 0 || peer_got != n) std::printf("snapshot.initialise x%d: failed (%d, %ld)\n", n, status, peer_got);
    std::printf("snapshot.initialise x%d: velum %.0f ns/material, peer %.0f ns/material, ratio %.2f (target >= 0.33)\n", n,
                velum * 1e9 / n, peer * 1e9 / n, peer / velum);

    // The last material of the default archive, after its folder and every
    // element before it: 8 elements per material.
    tessera::TesseraManager manager;
    manager.Initialise(3, 1, QString::fromLatin1(folder));
    const QString last = QStringLiteral("m") + QString::number(own - 1);
    tessera::TesseraNode *hit = nullptr;
    const double find = MedianSeconds([&] { hit = manager.FindTesseraNodeFromType("materials", "", last); }, rounds);
    if (hit == nullptr) std::printf("snapshot.find x%d: not found\n", n);
    std::printf("snapshot.find x%d: %.1f ns per element passed (flat across sizes: linear)\n", n, find * 1e9 / (8.0 * own));
  }
  for (const std::string &p : paths) std::remove(p.c_str());
  rmdir(xml.c_str());
  rmdir(folder);
  return 0;
}
