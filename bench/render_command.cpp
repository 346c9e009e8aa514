// velum_render as a command against the same run in-process: the
// first-image scene's session file rendered at its own 640 x 480 into a PNG,
// start-up, session read and file write included on both sides. The
// in-process side calls the command's own run (velum_render::Run) with the
// same arguments; the command side starts the program and waits for it.
// Runs alternate in pairs (each pair's order turned) so that both see the
// same machine load; the
// figure is the ratio of the medians, command over in-process (target <=
// 1.05: the process and the dynamic loading cost at most 5%).
//   velum_bench_render_command [pairs [threads]]   (default 9 pairs, every processor)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/render_command.h"

#ifndef VELUM_RENDER_PROGRAM
#error "VELUM_RENDER_PROGRAM must name velum_render"
#endif

extern char **environ;

namespace {

double Seconds(const std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  // The flags bench.sh hands every program (--benchmark_...) are not this one's.
  std::vector<const char *> given;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--", 0) != 0) given.push_back(argv[i]);
  const int pairs = given.size() > 0 ? std::max(1, std::atoi(given[0])) : 9;
  const char *threads = given.size() > 1 ? given[1] : nullptr;  // -j for both sides
  char folder[] = "/tmp/velum-bench-render-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string out = std::string(folder) + "/bench.png";
  std::vector<std::string> words = {"velum_render", "-q", "-o", out};
  if (threads) words.insert(words.end(), {"-j", threads});
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);
  std::vector<double> command, here;
  const auto spawned = [&]() {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, VELUM_RENDER_PROGRAM, nullptr, nullptr, args.data(), environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return -1.0;
    return Seconds(start);
  };
  const auto in_process = [&]() {
    const auto start = std::chrono::steady_clock::now();
    return velum_render::Run(int(args.size() - 1), args.data()) == 0 ? Seconds(start) : -1.0;
  };
  // The first pair warms the caches and is dropped; the order turns every
  // pair, so that a drift of the machine's load favours neither side.
  for (int i = 0; i < pairs + 1; ++i) {
    double a, b;
    if (i % 2) b = in_process(), a = spawned();
    else a = spawned(), b = in_process();
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "%s failed\n", a < 0 ? "velum_render" : "the in-process run");
      return 1;
    }
    if (i > 0) command.push_back(a), here.push_back(b);
  }
  unlink(out.c_str());
  rmdir(folder);
  const double c = Median(command), h = Median(here);
  std::printf("render_command.first_image 640x480 x%d pairs: velum_render %.3f s, in-process %.3f s, ratio %.3f "
              "(target <= 1.05)\n",
              pairs, c, h, c / h);
  return 0;
}
