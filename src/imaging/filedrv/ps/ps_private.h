/*
** Private to the PostScript driver (41, "kidrvps"): its two records, the
** driver variables and the output context, both inside one module record
** made by initialise and freed by terminate, with the line cache, the dash
** array, the gamma tables and the copies of the title and creator texts
** (copied, so a caller may free or change its own).
**
** The output layer (ps_output.cpp) alone writes text; every number goes
** through the frame's C-locale formatting. Outside texts are made safe
** where they land: blanks for control characters in DSC comments, escapes
** in the banner's string. One document at a time from one thread.
*/
#ifndef KV_PS_PS_PRIVATE_H
#define KV_PS_PS_PRIVATE_H

#include <cstdio>
#include <string>

#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

struct KtPSOutputContext;
using KvPsScanlineWriter = KtStatus (*)(KtPSOutputContext &c, const KtNat8 *pixels) noexcept;

struct KtPSOutputContext {
  int show_page = 0;
  int encapsulated = 0;
  int lines_visible = 1;
  int raster_header_pending = 0;
  int first_point = 0;
  KtFloat scale = 1.0f;
  int units = 0;
  KtFloat line_width = 0.25f;
  int document_open = 0;
  KtFloat *dash_array = nullptr;  // on, off pairs, scaled
  int dash_capacity = 0;
  int dash_count = -1;
  KtFloat page_width = -1, page_height = -1;
  KtFloat margins[4] = {0, 0, 0, 0};
  KtFloat gamma[3] = {1, 1, 1};
  int image_width = 1, image_height = 1;
  int x_offset = 0, y_offset = 0;
  KtFloat fg[3] = {0, 0, 0};
  KtFloat bg[3] = {1, 1, 1};
  const char *title = nullptr;  // the module's copy, or null
  FILE *output = stdout;
  KvPsScanlineWriter scanline_writer = nullptr;
};

struct KtPSVars {
  KtInt32 *points = nullptr;  // x, y pairs
  int point_capacity = 0;
  KtDouble gamma = 1.0;
  KtNat32 rand_state[3] = {0, 0, 0};  // 16-bit limbs: low, middle, high
  KtPSOutputContext *context = nullptr;
  KtInt32 *cache_cursor = nullptr, *cache_start = nullptr;  // x, y pairs
  int cache_count = 0, cache_capacity = 0;
  const char *creator = nullptr;  // the module's copy, or null
  int scanline_counter = 0;
};

struct KvPsModule {
  KtPSVars vars;
  KtPSOutputContext context;
  std::string title, creator;
  KtNat8 gamma_tables[3][256] = {};
  bool display_begun = false;
};

// The module's record, and its driver variables; null while the module is
// not initialised. Not exported: the engine's state is no global of a client.
KvPsModule *kv_ps_module() noexcept;
KtPSVars *kv_ps_vars() noexcept;

// ---- output layer internals (ps_output.cpp) ----
KtInt32 kv_rand(KtPSVars &v) noexcept;
KtStatus kv_ps_write_colour_scanline(KtPSOutputContext &c, const KtNat8 *pixels) noexcept;
KtStatus write_greyscale_scanline(KtPSOutputContext &c, const KtNat8 *pixels) noexcept;
// Writes the dash setting and sets the lines-visible flag (Algorithms 10).
void setdashes(const KtFloat *dashes, int count) noexcept;
// Writes and empties the line cache.
KtStatus kv_ps_flush_lines() noexcept;
// Grows the line cache by 500 segments; false when memory runs out.
bool kv_ps_expand_line2_cache(KtPSVars &v) noexcept;
// Text with control characters as blanks (a DSC comment's value).
std::string kv_ps_comment_text(const char *text);
// Text as the inside of a PostScript string: \ ( ) escaped, other
// non-printables as octal escapes.
std::string kv_ps_string_text(const char *text);

// ---- the driver's operations (ps_driver_module.cpp) ----
KtStatus kv_ps_set_line_thickness(KtFloat thickness) noexcept;
KtStatus kv_ps_set_line_pattern(const KtFloat *dashes, KtInt32 count) noexcept;

#endif
