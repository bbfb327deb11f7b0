#pragma once

#include "core/Theme.h"

#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

namespace ZvTest {
class HttpTestServer;
}

// The frame of the gallery programs, which draw widgets to PNGs for a person to look at. Each
// section is one source file that registers itself with ZV_GALLERY_SECTION; run() calls every
// section once per theme, in the order of their names.
namespace Gallery {

struct Context
{
    QString folder;
    Zorvanta::ThemeType theme = Zorvanta::Light;
    // The local HTTP peer, also the API base URL of the settings: sections serve from it what
    // their widgets fetch.
    ZvTest::HttpTestServer *server = nullptr;

    QString themeName() const { return theme == Zorvanta::Dark ? QStringLiteral("dark") : QStringLiteral("light"); }
    // Shows the widget, lets it settle and writes "<folder>/<name>_<theme>.png"; false also when a
    // label in it is too faint to read against what is behind it.
    bool save(QWidget *widget, const QString &name) const;
    // The same for a widget already shown and settled (a cell of a sheet, an open menu).
    bool saveShown(QWidget *widget, const QString &name) const;
    // Writes a picture taken otherwise under the same naming.
    bool savePixmap(const QPixmap &pixmap, const QString &name) const;
};

using Render = std::function<bool(const Context &context)>;

struct Registrar
{
    Registrar(const char *name, Render render);
};

// Usage of a gallery program: <program> [output folder] [section ...]. Settings live in a
// temporary sandbox. Returns the exit code: 0 when every section wrote its pictures.
int run(int argc, char **argv, const QString &defaultFolder, const QString &applicationName);

} // namespace Gallery

#define ZV_GALLERY_SECTION(name, render) \
    static const Gallery::Registrar zvGallerySection_##render(name, render)
