// Words that the archive tests write and expect in streams: the engine
// versions files carry, named by the revision of the format they select,
// and the cells of a null reference.
#ifndef VELUM_TEST_ARCHIVE_WORDS_H
#define VELUM_TEST_ARCHIVE_WORDS_H

#include "ki/object_stream_ids.h"
#include "ki/types.h"

namespace velum_test {

constexpr KtNat32 kRevision2 = 0x5000100u, kRevision5 = 0x5050100u, kRevision6 = 0x5060100u, kRevision9 = 0x5061100u;
constexpr KtNat32 kRevision12 = 0x6050100u, kRevision14 = 0x6062100u, kRevision19 = 0x7000100u, kRevision23 = 0x7030000u;

constexpr KtNat32 kNat = KI_DATA_OBJECT_NAT32, kNull = KI_DATA_OBJECT_REF_NULL;
constexpr KtNat32 kNullEntity = 0x1170001u, kNullTransform = 0x10F0001u;  // the tags of a null entity, transform

}  // namespace velum_test

#endif
