// C++ only; the foundation's own (and its tests'). The one implementation
// of pelorin::Pelorin, its options (from an argument text and the root's
// two options files) and the interface locale.
#ifndef PEL_PELORIN_IMPL_H
#define PEL_PELORIN_IMPL_H

#include <QLocale>
#include <QString>

#include <atomic>
#include <string>

#include "foundation/pelorin.h"

class PEL_API PelorinImpl : public pelorin::Pelorin {
 public:
  PelorinImpl() { Reset(); }
  unsigned Initialise(void *root, char *locale, charType type, unsigned units, void *arguments) override;
  unsigned Terminate() override;
  const char *GetRoot() override { return mRootText.c_str(); }
  const char *GetVLRoot() override { return mVLRootText.c_str(); }
  const char *GetLocale() override { return mLocale; }
  const char *GetDefaultLocale() override { return mDefaultLocale; }
  const char *GetSystemLocale() override;
  int GetUnits() override { return mUnits; }
  void Diagnostic(int severity, void *text) override;
  void SetDiagnosticHandler(pelorin::DiagnosticHandler handler) override;
  void SetUnits(int units) { mUnits = units; }

  // One option; `value` may be null. KI_STATUS_BAD_ARGUMENT for a locale
  // longer than 31 bytes (nothing changed), else 0.
  unsigned ParseParam(const char *name, const char *value);
  // Every token of the text with the one after it (null for the last).
  unsigned ParseArguments(const char *arguments);
  // root/kvconfig.lob (enciphered), then root/kvconfig.dat (plain).
  unsigned CheckOptionsFiles();
  unsigned LoadOptionsFile(FILE *file, bool enciphered);

  const QString &Root() const { return mRoot; }
  // The state of a library just loaded (tests).
  void Reset();

 private:
  void Report(int severity, const QString &text);
  bool SetLocaleText(char (&field)[32], const QByteArray &text);
  unsigned SettleLocale();
  static void QuietEngine();

  int mInitialised;
  QString mRoot, mVLRoot;
  std::string mRootText, mVLRootText;
  char mLocale[32];
  int mUnits;
  char mDefaultLocale[32];
  char mSystemLocale[32];
  unsigned mOptionsStatus;  // a refused option seen while reading
};

// The process-wide character type of the text functions (last Initialise).
PEL_API std::atomic<int> &pel_char_type();

// The interface locale name of a language and territory ("english_uk" for
// any language without a name of its own).
PEL_API const char *pel_locale_name(const QLocale &locale);
// The studio interface's language choice ("value" of Options/Language in
// <RootPath>/Settings/options.kvx); empty when it makes none.
PEL_API QString pel_studio_language();

#endif
