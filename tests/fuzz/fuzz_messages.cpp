// Fuzz target for the message-file reader: the input is handed to the
// diagnostics as the message file, and diagnostics of the required
// numbers, of numbers the file's lines start with and of one it lacks are
// formatted with one argument of each kind placeholders take, into a
// buffer that is sometimes too small.
#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/system_ids.h"

namespace {

KtStatus SetMessageFile(FILE *file) {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = file;
  return KiControlSet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &cell);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  std::string text = velum_fuzz::Text(data, size);
  FILE *file = fmemopen(text.data(), text.size() + 1, "r");
  if (!file) return 0;
  if (SetMessageFile(file) == 0) {
    std::vector<KtInt32> numbers = {1, 2, 3, 5, 23, 99999, -1};
    for (size_t at = 0; at < text.size() && numbers.size() < 24; at = text.find('\n', at) + 1) {
      numbers.push_back(std::atoi(text.c_str() + at));
      if (text.find('\n', at) == std::string::npos) break;
    }
    KtData cells[6]{};
    cells[0].type = KI_TYPE_INT32;
    cells[0].value.i32 = -42;
    cells[1].type = KI_TYPE_NAT32;
    cells[1].value.n32 = 4294967295u;
    cells[2].type = KI_TYPE_STRING;
    cells[2].value.str = "text";
    cells[3].type = KI_TYPE_FLOAT;
    cells[3].value.f32 = 0.5f;
    cells[4].type = KI_TYPE_DOUBLE;
    cells[4].value.f64 = 1e300;
    cells[5].type = KI_TYPE_GENERIC_PTR;
    cells[5].value.ptr = nullptr;
    char buffer[KI_DIAGNOSTIC_TEXT_SIZE];
    for (KtInt32 n : numbers)
      for (size_t room : {sizeof buffer, size_t{12}})
        KvDiagnosticFormat(buffer, room, KI_STATUS_WARNING, n, 1, 6, cells);
    SetMessageFile(nullptr);
  }
  std::fclose(file);
  return 0;
}
