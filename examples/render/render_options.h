// velum_render's command line, read strictly: every word is an option the
// command knows with a well-formed value, or the one session file. Parse
// answers the usage error naming the offending word, or an empty text.
#ifndef VELUM_EXAMPLES_RENDER_OPTIONS_H
#define VELUM_EXAMPLES_RENDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace velum_render {

inline constexpr const char *kUsage =
    "usage: velum_render [options] [SESSION]\n"
    "Renders the current view of a session file (.kga; default: the engine's\n"
    "data/scenes/first-image.kga) into an image file.\n"
    "  -o, --output FILE     the image file (default render.png, render.eps for\n"
    "                        vectors); its extension chooses the image driver\n"
    "  -s, --size WxH        the picture's size, 1 to 16384 each (default: the view's)\n"
    "  -r, --renderer NAME   a built renderer (default: the view's own)\n"
    "      --then NAME       the renderer of a radiosity solution (default raytrace)\n"
    "      --convergence P   radiosity: the per cent of the light shot, 1 to 100 (default 90)\n"
    "      --list-renderers  the built renderers, one a line\n"
    "  -j, --threads N       render threads (default: the processors this process may use)\n"
    "  -v, --view NAME       a session view other than the current one\n"
    "  -q, --quiet           no progress and no messages but errors\n"
    "  -h, --help            this text\n"
    "      --version         the engine's version and build\n";

inline constexpr uint32_t kMaxSide = 16384, kMaxThreads = 1024;

struct Options {
  std::string output, renderer, then, view, session;  // output empty: render.png, or render.eps for vectors
  uint32_t width = 0, height = 0, threads = 0, convergence = 90;  // 0: the view's size, the processors available
  bool quiet = false, help = false, version = false, list_renderers = false;
};

// A decimal number 1..maximum filling the whole text, else 0.
inline uint32_t Number(std::string_view text, uint32_t maximum) {
  if (text.empty() || text.size() > 9) return 0;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint32_t(c - '0');
  }
  return n >= 1 && n <= maximum ? n : 0;
}

inline std::string Parse(int argc, char **argv, Options &o) {
  bool session_given = false, options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i], value;
    bool has_value = false;
    if (options_end || word.size() < 2 || word[0] != '-') {
      if (session_given) return "unexpected argument '" + std::string(word) + "'";
      o.session = word, session_given = true;
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    std::string_view name = word;
    if (word.starts_with("--")) {
      if (const size_t eq = word.find('='); eq != std::string_view::npos)
        name = word.substr(0, eq), value = word.substr(eq + 1), has_value = true;
    } else if (word.size() > 2) {
      name = word.substr(0, 2), value = word.substr(2), has_value = true;
    }
    const auto flag = [&](bool &set) {
      if (has_value) return false;
      set = true;
      return true;
    };
    std::string error;
    const auto take = [&](std::string &into) {
      if (!has_value) {
        if (i + 1 >= argc) return error = "option '" + std::string(name) + "' needs a value", false;
        value = argv[++i];
      }
      into = value;
      return true;
    };
    std::string text;
    if (name == "-h" || name == "--help") {
      if (!flag(o.help)) return "option '" + std::string(name) + "' takes no value";
    } else if (name == "-q" || name == "--quiet") {
      if (!flag(o.quiet)) return "option '" + std::string(name) + "' takes no value";
    } else if (name == "--version") {
      if (!flag(o.version)) return "option '" + std::string(name) + "' takes no value";
    } else if (name == "--list-renderers") {
      if (!flag(o.list_renderers)) return "option '" + std::string(name) + "' takes no value";
    } else if (name == "-o" || name == "--output") {
      if (!take(o.output)) return error;
      if (o.output.empty()) return "option '" + std::string(name) + "' needs a file name";
    } else if (name == "-r" || name == "--renderer") {
      if (!take(o.renderer)) return error;
    } else if (name == "--then") {
      if (!take(o.then)) return error;
    } else if (name == "--convergence") {
      if (!take(text)) return error;
      if (!(o.convergence = Number(text, 100)))
        return "bad convergence '" + text + "' for '" + std::string(name) + "' (1 to 100 per cent)";
    } else if (name == "-v" || name == "--view") {
      if (!take(o.view)) return error;
    } else if (name == "-j" || name == "--threads") {
      if (!take(text)) return error;
      if (!(o.threads = Number(text, kMaxThreads)))
        return "bad thread count '" + text + "' for '" + std::string(name) + "' (1 to " + std::to_string(kMaxThreads) +
               ")";
    } else if (name == "-s" || name == "--size") {
      if (!take(text)) return error;
      const size_t x = text.find('x');
      o.width = x == std::string::npos ? 0 : Number(std::string_view(text).substr(0, x), kMaxSide);
      o.height = x == std::string::npos ? 0 : Number(std::string_view(text).substr(x + 1), kMaxSide);
      if (!o.width || !o.height)
        return "bad size '" + text + "' for '" + std::string(name) + "' (WxH, 1 to " + std::to_string(kMaxSide) +
               " each)";
    } else {
      return "unknown option '" + std::string(word) + "'";
    }
  }
  return "";
}

}  // namespace velum_render

#endif
