/*
** The null driver "kidrvnul": the first driver of the module, current
** until another is made current, and the source of the functions that
** fill the operations other drivers lack. It draws nothing; its text
** output goes to standard error and its text input comes from standard
** input; its check interrupt answers KI_DRIVER_INTERRUPTED once after an
** interrupt signal.
**
** The signal handler only sets a process-wide flag; diagnostic 414 is
** reported by the next check interrupt, outside the handler.
*/
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/image_driver_ext.h"
#include "ki/module.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kDiagInterrupt = 414;

volatile std::sig_atomic_t g_interrupt = 0;
struct sigaction g_previous;
bool g_handler_installed = false;

void on_interrupt(int signal) {
  if (signal == SIGINT) g_interrupt = 1;
}

KtStatus nothing() { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_word(KtNat32) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_bounds(KtNat32, KtNat32, KtNat32, KtNat32) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_pointer(const void *) { return KI_STATUS_DRIVER_NOT_DONE; }
// Colour and scan operations are called through their own types, so each
// pixel kind has its own function.
KtStatus nothing_colour_nat8(const KtNat8 *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_colour_float(const KtFloat *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_scan_index(KtNat32, const KtNat32 *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_scan_nat8(KtNat32, const KtNat8 *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_scan_float(KtNat32, const KtFloat *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_two_pointers(const void *, const void *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus line2(const void *, const void *) { return KI_STATUS_DRIVER_NO_ANSWER; }
KtStatus nothing_three_words(KtNat32, KtNat32, const void *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_pointing(void *, void *, void *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_next_pointing(void *, void *, void *, void *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_cells(const void *, void *, KtNat32) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_two_words(const void *, KtNat32) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_thickness(KtFloat) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_pattern(const KtFloat *, KtInt32) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_channel_begin(const KtDriverChannelDesc *, KtDriverChannelHandle **) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_channel_end(KtDriverChannelHandle *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtStatus nothing_channel_scan(KtDriverChannelHandle *, KtInt32, KtInt32, KtNat32, KtNat32, const void *) { return KI_STATUS_DRIVER_NOT_DONE; }
KtNat32 no_channel(KtNat32) { return 0; }
KtStatus zero_word(KtNat32) { return KI_STATUS_OK; }
KtStatus zero_pointer(const void *) { return KI_STATUS_OK; }

KtStatus text_output(const char *text) {
  return std::fputs(text ? text : "", stderr) < 0 ? KI_STATUS_DRIVER_NOT_DONE : KI_STATUS_OK;
}

KtInt32 text_input(char *buffer, KtNat32 size) {
  if (!buffer || size == 0 || !std::fgets(buffer, static_cast<int>(size), stdin)) return -1;
  size_t n = std::strlen(buffer);
  if (n == 0) return static_cast<KtInt32>(size);
  const size_t original = n;
  while (n > 0 && std::iscntrl(static_cast<unsigned char>(buffer[n - 1]))) buffer[--n] = '\0';
  if (n == original) return static_cast<KtInt32>(size);
  return static_cast<KtInt32>(n);
}

KtStatus check_interrupt() {
  if (!g_interrupt) return KI_STATUS_OK;
  g_interrupt = 0;
  kv_id_report(KI_STATUS_OK, kDiagInterrupt);
  return KI_DRIVER_INTERRUPTED;
}

KtStatus control_get(KtNat32 control, KtData *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (control == KI_CONTROL_DRIVER_NAME) {
    *cell = kv_cell_string("kidrvnul");
    return KI_STATUS_OK;
  }
  *cell = kv_cell_int32(0);
  return KI_STATUS_DRIVER_NO_ANSWER;
}

KtStatus control_set(KtNat32, KtData *) { return KI_STATUS_DRIVER_NO_ANSWER; }

KtStatus call_back(KtNat32 set, KtNat32 operation, KtFunc *function) {
  if (set || !function) return KI_STATUS_OK;
  *function = kv_id_null_operation(operation);
  return KI_STATUS_OK;
}

KtStatus zero() { return KI_STATUS_OK; }

template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

const KvIdBuiltInDriver kNullDriver = {
    .name = "kidrvnul",
    .control_set = control_set,
    .control_get = control_get,
    .call_back = call_back,
    .life = zero,
};

KtStatus kidrvnul_entry(KtNat32 query, KtData *answer) { return kv_id_built_in_entry(kNullDriver, query, answer); }

// The null driver's function of every operation; ids not listed name none.
struct NullOperation {
  KtNat32 id;
  KtFunc function;
};

const NullOperation kNullOperations[] = {
    {KI_DRIVER_OP_DISPLAY_BEGIN, fn(&nothing)},
    {KI_DRIVER_OP_DISPLAY_END, fn(&nothing)},
    {KI_DRIVER_OP_IMAGE_BEGIN, fn(&nothing_bounds)},
    {KI_DRIVER_OP_IMAGE_END, fn(&nothing)},
    {KI_DRIVER_OP_PRIMITIVE_BEGIN, fn(&nothing_word)},
    {KI_DRIVER_OP_PRIMITIVE_END, fn(&nothing)},
    {KI_DRIVER_OP_CLEAR, fn(&nothing)},
    {KI_DRIVER_OP_COLOUR_INDEX, fn(&nothing_word)},
    {KI_DRIVER_OP_BG_COLOUR_INDEX, fn(&nothing_word)},
    {KI_DRIVER_OP_COLOUR_RGB_NAT8, fn(&nothing_colour_nat8)},
    {KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, fn(&nothing_colour_nat8)},
    {KI_DRIVER_OP_COLOUR_RGB_FLOAT, fn(&nothing_colour_float)},
    {KI_DRIVER_OP_BG_COLOUR_RGB_FLOAT, fn(&nothing_colour_float)},
    {KI_DRIVER_OP_SCAN_INDEX, fn(&nothing_scan_index)},
    {KI_DRIVER_OP_SCAN_RGB_NAT8, fn(&nothing_scan_nat8)},
    {KI_DRIVER_OP_SCAN_RGB_FLOAT, fn(&nothing_scan_float)},
    {KI_DRIVER_OP_POINT2, fn(&nothing_pointer)},
    {KI_DRIVER_OP_POINT3, fn(&nothing_pointer)},
    {KI_DRIVER_OP_POINT4, fn(&nothing_pointer)},
    {KI_DRIVER_OP_GET_COLOUR_CELL, fn(&nothing_pointer)},
    {KI_DRIVER_OP_TEXT_INPUT, fn(&text_input)},
    {KI_DRIVER_OP_TEXT_OUTPUT, fn(&text_output)},
    {KI_DRIVER_OP_INPUT_DATA, fn(&nothing_pointer)},
    {KI_DRIVER_OP_INPUT_TEST, fn(&nothing_pointer)},
    {KI_DRIVER_OP_CHECK_INTERRUPT, fn(&check_interrupt)},
    {KI_DRIVER_OP_GEOMETRY, fn(&nothing_pointer)},
    {KI_DRIVER_OP_LINE2, fn(&line2)},
    {KI_DRIVER_OP_LINE3, fn(&nothing_two_pointers)},
    {KI_DRIVER_OP_LINE4, fn(&nothing_two_pointers)},
    {KI_DRIVER_OP_EDGE_FLAG, fn(&nothing_word)},
    {KI_DRIVER_OP_IMAGE_TYPE, fn(&zero_word)},
    {KI_DRIVER_OP_POLYGON3, fn(&nothing_three_words)},
    {KI_DRIVER_OP_IMAGE_PRIMITIVE, fn(&nothing_three_words)},
    {KI_DRIVER_OP_REFRESH, fn(&nothing)},
    {KI_DRIVER_OP_GET_POINTING_DEVICE, fn(&nothing_pointing)},
    {KI_DRIVER_OP_NEXT_POINTING_DEVICE, fn(&nothing_next_pointing)},
    {KI_DRIVER_OP_RESET, fn(&nothing)},
    {KI_DRIVER_OP_RT_INITIALISE, fn(&nothing)},
    {KI_DRIVER_OP_RT_TERMINATE, fn(&nothing)},
    {KI_DRIVER_OP_SET_COLOUR_CELLS, fn(&nothing_cells)},
    {KI_DRIVER_OP_BIT_BLT, fn(&zero_pointer)},
    {KI_DRIVER_OP_PRIM_GEOMETRY, fn(&nothing_pointer)},
    {KI_DRIVER_OP_EDGE_GEOMETRY, fn(&nothing_two_words)},
    {KI_DRIVER_OP_UPDATE, fn(&nothing_pointer)},
    {KI_DRIVER_OP_SCAN_RGBA_FLOAT, fn(&nothing_scan_float)},
    {KI_DRIVER_OP_LINE_THICKNESS, fn(&nothing_thickness)},
    {KI_DRIVER_OP_LINE_PATTERN, fn(&nothing_pattern)},
    {KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN, fn(&nothing_channel_begin)},
    {KI_DRIVER_OP_CHANNEL_IMAGE_END, fn(&nothing_channel_end)},
    {KI_DRIVER_OP_CHANNEL_SCAN, fn(&nothing_channel_scan)},
    {KI_DRIVER_OP_CHANNEL_SUPPORTED, fn(&no_channel)},
    {KI_DRIVER_OP_SCAN_RGBA_NAT8, fn(&nothing_scan_nat8)},
};

}  // namespace

KtFunc kv_id_null_operation(KtNat32 operation) noexcept {
  for (const NullOperation &o : kNullOperations)
    if (o.id == operation) return o.function;
  return nullptr;  // ids that name no operation
}

KtStatus kv_id_init_kidrvnul(KvIdContext *c) noexcept {
  c->null_driver = KiDriverCreate(kidrvnul_entry);
  if (!c->null_driver) return KI_STATUS_FAIL;
  KtStatus status = KiDriverSet(c->null_driver);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  g_interrupt = 0;
  g_handler_installed = sigaction(SIGINT, &action, &g_previous) == 0;
  return status;
}

KtStatus kv_id_term_kidrvnul(KvIdContext *) noexcept {
  if (g_handler_installed) sigaction(SIGINT, &g_previous, nullptr);  // the host's handling comes back
  g_handler_installed = false;
  return KI_STATUS_OK;
}
