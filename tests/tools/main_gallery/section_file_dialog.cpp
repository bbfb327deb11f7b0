// The file dialog the client opens (here the log export's), in Chinese: Qt's own texts, the
// type column and the dates of a folder that holds a folder and two files.
#include "tests/tools/gallery/Gallery.h"

#include "core/FileDialogs.h"

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool renderFileDialog(const Gallery::Context &context)
{
    // Declared before the dialog, so the directory is removed only after the dialog that lists it
    // is gone.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkdir(QStringLiteral("下载")))
        return false;
    const QDateTime when(QDate(2024, 12, 15), QTime(9, 30));
    for (const QString &name : {QStringLiteral("聊天记录.txt"), QStringLiteral("screenshot_20241215093000.png")}) {
        QFile file(QDir(folder.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("sample");
        file.flush();
        // A fixed time gives both files the same date on every run. It is set after the flush,
        // because a later write would move it again.
        file.setFileTime(when, QFileDevice::FileModificationTime);
    }

    QFileDialog dialog(nullptr, QStringLiteral("导出日志"), folder.path(),
                       QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    // A native dialog would leave no Qt widgets to draw and no model to query below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setViewMode(QFileDialog::Detail);
    // Otherwise the first filter, *.txt, would apply and hide the PNG, leaving two rows where the
    // wait expects three.
    dialog.setNameFilter(QStringLiteral("所有文件 (*)"));
    dialog.selectFile(QStringLiteral("zorvanta_log_20241215_093000.txt"));
    Zorvanta::FileDialogs::localise(dialog);
    dialog.resize(760, 440);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    // Relies on localise() having put a proxy model on the dialog, with the file system model as
    // its source.
    auto *files = qobject_cast<QFileSystemModel *>(dialog.proxyModel()->sourceModel());
    const QModelIndex root = files ? files->index(folder.path()) : QModelIndex();
    // The model reads the folder in the background; the three rows are the subfolder and the two
    // files.
    if (!QTest::qWaitFor([&] { return files && files->rowCount(root) == 3; }, 10000))
        return false;
    return context.save(&dialog, QStringLiteral("file_dialog"));
}

} // namespace

ZV_GALLERY_SECTION("file_dialog", renderFileDialog);
