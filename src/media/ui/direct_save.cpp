/*
 * Source side of XDS on the application's xcb connection: setting, reading and deleting the
 * XdndDirectSave0 property on the drag window, finding that window as the XdndSelection owner, and
 * checking the URI a target writes back. MimeData adds the type to a drag's formats and answers it
 * through the save callback. Each window and property function fetches the connection first and
 * does nothing off X11.
 */
#include "media/ui/direct_save.h"

#include <QGuiApplication>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zephlora::direct_save {

namespace fs = std::filesystem;

std::optional<fs::path> destinationFromUri(const QByteArray& uri, const QString& hostName) {
    QByteArray text = uri;
    // Some targets count the terminating NUL into the property.
    while (!text.isEmpty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
        text.chop(1);
    // StrictMode makes malformed encoding invalid instead of repairing it. A query or fragment
    // cannot belong to a local path, so either one rejects the URI.
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("file") || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0 &&
        host.compare(hostName, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString decoded = url.path(QUrl::FullyDecoded);
    // A decoded %00 would cut the path short wherever it reaches a C string.
    if (decoded.contains(QChar(u'\0')))
        return std::nullopt;
    const fs::path path = decoded.toStdString();
    // has_filename rejects a folder-style path such as "/tmp/", which names no file to write.
    if (!path.is_absolute() || !path.has_filename())
        return std::nullopt;
    // The path is not normalized, so any "." or ".." component rejects it: "/tmp/../x" gives
    // nothing.
    for (const fs::path& part : path) {
        if (part == "." || part == "..")
            return std::nullopt;
    }
    return path;
}

namespace {

xcb_connection_t* connection() {
    // qGuiApp is null before the application exists, and the X11 interface is null on other
    // platforms.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // only_if_exists is 0, so the atom is created when needed. A failed reply is null and gives
    // XCB_ATOM_NONE.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

std::optional<unsigned> dragSourceWindow() {
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "XdndSelection")),
                                      nullptr),
        &std::free);
    if (!reply || reply->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    return reply->owner;
}

void proposeName(unsigned window, const QByteArray& name) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    // REPLACE overwrites any earlier name. The flush sends the request at once, because no reply
    // is awaited to push it out.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, kType), atom(c, "text/plain"), 8,
                        name.size(), name.constData());
    xcb_flush(c);
}

QByteArray readProperty(unsigned window) {
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    // A path is at most 4096 bytes; percent-encoding may triple it.
    constexpr uint32_t kLongWords = 3 * 4096 / 4 + 16;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, window, atom(c, kType),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kLongWords),
                               nullptr),
        &std::free);
    // Nonzero bytes_after means the value was longer than what was fetched, so a truncated URI is
    // dropped rather than returned. The property is read without deleting it.
    if (!reply || reply->format != 8 || reply->bytes_after != 0)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

void removeProperty(unsigned window) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    xcb_delete_property(c, window, atom(c, kType));
    xcb_flush(c);
}

QStringList MimeData::formats() const {
    QStringList types = QMimeData::formats();
    types << QString::fromLatin1(kType);
    return types;
}

bool MimeData::hasFormat(const QString& type) const {
    return type == QLatin1String(kType) || QMimeData::hasFormat(type);
}

QVariant MimeData::retrieveData(const QString& type, QMetaType preferred) const {
    // Without a save callback the answer is "F", so the target falls back to the other types.
    if (type == QLatin1String(kType))
        return save_ ? save_() : QByteArray("F");
    return QMimeData::retrieveData(type, preferred);
}

}  // namespace zephlora::direct_save
