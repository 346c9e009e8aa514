// Objects through the tagged archive in memory, for tests that write an
// object, read it back and compare: PlainArchives turns off the binary
// form's enciphering and padding for its lifetime, so that two writes of
// the same object give the same bytes; WriteArchive seeds the engine's
// random generator alike before each write.
#ifndef VELUM_TEST_KVA_ROUND_TRIP_H
#define VELUM_TEST_KVA_ROUND_TRIP_H

#include <string>

#include "ki/control.h"
#include "ki/kva_module.h"

namespace velum_test {

class PlainArchives {
 public:
  PlainArchives();
  ~PlainArchives();
  PlainArchives(const PlainArchives &) = delete;
  PlainArchives &operator=(const PlainArchives &) = delete;

 private:
  KtData options_{}, flags_{};  // what the engine had
};

// The archive bytes of one tagged object, binary or XML.
std::string WriteArchive(KtNat32 tag, void *object, bool text, KtNat32 flags = 0);

// The object the bytes hold, or {KI_KVA_TAG_NONE, nullptr}.
_KtKVAObject ReadArchive(const std::string &bytes, bool text);

}  // namespace velum_test

#endif
