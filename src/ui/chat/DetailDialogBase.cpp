#include "ui/chat/DetailDialogBase.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

// The same light look whatever the application's theme. Inside the dialog nothing paints the
// application's window colour, and the scroll bars keep their light handle; the rules naming
// an object are more specific, so chips and the close button keep their own fill.
const char *const DialogStyle = R"(
QDialog { background-color: #FFFFFF; }
QDialog QWidget { background-color: transparent; }
QDialog QScrollBar::handle:vertical, QDialog QScrollBar::handle:horizontal { background-color: #D9D9D9; }
QDialog QScrollBar::handle:vertical:hover, QDialog QScrollBar::handle:horizontal:hover { background-color: #BFBFBF; }
QLabel#detailHeader { color: #191919; font-size: 16px; font-weight: 600; padding: 16px 20px 8px 20px; }
QLabel#fieldLabel { color: #7B7B7B; font-size: 13px; }
QLabel#fieldValue { color: #191919; font-size: 13px; }
QLabel#tagLabel { color: #5B7DA8; font-size: 12px; background-color: #F0F5FA; border-radius: 4px; padding: 2px 8px; }
QLabel#extraValue { color: #666666; font-size: 12px; font-family: monospace; }
QPushButton#copyButton { color: #06A050; border: none; font-size: 12px; padding: 0 4px; }
QPushButton#copyButton:hover { color: #05904D; }
QPushButton#closeButton { background-color: #06AB55; color: #FFFFFF; border: none; border-radius: 6px; padding: 8px 24px; font-size: 13px; }
QPushButton#closeButton:hover { background-color: #06A050; }
)";

QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("-") : value;
}

// Peer text is never read as markup.
QLabel *plainLabel(const QString &text, const char *objectName)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(objectName));
    label->setText(text);
    return label;
}

QLabel *selectableLabel(const QString &text, const char *objectName, bool wrap)
{
    QLabel *label = plainLabel(text, objectName);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget *transparentRow(QHBoxLayout *&layout, int spacing)
{
    auto *row = new QWidget;
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return row;
}

} // namespace

DetailDialogBase::DetailDialogBase(const QString &headerTitle, QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    resize(560, 640);
    setStyleSheet(QLatin1String(DialogStyle));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(0);

    QLabel *header = plainLabel(headerTitle, "detailHeader");
    // A long product title wraps rather than widening the window past the screen.
    header->setWordWrap(true);
    layout->addWidget(header);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: transparent; border: none; }"));
    auto *container = new QWidget;
    m_formLayout = new QFormLayout(container);
    m_formLayout->setContentsMargins(20, 8, 20, 8);
    m_formLayout->setHorizontalSpacing(12);
    m_formLayout->setVerticalSpacing(10);
    m_formLayout->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    scroll->setWidget(container);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 8, 20, 0);
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

void DetailDialogBase::addPlainRow(const QString &label, const QString &value)
{
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), selectableLabel(shown(value), "fieldValue", true));
}

void DetailDialogBase::addCopyableRow(const QString &label, const QString &value)
{
    QHBoxLayout *layout = nullptr;
    QWidget *field = transparentRow(layout, 4);
    layout->addWidget(selectableLabel(shown(value), "fieldValue", false), 1);
    if (!value.isEmpty()) {
        auto *copy = new QPushButton(QStringLiteral("复制"));
        copy->setObjectName(QStringLiteral("copyButton"));
        copy->setCursor(Qt::PointingHandCursor);
        connect(copy, &QPushButton::clicked, this,
                [value] { QGuiApplication::clipboard()->setText(value, QClipboard::Clipboard); });
        layout->addWidget(copy, 0, Qt::AlignVCenter);
    }
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), field);
}

void DetailDialogBase::addTagRow(const QString &label, const QStringList &tags)
{
    if (tags.isEmpty()) {
        addPlainRow(label, QString());
        return;
    }
    QHBoxLayout *layout = nullptr;
    QWidget *field = transparentRow(layout, 6);
    for (const QString &tag : tags)
        layout->addWidget(plainLabel(tag, "tagLabel"));
    layout->addStretch();
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), field);
}

void DetailDialogBase::addExtraRow(const QString &label, const QString &text)
{
    QString value = shown(text);
    if (!text.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray()))
            value = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    }
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), selectableLabel(value, "extraValue", true));
}

bool DetailDialogBase::present(const QJsonObject &object, const char *key)
{
    return object.contains(QLatin1String(key));
}

QJsonValue DetailDialogBase::valueOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key));
}

QString DetailDialogBase::text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = valueOf(object, key);
    return value.isString() ? value.toString() : QString();
}

QString DetailDialogBase::money(const QJsonValue &value)
{
    // 'f' formatting ignores the locale: "." and no grouping.
    return QStringLiteral("¥") + QString::number(value.isDouble() ? value.toDouble() : 0.0, 'f', 2);
}

QStringList DetailDialogBase::tags(const QJsonValue &value)
{
    QStringList list;
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array)
        list << (element.isString() ? element.toString() : QString());
    return list;
}

} // namespace Zorvanta
