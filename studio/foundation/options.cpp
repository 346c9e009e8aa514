/*
** The foundation's options: "--root", "--lang" and "--units", from an
** argument text and from the root's two options files. Lines are read up
** to their line feed and at most 2047 characters (a longer line is read as
** several). kvconfig.lob holds each line enciphered in the hexadecimal
** form; it needs the key file's slot 2, and without a usable key file the
** file is refused rather than read as noise. kvconfig.dat is read after it,
** so its options win.
*/
#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "encrypt/options_cipher.h"
#include "encrypt/studio_keys.h"
#include "foundation/pelorin_impl.h"
#include "ki/status.h"

namespace {

constexpr size_t kLineSize = 2048;  // 2047 characters and the terminator

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next token at or after `at` (strtok's rule: runs of blanks, tabs,
// line feeds and carriage returns separate), zero-terminated in place;
// null when none is left. `at` moves past it.
char *NextToken(char *&at) {
  while (*at && IsSeparator(*at)) ++at;
  if (!*at) return nullptr;
  char *token = at;
  while (*at && !IsSeparator(*at)) ++at;
  if (*at) *at++ = '\0';
  return token;
}

}  // namespace

unsigned PelorinImpl::ParseParam(const char *name, const char *value) {
  if (!name || !value) return 0;
  if (std::strcmp(name, "--root") == 0) {
    mRoot = QString::fromUtf8(value);
  } else if (std::strcmp(name, "--lang") == 0) {
    if (!SetLocaleText(mLocale, QByteArray(value))) {
      Report(2, QStringLiteral("Locale name too long: ") + QString::fromLocal8Bit(value));
      mOptionsStatus = KI_STATUS_BAD_ARGUMENT;
      return KI_STATUS_BAD_ARGUMENT;
    }
  } else if (std::strcmp(name, "--units") == 0) {
    mUnits = std::atoi(value);
  }
  return 0;
}

unsigned PelorinImpl::ParseArguments(const char *arguments) {
  if (!arguments) return 0;
  std::string copy = arguments;  // sized to the text
  unsigned status = 0;
  char *at = copy.data();
  char *token = NextToken(at);
  while (token) {
    char *next = NextToken(at);
    status |= ParseParam(token, next);
    token = next;
  }
  return status;
}

unsigned PelorinImpl::LoadOptionsFile(FILE *file, bool enciphered) {
  std::unique_ptr<pelorin::Encryptor> cipher;
  if (enciphered) {
    cipher = std::make_unique<pelorin::Encryptor>(pelorin::KeySlot2);
    if (!cipher->HasTextKey()) {
      Report(2, QStringLiteral("No usable key file for kvconfig.lob: ") +
                    QString::fromStdString(pelorin::StudioKeyFilePath()));
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  unsigned status = 0;
  char line[kLineSize];
  std::string plain;
  while (std::fgets(line, sizeof line, file)) {
    char *text = line;
    if (enciphered) {
      cipher->DecryptHexLine(line, plain);
      // The line becomes the Latin-1 form of the text read in the local
      // encoding; ASCII (every option) is that form already.
      const bool ascii = std::all_of(plain.begin(), plain.end(), [](char c) { return (c & 0x80) == 0; });
      if (!ascii)
        plain = QString::fromLocal8Bit(plain.data(), static_cast<qsizetype>(plain.size())).toLatin1().toStdString();
      text = plain.data();
    }
    char *name = NextToken(text);
    if (!name) continue;
    status |= ParseParam(name, NextToken(text));
  }
  return status;
}

unsigned PelorinImpl::CheckOptionsFiles() {
  const std::string root = mRoot.toUtf8().toStdString();
  unsigned status = 0;
  if (FILE *lob = std::fopen((root + "/kvconfig.lob").c_str(), "rb")) {
    status |= LoadOptionsFile(lob, true);
    std::fclose(lob);
  }
  if (FILE *dat = std::fopen((root + "/kvconfig.dat").c_str(), "rt")) {
    status |= LoadOptionsFile(dat, false);
    std::fclose(dat);
  }
  return status;
}
