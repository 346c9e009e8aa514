// Handing a session to the launcher, against the plain work inside it:
//   the bridge's Transfer of a session of about 10^5 triangles to a
//     running launcher (its fixed wait set to 0; the private folder, the
//     fresh file, the rename and the update line included) against KiSessionSaveToKGA writing the same
//     session (target <= 1.05, time over time);
//   10^4 update lines scrambled, piped and taken by the launcher's own
//     line handler (unscrambled, split, LoadFile on the framework stand-in)
//     against the same lines written and read plain over a pipe (target
//     >= 0.5, rate over rate).
// Checked once first: the saved file restores, and the handler loaded
// every line. Medians of the rounds.
//   velum_bench_studio_transfer [rounds]   (default 5)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "mesh_session.h"
#include "encrypt/simple_crypt.h"
#include "fastglow.h"
#include "ki/entity.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "pelorinbridge/pelorin_bridge.h"
#include "sesman_start.h"
#include "support/povray_scene.h"
#include "velum/vl_session.h"

namespace {

namespace pov = velum_test::povray;
using velum_bench::MedianSeconds;

constexpr int kLines = 10000;

void Saves(const std::string &dir, int rounds) {
  const std::string source = dir + "/mesh.kga", direct = dir + "/direct.kga";
  const pov::Mesh mesh = pov::Sphere(0, 0, 0, 1, 317, 158);
  velum::Session session;
  if (!velum_bench::WriteMeshSession(mesh, source) || session.RestoreKGA(const_cast<char *>(source.c_str()), 0) != 0) {
    std::printf("studio transfer: the session was not built\n");
    return;
  }
  pelorin::SetBridgeTransferWait(0);
  // A launcher that stays up and takes every line: the first transfer
  // launches it, each measured one is a save and an update line.
  const std::string launcher = dir + "/launcher.sh";
  std::ofstream(launcher) << "#!/bin/sh\nexec cat > /dev/null\n";
  chmod(launcher.c_str(), 0700);
  pelorin::PelorinBridge *bridge = pelorin::PelorinBridge::Instance();
  bridge->SetExecutablePath(const_cast<char *>(launcher.c_str()));
  if (bridge->Transfer(&session) != 0) {
    std::printf("studio transfer: the bridge did not hand the session over\n");
    return;
  }
  const double ours = MedianSeconds([&] { bridge->Transfer(&session); }, rounds, true);
  const double peer = MedianSeconds([&] { KiSessionSaveToKGA(session.GetEntity(), direct.c_str()); }, rounds, true);
  std::printf("Transfer's save / KiSessionSaveToKGA, %zu triangles: %.3f (target <= 1.05)\n", mesh.face.size(),
              ours / peer);
}

std::vector<std::string> UpdateLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i)
    lines.push_back("Update,/tmp/pelorin-bridge-Ab3dE" + std::to_string(i % 10) + "/temp.kga," +
                    (i % 2 ? "OldSession" : "NewSession") + ",Sat Jan 2 21:40:0" + std::to_string(i % 10) + " 2027");
  return lines;
}

// Writes each line (scrambled when asked) on one thread while `take` gets
// each line read back on this one.
template <class Take>
bool Pipe(const std::vector<std::string> &lines, bool scramble, Take take) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::thread writer([&] {
    for (const std::string &line : lines) {
      std::string out = line;
      if (scramble) {
        std::unique_ptr<char[]> text(pelorin::Encrypt(line.c_str()));
        out = text ? text.get() : "";
      }
      out += '\n';
      for (size_t done = 0; done < out.size();) {
        const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
    }
    close(fds[1]);
  });
  FILE *in = fdopen(fds[0], "r");
  char *line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; in && (n = getline(&line, &capacity, in)) > 0;) {
    if (line[n - 1] == '\n') line[n - 1] = 0;
    take(line);
  }
  free(line);
  writer.join();
  if (in) std::fclose(in);
  return in != nullptr;
}

void Lines(const std::string &dir, int rounds) {
  const std::vector<std::string> lines = UpdateLines();
  pelorin::FGGUIHandler handler;
  pelorin::studio = new pelorin::VantageDesk;
  const auto launcher = [&](char *line) { handler.OnStandardInputReceived(line); };
  // Once with the stand-in's trace: every line became one LoadFile.
  const std::string trace = dir + "/desk.trace";
  setenv("VANTAGEDESK_TRACE", trace.c_str(), 1);
  Pipe(lines, true, launcher);
  unsetenv("VANTAGEDESK_TRACE");
  std::ifstream read(trace);
  int loads = 0;
  for (std::string line; std::getline(read, line);) loads += line.rfind("LoadFile ", 0) == 0;
  std::remove(trace.c_str());
  if (loads != kLines) {
    std::printf("studio transfer: the launcher took %d of %d lines\n", loads, kLines);
  } else {
    size_t bytes = 0;
    const double ours = MedianSeconds([&] { Pipe(lines, true, launcher); }, rounds, true);
    const double peer = MedianSeconds([&] { Pipe(lines, false, [&](char *line) { bytes += strlen(line); }); }, rounds, true);
    std::printf("%d update lines scrambled to the launcher / plain over a pipe: rate ratio %.3f (target >= 0.5)\n",
                kLines, peer / ours);
  }
  delete pelorin::studio;
  pelorin::studio = nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager()) {
    std::printf("studio transfer: the engine did not start\n");
    return 1;
  }
  char dir[] = "/tmp/velum_transfer_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("TMPDIR", dir, 1);  // the bridge's private folder goes here too
  Saves(dir, rounds);
  Lines(dir, rounds);
  std::string clean = std::string("rm -rf '") + dir + "'";
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}
