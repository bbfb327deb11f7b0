#include "core/FileDialogs.h"

#include "core/ModalDialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>
#include <QTreeView>

namespace Zorvanta {

namespace {

// QFileSystemModel's columns: name, size, type, date modified.
constexpr int TypeColumn = 2;
constexpr int DateColumn = 3;

// The locale's short date and time. Qt's data gives some locales a day period "B" (Traditional
// Chinese: "Bh:mm") that its formatter prints as a letter; the morning and afternoon texts of
// "AP" are what it stands for.
QString shortDateTime(const QLocale &locale, const QDateTime &when)
{
    QString format = locale.dateTimeFormat(QLocale::ShortFormat);
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && format.at(i) == QLatin1Char('B'))
            format.replace(i++, 1, QStringLiteral("AP"));
    }
    return locale.toString(when, format);
}

// The dialog's own model seen through the default locale: Qt formats the dates with the
// system's, and asks its catalogue for "Folder" in a context the catalogue does not have.
class LocalisedFileModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == DateColumn)
            return shortDateTime(QLocale(), files->lastModified(source));
        if (index.column() == TypeColumn && files->isDir(source))
            return QCoreApplication::translate("QFileDialog", "Folder");
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

QString FileDialogs::chosenFile(QFileDialog *made)
{
    // Opened from a bubble or a preview, which may go while the user chooses.
    ModalDialog<QFileDialog> dialog(made);
    localise(*dialog);
    return dialog.exec() == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

QString FileDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &proposedName,
                                  const QString &filter)
{
    const QString name = QFileInfo(proposedName).fileName();
    auto *dialog = new QFileDialog(ModalDialog<QFileDialog>::ownerFor(parent), caption,
                                   QDir(saveFolder()).filePath(name), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    return chosenFile(dialog);
}

void FileDialogs::savedTo(const QString &path)
{
    if (!path.isEmpty())
        lastSaveFolder() = QFileInfo(path).absolutePath();
}

QString FileDialogs::saveFolder()
{
    const QString last = lastSaveFolder();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

QString &FileDialogs::lastSaveFolder()
{
    static QString folder;
    return folder;
}

QString FileDialogs::openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                  const QString &filter)
{
    auto *dialog = new QFileDialog(ModalDialog<QFileDialog>::ownerFor(parent), caption, folder, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return chosenFile(dialog);
}

void FileDialogs::localise(QFileDialog &dialog)
{
    // A native dialog ignores the model and speaks the system's language itself.
    dialog.setProxyModel(new LocalisedFileModel(&dialog));
    // The detail view's columns are sized for English: a date or type in the locale would be cut.
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    const QFontMetrics metrics(view->font());
    constexpr int Padding = 24;
    const QString sampleDate = shortDateTime(QLocale(), QDateTime(QDate(2026, 12, 28), QTime(23, 58)));
    const QString folder = QCoreApplication::translate("QFileDialog", "Folder");
    const QString plainText = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment();
    const int typeWidth = qMax(metrics.horizontalAdvance(folder), metrics.horizontalAdvance(plainText));
    QHeaderView *header = view->header();
    header->resizeSection(TypeColumn, qMax(header->sectionSize(TypeColumn), typeWidth + Padding));
    header->resizeSection(DateColumn, qMax(header->sectionSize(DateColumn), metrics.horizontalAdvance(sampleDate) + Padding));
}

} // namespace Zorvanta
