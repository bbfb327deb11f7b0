/*
 * Draws an icon, a label and a floating badge, and reports presses without acting on them: the
 * owner answers clicked by calling setSelected. The selected flag decides the label's colour, and
 * hovering overrides it for a while on unselected tabs. The badge lies outside the layout, so it
 * is placed again whenever its text or the tab's size changes.
 */
#include "ui/main/NavigationTab.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

const char *const SelectedStyle = "color: #06A351; font-size: 11px;";
const char *const NormalStyle = "color: #7F7F7F; font-size: 11px;";
const char *const HoverStyle = "color: #191919; font-size: 11px;";

constexpr int IconSize = 24;

} // namespace

NavigationTab::NavigationTab(const QString &iconPath, const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_iconPath(iconPath)
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setFixedSize(IconSize, IconSize);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    const QPixmap icon(m_iconPath);
    // An image that cannot be loaded leaves the icon area empty but still taking its space.
    if (!icon.isNull())
        m_iconLabel->setPixmap(icon.scaled(IconSize, IconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setAlignment(Qt::AlignCenter);

    // Floats over the icon's top-right corner instead of taking a place in the layout.
    m_badgeLabel = new QLabel(this);
    m_badgeLabel->setObjectName(QStringLiteral("badgeLabel"));
    m_badgeLabel->setAlignment(Qt::AlignCenter);
    m_badgeLabel->setStyleSheet(QStringLiteral(
        "background-color: #FA5151; color: #FFFFFF; font-size: 10px; border-radius: 8px; padding: 0 4px;"));
    m_badgeLabel->setMinimumSize(16, 16);
    m_badgeLabel->hide();

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 8, 0, 8);
    m_layout->setSpacing(4);
    m_layout->addWidget(m_iconLabel, 0, Qt::AlignCenter);
    m_layout->addWidget(m_label, 0, Qt::AlignCenter);

    // The bar keeps its light look in both themes: the application's dark label fill stays off.
    setStyleSheet(QStringLiteral("QLabel#iconLabel, QLabel#label { background: transparent; }"));
    setFixedHeight(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateAppearance();
}

void NavigationTab::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateAppearance();
    emit selectedChanged(selected);
}

void NavigationTab::setBadge(int count)
{
    if (count < 1) {
        m_badgeLabel->hide();
        return;
    }
    // 99 is still shown as a number; 100 becomes "99+".
    m_badgeLabel->setText(count > 99 ? QStringLiteral("99+") : QString::number(count));
    // Sized before it is placed, because placeBadge uses its height.
    m_badgeLabel->adjustSize();
    placeBadge();
    m_badgeLabel->show();
}

void NavigationTab::clearBadge()
{
    m_badgeLabel->hide();
}

// Reports on the press, not the release, and for any mouse button. Accepting keeps the press from
// passing to the parent.
void NavigationTab::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked();
}

void NavigationTab::enterEvent(QEnterEvent *event)
{
    if (!m_selected)
        m_label->setStyleSheet(QLatin1String(HoverStyle));
    QWidget::enterEvent(event);
}

void NavigationTab::leaveEvent(QEvent *event)
{
    // Restores the colour from the selected flag, which may have changed while the pointer was
    // over the tab.
    updateAppearance();
    QWidget::leaveEvent(event);
}

void NavigationTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBadge();
}

void NavigationTab::updateAppearance()
{
    m_label->setStyleSheet(QLatin1String(m_selected ? SelectedStyle : NormalStyle));
    m_iconLabel->setGraphicsEffect(nullptr);
}

void NavigationTab::placeBadge()
{
    // The icon is centred, so its right edge is known before the layout has run.
    const int iconRight = (width() + IconSize) / 2;
    // With a width of 100 the icon's right edge is (100 + 24) / 2 = 62, so a badge 16 high starts
    // at x = 54, half its height inside the icon.
    m_badgeLabel->move(iconRight - m_badgeLabel->height() / 2, 4);
}
