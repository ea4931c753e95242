#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

// The X Direct Save protocol (XDS, "XdndDirectSave0"): the closest X11 has to a file promise.
// The drag source names the file in a property of its drag window; a file manager that takes
// the drop writes there the URI where it wants the file and asks the source to save it, and the
// source answers "S" (saved), "F" (use another data type) or "E" (error). Targets that do not
// speak it read the drag's other types, so it is offered beside the file URI.
namespace zephlora::direct_save {

inline constexpr const char* kType = "XdndDirectSave0";

// The local path a target asked for in the property, or nothing when `uri` is not a file URI on
// this host (`hostName`; an empty host and "localhost" are this host too) naming a file below
// an absolute folder.
std::optional<std::filesystem::path> destinationFromUri(const QByteArray& uri,
                                                        const QString& hostName);

// The drag's own source window, where the property lives: the owner of the XDND selection
// while a drag runs. Nothing outside X11 or when no drag runs.
std::optional<unsigned> dragSourceWindow();

// Sets, reads and removes the property on `window`. Reading gives an empty array when there is
// none. All do nothing outside X11.
void proposeName(unsigned window, const QByteArray& name);
QByteArray readProperty(unsigned window);
void removeProperty(unsigned window);

// Mime data of a drag that offers direct save beside its other types: asked for kType, it calls
// `save`, which answers "S", "F" or "E".
class MimeData : public QMimeData {
    Q_OBJECT

public:
    using Save = std::function<QByteArray()>;

    explicit MimeData(Save save) : save_(std::move(save)) {}

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    Save save_;
};

}  // namespace zephlora::direct_save
