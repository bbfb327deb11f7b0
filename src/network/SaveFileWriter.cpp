#include "network/SaveFileWriter.h"

#include "core/Helpers.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

namespace Zorvanta {

bool SaveFileWriter::nameFits(const QString &fileName)
{
    return QFile::encodeName(fileName).size() <= MaxNameBytes;
}

QString SaveFileWriter::fittingName(const QString &fileName)
{
    if (nameFits(fileName))
        return fileName;
    constexpr int MaxExtensionBytes = 16;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? fileName.mid(dot) : QString();
    if (QFile::encodeName(extension).size() > MaxExtensionBytes)
        extension.clear();
    const QString base = fileName.left(fileName.size() - extension.size());
    // The longest whole-character start that fits: a unit is at least one byte.
    int fits = 0;
    int over = int(qMin<qsizetype>(base.size(), MaxNameBytes)) + 1;
    while (over - fits > 1) {
        const int units = fits + (over - fits) / 2;
        if (nameFits(Helpers::leftCharacterSafe(base, units) + extension))
            fits = units;
        else
            over = units;
    }
    return Helpers::leftCharacterSafe(base, fits) + extension;
}

SaveFileWriter::SaveFileWriter(const QString &savePath)
    : m_savePath(savePath)
{
}

SaveFileWriter::~SaveFileWriter() = default;

bool SaveFileWriter::open()
{
    auto file = std::make_unique<QSaveFile>(m_savePath);
    // Unbuffered: a buffered tail would be written only at commit, which ignores a failure then.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_error = file->errorString();
        return false;
    }
    m_file = std::move(file);
    m_error.clear();
    m_failed = false;
    return true;
}

bool SaveFileWriter::append(const QByteArray &data)
{
    if (!m_file)
        return false;
    // A short count comes without an error; writing the rest again gets the error itself.
    qint64 done = 0;
    while (done < data.size()) {
        errno = 0;
        const qint64 written = m_file->write(data.constData() + done, data.size() - done);
        if (written <= 0) {
            const int code = errno;
            m_error = m_file->error() != QFileDevice::NoError ? m_file->errorString() : qt_error_string(code);
            m_failed = true;
            discard();
            return false;
        }
        done += written;
    }
    return true;
}

bool SaveFileWriter::commit()
{
    if (!m_file) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("Save file is not open");
        return false;
    }
    const bool committed = m_file->commit();
    if (!committed)
        m_error = m_file->errorString();
    m_file.reset();
    return committed;
}

void SaveFileWriter::discard()
{
    // QSaveFile removes its temporary file when it is destroyed uncommitted.
    m_file.reset();
}

} // namespace Zorvanta
