// velum_render's command line, read strictly: every word is an option the
// command knows with a well-formed value, or the one session file. Parse
// answers the usage error naming the offending word, or an empty text.
#ifndef VELUM_EXAMPLES_RENDER_OPTIONS_H
#define VELUM_EXAMPLES_RENDER_OPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace velum_render {

// The limits and defaults quoted here are plain text, not built from the constants: 16384 repeats
// kMaxSide, and 90 repeats the initial value of Options::convergence, so a change to either must
// be made in both places.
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
    "      --tone-map NAME   post-process: a tone-mapping operator (a tone shader) by\n"
    "                        its own name, '-' for a space\n"
    "      --flare           post-process: lens flares from the view's lights\n"
    "      --depth-of-field F,FOCUS  post-process: a thin lens of f-number F focused at\n"
    "                        FOCUS scene units\n"
    "      --ffaa            the ray tracer's feature-following anti-aliasing\n"
    "      --list-renderers  the built renderers, one a line\n"
    "  -j, --threads N       render threads (default: the processors this process may use)\n"
    "  -v, --view NAME       a session view other than the current one\n"
    "  -q, --quiet           no progress and no messages but errors\n"
    "  -h, --help            this text\n"
    "      --version         the engine's version and build\n";

// Both limits stay far below the nine digits that Number reads, so each value up to them can be
// typed.
inline constexpr uint32_t kMaxSide = 16384, kMaxThreads = 1024;

struct Options {
  std::string output, renderer, then, view, session, tone_map;  // output empty: render.png, or render.eps for vectors
  // Parse refuses a typed 0 for each of these, so after a successful parse a 0 means that the
  // option was not given.
  uint32_t width = 0, height = 0, threads = 0, convergence = 90;  // 0: the view's size, the processors available
  bool quiet = false, help = false, version = false, list_renderers = false, flare = false, ffaa = false;
  // Parse accepts f-numbers from 1 to 50 and a focus above 0, so the two are set together or both
  // stay 0.
  double f_number = 0, focus = 0;  // depth of field when f_number > 0
};

// A decimal number 1..maximum filling the whole text, else 0.
inline uint32_t Number(std::string_view text, uint32_t maximum) {
  // Nine digits reach at most 999999999, which fits uint32_t, so the sum below cannot wrap before
  // the range check. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return 0;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint32_t(c - '0');
  }
  // Callers read 0 as a refusal, which works because 0 is itself outside the range.
  return n >= 1 && n <= maximum ? n : 0;
}

// A plain decimal number (digits, at most one point) filling the whole
// text, else 0.
inline double Decimal(std::string_view text) {
  if (text.empty() || text.size() > 12) return 0;
  double whole = 0, scale = 0;
  for (char c : text) {
    // A scale of 0 means that no point has been seen. A second point finds scale set, falls
    // through to the digit test and is refused.
    if (c == '.' && scale == 0) {
      scale = 1;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    // Each digit after the point divides scale by ten first: in "2.8" whole is 2, scale goes from
    // 1 to 0.1, and 8 * 0.1 makes about 2.8.
    if (scale > 0) whole += (c - '0') * (scale /= 10);
    else whole = whole * 10 + (c - '0');
  }
  return whole;
}

// Stops at the first bad word, leaving in `o` whatever earlier words set, so `o` is complete only
// when the answer is empty. A repeated option overwrites its earlier value, and --help or
// --version does not end the reading: a bad word after them is still an error.
inline std::string Parse(int argc, char **argv, Options &o) {
  bool session_given = false, options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i], value;
    bool has_value = false;
    // A lone "-" or an empty word counts as the session, and after "--" so does a word that starts
    // with a dash.
    if (options_end || word.size() < 2 || word[0] != '-') {
      if (session_given) return "unexpected argument '" + std::string(word) + "'";
      // The flag, not an empty o.session, records that a session was seen, so an empty argument
      // also uses up the one place.
      o.session = word, session_given = true;
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    std::string_view name = word;
    if (word.starts_with("--")) {
      // Splits at the first '=' only: "--view=a=b" gives the name "--view" and the value "a=b".
      if (const size_t eq = word.find('='); eq != std::string_view::npos)
        name = word.substr(0, eq), value = word.substr(eq + 1), has_value = true;
    } else if (word.size() > 2) {
      // "-j8" becomes "-j" with the value "8". Short flags therefore cannot be grouped: "-qh" is
      // -q with the value "h", which is refused.
      name = word.substr(0, 2), value = word.substr(2), has_value = true;
    }
    const auto flag = [&](bool &set) {
      // has_value is tested rather than the value's text, so "--quiet=" is refused too.
      if (has_value) return false;
      set = true;
      return true;
    };
    std::string error;
    const auto take = [&](std::string &into) {
      if (!has_value) {
        if (i + 1 >= argc) return error = "option '" + std::string(name) + "' needs a value", false;
        // Advancing the loop's own `i` keeps the value from being read again as a word. The next
        // word is taken whatever it looks like: "-o -q" names the output "-q".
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
    } else if (name == "--flare") {
      if (!flag(o.flare)) return "option '" + std::string(name) + "' takes no value";
    } else if (name == "--ffaa") {
      if (!flag(o.ffaa)) return "option '" + std::string(name) + "' takes no value";
    } else if (name == "--tone-map") {
      if (!take(o.tone_map)) return error;
      if (o.tone_map.empty()) return "option '" + std::string(name) + "' needs an operator's name";
    } else if (name == "--depth-of-field") {
      if (!take(text)) return error;
      const size_t comma = text.find(',');
      // Without a comma both numbers become 0 and fail the test below, so one message covers every
      // malformed form. "2.8,10" gives 2.8 and 10, while in "2,3,4" the rest "3,4" is not a number
      // and yields 0.
      o.f_number = comma == std::string::npos ? 0 : Decimal(std::string_view(text).substr(0, comma));
      o.focus = comma == std::string::npos ? 0 : Decimal(std::string_view(text).substr(comma + 1));
      if (!(o.f_number >= 1 && o.f_number <= 50) || !(o.focus > 0))
        return "bad depth of field '" + text + "' for '" + std::string(name) +
               "' (F,FOCUS: an f-number 1 to 50 and a distance above 0)";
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
      // Assigns and tests at once: "101" and "0" both come back as 0 and are refused.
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
      // "640x480" gives 640 and 480. Only the first 'x' splits, so "640x480x2" leaves "480x2",
      // which Number refuses.
      o.width = x == std::string::npos ? 0 : Number(std::string_view(text).substr(0, x), kMaxSide);
      o.height = x == std::string::npos ? 0 : Number(std::string_view(text).substr(x + 1), kMaxSide);
      if (!o.width || !o.height)
        return "bad size '" + text + "' for '" + std::string(name) + "' (WxH, 1 to " + std::to_string(kMaxSide) +
               " each)";
    } else {
      // Quotes the whole word, with any attached value, as it was typed.
      return "unknown option '" + std::string(word) + "'";
    }
  }
  return "";
}

}  // namespace velum_render

#endif
