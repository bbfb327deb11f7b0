#include "ui/chat/DetailDialogBase.h"

#include "ui/chat/BubbleRender.h"
#include "ui/chat/PeerTextLabel.h"
#include "ui/common/ElidedLabel.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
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

constexpr QSize DefaultSize(560, 640);
// The header names the product; the whole title is in its row.
constexpr int HeaderLines = 2;

QString orDash(const QString &value)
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

// A value as a bubble shows it: bounded, long runs breakable, wrapped; a selection copies the
// value's own text.
QLabel *valueLabel(const QString &value, const char *objectName)
{
    auto *label = new PeerTextLabel;
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(objectName));
    label->setText(BubbleRender::shown(orDash(value)));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Sized and placed so that the window, frame and all, lies within the available area of the
// screen it opens on, centred over its parent's window. The frame is taken to be as wide as
// that window's own (the dialog has none before it is shown).
void placeOnScreen(QDialog *dialog, QWidget *parent)
{
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        dialog->resize(DefaultSize);
        return;
    }
    const QRect area = screen->availableGeometry();
    QMargins frame;
    QRect over = area;
    if (parent) {
        const QWidget *window = parent->window();
        const QRect inner = window->geometry();
        const QRect outer = window->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
        over = outer;
    }
    const QRect inside = area.marginsRemoved(frame);
    const QSize room = inside.size().expandedTo(QSize(1, 1));
    dialog->setMaximumSize(room);
    QRect placed(QPoint(), DefaultSize.boundedTo(room));
    placed.moveCenter(over.center());
    placed.moveLeft(qBound(inside.left(), placed.left(), inside.left() + room.width() - placed.width()));
    placed.moveTop(qBound(inside.top(), placed.top(), inside.top() + room.height() - placed.height()));
    dialog->resize(placed.size());
    // A window's position is its frame's.
    dialog->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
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
    // The values scroll inside; the window itself always fits on the screen.
    placeOnScreen(this, parent);
    setStyleSheet(QLatin1String(DialogStyle));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(0);

    auto *header = new ElidedLabel;
    header->setObjectName(QStringLiteral("detailHeader"));
    header->setMaximumLines(HeaderLines);
    header->setText(BubbleRender::bounded(headerTitle));
    layout->addWidget(header);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("formScroll"));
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
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), valueLabel(value, "fieldValue"));
}

void DetailDialogBase::addCopyableRow(const QString &label, const QString &value)
{
    QHBoxLayout *layout = nullptr;
    QWidget *field = transparentRow(layout, 4);
    layout->addWidget(valueLabel(value, "fieldValue"), 1);
    if (!value.isEmpty()) {
        auto *copy = new QPushButton(QStringLiteral("复制"));
        copy->setObjectName(QStringLiteral("copyButton"));
        copy->setCursor(Qt::PointingHandCursor);
        // The whole value, not the part the label shows.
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
    QWidget *chips = transparentRow(layout, 6);
    for (const QString &tag : BubbleRender::boundedList(tags))
        layout->addWidget(plainLabel(tag, "tagLabel"));
    layout->addStretch();
    // The chips scroll sideways in their own row: the form keeps the dialog's width, so every
    // other value still wraps inside it.
    auto *row = new QScrollArea;
    row->setObjectName(QStringLiteral("tagScroll"));
    row->setFrameShape(QFrame::NoFrame);
    row->setWidgetResizable(true);
    row->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->setWidget(chips);
    row->setFixedHeight(chips->sizeHint().height() + row->horizontalScrollBar()->sizeHint().height());
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), row);
}

void DetailDialogBase::addExtraRow(const QString &label, const QString &text)
{
    QString value = text;
    // Indenting multiplies a deep nest's size many times over, so only a text short enough to be
    // shown whole is written out again; a longer one is shown as sent, cut like any value.
    if (!text.isEmpty() && text.size() <= BubbleRender::ShownTextUnits) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray()))
            value = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    }
    m_formLayout->addRow(plainLabel(label, "fieldLabel"), valueLabel(value, "extraValue"));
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
