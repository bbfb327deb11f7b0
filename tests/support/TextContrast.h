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

// Every shown, enabled label under root (root included) with text, checked against picture,
// which is root as grabbed: one line for each text colour below MinimumTextContrast against the
// colour behind the label. Labels named "...placeholder..." stand for missing content and are
// left out.
QStringList faintTexts(const QWidget *root, const QImage &picture);

// faintTexts() written to standard output as "FAINT TEXT in <where>: ..." lines; true when none.
bool readable(const QWidget *root, const QImage &picture, const QString &where);

} // namespace ZvTest
