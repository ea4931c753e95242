#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

Q_MOC_INCLUDE("receiver/receiver.h")
Q_MOC_INCLUDE("receiver/ui/autostart_entry.h")
Q_MOC_INCLUDE("receiver/ui/incoming_model.h")
Q_MOC_INCLUDE("receiver/ui/shelf_model.h")

namespace zephlora {

class Receiver;
class ShelfModel;
class AutostartEntry;
class IncomingModel;

// The Shelf window's own state, beside the Receiver it shows: which row the user chose, which
// pairing screen is up, whether the code was copied, and which item awaits the trash
// confirmation. The QML views read these and call the invokables; the Receiver stays the owner
// of everything else.
class ReceiverView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ReceiverViewState)
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(zephlora::Receiver* receiver READ receiver CONSTANT)
    Q_PROPERTY(zephlora::ShelfModel* shelfModel READ shelfModel CONSTANT)
    Q_PROPERTY(QString selectedID READ selectedID WRITE select NOTIFY selectedIDChanged)
    Q_PROPERTY(PairingScreen showPairing READ showPairing NOTIFY showPairingChanged)
    Q_PROPERTY(bool pairingVisible READ pairingVisible NOTIFY showPairingChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString pendingDeletion READ pendingDeletion NOTIFY pendingDeletionChanged)
    Q_PROPERTY(QString pendingDeletionName READ pendingDeletionName NOTIFY pendingDeletionChanged)
    Q_PROPERTY(QString shownID READ shownID NOTIFY shownIDChanged)
    Q_PROPERTY(int shownRow READ shownRow NOTIFY shownItemChanged)
    Q_PROPERTY(QVariantMap shownItem READ shownItem NOTIFY shownItemChanged)
    Q_PROPERTY(zephlora::AutostartEntry* autostart READ autostart CONSTANT)
    // After a save: "Saved “Report.pdf” to /home/me/Downloads/zephlora", until dismissed or the
    // next one.
    Q_PROPERTY(QString savedText READ savedText NOTIFY savedChanged)
    Q_PROPERTY(QString savedPath READ savedPath NOTIFY savedChanged)
    // The transfers in progress, as rows above the Shelf's items.
    Q_PROPERTY(zephlora::IncomingModel* incomingModel READ incomingModel CONSTANT)

public:
    // Capitalised, as QML reads enum values by name only when they are.
    enum PairingScreen { None, IPhone, Mac };
    Q_ENUM(PairingScreen)

    explicit ReceiverView(Receiver* receiver, QObject* parent = nullptr);

    Receiver* receiver() const { return receiver_; }
    // The Shelf as rows, newest first.
    ShelfModel* shelfModel() const { return model_; }
    QString selectedID() const { return selectedID_; }
    PairingScreen showPairing() const { return showPairing_; }
    // A pairing screen is up only while there is a pairing to show.
    bool pairingVisible() const;
    bool copied() const { return copied_; }
    QString pendingDeletion() const { return pendingDeletion_; }
    QString pendingDeletionName() const { return pendingDeletionName_; }

    // The item on display: the selected one while it is on the Shelf, else the first; empty
    // when the Shelf is.
    QString shownID() const { return shownID_; }
    int shownRow() const;
    QVariantMap shownItem() const;

    // Choosing a row.
    Q_INVOKABLE void select(const QString& id);
    // The arrow keys: chooses the row `delta` away from the shown one, kept within the list.
    Q_INVOKABLE void moveSelection(int delta);
    // Ctrl+C: the item's file on the clipboard, as file managers paste it.
    Q_INVOKABLE void copyItem(const QString& id);
    // "Start at Login".
    AutostartEntry* autostart() const { return autostart_; }
    QString savedText() const { return savedText_; }
    QString savedPath() const { return savedPath_; }
    // "Show in Folder": the file manager with the saved copy selected, else its folder.
    Q_INVOKABLE void showSavedInFolder();
    Q_INVOKABLE void dismissSaved();
    IncomingModel* incomingModel() const { return incoming_; }
    Q_INVOKABLE void openPairing(zephlora::ReceiverView::PairingScreen screen);
    Q_INVOKABLE void closePairing();
    // Puts this computer's pairing code on the clipboard.
    Q_INVOKABLE void copyCode();
    // "Change Save Folder…": the application shows its folder chooser.
    Q_INVOKABLE void changeSaveFolder() { emit saveFolderChangeRequested(); }
    // The trash confirmation: asking for it, then either answer.
    Q_INVOKABLE void requestDeletion(const QString& id);
    Q_INVOKABLE void confirmDeletion();
    Q_INVOKABLE void cancelDeletion();

    // Presentation helpers for the previews; they look at the name only, never at the content.
    // The lucide icon standing for the item's kind.
    Q_INVOKABLE static QString iconName(const QString& path, bool isFolder);
    // "image", "video", "text" or "file". Judged by the name's extension, so a folder named
    // "x.png" counts as an image, fails to decode and falls back to the file card.
    Q_INVOKABLE static QString previewKind(const QString& path);
    // The pages of a PDF (0 when it is none or locked), for its preview.
    Q_INVOKABLE static int pdfPageCount(const QString& path);
    // A regular file of no bytes.
    Q_INVOKABLE static bool isEmptyFile(const QString& path);
    // A folder's first level for its preview: {name, size, isFolder, icon} each, at most
    // kMaxFolderEntries.
    Q_INVOKABLE static QVariantList folderEntries(const QString& path);
    static constexpr int kMaxFolderEntries = 1000;
    // Whether a row thumbnail is worth asking for: images, videos and PDFs.
    Q_INVOKABLE static bool hasThumbnail(const QString& path);
    // "1.2 MB" for a file, "Folder" for a folder.
    Q_INVOKABLE static QString sizeText(const QString& path, bool isFolder);
    // "1.2 MB", "1 byte".
    static QString byteCountText(qint64 bytes);

signals:
    void saveFolderChangeRequested();
    void selectedIDChanged();
    void showPairingChanged();
    void copiedChanged();
    void pendingDeletionChanged();
    void shownIDChanged();
    void shownItemChanged();
    void savedChanged();

private:
    void updateShown();
    void rowRemoved(int row);

    Receiver* receiver_;
    ShelfModel* model_;
    AutostartEntry* autostart_;
    IncomingModel* incoming_;
    QString selectedID_;
    PairingScreen showPairing_ = None;
    bool copied_ = false;
    QString pendingDeletion_;
    QString pendingDeletionName_;
    QString shownID_;
    QString savedText_;
    QString savedPath_;
};

}  // namespace zephlora
