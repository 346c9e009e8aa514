/*
** The interface locale: the system's language and territory mapped to the
** studio's locale names, and the studio interface's own language choice
** read from its settings store and its options file (UTF-8, any Unicode
** byte-order mark honoured).
*/
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSettings>
#include <QTextStream>

#include "foundation/pelorin_impl.h"

const char *pel_locale_name(const QLocale &locale) {
  switch (locale.language()) {
    case QLocale::Chinese: return locale.territory() == QLocale::Taiwan ? "chinese_traditional" : "chinese_simplified";
    case QLocale::English: return locale.territory() == QLocale::UnitedKingdom ? "english_uk" : "english_us";
    case QLocale::French: return "french";
    case QLocale::German: return "german";
    case QLocale::Italian: return "italian";
    case QLocale::Japanese: return "japanese";
    case QLocale::Polish: return "polish";
    case QLocale::Russian: return "russian";
    case QLocale::Spanish: return "spanish";
    default: return "english_uk";
  }
}

QString pel_studio_language() {
  QSettings settings(QStringLiteral(PEL_SETTINGS_ORGANISATION), QStringLiteral(PEL_SETTINGS_APPLICATION));
  const QString folder = settings.value(QStringLiteral("RootPath"), QString()).toString() + QDir::separator() +
                         QStringLiteral("Settings");
  if (!QDir(folder).exists()) return QString();
  QFile file(folder + QDir::separator() + QStringLiteral("options.kvx"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QTextStream stream(&file);
  stream.setEncoding(QStringConverter::Utf8);
  stream.setAutoDetectUnicode(true);
  QDomDocument document;
  if (!document.setContent(stream.readAll())) return QString();
  return document.documentElement()
      .firstChildElement(QStringLiteral("Options"))
      .firstChildElement(QStringLiteral("Language"))
      .attribute(QStringLiteral("value"));
}
