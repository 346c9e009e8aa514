// C++ only.
/*
** What the photometric file readers and writers share: the line reader
** and tokens, numbers read with std::from_chars and written in the C
** locale, the opening of files by name through the texture search paths,
** the bounds of a measured grid, and the common ending that turns a
** reader's lists into an emission set. Included by the files of
** src/shaders/cobalt/support/photometry/ and their tests only.
*/
#ifndef KV_CO_PHOTOMETRY_PRIVATE_H
#define KV_CO_PHOTOMETRY_PRIVATE_H

#include <cstdio>
#include <string>
#include <vector>

#include "ki/cobalt_gonio.h"
#include "ki/file.h"
#include "ki/emission_set.h"
#include "shaders/cobalt/support/cobalt_private.h"

constexpr int KV_CO_LINE_SIZE = 255;                   // 254 characters and the terminator
constexpr long KV_CO_MAX_FILE_BYTES = 16L << 20;       // no measured luminaire is larger
constexpr KtStatus KV_CO_ERROR_NO_SET = KI_STATUS_ERROR_INVALID;  // the set could not be made

// File type codes of co_eval_file_type.
enum : KtInt32 { KV_CO_FILE_IES = 0, KV_CO_FILE_CIE, KV_CO_FILE_CIBSE, KV_CO_FILE_EULUMDAT, KV_CO_FILE_KOITO, KV_CO_FILE_OTHER };

// One line of at most size - 1 characters, ending in "\n"; null at end of file.
KI_API char *kv_co_fgets(char *buffer, int size, FILE *stream) noexcept;
// The first token at *cursor (mode 1: '=' ends it too), terminated in place; null at the end.
KI_API char *kv_co_parse_strip_first_token(char **cursor, KtInt32 mode) noexcept;
KI_API KtInt32 kv_co_parse_is_in_string(const char *text, KtInt32 character) noexcept;
KI_API KtStatus co_lower_fname_ext(char *buffer, KtInt32 length, const char *file_name) noexcept;
KI_API KtInt32 co_eval_file_type(FILE *stream, const char *file_name) noexcept;

KI_API KtInt32 kv_co_write_newline(FILE *stream) noexcept;
KI_API KtInt32 kv_co_write_KtNat32(FILE *stream, KtInt32 value) noexcept;
KI_API KtInt32 kv_co_write_KtFloat(FILE *stream, const KtFloat *value) noexcept;
// n values ("%g "; lead, when given, first and not counted), a line end
// after every sixth value and one at the end; false when a write failed.
bool kv_co_write_list(FILE *stream, const KtFloat *values, KtNat32 n, const KtFloat *lead = nullptr) noexcept;

// The photometric file of that name opened for reading, or null: names
// from data stay under the texture search paths unless the host trusts
// them; only regular files up to KV_CO_MAX_FILE_BYTES. *real (may be null):
// the opened file's real path.
FILE *kv_co_open_photometric_file(const char *name, std::string *real) noexcept;

// Tokens over the lines of a stream: next() reads further lines as it
// needs them; new_line() drops the rest of the current line.
class KvCoTokens {
 public:
  explicit KvCoTokens(FILE *stream) noexcept : stream_(stream) {}
  // Starts on a line already read.
  void start(const char *line) noexcept;
  // The next token, null at end of file.
  const char *next() noexcept;
  void new_line() noexcept { cursor_ = nullptr; }
  bool real(double &out) noexcept;   // a finite number
  bool whole(long &out) noexcept;    // a finite integral number
  bool count(KtNat32 &out, KtStatus &status) noexcept;  // 1..KV_CO_MAX_ANGLES
  bool list(std::vector<KtFloat> &out, uint64_t n, KtStatus &status) noexcept;

 private:
  FILE *stream_;
  char line_[KV_CO_LINE_SIZE] = {};
  char *cursor_ = nullptr;
};

// A number token as a finite double; false for text, NaN or infinity.
bool kv_co_number(const char *token, double &out) noexcept;

// What a reader gathered, turned into a set by kv_co_reader_finish.
struct KvCoGrid {
  std::vector<KtFloat> h_angles, v_angles, values;
  KtBitfield type = KI_EMISSION_TYPE_C;
  double flux = 0.0;
};
// The common ending: the set from the grid (KV_CO_ERROR_NO_SET when it
// cannot be made), its power the flux (unless keep_power); handed to the
// light in light mode (pre-processed; its status returned when
// preprocess_counts) or returned through *set.
KtStatus kv_co_reader_finish(KtGonioLight *light, KvCoGrid &grid, KtEmissionSet *set, KtInt32 mode,
                             bool preprocess_counts, bool set_power = true) noexcept;

// Format readers (stream by reference: the CIE reader may replace it) and writers.
KtStatus kv_co_ies_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode) noexcept;
KtStatus kv_co_ies_headerless_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set,
                                         KtInt32 mode) noexcept;
KtStatus kv_co_cie_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode,
                              const std::string &path) noexcept;
KtStatus kv_co_cibse_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode) noexcept;
KtStatus kv_co_eulum_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode) noexcept;
KtStatus kv_co_koito_parse_file(KtGonioLight *light, FILE *&stream, KtEmissionSet *set, KtInt32 mode) noexcept;
KtStatus kv_co_ies_file_write(const char *file_name, KtEmissionSet set) noexcept;
KtStatus kv_co_cie_file_write(const char *file_name, KtEmissionSet set) noexcept;
KtStatus kv_co_cibse_file_write(const char *file_name, KtEmissionSet set) noexcept;
KtStatus kv_co_eulum_file_write(const char *file_name, KtEmissionSet set) noexcept;

// The file a writer writes: through the engine's open hook, or, while the
// calling thread writes for bytecode (kv_co_emission_set_write_confined),
// only under the folder KiEmissionSetWriteFolder set (*own: closed with
// fclose, not the close hook).
FILE *kv_co_open_for_write(const char *file_name, bool *own) noexcept;
// KiEmissionSetWrite as bytecode reaches it: confined as above; a name the
// folder refuses (none set, absolute, "..", a link, an existing file
// without overwrite) writes nothing and answers KV_CO_ERROR_FAILED.
KtStatus kv_co_emission_set_write_confined(KtEmissionSet set, const char *file_name, KtInt32 kind) noexcept;

// Writes: opens the file, runs body(stream) -> success, closes; the
// writers' common status rules.
template <class Body>
KtStatus kv_co_write_file(const char *file_name, KtEmissionSet set, Body body) noexcept {
  if (!set || !file_name) return KI_STATUS_ERROR_BAD_ARGUMENT;
  bool own = false;
  FILE *f = kv_co_open_for_write(file_name, &own);
  if (!f) return KV_CO_ERROR_FAILED;
  const bool ok = set->v_angles && (set->h_count < 2 || set->h_angles) && body(f);
  const KtStatus closed = own ? (std::fclose(f) == 0 ? KI_STATUS_OK : KV_CO_ERROR_FAILED) : KiFileClose(f);
  return ok ? closed : KV_CO_ERROR_FAILED | closed;
}

#endif
