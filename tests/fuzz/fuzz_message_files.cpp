// Fuzz target for the session manager's message-file parser: the input is
// written as a message file (the name it may include itself by) in a
// private folder, removed at exit, and loaded as a catalogue again and
// again; then the ids the file's lines start with, and a few others, are
// read back into a buffer that is sometimes too small. A handler answers every question
// with "no answer", so a missing include never waits for a person.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/notify.h"
#include "ki/sesman_files.h"
#include "ki/sesman_messages.h"

namespace {

KtNat32 NoAnswer(void *, KtNat32, KtNat32, const char *, KtData *, va_list) { return KI_NOTIFY_NO_ANSWER; }

struct Place {
  std::string folder, file;
  KtMessageCatalogue *catalogue = nullptr;
  unsigned generation = 0;  // of the engine that holds the catalogue
};

Place &Up() {
  static Place place;
  velum_fuzz::EngineUp();
  if (place.catalogue && place.generation == velum_fuzz::EngineGeneration()) return place;
  place.folder = velum_fuzz::Scratch("messages");  // removed at exit
  if (place.folder.empty()) std::abort();
  place.file = place.folder + "/fuzz.msg";
  kv_sn_notify_set_handler(nullptr, &NoAnswer);
  if (kv_sn_file_context_modify_path(0, place.folder.c_str(), 1, nullptr) != 0) std::abort();
  place.catalogue = kv_sn_messages_create(9, 4, 0, "fuzz.msg", KV_SN_CATALOGUE_LOCALE);
  if (!place.catalogue) std::abort();
  place.generation = velum_fuzz::EngineGeneration();
  return place;
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  Place &p = Up();
  std::string text = velum_fuzz::Text(data, size);
  FILE *f = std::fopen(p.file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (kv_sn_messages_load(p.catalogue, p.folder.c_str()) == 0) {
    std::vector<KtNat32> ids = {0, 1, 2, 10, 8191, 8192, 0x8000, 0xE000, 0xFFFFFFFFu};
    for (size_t at = 0; at < text.size() && ids.size() < 40; at = text.find('\n', at) + 1) {
      ids.push_back(static_cast<KtNat32>(std::strtoul(text.c_str() + at, nullptr, 10)));
      if (text.find('\n', at) == std::string::npos) break;
    }
    char buffer[KV_SN_MESSAGE_BYTES];
    for (KtNat32 id : ids)
      for (size_t room : {sizeof buffer, size_t{5}, size_t{1}})
        kv_sn_message_lookup(reinterpret_cast<uintptr_t>("fuzz.msg"), id, buffer, room);
  }
  return 0;
}
