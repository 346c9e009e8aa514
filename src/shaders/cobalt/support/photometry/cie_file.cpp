/*
** CIE 102-1993 files: keyword lines up to CONA, then one horizontal angle
** and its values per plane. PHOT may name a further file holding the rest;
** since the name comes from the file, it is looked for beside the file
** that names it only: a plain name (no folder, not absolute), a regular
** file whose real path stays in that folder (no symbolic link out), and
** one level (the further file cannot name another).
*/
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "ki/status.h"
#include "shaders/cobalt/support/photometry/photometry_private.h"

namespace {

// The result can be compared or extended as it stands and is not empty: "/x/y.cie" gives "/x",
// "/y.cie" gives "/", and a bare "y.cie" gives ".".
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string real_path(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The file PHOT names, beside the including file; empty when refused.
std::string beside(const std::string &including, const char *name) {
  if (!name || !*name || std::strchr(name, '/') || !std::strcmp(name, "..") || !std::strcmp(name, ".")) return {};
  // The folder is resolved before use, so that the comparison with folder_of(found) sets one
  // resolved path against another; a folder reached through a link would otherwise differ in text
  // and refuse a valid neighbour.
  const std::string folder = real_path(folder_of(including));
  if (folder.empty()) return {};
  const std::string found = real_path(folder + "/" + name);
  struct stat st {};
  if (found.empty() || folder_of(found) != folder || stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > KV_CO_MAX_FILE_BYTES)
    return {};
  return found;
}

// The keyword (the letters A-Z before the first '=') and the text after '='.
bool keyword_of(char *line, std::string &keyword, char *&value) {
  char *eq = std::strchr(line, '=');
  if (!eq) return false;
  keyword.clear();
  // Characters other than capitals are dropped and do not end the scan: " TOLU =" gives "TOLU",
  // while "Tolu=" gives "T" and matches no keyword.
  for (char *p = line; p < eq; ++p)
    if (*p >= 'A' && *p <= 'Z') keyword += *p;
  // Points into the caller's buffer, so it holds until the next line is read there.
  value = eq + 1;
  return true;
}


}  // namespace

// stream is a reference because PHOT may close it and put another in its place; on return, failed
// or not, it refers to the one that is still open.
KtStatus kv_co_cie_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode,
                              const std::string &path) noexcept {
  try {
    char line[KV_CO_LINE_SIZE];
    // Skips any heading up to the first line with '='. That line is consumed here and its keyword
    // is not examined, which suits the "CIEF=" line that kv_co_cie_file_write puts first.
    do {
      if (!kv_co_fgets(line, sizeof line, stream)) return KV_CO_ERROR_FAILED;
    } while (!std::strchr(line, '='));
    KvCoGrid g;
    KtNat32 nv = 0, nh = 0;
    bool included = false;
    KtStatus status = KV_CO_ERROR_FAILED;
    for (;;) {
      if (!kv_co_fgets(line, sizeof line, stream)) return KV_CO_ERROR_FAILED;
      std::string keyword;
      char *value = nullptr;
      if (!keyword_of(line, keyword, value)) continue;
      // Other keywords are passed over before their value is looked at, so an empty "IDNM=" does
      // no harm while an empty "TOLU=" fails.
      if (keyword != "TOLU" && keyword != "PTYP" && keyword != "NCON" && keyword != "NPLA" && keyword != "CONA" &&
          keyword != "PHOT")
        continue;
      // CONA ends the parse and uses nv and nh, so NCON and NPLA have to come before it.
      if (keyword == "CONA") {
        KvCoTokens tokens(stream);
        tokens.start(value);
        if (!tokens.list(g.v_angles, nv, status)) return status;
        tokens.new_line();
        // Each plane is its angle followed by nv values, appended plane after plane: the value at
        // plane p and vertical index j lands at p * nv + j.
        for (KtNat32 p = 0; p < nh; ++p) {
          double angle;
          if (!tokens.real(angle)) return KV_CO_ERROR_FAILED;
          std::vector<KtFloat> plane;
          if (!tokens.list(plane, nv, status)) return status;
          g.h_angles.push_back(KtFloat(angle));
          g.values.insert(g.values.end(), plane.begin(), plane.end());
        }
        // A single plane has no use for a horizontal angle, but it still had to be read to reach
        // the values behind it.
        if (nh < 2) g.h_angles.clear();
        return kv_co_reader_finish(light, g, set, mode, true);
      }
      char *cursor = value;
      const char *token = kv_co_parse_strip_first_token(&cursor, 0);
      if (!token) return KV_CO_ERROR_FAILED;  // nothing after '='
      if (keyword == "TOLU") {
        double flux;
        if (!kv_co_number(token, flux)) return KV_CO_ERROR_FAILED;
        g.flux = flux;
      } else if (keyword == "PTYP") {
        switch (token[0]) {
          case 'A': case 'a': g.type = KI_EMISSION_TYPE_A; break;
          case 'B': case 'b': g.type = KI_EMISSION_TYPE_B; break;
          case 'C': case 'c': g.type = KI_EMISSION_TYPE_C; break;
          default: return KV_CO_ERROR_FAILED;
        }
      } else if (keyword == "NCON" || keyword == "NPLA") {
        KvCoTokens one(nullptr);
        one.start(token);
        if (!one.count(keyword == "NCON" ? nv : nh, status)) return status;
      } else if (std::strcmp(token, "INCLUDE") != 0) {  // PHOT names the file with the rest
        // A second change of file yields an empty name and fails, which rules out files naming
        // each other in a loop; "PHOT=INCLUDE" in the further file is still accepted.
        const std::string further = included ? std::string() : beside(path, token);
        if (further.empty()) return KV_CO_ERROR_FAILED;
        // The new file is opened before the old one is closed, so a failed open leaves the caller
        // a valid stream.
        FILE *next = KiFileOpen(further.c_str(), KI_FILE_READ | KI_FILE_QUIET);
        if (!next) return KV_CO_ERROR_FAILED;
        KiFileClose(stream);
        stream = next;
        included = true;
        if (KtCobaltContext *ctx = kv_co_vars_get_lg_data()) ctx->pushed_back_waiting = 0;
        // Drops the first line of the further file, whatever it holds. Values already read from
        // the first file stay in g, nv and nh unless a later keyword replaces them.
        if (!kv_co_fgets(line, sizeof line, stream)) return KV_CO_ERROR_FAILED;
      }
    }
  } catch (...) {
    // Strings and vectors may throw, and an exception leaving a noexcept function would end the
    // program.
    return KI_STATUS_FATAL_NO_MEMORY;
  }
}

KtStatus kv_co_cie_file_write(const char *file_name, KtEmissionSet set) noexcept {
  return kv_co_write_file(file_name, set, [set](FILE *f) {
    const char type = set->flags & KI_EMISSION_TYPE_A ? 'A' : set->flags & KI_EMISSION_TYPE_B ? 'B' : 'C';
    const KtFloat zero = 0.0f;
    // "PHOT=INCLUDE" makes the reader stay in this file. NCON and NPLA go out ahead of CONA, as
    // the reader needs the counts first.
    bool ok = std::fprintf(f,
                           "CIEF=CIE File Format, Version 1.0 (CIE Publication 102-1993)\n\nFile generated by "
                           "Kavrin Engine Rendering Objects\n\nIDNM=0\nTOLU=-1\nPHOT=INCLUDE\nPTYP=%c\nNCON=",
                           type) > 0;
    ok = ok && kv_co_write_KtNat32(f, KtInt32(set->v_count)) && kv_co_write_newline(f) && std::fputs("NPLA=", f) >= 0 &&
         kv_co_write_KtNat32(f, KtInt32(set->h_count)) && kv_co_write_newline(f) && std::fputs("CONA=", f) >= 0;
    // An empty angle list is written as a single zero.
    ok = ok && (set->v_count ? kv_co_write_list(f, set->v_angles, set->v_count, nullptr) : kv_co_write_list(f, &zero, 1, nullptr));
    for (KtNat32 p = 0; ok && p < set->h_count; ++p)
      ok = kv_co_write_list(f, set->values + size_t(p) * set->v_count, set->v_count,
                        set->h_count < 2 ? &zero : set->h_angles + p);
    return ok && kv_co_write_newline(f);
  });
}
