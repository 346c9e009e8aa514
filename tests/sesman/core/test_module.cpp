// The session manager module: its entry answers, its state word across
// engine starts and the order in which its sub-modules start and stop.
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/ids.h"
#include "ki/sesman.h"
#include "sesman_fixture.h"

namespace {

struct Answer {
  KtNat32 query, type;
  KtNat32 word;       // checked for number answers
  const char *text;   // checked for string answers
};

TEST(SesmanEntry, AnswersTheModuleProtocol) {
  const Answer cases[] = {
      {3, KI_TYPE_INT32, 4, nullptr},         {4, KI_TYPE_NAT32, KI_MODULE_SESMAN, nullptr},
      {6, KI_TYPE_STRING, 0, "kisesman"},     {13, KI_TYPE_NAT32, 0x8039303u, nullptr},
      {14, KI_TYPE_STRING, 0, "qemb"},        {15, KI_TYPE_NAT32, 0x50AB8322u, nullptr},
      {16, KI_TYPE_BOOLEAN, 1, nullptr},      {17, KI_TYPE_NULL, 0, nullptr},
      {0, KI_TYPE_NULL, 0, nullptr},
  };
  for (const Answer &c : cases) {
    KtData a{};
    a.type = 99;
    EXPECT_EQ(KiEntrySessionManager(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text) {
      EXPECT_STREQ(a.value.str, c.text) << c.query;
    } else if (c.type != KI_TYPE_NULL) {
      EXPECT_EQ(a.value.n32, c.word) << c.query;
    }
  }
  for (KtNat32 query : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 12u}) {
    KtData a{};
    KiEntrySessionManager(query, &a);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << query;
    EXPECT_NE(a.value.ptr, nullptr) << query;
  }
}

class SesmanLife : public velum_test::SesmanTest {};

TEST_F(SesmanLife, IsInitialisedButNotInServiceAfterEngineStart) {
  EXPECT_EQ(KvSesmanGetState(), KI_SESMAN_STATE_INITIALISED);
  KtData version{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SESMAN_VERSION, &version), 0u);
  EXPECT_EQ(version.type, KI_TYPE_NAT32);
  EXPECT_EQ(version.value.n32, 0x8030300u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_VERSION, &version), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
