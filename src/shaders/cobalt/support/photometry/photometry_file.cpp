/*
** The machinery every photometric format shares: the line reader (255
** bytes; "\n", "\r", "\r\n" and "\n\r" all end a line; a long line is cut
** after its last blank so no number is split), tokens, numbers read with
** std::from_chars (the C locale whatever the host's), writers that print
** "%d "/"%g " in the C locale, the detection of the file type, the
** dispatch to a reader, the common ending of every reader, and the public
** read and write of emission sets. File names come from scenes and files,
** so they resolve through the texture search paths only.
*/
#include <charconv>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstring>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "ki/control.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/cobalt/support/photometry/photometry_private.h"
#include "system/kit/output_folder.h"
#include "system/kit/data_names.h"

namespace {

// Takes the byte as an int; callers cast through unsigned char first, so bytes above 127 never
// arrive as negative numbers.
bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char *control_text(KtNat32 id) noexcept {
  KtData d{};
  return KvControlGetQuiet(id, &d) == KI_STATUS_OK && d.type == KI_TYPE_STRING ? d.value.str : nullptr;
}

// A control that cannot be read counts as false, so the stricter name rule applies by default.
bool trusted_names() noexcept {
  KtData d{};
  return KvControlGetQuiet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &d) == KI_STATUS_OK && d.value.boolean;
}

// The writers print in the C locale whatever the host set.
struct CLocale {
  // Only the numeric category matters here: under a host locale with a decimal comma, "%g" would
  // print 1,5 where the readers expect 1.5. uselocale changes the calling thread alone.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  locale_t old = c ? uselocale(c) : locale_t(0);
  ~CLocale() {
    if (!c) return;
    // The old locale goes back before the free, because a locale object must not be freed while a
    // thread still uses it.
    uselocale(old);
    freelocale(c);
  }
};

}  // namespace

// Needs room for at least one character, the line end and the terminator. With size 255 the loop
// stores up to 253 characters, then "\n" and the terminator fill the rest.
char *kv_co_fgets(char *buffer, int size, FILE *stream) noexcept {
  if (!buffer || size < 2 || !stream) return nullptr;
  KtCobaltContext *ctx = kv_co_vars_get_lg_data();
  int n = 0;
  bool ended = false, any = false;
  while (n < size - 2) {  // room for the line end
    int c;
    // The character read past the previous line end comes first; taking it from the stream instead
    // would lose the first character of this line.
    if (ctx && ctx->pushed_back_waiting) {
      c = ctx->pushed_back;
      ctx->pushed_back_waiting = 0;
    } else {
      c = std::fgetc(stream);
    }
    if (c == EOF) {
      ended = true;
      break;
    }
    // Set for a line end too, so an empty line returns "\n" and only a stream already at its end
    // returns null.
    any = true;
    if (c == '\n' || c == '\r') {
      // One character of lookahead tells a two-character line end from two line ends. "a\n\nb"
      // gives "a\n", "\n", "b\n": the second "\n" is kept for the next call, whereas the "\n" of
      // "\r\n" is swallowed.
      const int next = std::fgetc(stream);
      if (next != EOF && !((c == '\r' && next == '\n') || (c == '\n' && next == '\r'))) {
        if (ctx) {
          ctx->pushed_back = next;
          ctx->pushed_back_waiting = 1;
        } else {
          std::ungetc(next, stream);
        }
      }
      ended = true;
      break;
    }
    buffer[n++] = char(c);
  }
  if (!any) return nullptr;
  if (!ended) {
    // Cut after the last blank and read the rest again next time.
    int cut = n;
    while (cut > 0 && !blank(static_cast<unsigned char>(buffer[cut - 1]))) --cut;
    // With no blank at all the piece is returned whole, since cutting to nothing would make no
    // progress. When the last character is itself a blank, cut equals n and nothing is read again.
    if (cut > 0 && cut < n) {
      // With 253 characters read and the last blank at index 249, cut is 250 and the stream steps
      // back 3 bytes. A pushed-back character can only be buffer[0], which stays in the line, so
      // the bytes stepped over all came from the stream.
      std::fseek(stream, -long(n - cut), SEEK_CUR);
      n = cut;
    }
  }
  buffer[n++] = '\n';
  buffer[n] = '\0';
  return buffer;
}

// Works in place: the separator after the token becomes its terminator and the cursor moves past
// it, so the line is used up as it is read. In mode 1 "TILT=NONE" yields "TILT" and leaves the
// cursor at "NONE"; in mode 0 it is one token.
char *kv_co_parse_strip_first_token(char **cursor, KtInt32 mode) noexcept {
  if (!cursor || !*cursor) return nullptr;
  char *p = *cursor;
  while (*p && blank(static_cast<unsigned char>(*p))) ++p;
  if (!*p) {
    *cursor = p;
    return nullptr;
  }
  char *token = p;
  while (*p && !blank(static_cast<unsigned char>(*p)) && !(mode == 1 && *p == '=')) ++p;
  // At the end of the text the cursor stays on the terminator, so the next call returns null
  // instead of running past the line.
  if (*p) *p++ = '\0';
  *cursor = p;
  return token;
}

// Zero is ruled out first because strchr would find the terminator and report a match in every
// string.
KtInt32 kv_co_parse_is_in_string(const char *text, KtInt32 character) noexcept {
  return text && character && std::strchr(text, character) ? 1 : 0;
}

// The buffer must hold length + 1 characters. For "lamp.LDT" and length 3, n is 8, the dot is
// found at index 4, and "ldt" is returned; a name with an extension of another length is refused.
KtStatus co_lower_fname_ext(char *buffer, KtInt32 length, const char *file_name) noexcept {
  if (!buffer || !file_name || length < 0) return KV_CO_ERROR_FAILED;
  const size_t n = std::strlen(file_name);
  if (n < size_t(length) + 1 || file_name[n - length - 1] != '.') return KV_CO_ERROR_FAILED;
  for (KtInt32 i = 0; i < length; ++i)
    buffer[i] = char(std::tolower(static_cast<unsigned char>(file_name[n - length + i])));
  buffer[length] = '\0';
  return KI_STATUS_OK;
}

// The extension decides before the stream is touched, so those two readers start at the first
// byte. Otherwise the first line that isn't blank is consumed, and the reader for a recognised
// keyword continues on the line after it.
KtInt32 co_eval_file_type(FILE *stream, const char *file_name) noexcept {
  char ext[4];
  if (!co_lower_fname_ext(ext, 3, file_name)) {
    if (!std::strcmp(ext, "ldt")) return KV_CO_FILE_EULUMDAT;
    if (!std::strcmp(ext, "kto")) return KV_CO_FILE_KOITO;
  }
  char line[KV_CO_LINE_SIZE];
  while (kv_co_fgets(line, sizeof line, stream)) {
    char *cursor = line;
    const char *token = kv_co_parse_strip_first_token(&cursor, 1);
    if (!token) {
      if (std::strchr(line, '=')) return KV_CO_FILE_OTHER;  // an empty first token
      continue;
    }
    if (!std::strcmp(token, "IESNA91") || !std::strcmp(token, "IESNA:LM-63-1995")) return KV_CO_FILE_IES;
    if (!std::strcmp(token, "CIBSE/1")) return KV_CO_FILE_CIBSE;
    if (!std::strcmp(token, "CIEF")) return KV_CO_FILE_CIE;
    return KV_CO_FILE_OTHER;
  }
  return KV_CO_FILE_OTHER;
}

KtInt32 kv_co_write_newline(FILE *stream) noexcept { return stream && std::fputs("\n", stream) >= 0; }

KtInt32 kv_co_write_KtNat32(FILE *stream, KtInt32 value) noexcept {
  CLocale c;
  return stream && std::fprintf(stream, "%d ", value) > 0;
}

// "%g" keeps six significant digits, so 1234567 is written as 1.23457e+06.
KtInt32 kv_co_write_KtFloat(FILE *stream, const KtFloat *value) noexcept {
  CLocale c;
  return stream && value && std::fprintf(stream, "%g ", double(*value)) > 0;
}

bool kv_co_write_list(FILE *f, const KtFloat *values, KtNat32 n, const KtFloat *lead) noexcept {
  if (lead && !kv_co_write_KtFloat(f, lead)) return false;
  for (KtNat32 i = 0; i < n; ++i) {
    if (!kv_co_write_KtFloat(f, values + i)) return false;
    // The test on n avoids an empty line: with 12 values the break comes after the sixth, and the
    // one after the twelfth is left to the final line end.
    if ((i + 1) % 6 == 0 && i + 1 < n && !kv_co_write_newline(f)) return false;
  }
  return kv_co_write_newline(f);
}

bool kv_co_number(const char *token, double &out) noexcept {
  if (!token) return false;
  const char *end = token + std::strlen(token);
  if (*token == '+') ++token;  // from_chars takes no plus sign
  const auto r = std::from_chars(token, end, out);
  // The whole token must be used, so "12abc" and "1,5" fail. from_chars accepts "inf" and "nan",
  // which is why the finite test follows.
  return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// Tokens are cut in this object's own copy, so the caller's line stays intact; text beyond the
// buffer is dropped.
void KvCoTokens::start(const char *line) noexcept {
  std::snprintf(line_, sizeof line_, "%s", line ? line : "");
  cursor_ = line_;
}

// The result points into line_ and lasts only until another line is read. Blank lines are passed
// over by the loop, and a null cursor, as new_line() leaves it, goes straight to the next line.
const char *KvCoTokens::next() noexcept {
  for (;;) {
    if (cursor_) {
      if (const char *t = kv_co_parse_strip_first_token(&cursor_, 0)) return t;
    }
    if (!kv_co_fgets(line_, sizeof line_, stream_)) return nullptr;
    cursor_ = line_;
  }
}

bool KvCoTokens::real(double &out) noexcept { return kv_co_number(next(), out); }

bool KvCoTokens::whole(long &out) noexcept {
  double v;
  // The bound lies below 2^31, so the conversion fits even a 32-bit long. "3.0" passes as 3 and
  // "3.5" is refused.
  if (!real(v) || v != std::floor(v) || std::fabs(v) > 2e9) return false;
  out = long(v);
  return true;
}

// Accepts 0 up to KV_CO_MAX_ANGLES. On failure out is left alone and status tells malformed text
// from a count over the limit.
bool KvCoTokens::count(KtNat32 &out, KtStatus &status) noexcept {
  long v;
  if (!whole(v) || v < 0) {
    status = KV_CO_ERROR_FAILED;
    return false;
  }
  if (v > long(KV_CO_MAX_ANGLES)) {
    status = KI_STATUS_FATAL_NO_MEMORY;  // more than any measurement holds
    return false;
  }
  out = KtNat32(v);
  return true;
}

bool KvCoTokens::list(std::vector<KtFloat> &out, uint64_t n, KtStatus &status) noexcept {
  // Tested before the resize, so a count from a file header cannot ask for an arbitrarily large
  // block.
  if (n > KV_CO_MAX_VALUES) {
    status = KI_STATUS_FATAL_NO_MEMORY;
    return false;
  }
  try {
    out.resize(size_t(n));
  } catch (...) {
    status = KI_STATUS_FATAL_NO_MEMORY;
    return false;
  }
  // A bad token ends the list with out already at its full size, so after a failure its contents
  // must not be used.
  for (auto &v : out) {
    double d;
    if (!real(d)) {
      status = KV_CO_ERROR_FAILED;
      return false;
    }
    v = KtFloat(d);
  }
  return true;
}

// The caller closes the result with KiFileClose. Null stands for every refusal: empty name, name
// not found, wrong kind of file, too large, or out of memory.
FILE *kv_co_open_photometric_file(const char *name, std::string *real) noexcept {
  if (!name || !*name) return nullptr;
  try {
    std::string path;
    // A name that may lead outside is used as it stands, without a search, and only when the host
    // trusts names.
    if (!kv_ss_name_stays_inside(name)) {
      if (!trusted_names()) return nullptr;
      path = name;
    } else {
      const char *found = nullptr;
      if (KiFileSearch(name, control_text(KI_CONTROL_SHADING_TEXTURE_PATH), &found, 1) == KI_STATUS_OK && found)
        path = found;
      else if (KiFileSearch(name, control_text(KI_CONTROL_SHADING_TEXTURE_PATH_2), &found, 0) == KI_STATUS_OK &&
               found)
        path = found;
      else
        return nullptr;
    }
    // The open hook may find the name its own way: what was opened is judged.
    FILE *f = KiFileOpen(path.c_str(), KI_FILE_READ | KI_FILE_QUIET);
    struct stat st {};
    if (!f) return nullptr;
    // fstat looks at the open descriptor, so the checks hold for the file that will be read even
    // if the name comes to mean another one meanwhile.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > KV_CO_MAX_FILE_BYTES) {
      KiFileClose(f);
      return nullptr;
    }
    if (real) {
      char link[64], target[PATH_MAX];
      // On Linux this link names the file behind the descriptor. Where it cannot be read, the path
      // that was opened serves instead.
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(f));
      const ssize_t n = readlink(link, target, sizeof target - 1);
      *real = n > 0 ? std::string(target, size_t(n)) : path;
    }
    return f;
  } catch (...) {
    return nullptr;
  }
}

KtStatus kv_co_reader_finish(KtGonioLight *light, KvCoGrid &g, KtEmissionSet *out, KtInt32 mode,
                             bool preprocess_counts, bool set_power) noexcept {
  const auto h = KtNat32(g.h_angles.size()), v = KtNat32(g.v_angles.size());
  // No horizontal angles counts as one plane: 0 by 19 needs 19 values, 5 by 19 needs 95. The
  // 64-bit product cannot wrap into a false match.
  if (uint64_t{std::max<KtNat32>(h, 1)} * v != g.values.size()) return KV_CO_ERROR_NO_SET;
  KtEmissionSet set = KiEmissionSetCreate(h, h ? g.h_angles.data() : nullptr, v, g.v_angles.data(),
                                          g.values.data(), g.type);
  if (!set) return KV_CO_ERROR_NO_SET;
  if (set_power) set->power = KtFloat(g.flux);
  // Without a light, the set passes to the caller through out, or is destroyed here when nobody
  // takes it.
  if (mode == 1 || !light) {
    if (out) *out = set;
    else KiEmissionSetDestroy(set);
    return KI_STATUS_OK;
  }
  light->emission_data = set;
  const KtStatus s = KiEmissionSetPreProcess(set);
  // A file whose flux is zero or negative falls back to the light's own power.
  light->file_flux = g.flux > 0.0 ? KtFloat(g.flux) : light->power;
  kv_co_maths_calc_equator_planes(light);
  return preprocess_counts ? s : KI_STATUS_OK;
}

KtStatus kv_co_conv_parse_gonio_file(KtGonioLight *light, const char *file_name, KtEmissionSet *set, KtInt32 mode,
                                     KtInt32 *type) noexcept {
  if (type) *type = KV_CO_FILE_OTHER;
  if (set) *set = nullptr;
  const char *name = light ? light->file_name : file_name;
  std::string path;
  // Opened before the light's old data is released, so a file that cannot be opened leaves the
  // light as it was.
  FILE *stream = kv_co_open_photometric_file(name, &path);
  if (!stream) return KV_CO_ERROR_FAILED;
  if (light) {
    // If the old data cannot be freed, the light keeps its pointer to it and nothing new is read.
    if (light->free_func && light->emission_data) {
      const KtStatus s = light->free_func(light->emission_data);
      if (s) {
        KiFileClose(stream);
        return s;
      }
    }
    light->emission_data = nullptr;
  }
  // The pushed-back character lives in the context, not in the stream; one left from an earlier
  // file would otherwise become the first character of this one.
  if (KtCobaltContext *ctx = kv_co_vars_get_lg_data()) ctx->pushed_back_waiting = 0;
  const KtInt32 t = co_eval_file_type(stream, name);
  if (type) *type = t;
  KtStatus status;
  switch (t) {
    case KV_CO_FILE_IES: status = kv_co_ies_parse_file(light, stream, set, mode); break;
    case KV_CO_FILE_CIE: status = kv_co_cie_parse_file(light, stream, set, mode, path); break;
    case KV_CO_FILE_CIBSE: status = kv_co_cibse_parse_file(light, stream, set, mode); break;
    case KV_CO_FILE_EULUMDAT: status = kv_co_eulum_parse_file(light, stream, set, mode); break;
    case KV_CO_FILE_KOITO: status = kv_co_koito_parse_file(light, stream, set, mode); break;
    default:
      // The line detection examined may itself be the TILT line: look from the start.
      if (KtCobaltContext *ctx = kv_co_vars_get_lg_data()) ctx->pushed_back_waiting = 0;
      std::rewind(stream);
      status = kv_co_ies_headerless_parse_file(light, stream, set, mode);
      break;
  }
  // Readers take the stream by reference, so it is tested again here; a failed close is merged
  // into the reader's status.
  if (stream) status |= KiFileClose(stream);
  return status;
}

KtStatus KiEmissionSetRead(const char *file_name, KtEmissionSet *set) noexcept {
  if (!file_name || !set) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtInt32 type = 0;
  return kv_co_conv_parse_gonio_file(nullptr, file_name, set, 1, &type);
}

namespace {

// Where bytecode's writes go (empty: nowhere) and whether they may replace
// a file; set by the application on the main thread.
std::string g_write_folder;
bool g_write_overwrite = false;
// Per thread, so a confined write on one thread does not change where other threads may write.
thread_local bool t_confined = false;

constexpr size_t kMaxWriteName = 255;

}  // namespace

FILE *kv_co_open_for_write(const char *file_name, bool *own) noexcept {
  *own = t_confined;
  if (!t_confined) return KiFileOpen(file_name, KI_FILE_WRITE);
  return kv_output_open_file(g_write_folder.c_str(), file_name, kMaxWriteName, g_write_overwrite);
}

// KiEmissionSetWrite is noexcept and has no other way out, so the flag is lowered again after
// failures too.
KtStatus kv_co_emission_set_write_confined(KtEmissionSet set, const char *file_name, KtInt32 kind) noexcept {
  t_confined = true;
  const KtStatus status = KiEmissionSetWrite(set, file_name, kind);
  t_confined = false;
  return status;
}

KtStatus KiEmissionSetWriteFolder(const char *folder, KtBoolean overwrite) noexcept {
  try {
    g_write_folder = folder ? folder : "";
  } catch (...) {
    g_write_folder.clear();
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  g_write_overwrite = overwrite != 0;
  return KI_STATUS_OK;
}

// Kinds 1 to 3 match the KV_CO_FILE_ codes for CIE, CIBSE and EULUMDAT; any other number, 0
// included, writes IES.
KtStatus KiEmissionSetWrite(KtEmissionSet set, const char *file_name, KtInt32 kind) noexcept {
  if (!set || !file_name) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (kind) {
    case 1: return kv_co_cie_file_write(file_name, set);
    case 2: return kv_co_cibse_file_write(file_name, set);
    case 3: return kv_co_eulum_file_write(file_name, set);
    default: return kv_co_ies_file_write(file_name, set);
  }
}
