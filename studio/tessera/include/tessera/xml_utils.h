// File-level services of the documents: reading a ".kvx" file, safe file
// names, unique sibling names and the thumbnails of items and snapshots.
#ifndef TESSERA_XML_UTILS_H
#define TESSERA_XML_UTILS_H

#include <QDomDocument>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include "tessera/node.h"

namespace tessera {

// The largest image an "xmlImage" may inflate to: its length header is read
// first and a larger claim is refused before anything is allocated.
inline constexpr quint32 kMaxEmbeddedImageBytes = 64u << 20;

// The separator, "vlthumbs" and the separator.
TSR_API extern const QString VLTHUMBS_PATH;

class TSR_API XMLUtils : public QObject {
 public:
  XMLUtils() = default;
  ~XMLUtils() override;

  // A new document owned by the caller, or null for a missing, unreadable
  // or ill-formed file. UTF-8 unless a byte-order mark says otherwise.
  static QDomDocument *ReadXmlDocument(const QString &path);
  // Parses text into document, with namespace processing unless asked
  // otherwise: the one parse of the library.
  static bool Parse(QDomDocument &document, const QString &text, bool namespaces = true);
  static QString &ReplaceIllegalCharacters(QString &text);
  static QString GetImageName(TesseraNode *node);
  static QString ThumbPathFromTesseraNode(TesseraNode *node);
  static QString ImagePathFromTesseraNode(TesseraNode *node, const QString &base);
  // The thumbnail as an image: the embedded one, else the file beside the
  // item or snapshot. A null image when there is none, when a name or path
  // would leave its folder, or when the embedded one is refused.
  static QImage ImageFromTesseraNode(TesseraNode *node, const QString &base);
  static QPixmap QPixmapFromTesseraNode(TesseraNode *node, const QString &base);
  // Decodes an "xmlImage" text: hexadecimal, then a 4-byte big-endian
  // length (at most kMaxEmbeddedImageBytes) and a zlib stream.
  static QImage DecodeEmbeddedImage(const QString &hex);
  static QString CheckNameDuplication(TesseraNode *parent, const QString &name);
};

}  // namespace tessera

#endif
