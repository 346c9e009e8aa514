/*
** The foundation's start and stop. Initialise settles, in order: the
** character type, the locale ("default" unless given), the root, the
** options (arguments, files, arguments again), the studio's language
** choice, the locale name, then starts the engine on root + "/vldata", the
** packs "productdesign", "interior" and "exterior" and the content
** manager, its reports cut to errors and warnings unless the process chose
** its own. A failure leaves nothing started (what had started is stopped
** again), so the caller may retry.
** Locale texts keep their 32-byte fields: a longer one is refused, never cut.
*/
#include <clocale>
#include <cstring>

#include "foundation/pelorin_impl.h"
#include "ki/control.h"
#include "ki/status.h"
#include "ki/module.h"
#include "ki/system_ids.h"
#include "snapshot_driver/vl_driver.h"

std::atomic<int> &pel_char_type() {
  static std::atomic<int> type{0};
  return type;
}

namespace pelorin {

Pelorin *GetPelorin() {
  static PelorinImpl foundation;
  return &foundation;
}

}  // namespace pelorin

void PelorinImpl::Reset() {
  mInitialised = 0;
  mRoot.clear();
  mVLRoot.clear();
  mRootText.clear();
  mVLRootText.clear();
  std::memset(mLocale, 0, sizeof mLocale);
  mUnits = -1;
  std::memset(mDefaultLocale, 0, sizeof mDefaultLocale);
  std::memset(mSystemLocale, 0, sizeof mSystemLocale);
  mOptionsStatus = 0;
}

bool PelorinImpl::SetLocaleText(char (&field)[32], const QByteArray &text) {
  if (text.size() >= static_cast<qsizetype>(sizeof field)) return false;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.constData(), static_cast<size_t>(text.size()));
  return true;
}

void PelorinImpl::Report(int severity, const QString &text) {
  std::wstring wide = text.toStdWString();
  Diagnostic(severity, wide.data());
}

void PelorinImpl::Diagnostic(int severity, void *text) { pelorin::pel_diagnostic(severity, text); }

void PelorinImpl::SetDiagnosticHandler(pelorin::DiagnosticHandler handler) {
  pelorin::pel_set_diagnostic_handler(handler);
}

const char *PelorinImpl::GetSystemLocale() {
  if (!mSystemLocale[0]) SetLocaleText(mSystemLocale, QByteArray(pel_locale_name(QLocale::system())));
  return mSystemLocale;
}

unsigned PelorinImpl::SettleLocale() {
  if (!mLocale[0] || std::strcmp(mLocale, "default") == 0) SetLocaleText(mLocale, QByteArray(GetSystemLocale()));
  GetSystemLocale();
  if (std::strcmp(mLocale, "japanese") == 0 && !std::setlocale(LC_ALL, "ja_JP.UTF-8")) return KI_STATUS_BAD_ARGUMENT;
  return 0;
}

// The engine's reports on standard error are errors and warnings only
// unless this process chose its severities itself (the mask is no longer
// the engine's default of every severity): a studio start would otherwise
// print its hundreds of debug reports to every user.
void PelorinImpl::QuietEngine() {
  if (KI_FAILED(KiSystemInitialise())) return;  // the engine's start reports it
  KtData mask{};
  if (KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask) != KI_STATUS_OK || mask.value.n32 != ~0u) return;
  mask.type = KI_TYPE_NAT32;
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
  KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
}

unsigned PelorinImpl::Initialise(void *root, char *locale, charType type, unsigned units, void *arguments) {
  if (mInitialised) return 0;
  pel_char_type() = type;
  SetLocaleText(mLocale, "default");
  SetLocaleText(mDefaultLocale, "default");
  if (root) mRoot = QString::fromUtf8(static_cast<const char *>(root));
  mOptionsStatus = 0;
  if (locale && *locale && !SetLocaleText(mLocale, QByteArray(locale))) {
    Report(2, QStringLiteral("Locale name too long."));
    return KI_STATUS_BAD_ARGUMENT;
  }

  const char *text = static_cast<const char *>(arguments);
  unsigned options = ParseArguments(text);
  options |= CheckOptionsFiles();
  options |= ParseArguments(text);
  if (options) return KI_STATUS_BAD_ARGUMENT;  // reported where it was found

  if (mRoot.isEmpty()) {
    Report(2, QStringLiteral("Path to 'peldata' isn't valid."));
    return KI_STATUS_BAD_ARGUMENT;
  }
  std::memcpy(mDefaultLocale, mLocale, sizeof mLocale);
  const QString language = pel_studio_language();
  if (!language.isEmpty()) {
    const QByteArray chosen = language == QStringLiteral("system") ? QByteArray(GetSystemLocale()) : language.toLocal8Bit();
    if (!SetLocaleText(mLocale, chosen)) {
      Report(2, QStringLiteral("Cannot evaluate locale."));
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  if (SettleLocale() != 0) {
    Report(2, QStringLiteral("Cannot evaluate locale."));
    return KI_STATUS_BAD_ARGUMENT;
  }
  Report(0, mRoot);
  Report(0, QString::fromLocal8Bit(mLocale));

  mVLRoot = mRoot + QStringLiteral("/vldata");
  mRootText = mRoot.toUtf8().toStdString();
  mVLRootText = mVLRoot.toUtf8().toStdString();
  if (mUnits == -1) mUnits = static_cast<int>(units);

  QuietEngine();
  const KtStatus started = tessera::VLDriver::AppInitialise(mVLRootText.data(), mLocale,
                                                             static_cast<unsigned>(mUnits), 1, 0.0f);
  if (KI_FAILED(started)) {
    Report(2, QStringLiteral("Core initialisation failure (check messages exist)."));
    tessera::VLDriver::AppTerminate();  // what did start goes, so a later start begins afresh
    return started;
  }
  static char productdesign[] = "productdesign", interior[] = "interior", exterior[] = "exterior";
  for (char *pack : {productdesign, interior, exterior}) tessera::VLDriver::AppInitialisePack(pack, 0, nullptr);
  const KtStatus manager = tessera::VLDriver::AppContentManagerInitialise();
  if (manager != 0) {
    static wchar_t failed[] = L"Failed to initialise!";
    pelorin::pel_diagnostic(2, failed);
    tessera::VLDriver::AppTerminate();
    return manager;
  }
  mInitialised = 1;
  Report(0, QStringLiteral("Initialised..."));
  return 0;
}

unsigned PelorinImpl::Terminate() {
  if (!mInitialised) return KI_STATUS_BAD_ARGUMENT;
  tessera::VLDriver::AppTerminate();
  mInitialised = 0;
  mUnits = -1;
  Report(0, QStringLiteral("Terminated!"));
  return 0;
}
