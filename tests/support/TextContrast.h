#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>

class QWidget;

namespace ZvTest {

// The lowest ratio between a text's colour and the colour behind it that still reads.
inline constexpr double MinimumTextContrast = 3.0;

// The ratio of two colours' relative luminances, lighter over darker, each plus 0.05 (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// The colour most of the widget's shown area in picture (a grab of root) has: what lies behind
// its text, whatever drew it. Invalid when the picture does not show the widget.
QColor colourBehind(const QWidget *widget, const QWidget *root, const QImage &picture);

// Every text that root, as grabbed into picture, shows, checked against what is drawn behind it:
// each shown, enabled label (root included) with text, each enabled push button's text on its
// face, and each selected text (in a label, line edit or text edit) on its highlight. One line for
// each colour that reads below MinimumTextContrast. Labels named "...placeholder..." stand for
// missing content and are left out.
QStringList faintTexts(const QWidget *root, const QImage &picture);

// faintTexts() written to standard output as "FAINT TEXT in <where>: ..." lines; true when none.
bool readable(const QWidget *root, const QImage &picture, const QString &where);

} // namespace ZvTest
