// Saving a document as an archive file, for the directory handler and the
// manager alike.
#include "xml/document_file.h"

#include <QSaveFile>
#include <QTextStream>

#include "tessera/xml_utils.h"

namespace tessera {

bool WriteDocumentFile(const QString &path, const QDomDocument &document) {
  QByteArray bytes;
  {
    QTextStream stream(&bytes);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(false);
    document.save(stream, 3, QDomNode::EncodingFromTextStream);
  }
  // Qt writes some documents it then refuses to read (a processing
  // instruction whose target came from undecodable bytes): such a text
  // would cost the archive at its next load, so the old file stays.
  QDomDocument check;
  if (!XMLUtils::Parse(check, QString::fromUtf8(bytes))) return false;
  // Written beside the old file and renamed over it: a save that fails
  // half-way leaves the old file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace tessera
