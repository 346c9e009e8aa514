// The foundation brought up on a fixture data folder, headless: the engine
// and its session layer started on root + "/vldata", a second start doing
// nothing, stop and start again, the refusals (no root, a 40-byte locale,
// a key file others may read), the studio's language choice from its
// settings store, the system locale table over QLocale's values, and the
// text functions by character type.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QLocale>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/pelorin_impl.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "studio/foundation/foundation_fixture.h"
#include "studio/studio_keys_fixture.h"
#include "support/temp_folder.h"
#include "velum/vl_application.h"

namespace {

namespace fs = std::filesystem;
using velum_test::Foundation;

void WriteSettings(const std::string &language) {
  const fs::path config = fs::path(getenv("XDG_CONFIG_HOME")) / PEL_TEST_SETTINGS_ORGANISATION;
  const std::string studio = velum_test::TempName("studio");
  fs::create_directories(config);
  fs::create_directories(studio + "/Settings");
  std::ofstream(config / (std::string(PEL_TEST_SETTINGS_APPLICATION) + ".conf")) << "[General]\nRootPath=" << studio << "\n";
  std::ofstream(studio + "/Settings/options.kvx")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Studio><Options><Language value=\"" << language
      << "\"/></Options></Studio>\n";
}

TEST_F(Foundation, StartsTheEngineOnTheDataFolderAndStopsIt) {
  const std::string root = velum_test::FoundationFixtureRoot();
  ASSERT_EQ(foundation_->Initialise(const_cast<char *>(root.c_str()), nullptr, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  EXPECT_EQ(velum::Application::IsInitialised(), 1);
  EXPECT_EQ(velum::Application::Instance()->charType, 2);  // the session layer's default (narrow), not the caller's
  EXPECT_STREQ(foundation_->GetRoot(), root.c_str());
  EXPECT_EQ(std::string(foundation_->GetVLRoot()), root + "/vldata");
  EXPECT_EQ(foundation_->GetUnits(), 6);
  EXPECT_STREQ(foundation_->GetDefaultLocale(), "default");
  EXPECT_STREQ(foundation_->GetLocale(), "english_uk");  // the C locale names no language
  EXPECT_STREQ(foundation_->GetSystemLocale(), "english_uk");

  char other[] = "/elsewhere";
  EXPECT_EQ(foundation_->Initialise(other, nullptr, pelorin::Pelorin::kNarrow, 3, nullptr), 0u);  // already started
  EXPECT_STREQ(foundation_->GetRoot(), root.c_str());
  EXPECT_EQ(foundation_->GetUnits(), 6);
  EXPECT_EQ(pel_char_type().load(), 0);

  EXPECT_EQ(foundation_->Terminate(), 0u);
  EXPECT_EQ(velum::Application::IsInitialised(), 0);
  EXPECT_EQ(foundation_->GetUnits(), -1);
  EXPECT_EQ(foundation_->Terminate(), KI_STATUS_BAD_ARGUMENT);

  // Again without a root: the last one serves; options on the argument text win.
  char arguments[] = "--units 9 --lang german";
  ASSERT_EQ(foundation_->Initialise(nullptr, nullptr, pelorin::Pelorin::kNarrow, 6, arguments), 0u);
  EXPECT_STREQ(foundation_->GetRoot(), root.c_str());
  EXPECT_EQ(foundation_->GetUnits(), 9);
  EXPECT_STREQ(foundation_->GetLocale(), "german");
  EXPECT_EQ(foundation_->Terminate(), 0u);
}

// A start that fails once the engine has begun (a data folder without the
// message catalogue) leaves nothing behind: the next start on a whole
// folder succeeds, in the same process.
TEST_F(Foundation, AFailedStartDoesNotSpoilTheNext) {
  const std::string broken = velum_test::TempName("broken");
  fs::create_directories(broken + "/vldata");
  char *bad = const_cast<char *>(broken.c_str());
  EXPECT_TRUE(KI_FAILED(foundation_->Initialise(bad, nullptr, pelorin::Pelorin::kWide, 6, nullptr)));
  EXPECT_EQ(velum::Application::IsInitialised(), 0);
  foundation_->Reset();
  const std::string root = velum_test::FoundationFixtureRoot();
  ASSERT_EQ(foundation_->Initialise(const_cast<char *>(root.c_str()), nullptr, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  EXPECT_EQ(velum::Application::IsInitialised(), 1);
  EXPECT_EQ(foundation_->Terminate(), 0u);
}

// The engine reports errors and warnings only after a studio start,
// unless the process had chosen its severities before.
TEST_F(Foundation, TheEngineReportsWarningsAndErrorsUnlessAsked) {
  const std::string root = velum_test::FoundationFixtureRoot();
  char *folder = const_cast<char *>(root.c_str());
  const auto mask = [] {
    KtData cell{};
    return KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &cell) == KI_STATUS_OK ? cell.value.n32 : 0u;
  };
  ASSERT_EQ(foundation_->Initialise(folder, nullptr, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  EXPECT_EQ(mask(), KI_SEVERITY_ERROR | KI_SEVERITY_WARNING);
  EXPECT_EQ(foundation_->Terminate(), 0u);
  KiSystemTerminate();

  ASSERT_EQ(KiSystemInitialise(), KI_STATUS_OK);
  KtData chosen{};
  chosen.type = KI_TYPE_NAT32;
  chosen.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_DEBUG;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &chosen), KI_STATUS_OK);
  ASSERT_EQ(foundation_->Initialise(folder, nullptr, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  EXPECT_EQ(mask(), KI_SEVERITY_ERROR | KI_SEVERITY_DEBUG);
  EXPECT_EQ(foundation_->Terminate(), 0u);
  KiSystemTerminate();
}

TEST_F(Foundation, RefusesWhatItCannotUse) {
  EXPECT_EQ(foundation_->Initialise(nullptr, nullptr, pelorin::Pelorin::kWide, 6, nullptr), KI_STATUS_BAD_ARGUMENT);
  const std::string root = velum_test::FoundationFixtureRoot();
  char *folder = const_cast<char *>(root.c_str());
  char forty[] = "0123456789012345678901234567890123456789";
  EXPECT_EQ(foundation_->Initialise(folder, forty, pelorin::Pelorin::kWide, 6, nullptr), KI_STATUS_BAD_ARGUMENT);
  std::string lang = std::string("--lang ") + forty;
  EXPECT_EQ(foundation_->Initialise(folder, nullptr, pelorin::Pelorin::kWide, 6, lang.data()), KI_STATUS_BAD_ARGUMENT);
  {
    std::ofstream(root + "/kvconfig.lob") << "G1G2G3\n";
    velum_test::ScopedKeyFile keys(velum_test::StudioTestKeys(), 0644);
    EXPECT_EQ(foundation_->Initialise(folder, nullptr, pelorin::Pelorin::kWide, 6, nullptr), KI_STATUS_BAD_ARGUMENT);
  }
  EXPECT_EQ(velum::Application::IsInitialised(), 0);
  EXPECT_EQ(foundation_->Terminate(), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(Foundation, TheStudiosLanguageChoiceReplacesTheLocale) {
  const std::string root = velum_test::FoundationFixtureRoot();
  char *folder = const_cast<char *>(root.c_str());
  WriteSettings("italian");
  EXPECT_EQ(pel_studio_language(), QString("italian"));
  char polish[] = "polish";
  ASSERT_EQ(foundation_->Initialise(folder, polish, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  EXPECT_STREQ(foundation_->GetDefaultLocale(), "polish");
  EXPECT_STREQ(foundation_->GetLocale(), "italian");
  ASSERT_EQ(foundation_->Terminate(), 0u);

  WriteSettings("system");
  ASSERT_EQ(foundation_->Initialise(folder, polish, pelorin::Pelorin::kWide, 6, nullptr), 0u);
  EXPECT_STREQ(foundation_->GetLocale(), "english_uk");
  ASSERT_EQ(foundation_->Terminate(), 0u);

  // "japanese" needs the platform's Japanese locale.
  WriteSettings("japanese");
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool available = std::setlocale(LC_ALL, "ja_JP.UTF-8") != nullptr;
  std::setlocale(LC_ALL, before.c_str());
  const unsigned status = foundation_->Initialise(folder, nullptr, pelorin::Pelorin::kWide, 6, nullptr);
  EXPECT_EQ(status, available ? 0u : KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum::Application::IsInitialised(), available ? 1 : 0);
  std::setlocale(LC_ALL, before.c_str());
}

TEST(FoundationLocale, SystemLocaleNames) {
  struct Case {
    QLocale::Language language;
    QLocale::Territory territory;
    const char *name;
  } cases[] = {
      {QLocale::Chinese, QLocale::Taiwan, "chinese_traditional"}, {QLocale::Chinese, QLocale::China, "chinese_simplified"},
      {QLocale::English, QLocale::UnitedKingdom, "english_uk"},   {QLocale::English, QLocale::UnitedStates, "english_us"},
      {QLocale::English, QLocale::Australia, "english_us"},       {QLocale::German, QLocale::Austria, "german"},
      {QLocale::Japanese, QLocale::Japan, "japanese"},            {QLocale::Spanish, QLocale::Mexico, "spanish"},
      {QLocale::Dutch, QLocale::Netherlands, "english_uk"},       {QLocale::C, QLocale::AnyTerritory, "english_uk"},
  };
  for (const Case &c : cases) EXPECT_STREQ(pel_locale_name(QLocale(c.language, c.territory)), c.name) << c.name;
}

TEST(FoundationText, FunctionsFollowTheCharacterType) {
  const int saved = pel_char_type();
  pel_char_type() = 0;  // wide: two equal narrow texts compare as wide ones
  const wchar_t *a = L"peldata", *b = L"peldata";
  EXPECT_EQ(pel_strcmp(a, b), 1);
  EXPECT_EQ(pel_strcmp(a, L"peldatb"), 0);
  EXPECT_EQ(pel_strlen(a), 7);
  auto *joined = static_cast<wchar_t *>(pel_strcat(a, L"/vl"));
  EXPECT_STREQ(joined, L"peldata/vl");
  std::free(joined);
  alignas(wchar_t) const char narrow[8] = "abc", longer[8] = {'a', 'b', 'c', 0, 'z'};
  EXPECT_EQ(pel_strcmp(narrow, longer), 0);  // equal as narrow texts, not as wide ones
  pel_char_type() = 1;
  EXPECT_EQ(pel_strcmp("abc", "abc"), 1);
  EXPECT_EQ(pel_strlen("abcd"), 4);
  auto *copy = static_cast<char *>(pel_strcpy("root"));
  EXPECT_STREQ(copy, "root");
  std::free(copy);
  pel_char_type() = 2;
  EXPECT_EQ(pel_strcmp("abc", "abc"), 0);
  EXPECT_EQ(pel_strlen("abc"), -1);
  EXPECT_EQ(pel_strcat("a", "b"), nullptr);
  pel_char_type() = saved;

  EXPECT_STREQ(pel_mbstowcs("vldata"), L"vldata");
  EXPECT_STREQ(pel_wcstombs(L"vldata"), "vldata");
  EXPECT_EQ(pel_wcstombs(nullptr), nullptr);
  const std::wstring long_text(1024, L'w');
  EXPECT_EQ(pel_wcstombs(long_text.c_str()), nullptr);  // refused, never cut
}

}  // namespace
