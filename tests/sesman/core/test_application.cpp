// The application object: the password digest against an outside
// implementation, the start-up user from KI_APPL_USER, companion users of
// new groups, password changes, the configured administrator password,
// customisation texts checked whole and the controls that reach them; ids
// the credentials word cannot hold refused where they enter, and logins
// that never take the system identity or a system group.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/entity_variables.h"
#include "ki/gstring.h"
#include "ki/sesman_application.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_messages.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "system/kit/cells.h"
#include "notify_recorder.h"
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

// User 0 has no configured password here (locked), so it is refused too;
// user 2 is the system identity, never a login, however it is written
// (2^32 + 2 no longer wraps to it).
INSTANTIATE_TEST_SUITE_P(Values, ApplicationUserTest,
                         ::testing::ValuesIn(std::vector<std::pair<const char *, KtNat32>>{
                             {"2", 1}, {"0x2", 1}, {"02", 1}, {"4294967298", 1}, {"0x100000002", 1}, {"0x400000", 1},
                             {"0", 1}, {"abc", 1}, {"", 1}, {nullptr, 1}, {"99", 1}}));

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
  ASSERT_EQ(kv_sn_appl_create_user(7, 1, "Seven"), 0u);
  EXPECT_EQ(kv_sn_appl_set_user_passwd(7, "wrong", "pw"), KI_STATUS_ACCESS_DENIED);
  ASSERT_EQ(kv_sn_appl_set_user_passwd(7, "", "pw"), 0u);
  EXPECT_EQ(kv_sn_appl_set_user(7, ""), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (1u << 22) | 1u);  // unchanged by the refusal
  EXPECT_EQ(kv_sn_appl_set_user(7, "pw"), 0u);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (1u << 22) | 7u);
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

// Catalogue names, paths and folders are file names, whatever the string
// type: a locale set while strings are wide loads its files as before.
TEST_F(ApplicationTest, ALocaleSetUnderWideStringsLoadsItsFiles) {
  ASSERT_EQ(kv_sn_appl_set_locale("english_uk"), 0u);
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
  const KtNat32 type = KvGStringGetType(nullptr);
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_WIDE), 0u);
  EXPECT_EQ(kv_sn_appl_set_locale("english_uk"), 0u);
  KvGStringSetType(type);
  char text[256];
  ASSERT_EQ(kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, 606, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Starting the session manager\n");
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
  EXPECT_EQ(kv_sn_appl_set_group(2, nullptr), 0u) << "user 0 may join the system groups";
  EXPECT_EQ(kv_sn_appl_get_credentials(), 2u << 22);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  ASSERT_EQ(KvSesmanSetAdministratorPassword(nullptr), 0u);  // later starts: locked again
}

// Ids that do not fit the credentials word (groups in 10 bits, users in
// 22) are refused wherever they enter: 1026 and 2050 would be group 2,
// 1024 group 0, user 0x400000 user 0.
TEST_F(ApplicationTest, IdsBeyondTheCredentialsWordAreRefusedWhereTheyEnter) {
  const struct {
    const char *entry;
    KtStatus (*call)();
    KtStatus status;
  } calls[] = {
      {"group 1024", [] { return kv_sn_appl_create_group(1024, "g"); }, KI_STATUS_BAD_ARGUMENT},
      {"group 1026", [] { return kv_sn_appl_create_group(1026, "g"); }, KI_STATUS_BAD_ARGUMENT},
      {"group 2050", [] { return kv_sn_appl_create_group(2050, "g"); }, KI_STATUS_BAD_ARGUMENT},
      {"set group 1026", [] { return kv_sn_appl_set_group(1026, nullptr); }, KI_STATUS_BAD_ARGUMENT},
      {"user 0x400000", [] { return kv_sn_appl_create_user(0x400000u, 1, "u"); }, KI_STATUS_BAD_ARGUMENT},
      {"user 0x400002", [] { return kv_sn_appl_create_user(0x400002u, 1, "u"); }, KI_STATUS_BAD_ARGUMENT},
      {"set user 0x400000", [] { return kv_sn_appl_set_user(0x400000u, nullptr); }, KI_STATUS_BAD_ARGUMENT},
      {"default group 1026", [] { return kv_sn_appl_create_user(500, 1026, "u"); }, KI_STATUS_BAD_ARGUMENT},
      {"customise group 1026", [] { return kv_sn_appl_customise("g:0:1026::french:ascii"); }, KI_STATUS_BAD_ARGUMENT},
      {"identity user 0x400000", [] { return kv_sn_entity_set_identity(0x400000u, 1); }, KI_STATUS_BAD_ARGUMENT},
      {"identity group 1024", [] { return kv_sn_entity_set_identity(1, 1024); }, KI_STATUS_BAD_ARGUMENT},
      {"group 1023", [] { return kv_sn_appl_create_group(1023, "last"); }, KI_STATUS_OK},
      {"user 0x3FFFFF", [] { return kv_sn_appl_create_user(0x3FFFFFu, 1, "last"); }, KI_STATUS_OK},
  };
  for (const auto &c : calls) {
    EXPECT_EQ(c.call(), c.status) << c.entry;
    EXPECT_EQ(kv_sn_appl_get_credentials(), (1u << 22) | 1u) << c.entry;
    EXPECT_STREQ(kv_sn_appl_get_locale(), "english_uk") << c.entry;
  }
  for (KtNat32 group : {1024u, 1026u, 2050u}) EXPECT_EQ(sn_appl_find_user((group << 12) + 1), nullptr) << group;
  const KtApplUser *companion = sn_appl_find_user((1023u << 12) + 1);
  ASSERT_NE(companion, nullptr) << "the last group's companion fits";
  EXPECT_EQ(kv_sn_appl_customise("last:0:1023::french:ascii"), 0u);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (1023u << 22) | ((1023u << 12) + 1));
}

// The three ways in that the identity rules close: a system group joined
// without being user 0, a group's companion logged in without the group's
// password, the system identity taken by a login. Groups 1 and above
// without a password stay open.
TEST_F(ApplicationTest, LoginsNeverTakeTheSystemIdentityOrASystemGroup) {
  constexpr KtNat32 kGuestWord = (1u << 22) | 1u;
  EXPECT_EQ(kv_sn_appl_set_group(2, nullptr), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_set_group(0, nullptr), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_get_credentials(), kGuestWord);
  ASSERT_EQ(kv_sn_appl_create_group(5, "Studio"), 0u);
  EXPECT_EQ(kv_sn_appl_set_group(5, nullptr), 0u) << "a group without a password is open";
  EXPECT_EQ(kv_sn_appl_get_credentials(), (5u << 22) | 1u);
  EXPECT_EQ(kv_sn_appl_set_group(1, nullptr), 0u);

  ASSERT_EQ(kv_sn_appl_set_group_passwd(5, "", "g"), 0u);
  EXPECT_EQ(kv_sn_appl_customise("Studio:0:5::french:utf-8"), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_customise("Studio:0:5:wrong:french:utf-8"), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_get_credentials(), kGuestWord);
  EXPECT_EQ(kv_sn_appl_get_customised_group(), 1u) << "a refusal changes nothing";
  EXPECT_STREQ(kv_sn_appl_get_locale(), "english_uk");
  EXPECT_EQ(kv_sn_appl_customise("Studio:0:5:g:french:utf-8"), 0u);
  EXPECT_EQ(kv_sn_appl_get_credentials(), (5u << 22) | 20481u);

  ASSERT_EQ(kv_sn_appl_set_user(1, nullptr), 0u);
  ASSERT_EQ(kv_sn_appl_set_user_passwd(2, "", "pw"), 0u);
  EXPECT_EQ(kv_sn_appl_set_user(2, ""), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_set_user(2, "pw"), KI_STATUS_ACCESS_DENIED) << "not even with its password";
  EXPECT_EQ(kv_sn_appl_customise(":2:0:pw:german:ascii"), KI_STATUS_ACCESS_DENIED);
  // nor by a user whose default group is a system group, or who took a
  // group's companion id before the group was made
  ASSERT_EQ(kv_sn_appl_create_user(300, 2, "Staff"), 0u);
  EXPECT_EQ(kv_sn_appl_set_user(300, nullptr), KI_STATUS_ACCESS_DENIED);
  ASSERT_EQ(kv_sn_appl_create_user((6u << 12) + 1, 0, "Squatter"), 0u);
  ASSERT_EQ(kv_sn_appl_create_group(6, "Six"), 0u);
  EXPECT_EQ(kv_sn_appl_customise("Six:0:6::german:ascii"), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(kv_sn_appl_get_credentials(), kGuestWord);
}

// Once the session manager runs, the engine's diagnostics reach the
// notification handler as message 16 with their text. One the severity
// mask hides is formatted as an empty text and sends nothing, as the
// system's own handler prints nothing for it (the shut-down's module notes
// under a mask of errors and warnings had each printed a bare header).
class ApplicationNoticeTest : public velum_test::SesmanTest {
 protected:
  velum_test::NotifyRecorder recorder;  // outlives the engine's stop, which notifies too
};

TEST_F(ApplicationNoticeTest, DiagnosticsTheSeverityMaskHidesSendNoNotice) {
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // its start takes the handler
  recorder.Install();
  KtData mask = kv_cell_nat32(KI_SEVERITY_ERROR | KI_SEVERITY_WARNING);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
  for (KtStatus status : {KI_STATUS_DEBUG, KtStatus(KI_SEVERITY_INFO), KtStatus(KI_SEVERITY_WARNING)}) {
    KiDiagnosticBegin(status, 259, KI_MODULE_SYSTEM);
    KiDiagnosticString("kishader");
    KiDiagnosticNat32(5);
    KiDiagnosticEnd();
  }
  mask = kv_cell_nat32(~0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask), 0u);
  ASSERT_EQ(recorder.seen.size(), 1u) << "only the warning passes the mask";
  EXPECT_EQ(recorder.seen[0].message, 16u);
  EXPECT_NE(recorder.seen[0].text.find("code[259]"), std::string::npos) << recorder.seen[0].text;
  EXPECT_NE(recorder.seen[0].text.find("kishader"), std::string::npos) << recorder.seen[0].text;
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
                      CustomiseCase{":2:0::german:ascii", KI_STATUS_ACCESS_DENIED, kGuest, "english_uk"},
                      CustomiseCase{"Studio:0:1026::german:ascii", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{"Studio:0:4294967301::german:ascii", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{":4194304:0::german:ascii", KI_STATUS_BAD_ARGUMENT, kGuest, "english_uk"},
                      CustomiseCase{":0:0::german:ascii", KI_STATUS_OK, kGuest, "german"}));

}  // namespace
