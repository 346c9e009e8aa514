#include "fuzz_tessera.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QTextStream>

#include "tessera/directory_handler.h"
#include "tessera/schema.h"
#include "tessera/xml_utils.h"

namespace tessera_fuzz {

namespace {

void Visit(tessera::TesseraNode *node) {
  QString ignored;
  node->ResolveArchiveFilename(&ignored);
  tessera::XMLUtils::GetImageName(node);
  node->IsEnabled();
  node->GetImageBorder();
  if (tessera::Param *param = tessera::TesseraSchema::isNodeParam(node)) {
    float f = 0, range[2] = {0, 0}, triple[3] = {0, 0, 0};
    int i = 0;
    param->GetValFloat(&f);
    param->GetValInt(&i);
    param->GetValBool(&i);
    param->GetValColour(triple);
    param->GetValPoint(triple);
    param->GetFloatRange(&range[0], &range[1]);
  }
  node->GetParamHelper().GetParam(QStringLiteral("Colour"));
}

// Depth first without recursion: a deep document must not take the stack.
void Walk(tessera::TesseraNode *first) {
  std::vector<tessera::TesseraNode *> pending{first};
  while (!pending.empty()) {
    tessera::TesseraNode *n = pending.back();
    pending.pop_back();
    for (; n != nullptr; n = n->GetNext()) {
      Visit(n);
      if (tessera::TesseraNode *child = n->GetChild(1, 1)) {
        tessera::XMLUtils::CheckNameDuplication(n, child->GetName());
        pending.push_back(child);
      }
    }
  }
}

}  // namespace

void Document(const std::string &path) {
  std::unique_ptr<QDomDocument> document(tessera::XMLUtils::ReadXmlDocument(QString::fromStdString(path)));
  if (document == nullptr) return;
  {
    tessera::TesseraNode root;
    root.SetDomNode(document->documentElement());
    Walk(&root);
    QByteArray saved;
    QTextStream stream(&saved);
    stream.setEncoding(QStringConverter::Utf8);
    document->save(stream, 3, QDomNode::EncodingFromTextStream);
    stream.flush();
    QDomDocument again;
    if (!document->documentElement().isNull() &&
        !tessera::XMLUtils::Parse(again, QString::fromUtf8(saved)))
      std::abort();  // the library wrote a document it cannot read
    root.SetDomNode(QDomNode());
  }
}

void Thumbnail(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  tessera::XMLUtils::DecodeEmbeddedImage(QString::fromLatin1(bytes));
  tessera::XMLUtils::DecodeEmbeddedImage(QString::fromLatin1(bytes.toHex()));
}

}  // namespace tessera_fuzz
