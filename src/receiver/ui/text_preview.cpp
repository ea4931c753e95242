/*
 * Loads the start of a file as text on a background thread and ignores results that arrive for a
 * path no longer current.
 */
#include "receiver/ui/text_preview.h"

#include <QFile>

#include "platform/background.h"

namespace zephlora {

TextPreview::TextPreview(QObject* parent) : QObject(parent) {}

void TextPreview::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    emit pathChanged();
    text_.clear();
    loading_ = true;
    emit textChanged();
    runInBackground(
        this, [path] { return read(path); },
        [this, path](const std::exception_ptr&, std::optional<QString> text) {
            if (path != path_)
                return;  // the answer for an older path
            // A failed read, or an exception in it, ends loading with empty text.
            text_ = text.value_or(QString());
            loading_ = false;
            emit textChanged();
        });
}

QString TextPreview::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A multi-byte character cut at the byte limit ends as a replacement character.
    return QString::fromUtf8(file.read(kMaxBytes));
}

}  // namespace zephlora
