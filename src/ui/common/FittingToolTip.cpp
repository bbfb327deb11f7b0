#include "ui/common/FittingToolTip.h"

#include "core/Helpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Leaves room for the pointer above the tip and for a frame some systems draw around it.
constexpr double ScreenShare = 0.85;

// Laid out as Qt's tooltip label lays out its text: its font, margin and indent, word wrap.
int tipHeight(QLabel &probe, const QString &richText)
{
    probe.setText(richText);
    return probe.sizeHint().height();
}

} // namespace

QString FittingToolTip::text(const QString &plain, const QScreen *screen)
{
    const QString whole = Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return whole;
    const int room = int(screen->availableGeometry().height() * ScreenShare);

    QLabel probe;
    probe.setFont(QToolTip::font());
    probe.setWordWrap(true);
    probe.setFrameStyle(QFrame::NoFrame);
    probe.setMargin(1 + probe.style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, &probe));
    probe.setIndent(1);
    if (tipHeight(probe, whole) <= room)
        return whole;
    const auto cut = [&plain](int units) {
        return Qt::convertFromPlainText(Zorvanta::Helpers::leftCharacterSafe(plain, units) + QStringLiteral("…"),
                                        Qt::WhiteSpaceNormal);
    };
    // The longest start that still fits.
    int fits = 0;
    int over = int(plain.size());
    while (over - fits > 1) {
        const int units = fits + (over - fits) / 2;
        if (tipHeight(probe, cut(units)) <= room)
            fits = units;
        else
            over = units;
    }
    return cut(fits);
}
