#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSaveFile;

namespace Zorvanta {

// The save file of one download. Bytes go to a temporary file beside the target, which
// replaces the target only on commit(); a failed, cancelled or abandoned transfer leaves
// whatever stood at the save path untouched and no temporary file behind.
class SaveFileWriter
{
public:
    explicit SaveFileWriter(const QString &savePath);
    ~SaveFileWriter(); // discards what was not committed
    SaveFileWriter(const SaveFileWriter &) = delete;
    SaveFileWriter &operator=(const SaveFileWriter &) = delete;

    QString savePath() const { return m_savePath; }
    bool isOpen() const { return m_file != nullptr; }

    // False when the temporary file cannot be made (a folder at the path, a missing or
    // read-only folder); errorString() says why.
    bool open();
    // A failed write is remembered and makes commit() fail.
    void append(const QByteArray &data);
    // Moves the written bytes over the save path; false with errorString() when that fails.
    bool commit();
    void discard();
    QString errorString() const { return m_error; }

private:
    QString m_savePath;
    std::unique_ptr<QSaveFile> m_file;
    QString m_error;
};

} // namespace Zorvanta
