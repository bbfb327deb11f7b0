#include "support/TextContrast.h"

#include <QHash>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextStream>
#include <QWidget>

#include <cmath>

namespace ZvTest {

namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A colour with alpha as it shows over an opaque one.
QColor over(const QColor &top, const QColor &below)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)), float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// The part of the label's contents that the picture shows, in the picture's pixels; empty when
// an ancestor clips it away (a row scrolled out of view).
QRect shownArea(const QLabel *label, const QWidget *root, qreal ratio)
{
    QRect area(label->mapTo(root, label->contentsRect().topLeft()), label->contentsRect().size());
    for (const QWidget *w = label->parentWidget(); w && w != root; w = w->parentWidget())
        area &= QRect(w->mapTo(root, QPoint(0, 0)), w->size());
    area &= root->rect();
    if (area.isEmpty())
        return {};
    return QRect(QPoint(int(area.left() * ratio), int(area.top() * ratio)),
                 QPoint(int((area.right() + 1) * ratio) - 1, int((area.bottom() + 1) * ratio) - 1));
}

// The colour behind the text: the one most pixels of the area have. Glyphs cover a minority of a
// label and their anti-aliased edges spread over many shades, so the most frequent pixel is the
// bubble, card or window under the label, whatever drew it (stylesheet, palette, painter).
QColor backgroundOf(const QImage &picture, const QRect &area)
{
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const int n = ++counts[line[x]];
            if (n > bestCount) {
                bestCount = n;
                best = line[x];
            }
        }
    }
    return QColor::fromRgb(best);
}

// The colours the label draws its text in, as its style resolved them: the palette role after
// polish (a stylesheet's "color" lands there), and for rich text each run's own colour. Taken
// from the label rather than from pixels because anti-aliased glyphs of small text never reach
// their full colour.
QList<QColor> textColours(const QLabel *label)
{
    const QColor plain = label->palette().color(label->foregroundRole());
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return {plain};
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    QList<QColor> colours;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.text().trimmed().isEmpty())
                continue;
            const QBrush brush = fragment.charFormat().foreground();
            const QColor colour = brush.style() == Qt::NoBrush ? plain : brush.color();
            if (!colours.contains(colour))
                colours << colour;
        }
    }
    return colours;
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList faintTexts(const QWidget *root, const QImage &source)
{
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    QList<const QLabel *> labels;
    if (auto *self = qobject_cast<const QLabel *>(root))
        labels << self;
    for (const QLabel *label : root->findChildren<QLabel *>())
        labels << label;

    QStringList faint;
    for (const QLabel *label : std::as_const(labels)) {
        if (!label->isVisibleTo(root) && label != root)
            continue;
        if (!label->isEnabled() || label->text().trimmed().isEmpty()
            || label->objectName().contains(QLatin1String("placeholder"), Qt::CaseInsensitive))
            continue;
        const QRect area = shownArea(label, root, source.devicePixelRatio());
        if (area.isEmpty() || !picture.rect().contains(area))
            continue;
        const QColor behind = backgroundOf(picture, area);
        for (const QColor &colour : textColours(label)) {
            const QColor shown = colour.alpha() < 255 ? over(colour, behind) : colour;
            const double ratio = contrastRatio(shown, behind);
            if (ratio >= MinimumTextContrast)
                continue;
            QString text = (Qt::mightBeRichText(label->text()) ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                                : label->text())
                               .simplified();
            if (text.size() > 40)
                text = text.left(40) + QStringLiteral("…");
            faint << QStringLiteral("%1 \"%2\": %3 on %4 is %5:1")
                         .arg(label->objectName().isEmpty() ? QString::fromLatin1(label->metaObject()->className())
                                                            : label->objectName(),
                              text, shown.name(), behind.name())
                         .arg(ratio, 0, 'f', 2);
        }
    }
    return faint;
}

bool readable(const QWidget *root, const QImage &picture, const QString &where)
{
    const QStringList faint = faintTexts(root, picture);
    QTextStream out(stdout);
    for (const QString &line : faint)
        out << "FAINT TEXT in " << where << ": " << line << "\n";
    return faint.isEmpty();
}

} // namespace ZvTest
