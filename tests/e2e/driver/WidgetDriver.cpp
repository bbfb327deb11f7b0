/*
 * Runs inside the client and carries out commands that a test sends over a local socket, one JSON
 * object per line in each direction. connectTo must succeed first: it says hello, waits for the
 * welcome and copies its properties onto the application before any request is served. After that
 * each line goes through handle, which finds widgets by a selector and answers with the same id.
 * Queries are answered from the current state of the widgets, while actions are only scheduled and
 * run from the event loop once the reply has been written. All of this happens on the thread of
 * the widgets, so no locking is involved.
 */
#include "WidgetDriver.h"

#include "support/TextContrast.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMetaEnum>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {

// Applies to the connection and then to each single wait for more of the welcome, not to the
// handshake as a whole.
constexpr int HandshakeTimeoutMs = 10000;

// The text selectors compare against this, so it decides what a test can match. Button texts come
// raw, with the & of a shortcut still in them, and a widget of no listed kind gives an empty
// string unless it is a window.
QString shownText(const QWidget *w)
{
    if (auto *box = qobject_cast<const QMessageBox *>(w))
        return box->text();
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    if (auto *edit = qobject_cast<const QTextEdit *>(w))
        return edit->toPlainText();
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(w))
        return edit->toPlainText();
    if (auto *bar = qobject_cast<const QStatusBar *>(w))
        return bar->currentMessage();
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->currentText();
    // Tested last, because a message box or a label can be a window itself and its own text should
    // win over the title.
    if (w->isWindow())
        return w->windowTitle();
    return QString();
}

void collect(QWidget *w, QList<QWidget *> &out)
{
    // A parent goes in before its children, so an outer widget has a lower index than those inside
    // it.
    out.append(w);
    for (QObject *child : w->children())
        if (child->isWidgetType())
            collect(static_cast<QWidget *>(child), out);
}

// Every widget, window by window in tree order; visible windows first.
QList<QWidget *> allWidgetsInOrder()
{
    QList<QWidget *> windows = QApplication::topLevelWidgets();
    // The stable sort keeps Qt's order among windows of equal visibility; only the hidden ones
    // move back.
    std::stable_sort(windows.begin(), windows.end(),
                     [](QWidget *a, QWidget *b) { return a->isVisible() && !b->isVisible(); });
    QList<QWidget *> out;
    for (QWidget *w : windows)
        collect(w, out);
    return out;
}

QJsonObject describe(const QWidget *w)
{
    // The position is relative to the widget's window, not its parent or the screen. An 80 by 24
    // button at 10,20 in a panel at 100,50 of the window reads "110,70 80x24".
    const QRect g(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return QJsonObject{{"class", QString::fromLatin1(w->metaObject()->className())},
                       {"name", w->objectName()},
                       {"text", shownText(w)},
                       {"visible", w->isVisible()},
                       {"enabled", w->isEnabled()},
                       {"geometry", QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())}};
}

// Letters from the keyboard; any other text as an input method would commit it (QTest has
// no keys for it).
void typeText(QWidget *w, const QString &text)
{
    // One character outside ASCII sends the whole text through the input method event, so a mixed
    // text stays in one piece and in order.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
    if (ascii) {
        QTest::keyClicks(w, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(w, &commit);
}

Qt::Key keyNamed(const QString &name)
{
    if (name == QLatin1String("Return"))
        return Qt::Key_Return;
    if (name == QLatin1String("Escape"))
        return Qt::Key_Escape;
    if (name == QLatin1String("Tab"))
        return Qt::Key_Tab;
    return Qt::Key_unknown;
}

} // namespace

WidgetDriver::WidgetDriver() = default;

WidgetDriver::~WidgetDriver() = default;

// Blocks on purpose until the welcome is in. On false the caller deletes the driver, and the
// socket goes with it as its child.
bool WidgetDriver::connectTo(const QString &socketPath)
{
    m_socket = new QLocalSocket(this);
    m_socket->connectToServer(socketPath);
    if (!m_socket->waitForConnected(HandshakeTimeoutMs))
        return false;
    send(QJsonObject{{"event", "hello"}, {"pid", QCoreApplication::applicationPid()}});
    // The properties must be in place before the program reads them, so this waits.
    while (!m_socket->canReadLine()) {
        // A welcome can arrive in pieces, so the wait repeats until a whole line is buffered. A
        // timeout or a lost connection ends it.
        if (!m_socket->waitForReadyRead(HandshakeTimeoutMs))
            return false;
    }
    const QJsonObject welcome = QJsonDocument::fromJson(m_socket->readLine()).object();
    const QJsonObject properties = welcome.value(QLatin1String("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it)
        QCoreApplication::instance()->setProperty(it.key().toUtf8().constData(), it.value().toVariant());
    // Connected only now: waitForReadyRead emits this signal as well, and onReadyRead would have
    // taken the welcome for a request.
    connect(m_socket, &QLocalSocket::readyRead, this, &WidgetDriver::onReadyRead);
    return true;
}

void WidgetDriver::send(const QJsonObject &reply)
{
    // Compact JSON contains no raw line break, so the newline marks the end of a message without
    // doubt.
    m_socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    m_socket->flush();
}

void WidgetDriver::onReadyRead()
{
    // One signal can stand for several lines, so all complete ones are handled. A partial line
    // stays in the socket until the rest arrives.
    while (m_socket->canReadLine()) {
        const QJsonObject request = QJsonDocument::fromJson(m_socket->readLine()).object();
        QJsonObject reply = handle(request);
        // The id is copied back unchanged so the other side can pair replies with requests.
        reply.insert("id", request.value(QLatin1String("id")));
        send(reply);
    }
}

// A widget must meet every condition given, and conditions left out do not count, so an empty
// selector matches each visible widget. The order is that of allWidgetsInOrder, which the index in
// target relies on.
QList<QWidget *> WidgetDriver::matches(const QJsonObject &s) const
{
    const QString className = s.value(QLatin1String("class")).toString();
    const QString name = s.value(QLatin1String("name")).toString();
    const bool visibleOnly = s.value(QLatin1String("visible")).toBool(true);
    QList<QWidget *> found;
    for (QWidget *w : allWidgetsInOrder()) {
        if (visibleOnly && !w->isVisible())
            continue;
        // inherits() accepts subclasses: "QAbstractButton" finds a QPushButton too.
        if (!className.isEmpty() && !w->inherits(className.toLatin1().constData()))
            continue;
        if (!name.isEmpty() && w->objectName() != name)
            continue;
        // Tests for the key rather than for a non-empty value, so that a selector can ask for
        // widgets whose text is empty.
        if (s.contains(QLatin1String("text")) && shownText(w) != s.value(QLatin1String("text")).toString())
            continue;
        if (s.contains(QLatin1String("contains"))
            && !shownText(w).contains(s.value(QLatin1String("contains")).toString()))
            continue;
        if (s.contains(QLatin1String("checked"))) {
            // Something that is not a button fails both values; "checked": false does not select
            // labels.
            auto *button = qobject_cast<QAbstractButton *>(w);
            if (!button || button->isChecked() != s.value(QLatin1String("checked")).toBool())
                continue;
        }
        // A box's standard button by its role ("Yes", "Ok"): its text is in the UI language.
        if (s.contains(QLatin1String("standardButton"))) {
            auto *button = qobject_cast<QAbstractButton *>(w);
            auto *buttons = button ? qobject_cast<QDialogButtonBox *>(button->parentWidget()) : nullptr;
            const QByteArray role = s.value(QLatin1String("standardButton")).toString().toLatin1();
            // An unknown role gives -1 and NoButton is 0. Both are refused, because
            // standardButton() also returns NoButton for a custom button, which would otherwise
            // match.
            const int wanted = QMetaEnum::fromType<QDialogButtonBox::StandardButtons>().keyToValue(role.constData());
            if (!buttons || wanted <= 0 || int(buttons->standardButton(button)) != wanted)
                continue;
        }
        if (s.contains(QLatin1String("placeholder"))) {
            QString placeholder;
            if (auto *edit = qobject_cast<QLineEdit *>(w))
                placeholder = edit->placeholderText();
            else if (auto *edit = qobject_cast<QTextEdit *>(w))
                placeholder = edit->placeholderText();
            if (placeholder.isEmpty() || placeholder != s.value(QLatin1String("placeholder")).toString())
                continue;
        }
        found.append(w);
    }
    // With "up" each match is replaced by its nearest ancestor of that class, the match itself
    // included. Matches without one drop out and shared ancestors are listed once: three labels in
    // one dialog give a single QDialog.
    const QString up = s.value(QLatin1String("up")).toString();
    if (up.isEmpty())
        return found;
    QList<QWidget *> ancestors;
    for (QWidget *w : found) {
        QWidget *a = w;
        while (a && !a->inherits(up.toLatin1().constData()))
            a = a->parentWidget();
        if (a && !ancestors.contains(a))
            ancestors.append(a);
    }
    return ancestors;
}

QWidget *WidgetDriver::target(const QJsonObject &selector, QString *error) const
{
    const QList<QWidget *> found = matches(selector);
    // The index counts after "up" was applied and defaults to the first match. The error is
    // written only when null is returned.
    const int index = selector.value(QLatin1String("index")).toInt(0);
    if (index < 0 || index >= found.size()) {
        *error = QStringLiteral("no widget matches %1 (%2 found)")
                     .arg(QString::fromUtf8(QJsonDocument(selector).toJson(QJsonDocument::Compact)))
                     .arg(found.size());
        return nullptr;
    }
    return found.at(index);
}

QJsonObject WidgetDriver::handle(const QJsonObject &request)
{
    const QString cmd = request.value(QLatin1String("cmd")).toString();
    const QJsonObject selector = request.value(QLatin1String("select")).toObject();

    // find and list come before the target is resolved, since for them an empty result is a valid
    // answer and not an error.
    if (cmd == QLatin1String("find")) {
        QJsonArray widgets;
        for (QWidget *w : matches(selector))
            widgets.append(describe(w));
        return QJsonObject{{"ok", true}, {"widgets", widgets}};
    }
    if (cmd == QLatin1String("list")) {
        QJsonArray widgets;
        for (QWidget *w : allWidgetsInOrder())
            if (w->isVisible())
                widgets.append(describe(w));
        return QJsonObject{{"ok", true}, {"widgets", widgets}};
    }

    QString error;
    // The pointer is guarded because the actions below run later, when the widget may already be
    // gone. Each of them tests it again first.
    QPointer<QWidget> w = target(selector, &error);
    if (!w)
        return QJsonObject{{"ok", false}, {"error", error}};

    if (cmd == QLatin1String("text"))
        return QJsonObject{{"ok", true}, {"text", shownText(w)}};
    if (cmd == QLatin1String("property")) {
        // A property that does not exist gives an invalid variant, which is sent as JSON null with
        // ok still true.
        const QVariant value = w->property(request.value(QLatin1String("name")).toString().toUtf8().constData());
        return QJsonObject{{"ok", true}, {"value", QJsonValue::fromVariant(value)}};
    }
    if (cmd == QLatin1String("png")) {
        QWidget *shot = request.value(QLatin1String("window")).toBool() ? w->window() : w.data();
        const QString path = request.value(QLatin1String("path")).toString();
        // Saving does not create folders, so the path is made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // One grab serves both the file and the faint text check, so the two describe the same
        // moment.
        const QPixmap picture = shot->grab();
        return QJsonObject{{"ok", picture.save(path, "PNG")},
                           {"faint", QJsonArray::fromStringList(ZvTest::faintTexts(shot, picture.toImage()))}};
    }

    // Actions: after the reply, from the event loop.
    std::function<void()> action;
    if (cmd == QLatin1String("click")) {
        action = [w] {
            if (!w)
                return;
            // click() does not depend on where the button lies or what covers it, and it does
            // nothing on a disabled one. Other widgets get a mouse click in their centre.
            if (auto *button = qobject_cast<QAbstractButton *>(w.data()))
                button->click();
            else
                QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
        };
    } else if (cmd == QLatin1String("type")) {
        const QString text = request.value(QLatin1String("text")).toString();
        const bool replace = request.value(QLatin1String("replace")).toBool();
        action = [w, text, replace] {
            if (!w)
                return;
            // Clears only line and text edits; in any other widget the text is typed without
            // clearing first.
            if (replace) {
                if (auto *edit = qobject_cast<QLineEdit *>(w.data()))
                    edit->clear();
                else if (auto *edit = qobject_cast<QTextEdit *>(w.data()))
                    edit->clear();
            }
            typeText(w, text);
        };
    } else if (cmd == QLatin1String("key")) {
        const Qt::Key key = keyNamed(request.value(QLatin1String("key")).toString());
        // Refused here, before anything is scheduled, because a scheduled action can no longer
        // report an error.
        if (key == Qt::Key_unknown)
            return QJsonObject{{"ok", false}, {"error", QStringLiteral("unknown key")}};
        action = [w, key] {
            if (w)
                QTest::keyClick(w, key);
        };
    } else if (cmd == QLatin1String("trigger")) {
        const QString text = request.value(QLatin1String("action")).toString();
        QPointer<QAction> found;
        for (QAction *a : w->window()->findChildren<QAction *>()) {
            // The & of the shortcut is removed, so "&Open" is found as "Open". Disabled actions
            // are passed over, and the first enabled one in the window is taken.
            if (QString(a->text()).remove(QLatin1Char('&')) == text && a->isEnabled()) {
                found = a;
                break;
            }
        }
        if (!found)
            return QJsonObject{{"ok", false}, {"error", QStringLiteral("no action ") + text}};
        // An item of a menu closes the menu first, as a click on it would.
        QPointer<QMenu> menu = qobject_cast<QMenu *>(w->window());
        // menu is null unless the target's window is itself a menu. The action is tested after
        // hiding, as it may have been destroyed by then.
        action = [found, menu] {
            if (menu)
                menu->hide();
            if (found)
                found->trigger();
        };
    } else if (cmd == QLatin1String("context")) {
        // A right click through the window system: the press, which the widget under the pointer
        // (or a parent) may take, then the context menu it brings, then the release.
        action = [w] {
            if (!w)
                return;
            // A widget window has no native handle before it is first shown or created, and then
            // there is nothing to send events to.
            QWindow *window = w->window()->windowHandle();
            if (!window)
                return;
            // The events go to the window, so the centre of the widget is converted to window
            // coordinates.
            const QPoint at = w->mapTo(w->window(), w->rect().center());
            QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
            QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
        };
    } else if (cmd == QLatin1String("close")) {
        action = [w] {
            if (w)
                w->window()->close();
        };
    } else {
        return QJsonObject{{"ok", false}, {"error", QStringLiteral("unknown command ") + cmd}};
    }
    // A click may open a modal dialog whose exec() returns only when it closes; run directly, it
    // would hold back the reply that lets the test answer the dialog. The ok below therefore means
    // that the action was scheduled, not that it has happened.
    QTimer::singleShot(0, this, action);
    return QJsonObject{{"ok", true}};
}
