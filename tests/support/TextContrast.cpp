#include "support/TextContrast.h"

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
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

// The part of the widget's contents that the picture shows, in the picture's pixels; empty when
// an ancestor clips it away (a row scrolled out of view).
QRect shownArea(const QWidget *widget, const QWidget *root, qreal ratio)
{
    QRect area(widget->mapTo(root, widget->contentsRect().topLeft()), widget->contentsRect().size());
    // Only the ancestors up to root clip: those above it are not in the picture.
    for (const QWidget *w = widget == root ? nullptr : widget->parentWidget(); w && w != root; w = w->parentWidget())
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

// Every widget of the kind under root, root included, that the picture shows.
template<typename T>
QList<const T *> shownWidgets(const QWidget *root)
{
    QList<const T *> widgets;
    if (auto *self = qobject_cast<const T *>(root))
        widgets << self;
    for (const T *widget : root->findChildren<T *>()) {
        if (widget->isVisibleTo(root))
            widgets << widget;
    }
    return widgets;
}

QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
}

QString shortened(const QString &text)
{
    const QString simple = text.simplified();
    return simple.size() > 40 ? simple.left(40) + QStringLiteral("…") : simple;
}

// One line when colour, as it shows over behind, reads below the minimum.
void checkPair(QStringList &faint, const QString &what, const QColor &colour, const QColor &behind)
{
    const QColor shown = colour.alpha() < 255 ? over(colour, behind) : colour;
    const double ratio = contrastRatio(shown, behind);
    if (ratio < MinimumTextContrast)
        faint << QStringLiteral("%1: %2 on %3 is %4:1").arg(what, shown.name(), behind.name()).arg(ratio, 0, 'f', 2);
}

void checkLabels(const QWidget *root, const QImage &picture, qreal ratio, QStringList &faint)
{
    for (const QLabel *label : shownWidgets<QLabel>(root)) {
        if (!label->isEnabled() || label->text().trimmed().isEmpty()
            || label->objectName().contains(QLatin1String("placeholder"), Qt::CaseInsensitive))
            continue;
        const QRect area = shownArea(label, root, ratio);
        if (area.isEmpty() || !picture.rect().contains(area))
            continue;
        const QColor behind = backgroundOf(picture, area);
        const QString text = Qt::mightBeRichText(label->text())
            ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
            : label->text();
        const QString what = QStringLiteral("%1 \"%2\"").arg(nameOf(label), shortened(text));
        for (const QColor &colour : textColours(label))
            checkPair(faint, what, colour, behind);
    }
}

// Colour emoji bring their own colours: the button's text colour never reaches them.
bool onlyColourEmoji(const QString &text)
{
    const QList<uint> points = text.toUcs4();
    bool any = false;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const uint c = points.at(i);
        const bool presented = i + 1 < points.size() && points.at(i + 1) == 0xFE0F;
        if (c == 0xFE0F || c == 0x200D || c == ' ' || (c >= 0x1F3FB && c <= 0x1F3FF))
            continue;
        if (c < 0x1F000 && !presented)
            return false;
        any = true;
    }
    return any;
}

// A push button's text against its own face, whatever drew the face (a fill, or the surface
// showing through a transparent one).
void checkButtons(const QWidget *root, const QImage &picture, qreal ratio, QStringList &faint)
{
    for (const QPushButton *button : shownWidgets<QPushButton>(root)) {
        if (!button->isEnabled() || button->text().trimmed().isEmpty() || onlyColourEmoji(button->text()))
            continue;
        const QRect area = shownArea(button, root, ratio);
        if (area.isEmpty() || !picture.rect().contains(area))
            continue;
        checkPair(faint, QStringLiteral("button %1 \"%2\"").arg(nameOf(button), shortened(button->text())),
                  button->palette().color(QPalette::ButtonText), backgroundOf(picture, area));
    }
}

int pixelsOf(const QImage &picture, const QRect &area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            count += line[x] == colour ? 1 : 0;
    }
    return count;
}

// Selected text is drawn in the highlight pair of the focused (active) or unfocused (inactive)
// state. Each pair whose highlight the picture shows is checked; when neither shows (a highlight
// blended by the style), both are, so a faint pair is never passed for want of seeing it.
void checkSelection(const QWidget *widget, const QString &selected, const QWidget *root, const QImage &picture,
                    qreal ratio, QStringList &faint)
{
    const QRect area = shownArea(widget, root, ratio);
    if (selected.trimmed().isEmpty() || area.isEmpty() || !picture.rect().contains(area))
        return;
    const QColor surface = backgroundOf(picture, area);
    struct Pair { QColor highlight; QColor text; };
    QList<Pair> pairs;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QPalette &palette = widget->palette();
        const QColor highlight = palette.color(group, QPalette::Highlight);
        pairs.append({highlight.alpha() < 255 ? over(highlight, surface) : highlight,
                      palette.color(group, QPalette::HighlightedText)});
    }
    QList<Pair> drawn;
    for (const Pair &pair : std::as_const(pairs)) {
        if (pixelsOf(picture, area, pair.highlight.rgb()) > 0)
            drawn.append(pair);
    }
    const QString what = QStringLiteral("selected text in %1 \"%2\"").arg(nameOf(widget), shortened(selected));
    const QStringList before = faint;
    for (const Pair &pair : drawn.isEmpty() ? pairs : drawn)
        checkPair(faint, what, pair.text, pair.highlight);
    // One line per widget is enough when both states read alike.
    if (faint.size() > before.size() + 1 && faint.last() == faint.at(faint.size() - 2))
        faint.removeLast();
}

void checkSelections(const QWidget *root, const QImage &picture, qreal ratio, QStringList &faint)
{
    for (const QLabel *label : shownWidgets<QLabel>(root)) {
        if (label->hasSelectedText())
            checkSelection(label, label->selectedText(), root, picture, ratio, faint);
    }
    for (const QLineEdit *edit : shownWidgets<QLineEdit>(root)) {
        if (edit->hasSelectedText() && edit->echoMode() == QLineEdit::Normal)
            checkSelection(edit, edit->selectedText(), root, picture, ratio, faint);
    }
    for (const QTextEdit *edit : shownWidgets<QTextEdit>(root)) {
        if (edit->textCursor().hasSelection())
            checkSelection(edit, edit->textCursor().selectedText(), root, picture, ratio, faint);
    }
    for (const QPlainTextEdit *edit : shownWidgets<QPlainTextEdit>(root)) {
        if (edit->textCursor().hasSelection())
            checkSelection(edit, edit->textCursor().selectedText(), root, picture, ratio, faint);
    }
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor colourBehind(const QWidget *widget, const QWidget *root, const QImage &source)
{
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    const QRect area = shownArea(widget, root, source.devicePixelRatio());
    if (area.isEmpty() || !picture.rect().contains(area))
        return QColor();
    return backgroundOf(picture, area);
}

QStringList faintTexts(const QWidget *root, const QImage &source)
{
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = source.devicePixelRatio();
    QStringList faint;
    checkLabels(root, picture, ratio, faint);
    checkButtons(root, picture, ratio, faint);
    checkSelections(root, picture, ratio, faint);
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
