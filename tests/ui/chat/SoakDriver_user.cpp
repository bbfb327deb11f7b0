// What the user does: answers what is on top (a box, a menu, a modal window), else acts on the
// page: menus of bubbles and rows, a thread opened, a picture or a card opened, the search, a
// reply typed.
#include "SoakDriver.h"

#include "MessageBubbleAccess.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace Zorvanta;

namespace Soak {

namespace {

// The longest a posted action may hold the steps back: if its turn has not come after three
// seconds, addUserChoices offers choices again.
constexpr int UserWaitMs = 3000;
// A chooser may come a few turns of a loaded event loop after 转发 was clicked.
constexpr int ChooserWaitMs = 5000;

// Matches the exact label, and only a button a user could press now. The callers take nullptr as
// not on offer and do something else, or nothing.
QPushButton *button(QWidget *window, const QString &text)
{
    for (QPushButton *candidate : window->findChildren<QPushButton *>()) {
        if (candidate->text() == text && candidate->isVisible() && candidate->isEnabled())
            return candidate;
    }
    return nullptr;
}

// Weights for the draw in answerMenu. A menu of 转发, 引用回复, 复制 and 收藏 adds up to 8 + 3 + 1 + 1 = 13,
// so a forward is drawn far more often than a copy.
int entryWeight(const QString &text)
{
    if (text == QStringLiteral("转发"))
        return 8;
    if (text == QStringLiteral("撤回") || text == QStringLiteral("引用回复"))
        return 3;
    if (text == QStringLiteral("复制") || text == QStringLiteral("收藏"))
        return 1;
    return 2; // a row's pin and mute
}

} // namespace

// Adds the weighted choices for one step. The tests go from the top layer down: a box, then a
// popup menu, then a modal window, then the page. Each upper layer returns once its own choices
// are in, so no page action can be drawn while something covers the page.
void Driver::addUserChoices(QList<Choice> &choices)
{
    // A click posted by later() has not started, or has only just run; another choice now could
    // change the page beneath it.
    if (!m_userBusyUntil.hasExpired())
        return;
    // While a chooser is awaited even signing out is held back, so nothing comes between the click
    // and the chooser it belongs to.
    if (m_forwardAwaited) {
        if (!m_forwardDeadline.hasExpired())
            return;
        // None came (the bubble went first): a chooser coming later is not known to be this one's.
        note(QStringLiteral("no chooser came for %1").arg(m_forwardChosen ? m_forwardChosen->uid : QString()));
        m_forwardAwaited = false;
        m_forwardChosen.reset();
    }
    // The tray works whatever is open.
    if (m_user)
        choices.append({1, [this] { signOut(); }});
    else
        choices.append({10, [this] { signIn(); }});
    if (!m_boxes.isEmpty()) {
        // The last box goes first: where boxes wait in nested loops, an outer loop cannot return
        // before the inner one has.
        choices.append({12, [this] { answerBox(m_boxes.constLast()); }});
        return;
    }
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
        // A menu opened for it mostly gets its choice and a switch at once; any bubble's sometimes.
        const int switching = !m_menuSubject ? 0 : m_switchPlanned ? 270 : 6;
        // With a switch planned the weights are 270 to 30, so nine answers in ten also switch;
        // without a plan they are 6 to 30, one in six.
        choices.append({30, [this, menu] { answerMenu(menu); }});
        // answerMenu reads the subject's thread when it is to open another, so a row's menu, which
        // has no subject, must not get this choice.
        if (switching > 0)
            choices.append({switching, [this, menu] { answerMenu(menu, true); }});
        return;
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        choices.append({6, [this, modal] { answerModal(modal); }});
        return;
    }
    if (!m_user)
        return;
    choices.append({20, [this] { openBubbleMenu(); }});
    choices.append({8, [this] { openOwnBubbleMenu(); }});
    choices.append({4, [this] { openRowMenu(); }});
    choices.append({7, [this] { openThread(); }});
    choices.append({12, [this] { openPictureOrCard(); }});
    choices.append({4, [this] { typeAndSend(); }});
    const QList<QWidget *> open = openWindows();
    if (m_rig.in->currentThread() && open.size() < 4) {
        choices.append({2, [this] {
                            note(QStringLiteral("user opens 搜索消息"));
                            m_rig.in->chatHeader()->findChildren<QPushButton *>().constFirst()->click();
                        }});
    }
    for (QWidget *window : open) {
        // The window may be deleted before the choice is run; the pointer is then null and the
        // choice does nothing.
        const QPointer<QWidget> guarded(window);
        if (window->windowTitle() == QStringLiteral("搜索消息"))
            choices.append({4, [this, guarded] { if (guarded) useSearch(guarded); }});
        else
            choices.append({4, [this, guarded] { if (guarded) useDetail(guarded); }});
    }
}

// The box waits in its own event loop, so the answer must be stored before quit() lets that loop
// return. An empty answer means cancel, the only one a box gets whose text does not start with
// "save|".
void Driver::answerBox(Box *box)
{
    box->answer.clear();
    if (box->what.startsWith(QLatin1String("save|"))) {
        // A 0 cancels. At step 41 a 1 answers soak-41.png in the save folder, and a 2 answers
        // missing/soak-41.png below it.
        const int pick = roll(3);
        if (pick == 1)
            box->answer = m_saveFolder.filePath(QStringLiteral("soak-%1.png").arg(m_steps));
        else if (pick == 2)
            box->answer = m_saveFolder.filePath(QStringLiteral("missing/soak-%1.png").arg(m_steps));
    }
    note(QStringLiteral("user answers the box %1: %2").arg(box->what.left(60), box->answer.isEmpty() ? "cancel" : box->answer));
    box->loop->quit();
}

// Draws an entry by weight, or the dismissal, tells the ledger what the choice will cause, and
// only then posts the click. With thenOpenAnother, which needs m_menuSubject set, a press on
// another thread's row follows in the same turn; if no such row is on the screen, the menu is
// answered plainly.
void Driver::answerMenu(QMenu *menu, bool thenOpenAnother)
{
    m_switchPlanned = false;
    // The other thread's row, where the second click lands.
    QPointer<ThreadListItem> another;
    if (thenOpenAnother) {
        QList<ThreadListItem *> rows;
        for (ThreadListItem *row : m_rig.in->rows()) {
            if (!row->visibleRegion().isEmpty() && row->thread()->uid != m_menuSubject->threadUid)
                rows.append(row);
        }
        if (!rows.isEmpty())
            another = rows.at(roll(int(rows.size())));
    }
    QList<QAction *> entries;
    // Dismissal owns the two highest numbers of the dice. When another thread is to be opened it
    // gets no share, so the dice lands on an entry.
    int total = another ? 0 : 2; // dismissed
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isEnabled() || !action->isVisible())
            continue;
        // Every entry but 复制 acts on a later turn, when the other thread is open.
        if (another && action->text() == QStringLiteral("复制"))
            continue;
        entries.append(action);
        total += entryWeight(action->text());
    }
    // 复制 may have been the only entry. The total would then be 0 with nothing to draw from, so the
    // menu is answered without the switch.
    if (another && entries.isEmpty()) {
        answerMenu(menu);
        return;
    }
    // Each weight passed is taken off the dice. With 引用回复 (3), 转发 (8) and dismissal (2) the total
    // is 13: a 5 is not below 3, becomes 2, and picks 转发; a 12 becomes 9, then 1, and picks
    // nothing.
    int dice = roll(total);
    QAction *chosen = nullptr;
    for (QAction *action : std::as_const(entries)) {
        if (dice < entryWeight(action->text())) {
            chosen = action;
            break;
        }
        dice -= entryWeight(action->text());
    }
    const QString about = m_menuSubject ? m_menuSubject->uid : QStringLiteral("a row");
    if (!chosen) {
        note(QStringLiteral("user dismisses the menu of %1").arg(about));
        menu->close();
        m_menuSubject.reset();
        return;
    }
    const QString text = chosen->text();
    // Set before the click, so that addUserChoices holds everything back from now until the
    // chooser comes or the deadline passes.
    if (text == QStringLiteral("转发") && m_menuSubject) {
        m_forwardChosen = m_menuSubject;
        m_forwardAwaited = true;
        m_forwardDeadline = QDeadlineTimer(ChooserWaitMs);
    }
    if (text == QStringLiteral("撤回") && m_menuSubject)
        m_rig.ledger->recalledByWriter(m_menuSubject->uid);
    // Kept in a local, as the subject is cleared next and the posted click runs only after that.
    const QString quoted = text == QStringLiteral("引用回复") && m_menuSubject ? m_menuSubject->uid : QString();
    m_menuSubject.reset();
    // Clicked as a user does: the menu hides, then the entry acts, on the menu's stack.
    const QPoint at = menu->actionGeometry(chosen).center();
    if (!another) {
        note(QStringLiteral("user chooses %1 for %2").arg(text, about));
        later([menu = QPointer<QMenu>(menu), at] {
            if (menu)
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
        });
        return;
    }
    const QString other = another->thread()->uid;
    note(QStringLiteral("user chooses %1 for %2 and at once opens %3").arg(text, about, other));
    later([this, menu = QPointer<QMenu>(menu), at, another, other, quoted] {
        if (!menu)
            return;
        // Both clicks are in before the page's next turn, where the choice acts.
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
        // pressAt also refuses a row that has been covered or scrolled away since; the menu's
        // choice then stands without the switch.
        if (!another || !pressAt(another, Qt::LeftButton, {}))
            note(QStringLiteral("the row of %1 is gone").arg(other));
        if (quoted.isEmpty())
            return;
        // The reply goes out once the quote is in: in the thread opened, without the quote, which
        // waits in its own thread's draft.
        QTimer::singleShot(0, this, [this] {
            if (m_user)
                typeAndSend();
        });
    });
}

// Posts act to a later turn in three stages: busy while it waits, free while it runs, busy again
// until one more turn has passed. A default-made QDeadlineTimer has already expired, which is how
// busy is cleared.
void Driver::later(const std::function<void()> &act)
{
    // The user waits for it, but not longer than it takes to start: it may wait in a loop of
    // its own then (a menu's, a dialog's), where the steps go on.
    m_userBusyUntil = QDeadlineTimer(UserWaitMs);
    QTimer::singleShot(0, this, [this, act] {
        m_userBusyUntil = QDeadlineTimer();
        act();
        // What it left for a later turn (a menu entry's action) runs before the user goes on.
        m_userBusyUntil = QDeadlineTimer(UserWaitMs);
        QTimer::singleShot(0, this, [this] { m_userBusyUntil = QDeadlineTimer(); });
    });
}

// Windows are told apart by title. A modal with any other title is closed, so that it does not
// keep the page locked.
void Driver::answerModal(QWidget *modal)
{
    if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->windowTitle() == QStringLiteral("选择转发会话")) {
        answerChooser(dialog);
    } else if (modal->windowTitle() == QStringLiteral("图片预览")) {
        answerPreview(modal);
    } else {
        note(QStringLiteral("user closes %1").arg(titleOf(modal)));
        modal->close();
    }
}

// Rolls 0 to 3 forward, 4 presses 取消 and 5 closes the window. A forward needs a filled list and
// the soakUid property; where these or the button are lacking, the window is closed instead.
void Driver::answerChooser(QDialog *chooser)
{
    const QString forwarded = chooser->property("soakUid").toString();
    auto *list = chooser->findChild<QListWidget *>();
    const int pick = roll(6);
    if (pick < 4 && list && list->count() > 0 && !forwarded.isEmpty()) {
        // The target is kept by its uid, not by item or row, as the list may be filled anew before
        // the posted turn. If the uid is gone by then, no copy is asked for and nothing is sent.
        const QString target = list->item(roll(list->count()))->data(Qt::UserRole).toString();
        note(QStringLiteral("user picks %1 to forward %2 to").arg(target, forwarded));
        later([this, list = QPointer<QListWidget>(list), dialog = QPointer<QDialog>(chooser), target] {
            if (!list || !dialog || !dialog->isVisible())
                return;
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->data(Qt::UserRole).toString() != target)
                    continue;
                // The allowance must come before the double click: the ledger judges a copy by
                // what has been asked for when it hears it.
                m_rig.ledger->askCopies(dialog->property("soakUid").toString(),
                                        dialog->property("soakText").toString());
                emit list->itemDoubleClicked(list->item(i));
                return;
            }
        });
    } else if (QPushButton *cancel = pick == 4 ? button(chooser, QStringLiteral("取消")) : nullptr) {
        note(QStringLiteral("user cancels the forward of %1").arg(forwarded));
        cancel->click();
    } else {
        note(QStringLiteral("user closes the chooser for %1").arg(forwarded));
        chooser->close();
    }
}

// Rolls 0 and 1 turn the picture, 2 saves it, 3 and 4 close the preview. If the wanted button is
// not on offer, the step passes with nothing done.
void Driver::answerPreview(QWidget *preview)
{
    const int pick = roll(5);
    if (QPushButton *turn = pick < 2 ? button(preview, QStringLiteral("旋转")) : nullptr) {
        note(QStringLiteral("user turns the picture"));
        turn->click();
    } else if (QPushButton *save = pick == 2 ? button(preview, QStringLiteral("下载")) : nullptr) {
        note(QStringLiteral("user saves the picture"));
        // Posted, as a save can bring up a box that waits for answerBox: clicked directly, this
        // step would not return until the box was answered.
        later([save = QPointer<QPushButton>(save)] {
            if (save)
                save->click();
        });
    } else if (pick >= 3) {
        note(QStringLiteral("user closes the preview"));
        preview->close();
    }
}

// Bubbles without a message are left out here, which is why the callers read bubble->message()
// without a test.
QList<MessageBubble *> Driver::shownBubbles() const
{
    QList<MessageBubble *> shown;
    for (MessageBubble *bubble : m_rig.in->bubbles()) {
        if (bubble->isVisible() && !bubble->isSystem() && bubble->message())
            shown.append(bubble);
    }
    return shown;
}

// Joins the raw and the displayed content, so a marker found in either counts. markersIn gives
// each key once, so a marker in both still asks for a single copy.
Driver::Subject Driver::subjectOf(const MessagePtr &message) const
{
    return {message->uid, message->rawContent + QLatin1Char(' ') + message->getContentString(), message->threadUid};
}

void Driver::openBubbleMenu()
{
    // A plan left by openOwnBubbleMenu, whose press may not have landed, must not steer this menu.
    m_switchPlanned = false;
    // Right-clicked where a user does, on the screen: at the face beside the bubble, as the text
    // itself offers its own menu for a selection.
    QList<MessageBubble *> bubbles;
    for (MessageBubble *bubble : shownBubbles()) {
        if (!MessageBubbleAccess(*bubble).avatarLabel()->visibleRegion().isEmpty())
            bubbles.append(bubble);
    }
    if (bubbles.isEmpty())
        return;
    openMenuOn(bubbles.at(roll(int(bubbles.size()))));
}

// The subject is copied now, because the bubble may be gone when the posted click runs. The
// members are set in the callback, which pressAt calls only when the press can land.
void Driver::openMenuOn(MessageBubble *bubble)
{
    const Subject subject = subjectOf(bubble->message());
    rightClick(MessageBubbleAccess(*bubble).avatarLabel(), [this, subject] {
        m_menuSubject = subject;
        m_focus = subject;
        note(QStringLiteral("user right-clicks %1").arg(subject.uid));
    });
}

void Driver::openOwnBubbleMenu()
{
    QList<MessageBubble *> own;
    for (MessageBubble *bubble : shownBubbles()) {
        if (bubble->canRecall() && !MessageBubbleAccess(*bubble).avatarLabel()->visibleRegion().isEmpty())
            own.append(bubble);
    }
    // With nothing to recall on the screen a message is sent, so that a later step may find one.
    if (own.isEmpty()) {
        typeAndSend();
        return;
    }
    m_switchPlanned = true;
    openMenuOn(own.at(roll(int(own.size()))));
}

ThreadListItem *Driver::someShownRow()
{
    QList<ThreadListItem *> rows;
    for (ThreadListItem *row : m_rig.in->rows()) {
        if (row->isVisible() && !row->visibleRegion().isEmpty())
            rows.append(row);
    }
    return rows.isEmpty() ? nullptr : rows.at(roll(int(rows.size())));
}

void Driver::openRowMenu()
{
    ThreadListItem *row = someShownRow();
    if (!row)
        return;
    const QString uid = row->thread()->uid;
    rightClick(row, [this, uid] {
        // No subject marks this as a row's menu: answerMenu then records no forward, recall or
        // quote for it.
        m_menuSubject.reset();
        note(QStringLiteral("user right-clicks the row of %1").arg(uid));
    });
}

void Driver::rightClick(QWidget *target, const std::function<void()> &clicking)
{
    click(target, Qt::RightButton, clicking);
}

void Driver::click(QWidget *target, Qt::MouseButton button, const std::function<void()> &clicking)
{
    // As the window system delivers it, at the widget's place on the screen then: the view may
    // have moved since the step chose it. A right press brings the context menu.
    later([target = QPointer<QWidget>(target), button, clicking] {
        if (target)
            pressAt(target, button, clicking);
    });
}

bool Driver::pressAt(QWidget *target, Qt::MouseButton button, const std::function<void()> &clicking)
{
    if (target->visibleRegion().isEmpty())
        return false;
    QWidget *window = target->window();
    // The middle of the visible part, not of the widget: a 200 by 60 row showing only its lower 20
    // pixels is pressed at (99, 49).
    const QPoint at = target->mapTo(window, target->visibleRegion().boundingRect().center());
    // The bounding box can take in spots where another widget lies on top, so what is found at the
    // point must be the target or a child of it.
    QWidget *hit = window->childAt(at);
    if (hit != target && !target->isAncestorOf(hit))
        return false;
    // Runs after the checks and before the press, since the press can open a menu whose own loop
    // already needs the subject.
    if (clicking)
        clicking();
    const QPointer<QWindow> handle(window->windowHandle());
    QTest::mousePress(handle, button, Qt::NoModifier, at);
    // The press may have closed the window, or have run a whole menu before it returned.
    if (handle)
        QTest::mouseRelease(handle, button, Qt::NoModifier, at);
    return true;
}

void Driver::openThread()
{
    ThreadListItem *row = someShownRow();
    if (!row)
        return;
    note(QStringLiteral("user opens %1").arg(row->thread()->uid));
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->visibleRegion().boundingRect().center());
}

void Driver::openPictureOrCard()
{
    QList<MessageBubble *> openable;
    for (MessageBubble *bubble : shownBubbles()) {
        const MessageType type = bubble->message()->type;
        const bool opens = (type == MessageType::IMAGE && !MessageBubbleAccess(*bubble).imageUrl().isEmpty())
            || type == MessageType::GOODS || type == MessageType::ORDER;
        if (opens && !MessageBubbleAccess(*bubble).contentLabel()->visibleRegion().isEmpty())
            openable.append(bubble);
    }
    if (openable.isEmpty())
        return;
    MessageBubble *bubble = openable.at(roll(int(openable.size())));
    const Subject subject = subjectOf(bubble->message());
    click(MessageBubbleAccess(*bubble).contentLabel(), Qt::LeftButton, [this, subject] {
        m_focus = subject;
        note(QStringLiteral("user clicks %1").arg(subject.uid));
    });
}

// Rolls 0 and 1 search, 2 and 3 click a hit, 4 closes the window; a 2 or 3 with no hits listed
// closes it too.
void Driver::useSearch(QWidget *dialog)
{
    auto *keyword = dialog->findChild<QLineEdit *>();
    auto *hits = dialog->findChild<QListWidget *>();
    const int pick = roll(5);
    if (pick < 2 && keyword) {
        // Both words occur in the 回复消息 that typeAndSend writes, so either search can find the
        // user's own texts.
        const QString text = roll(2) == 0 ? QStringLiteral("消息") : QStringLiteral("回复");
        note(QStringLiteral("user searches %1").arg(text));
        keyword->setText(text);
        QTest::keyClick(keyword, Qt::Key_Return);
    } else if (pick < 4 && hits && hits->count() > 0) {
        QListWidgetItem *hit = hits->item(roll(hits->count()));
        note(QStringLiteral("user clicks the hit %1").arg(hit->data(Qt::UserRole).toString()));
        emit hits->itemClicked(hit);
    } else {
        note(QStringLiteral("user closes 搜索消息"));
        dialog->close();
    }
}

void Driver::useDetail(QWidget *dialog)
{
    // One roll in three copies and leaves the window open; otherwise, or without a 复制 button, the
    // window is closed.
    if (QPushButton *copy = roll(3) == 0 ? button(dialog, QStringLiteral("复制")) : nullptr) {
        note(QStringLiteral("user copies from %1").arg(titleOf(dialog)));
        copy->click();
        return;
    }
    note(QStringLiteral("user closes %1").arg(titleOf(dialog)));
    dialog->close();
}

void Driver::typeAndSend()
{
    QTextEdit *input = m_rig.in->inputEdit();
    if (!m_user || !input->isEnabled())
        return;
    // A fresh number for each text: the first one u-a types reads "~u-a~ 回复消息 @t-1@", which the
    // ledger can trace to its user and key.
    const QString key = QStringLiteral("t-%1").arg(++m_typed);
    const QString text = tag(m_user->uid) + QStringLiteral(" 回复消息 ") + marker(key);
    m_rig.ledger->askCopies(key, text);
    // Read before the send button is clicked, while the quote is still attached. The reply repeats
    // the quoted text, so each key in it is allowed one more copy.
    const MessagePtr quoted = m_rig.in->quotedMessage();
    if (quoted)
        m_rig.ledger->askCopies(quoted->uid, subjectOf(quoted).text);
    note(QStringLiteral("user sends %1%2").arg(key, quoted ? QStringLiteral(" quoting ") + quoted->uid : QString()));
    input->setPlainText(text);
    m_rig.in->sendButton()->click();
}

} // namespace Soak
