// The obfuscator's rate against glslangValidator's preprocessor (-d -E) on
// the same texts in the same run: the 20 largest landed GLSL texts and a
// 64 KiB synthetic program. glslang runs one process per text; its process
// start, timed on an empty text, is subtracted. Prints MB/s of both and the
// ratio (target 5x or more), then the obfuscator's time per byte at 4, 16
// and 64 KiB (growth stays linear: within 1.3x per byte).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "opengl/programs/source/gpu_source.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A whole fragment program of about size bytes: one function per block.
std::string Synthetic(size_t size) {
  std::string text = "uniform sampler2D gMap;\nvarying vec2 uv;\n";
  for (int i = 0; text.size() < size; ++i) {
    const std::string n = std::to_string(i);
    text += "vec4 f" + n + "(vec4 a, float k) {\n  vec3 c = a.rgb * 0.5 + vec3(1e-3 * k, 0.25, " + n +
            ".0);\n  for (int j = 0; j < 4; j++) { c += texture2D(gMap, uv * float(j + " + n +
            ")).xyz * 0.125; }\n  return vec4(normalize(c), clamp(k, 0.0, 1.0));\n}\n";
  }
  return text + "void main() { gl_FragColor = f0(vec4(uv, 0.0, 1.0), 0.5); }\n";
}

double ObfuscateSeconds(const std::vector<std::string> &texts, int rounds) {
  static const char *const kept[] = {"main", "gMap"};
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const std::string &t : texts) {
      char *out = nullptr;
      if (kv_gl_obfuscate_program(t.c_str(), KV_GL_LANGUAGE_GLSL, 0x3C, kept, 2, &out)) std::abort();
      std::free(out);
    }
  return Seconds(start) / rounds;
}

// The least of runs timings of one glslang process preprocessing path.
double GlslangSeconds(const std::string &path, int runs) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double least = 1e30;
  for (int r = 0; r < runs; ++r) {
    const char *argv[] = {"glslangValidator", "-d", "-E", path.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ)) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    least = std::min(least, Seconds(start));
  }
  posix_spawn_file_actions_destroy(&actions);
  return least;
}

}  // namespace

int main() {
  std::vector<std::string> texts;
  for (auto &e : std::filesystem::recursive_directory_iterator(VELUM_SOURCE_DIR "/src"))
    if (e.path().extension() == ".glsl") {
      std::ifstream in(e.path());
      texts.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
    }
  std::sort(texts.begin(), texts.end(), [](auto &a, auto &b) { return a.size() > b.size(); });
  if (texts.size() > 20) texts.resize(20);
  texts.push_back(Synthetic(64 * 1024));
  size_t bytes = 0;
  for (auto &t : texts) bytes += t.size();

  const std::string folder = std::filesystem::temp_directory_path() / ("velum-obfuscator-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths, empties = {folder + "/empty.frag"};
  for (size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(folder + "/t" + std::to_string(i) + ".frag");
    std::ofstream(paths.back()) << texts[i];
  }
  std::ofstream(empties[0]) << "\n";

  const int rounds = 200, runs = 15;
  const double ours = ObfuscateSeconds(texts, rounds);
  const double start = GlslangSeconds(empties[0], runs);  // the process alone
  double work = 0, work_last = 0;
  for (const std::string &path : paths) work += work_last = std::max(GlslangSeconds(path, runs) - start, 0.0);
  const double ours_last = ObfuscateSeconds({texts.back()}, rounds);
  std::printf("texts: %zu, %zu bytes\n", texts.size(), bytes);
  std::printf("obfuscator: %.1f MB/s\nglslang -d -E (%.2f ms process start subtracted per text): %.1f MB/s\n"
              "ratio: %.1fx (target >= 5x)\n",
              bytes / ours / 1e6, start * 1e3, work > 0 ? bytes / work / 1e6 : 0.0, work / ours);
  std::printf("64 KiB text alone: obfuscator %.1f MB/s, glslang %.1f MB/s, ratio %.1fx\n", texts.back().size() / ours_last / 1e6,
              work_last > 0 ? texts.back().size() / work_last / 1e6 : 0.0, work_last / ours_last);

  double per_byte[3];
  const size_t sizes[3] = {4 * 1024, 16 * 1024, 64 * 1024};
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> one = {Synthetic(sizes[i])};
    per_byte[i] = ObfuscateSeconds(one, int(4 * 1024 * 1024 / sizes[i])) / one[0].size();
    std::printf("%3zu KiB: %.2f ns per byte\n", sizes[i] / 1024, per_byte[i] * 1e9);
  }
  std::printf("growth 4 -> 64 KiB per byte: %.2fx (linear within 1.3x)\n", per_byte[2] / per_byte[0]);
  std::filesystem::remove_all(folder);
  return 0;
}
