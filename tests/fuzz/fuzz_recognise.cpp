// Fuzz target for archive format recognition and reading through the file
// data sources: the input is written to a scratch file, which is then
// recognised and read by a source over its path and by a source over an
// open FILE*, each taken first as a binary and then as a text source.
// Whatever a read builds is destroyed again.
#include "fuzz_engine.h"
#include "fuzz_support.h"

namespace {

void ReadThrough(KcDataSource *source) {
  if (!source) return;
  source->Recognize();
  _KtKVAObject record{};
  KvKVARead(source, &record);
  if (record.object) KiKVAObjectDestroy(&record);
  KvKVADataSourceRelease(source);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  const std::string path = velum_fuzz::AsFile(data, size);
  if (path.empty()) return 0;
  for (KtBoolean text : {KI_FALSE, KI_TRUE}) {
    ReadThrough(KvKVACreateDataSourceFileName(path.c_str(), text));
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
      ReadThrough(KvKVACreateDataSourceFilePtr(file, text));
      std::fclose(file);
    }
  }
  return 0;
}
