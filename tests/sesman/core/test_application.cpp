// The application object: the password digest against an outside
// implementation, the start-up user from KI_APPL_USER, companion users of
// new groups, password changes, the configured administrator password,
// customisation texts checked whole and the controls that reach them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/sesman_application.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_messages.h"
#include "system/kit/cells.h"
#include "sesman_fixture.h"
#include "support/shader_table_start.h"

namespace {

std::string Hex(const uint8_t *bytes, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += digits[bytes[i] >> 4], out += digits[bytes[i] & 15];
  return out;
}

TEST(ApplicationDigest, MatchesPythonPbkdf2Sha512) {
  // python3 -c "import hashlib; print(hashlib.pbkdf2_hmac('sha512', b'open sesame', bytes(range(16)), 1000).hex())"
  const char *expected =
      "fd8dcf7dd6eec0dd21486ddcfe537a998ccd1f9f883ae2a63fc873868ef88a7c"
      "89c41b08d70f98d6383c109812b726aa0dc52d86014cf6f6592099e07d7045d5";
  uint8_t salt[16], out[KV_SN_APPL_DIGEST_BYTES];
  for (int i = 0; i < 16; ++i) salt[i] = uint8_t(i);
  ASSERT_EQ(kv_sn_appl_password_digest("open sesame", salt, sizeof salt, 1000, out), 0u);
  EXPECT_EQ(Hex(out, sizeof out), expected);
}

class ApplicationUserTest : public ::testing::TestWithParam<std::pair<const char *, KtNat32>> {};

TEST_P(ApplicationUserTest, EnvironmentChoosesTheStartUser) {
  const auto [value, user] = GetParam();
  if (value) setenv("KI_APPL_USER", value, 1);
  else unsetenv("KI_APPL_USER");
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  unsetenv("KI_APPL_USER");
  EXPECT_EQ(kv_sn_appl_get_credentials(), (user << 22) | user) << (value ? value : "unset");
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// User 0 has no configured password here (locked), so it is refused too.
INSTANTIATE_TEST_SUITE_P(Values, ApplicationUserTest,
                         ::testing::ValuesIn(std::vector<std::pair<const char *, KtNat32>>{
                             {"2", 2}, {"0x2", 2}, {"02", 2}, {"0", 1}, {"abc", 1}, {"", 1}, {nullptr, 1}, {"99", 1}}));

class ApplicationTest : public velum_test::SesmanTest {};

TEST_F(ApplicationTest, GroupsGetCompanionUsers) {
  ASSERT_EQ(kv_sn_appl_create_group(5, "Studio"), 0u);
  const KtApplUser *u = sn_appl_find_user(20481);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->name, "Studio");
  EXPECT_EQ(u->group, 5u);
  EXPECT_EQ(kv_sn_appl_create_group(2, "again"), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_appl_create_user(2, 2, "again"), KI_STATUS_BAD_ARGUMENT);
  ASSERT_NE(sn_appl_find_group(2), nullptr);
  EXPECT_STREQ(sn_appl_find_group(2)->name, "Kavrin Staff");
}

TEST_F(ApplicationTest, PasswordsGuardLogins) {
  EXPECT_EQ(kv_sn_appl_set_user_passwd(1, nullptr, "x"), 0u);  // the guest's stays empty
  EXPECT_EQ(kv_sn_appl_set_user(1, ""), 0u);
  EXPECT_EQ(kv_sn_appl_set_user(0, ""), KI_STATUS_ACCESS_DENIED);  // no configured password
  EXPECT_EQ(kv_sn_appl_set_user_passwd(2, "wrong", "pw"), KI_STATUS_ACCESS_DENIED);
  ASSERT_EQ(kv_sn_appl_set_user_passwd(2, "", "pw"), 0u);
  EXPECT_EQ(kv_sn_appl_set_user(2, ""), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (1u << 22) | 1u);  // unchanged by the refusal
  EXPECT_EQ(kv_sn_appl_set_user(2, "pw"), 0u);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (2u << 22) | 2u);
  EXPECT_EQ(kv_sn_appl_set_user(77, ""), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ApplicationTest, ControlsCustomiseAndSetTheLocale) {
  KtData text = kv_cell_string("Studio:0:5::french:utf-8");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_CUSTOMISE, &text), 0u);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (5u << 22) | 20481u);
  EXPECT_EQ(kv_sn_appl_get_customised_group(), 5u);
  KtData empty = kv_cell_string("");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_LOCALE, &empty), KI_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(kv_sn_appl_get_locale(), "french");
  KtData german = kv_cell_string("german");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_LOCALE, &german), 0u);
  EXPECT_STREQ(kv_sn_appl_get_locale(), "german");
}

// The start loads the main catalogue of the locale and stops when it
// cannot; the shipped catalogue answers its own ids and leaves the rest to
// the messages built in.
TEST_F(ApplicationTest, TheStartNeedsTheMessageFilesOfItsLocale) {
  ASSERT_EQ(kv_sn_appl_set_locale("no_such_locale"), 0u);
  EXPECT_TRUE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
  EXPECT_EQ(KvSesmanGetState() & KI_SESMAN_STATE_IN_SERVICE, 0u);
  ASSERT_EQ(kv_sn_appl_set_locale("english_uk"), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
  EXPECT_NE(KvSesmanGetState() & KI_SESMAN_STATE_IN_SERVICE, 0u);
  char text[256];
  ASSERT_EQ(kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, 606, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Starting the session manager\n");
  ASSERT_EQ(kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, 56, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Failed to load message file \"%s\"\n") << "not in the file: the built-in text";
}

// The configured password reaches user 0 only as a digest, at the next start.
TEST(ApplicationAdministrator, ConfiguredPasswordOpensUserZero) {
  ASSERT_EQ(KvSesmanSetAdministratorPassword("s3cret"), 0u);
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  const KtApplUser *admin = sn_appl_find_user(0);
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->digest.kind, KV_SN_APPL_DIGEST_SALTED);
  EXPECT_EQ(memmem(&admin->digest, sizeof admin->digest, "s3cret", 6), nullptr) << "no clear text kept";
  EXPECT_EQ(kv_sn_appl_set_user(0, "secret"), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_set_user(0, "s3cret"), 0u);
  EXPECT_EQ(kv_sn_appl_get_credentials(), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  ASSERT_EQ(KvSesmanSetAdministratorPassword(nullptr), 0u);  // later starts: locked again
}

struct CustomiseCase {
  const char *text;
  KtStatus status;
  KtNat32 credentials;  // after the call
  const char *locale;
};

class ApplicationCustomiseTest : public velum_test::SesmanTest, public ::testing::WithParamInterface<CustomiseCase> {};

TEST_P(ApplicationCustomiseTest, TextIsCheckedWhole) {
  const CustomiseCase &c = GetParam();
  EXPECT_EQ(kv_sn_appl_customise(c.text), c.status) << c.text;
  EXPECT_EQ(kv_sn_appl_get_credentials(), c.credentials) << c.text;
  EXPECT_STREQ(kv_sn_appl_get_locale(), c.locale) << c.text;
  EXPECT_EQ(sn_appl_find_group(5) != nullptr, c.status == 0 && c.credentials == ((5u << 22) | 20481u)) << c.text;
}

constexpr KtNat32 kGuest = (1u << 22) | 1u;
INSTANTIATE_TEST_SUITE_P(
    Texts, ApplicationCustomiseTest,
    ::testing::Values(CustomiseCase{"Studio:0:5::french:utf-8", 0, (5u << 22) | 20481u, "french"},
                      CustomiseCase{"Studio:0:5::french:utf-16", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{"Studio:0:5::french:utf-8:x", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{"Studio:0:5::french:", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{"Studio:0:5:french:utf-8", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{"", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{":2:0:wrong:german:ascii", KI_STATUS_ACCESS_DENIED, kGuest, "english_uk"},
                      CustomiseCase{":2:0::german:ascii", KI_STATUS_OK, (2u << 22) | 2u, "german"},
                      CustomiseCase{":0:0::german:ascii", KI_STATUS_OK, kGuest, "german"}));

}  // namespace
