#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class QFormLayout;

namespace Zorvanta {

// A read-only detail window over a JSON object: a header, a scrolling form of label and value
// rows, and a close button. It looks the same in both themes. Every text it shows comes from a
// peer, so every label is plain text, and every value is shown as a bubble shows it (bounded,
// long runs breakable), so a huge one costs what a short one does. The window never outgrows
// the screen's available area: the form scrolls instead.
class DetailDialogBase : public QDialog
{
public:
    DetailDialogBase(const QString &headerTitle, QWidget *parent);

    // Each appends one row; an empty value shows "-".
    void addPlainRow(const QString &label, const QString &value);
    // The value, with "复制" beside a non-empty one, which copies it whole.
    void addCopyableRow(const QString &label, const QString &value);
    // One chip per tag, unwrapped, as many as the bound of one value holds; no tags shows "-".
    void addTagRow(const QString &label, const QStringList &tags);
    // JSON text (an object or an array) indented, any other text as it is.
    void addExtraRow(const QString &label, const QString &text);

    // Reading rules of the dialogs: a key is present whatever its value; a string is a JSON
    // string, else empty.
    static bool present(const QJsonObject &object, const char *key);
    static QJsonValue valueOf(const QJsonObject &object, const char *key);
    static QString text(const QJsonObject &object, const char *key);
    // "¥" and the value as a JSON number with two decimals (0 for anything else).
    static QString money(const QJsonValue &value);
    // An array's elements read as strings; anything else gives no tags.
    static QStringList tags(const QJsonValue &value);

private:
    QFormLayout *m_formLayout = nullptr;
};

} // namespace Zorvanta
