#pragma once

#include "core/Theme.h"

#include <QString>

#include <functional>

class QWidget;

namespace ZvTest {
class HttpTestServer;
}

// The chat gallery draws the chat workspace's widgets to PNGs for a person to look at. Each
// section is one source file that registers itself with ZV_GALLERY_SECTION; the program runs
// every section once per theme, in the order of their names.
namespace ChatGallery {

struct Context
{
    QString folder;
    Zorvanta::ThemeType theme = Zorvanta::Light;
    // The local HTTP peer: sections serve the pictures their widgets fetch from it.
    ZvTest::HttpTestServer *server = nullptr;

    QString themeName() const { return theme == Zorvanta::Dark ? QStringLiteral("dark") : QStringLiteral("light"); }
    // Shows the widget, lets it settle and writes "<folder>/<name>_<theme>.png".
    bool save(QWidget *widget, const QString &name) const;
};

using Render = std::function<bool(const Context &context)>;

struct Registrar
{
    Registrar(const char *name, Render render);
};

} // namespace ChatGallery

#define ZV_GALLERY_SECTION(name, render) \
    static const ChatGallery::Registrar zvGallerySection_##render(name, render)
