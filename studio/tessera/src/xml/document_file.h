// Writing a document to a file as the archives are written: indented by 3,
// UTF-8 without a byte-order mark, replaced whole (written beside the old
// file and renamed over it). Private to the Tessera library.
#ifndef TESSERA_DOCUMENT_FILE_H
#define TESSERA_DOCUMENT_FILE_H

#include <QDomDocument>
#include <QString>

namespace tessera {

// false when the file cannot be written, or when the text Qt makes would
// not read back (then the old file stays as it was).
bool WriteDocumentFile(const QString &path, const QDomDocument &document);

}  // namespace tessera

#endif
