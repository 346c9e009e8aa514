// C++ only; the driver library's own. Texts across the line between the
// scene descriptions (QString) and the session layer (UTF-8 bytes behind
// a void pointer, owned by whichever side made them), and the content
// packs the texts name items of.
#ifndef TSR_DRIVER_TEXT_H
#define TSR_DRIVER_TEXT_H

#include <QByteArray>
#include <QString>

#include "velum/vl_application.h"

namespace tessera::driver {

// Keep the array alive while the session layer reads its data().
inline QByteArray Utf8(const QString &text) { return text.toUtf8(); }
inline void *Text(QByteArray &bytes) { return bytes.data(); }
// The empty text for null.
inline QString FromEngine(void *text) { return text ? QString::fromUtf8(static_cast<const char *>(text)) : QString(); }

// The application's content manager; null before the application starts.
inline velum::ContentManager *Packs() { return velum::Application::Instance()->GetContentManager(); }

}  // namespace tessera::driver

#endif
