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
    // The longest file name, in bytes, that a save file can have on the file systems the client
    // runs on: they take 255, and where the temporary file needs a name it adds 7 to the target's.
    static constexpr int MaxNameBytes = 255 - 7;
    static bool nameFits(const QString &fileName);
    // The name cut at a whole character until it fits, its extension kept (a short one: a
    // longer "extension" is only more of the name).
    static QString fittingName(const QString &fileName);

    explicit SaveFileWriter(const QString &savePath);
    ~SaveFileWriter(); // discards what was not committed
    SaveFileWriter(const SaveFileWriter &) = delete;
    SaveFileWriter &operator=(const SaveFileWriter &) = delete;

    QString savePath() const { return m_savePath; }
    bool isOpen() const { return m_file != nullptr; }

    // False when the temporary file cannot be made (a folder at the path, a missing or
    // read-only folder); errorString() says why.
    bool open();
    // False when the bytes could not all be written (a full disk writes some and then fails):
    // the temporary file is then gone, errorString() gives the system's reason, later appends
    // do nothing and commit() fails.
    bool append(const QByteArray &data);
    bool hasFailed() const { return m_failed; }
    // Moves the written bytes over the save path; false with errorString() when that fails.
    bool commit();
    void discard();
    QString errorString() const { return m_error; }

private:
    QString m_savePath;
    std::unique_ptr<QSaveFile> m_file;
    QString m_error;
    bool m_failed = false;
};

} // namespace Zorvanta
