#include "network/SaveFileWriter.h"

#include <QSaveFile>

namespace Zorvanta {

SaveFileWriter::SaveFileWriter(const QString &savePath)
    : m_savePath(savePath)
{
}

SaveFileWriter::~SaveFileWriter() = default;

bool SaveFileWriter::open()
{
    auto file = std::make_unique<QSaveFile>(m_savePath);
    if (!file->open(QIODevice::WriteOnly)) {
        m_error = file->errorString();
        return false;
    }
    m_file = std::move(file);
    m_error.clear();
    return true;
}

void SaveFileWriter::append(const QByteArray &data)
{
    if (m_file && !data.isEmpty())
        m_file->write(data);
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
