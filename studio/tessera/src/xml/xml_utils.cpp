// Reading documents, safe file names, unique sibling names and thumbnails.
#include "tessera/xml_utils.h"

#include <QFile>
#include <QTextStream>

#include "archive/archive_paths.h"
#include "tessera/directory_handler.h"
#include "tessera/schema.h"

namespace tessera {

const QString VLTHUMBS_PATH = QStringLiteral("/vlthumbs/");

XMLUtils::~XMLUtils() = default;

bool XMLUtils::Parse(QDomDocument &document, const QString &text, bool namespaces) {
  return document.setContent(text, namespaces);
}

namespace {

// The document read as its text through a UTF-8 text stream with Unicode
// detection, the file opened in text mode: the form every file can take.
bool ParseAsText(QDomDocument &document, const QString &path) {
  QString text;
  QFile file(path);
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setAutoDetectUnicode(true);
    text = stream.readAll();
    file.close();
  }
  return XMLUtils::Parse(document, text);
}

// Whether the parser, handed these bytes, reads the text the text stream
// would give: no byte-order mark but UTF-8's, and no encoding declared but
// UTF-8 (the text stream ignores a declaration, the parser follows it).
bool ReadsAsText(const QByteArray &bytes) {
  const auto at = [&](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  // UTF-16 and UTF-32, with a mark or without (a zero among the first bytes).
  if (at(0) == 0xFE || at(0) == 0xFF || bytes.left(4).contains('\0')) return false;
  const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  if (!QByteArrayView(bytes).sliced(start).startsWith("<?xml")) return true;
  const qsizetype close = bytes.indexOf("?>", start);
  const QByteArray declaration = bytes.mid(start, close < 0 ? -1 : close - start);
  const qsizetype name = declaration.indexOf("encoding");
  if (name < 0) return true;
  qsizetype quote = name + 8;
  while (quote < declaration.size() && declaration[quote] != '"' && declaration[quote] != '\'') ++quote;
  const QByteArray value = declaration.mid(quote + 1, 6).toLower();
  return value == "utf-8\"" || value == "utf-8'";
}

}  // namespace

QDomDocument *XMLUtils::ReadXmlDocument(const QString &path) {
  auto *document = new QDomDocument();
  // The common file, UTF-8, is parsed from its bytes: no text copy made.
  // Text mode drops every carriage return, so the bytes lose theirs too.
  // Bytes the parser refuses (a broken UTF-8 sequence, which the text
  // stream replaces) and every other encoding take the text path.
  QFile file(path);
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) {
    bytes = file.readAll();
    file.close();
  }
  bool parsed = false;
  if (!bytes.isEmpty() && ReadsAsText(bytes)) {
    if (bytes.contains('\r')) bytes.removeIf([](char c) { return c == '\r'; });
    parsed = document->setContent(bytes, true);
  }
  if (!parsed) parsed = ParseAsText(*document, path);
  if (!parsed) {
    delete document;
    return nullptr;
  }
  return document;
}

QString &XMLUtils::ReplaceIllegalCharacters(QString &text) {
  static const QString illegal = QStringLiteral("\\/:*?\"<>|%");
  bool any = false;
  for (QChar c : text) any = any || illegal.contains(c);
  if (!any) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (QChar c : text) {
    if (illegal.contains(c))
      out += QLatin1Char('%') + QString::number(c.unicode(), 16);
    else
      out += c;
  }
  text = out;
  return text;
}

QString XMLUtils::GetImageName(TesseraNode *node) {
  QString name = node->GetImageName();
  if (name.isEmpty()) name = node->GetName();
  if (name.isEmpty()) name = node->GetRefName();
  if (name.isEmpty()) return name;
  name.replace(QLatin1Char(':'), QLatin1Char('-'));
  return ReplaceIllegalCharacters(name);
}

QString XMLUtils::ThumbPathFromTesseraNode(TesseraNode *node) {
  QString out;
  QString cat = node->GetCat();
  if (!cat.isEmpty()) out += cat + VLAPP_BSLASH;
  QString path = node->GetPath();
  if (!path.isEmpty()) out += path.replace(QLatin1Char('\\'), VLAPP_BSLASH);
  return out;
}

namespace {

bool IsUserArchive(TesseraNode *node) {
  return node->GetDomNode().ownerDocument().documentElement().attribute(QStringLiteral("type")) ==
         QLatin1String("UserArchives");
}

// The thumbnail file of a node and the folder it must stay in; an empty
// file name when there is none or it would leave the folder.
QString ThumbFile(TesseraNode *node, const QString &base) {
  TesseraNode *parent = node->GetParent();
  if (parent != nullptr && TesseraSchema::isNodeSnapShots(parent) != nullptr) {
    if (SnapShot *snapshot = TesseraSchema::isNodeSnapShot(node)) return snapshot->GetThumbFilename();
    QString folder = GetDirectoryHandler()->GetSnapshotsFolder();
    QString collection = parent->GetName();
    if (folder.isEmpty() || collection.isEmpty() || collection == QLatin1String(".") ||
        collection == QLatin1String(".."))
      return QString();
    // Folders are made by whoever writes the icon, never by a read.
    QString name = node->GetName();
    QString relative = XMLUtils::ReplaceIllegalCharacters(collection) + VLAPP_BSLASH + SNAP_ICON +
                       XMLUtils::ReplaceIllegalCharacters(name) + SNAP_FILE_TYPE_JPEG;
    return StaysInside(folder, relative) ? folder + VLAPP_BSLASH + relative : QString();
  }
  QString root;
  QString relative = XMLUtils::ThumbPathFromTesseraNode(node);
  if (IsUserArchive(node)) {
    root = GetDirectoryHandler()->GetCustomArchivesFolder();
    relative = relative + VLAPP_BSLASH + QStringLiteral("thumbs");
  } else {
    root = base + QStringLiteral("/vlthumbs");
  }
  relative += VLAPP_BSLASH + XMLUtils::GetImageName(node) + SNAP_FILE_TYPE_JPEG;
  return StaysInside(root, relative) ? root + VLAPP_BSLASH + relative : QString();
}

}  // namespace

QString XMLUtils::ImagePathFromTesseraNode(TesseraNode *node, const QString &base) {
  if (IsUserArchive(node))
    return GetDirectoryHandler()->GetCustomArchivesFolder() + VLAPP_BSLASH + ThumbPathFromTesseraNode(node) +
           VLAPP_BSLASH + QStringLiteral("thumbs") + VLAPP_BSLASH;
  return base + VLTHUMBS_PATH + ThumbPathFromTesseraNode(node);
}

QImage XMLUtils::DecodeEmbeddedImage(const QString &hex) {
  QByteArray packed = QByteArray::fromHex(hex.toLatin1());
  if (packed.size() < 4) return QImage();
  const auto *b = reinterpret_cast<const unsigned char *>(packed.constData());
  quint32 length = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
  // qUncompress allocates what the header claims before it inflates.
  if (length == 0 || length > kMaxEmbeddedImageBytes) return QImage();
  QByteArray bytes = qUncompress(packed);
  if (bytes.isEmpty()) return QImage();
  return QImage::fromData(bytes);
}

QImage XMLUtils::ImageFromTesseraNode(TesseraNode *node, const QString &base) {
  if (node == nullptr) return QImage();
  QString embedded = node->GetAttributeString(QStringLiteral("xmlImage"));
  if (!embedded.isEmpty()) return DecodeEmbeddedImage(embedded);
  QString file = ThumbFile(node, base);
  return file.isEmpty() ? QImage() : QImage(file);
}

QPixmap XMLUtils::QPixmapFromTesseraNode(TesseraNode *node, const QString &base) {
  QImage image = ImageFromTesseraNode(node, base);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QString XMLUtils::CheckNameDuplication(TesseraNode *parent, const QString &name) {
  QString candidate = name;
  if (name.isEmpty()) return candidate;
  int counter = 2;
  for (TesseraNode *child = parent->GetChild(1, 1); child != nullptr; child = child->GetNext()) {
    if (child->GetName() != candidate) continue;
    candidate = name + QStringLiteral(" (") + QString::number(counter) + QLatin1Char(')');
    ++counter;
  }
  return candidate;
}

}  // namespace tessera
