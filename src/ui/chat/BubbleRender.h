#pragma once

#include "core/Message.h"
#include "core/PeerText.h"
#include "core/Thread.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <Qt>

// What a message bubble's content label shows, decided from the message alone: the text,
// whether it is plain or rich, the words it says and for an image the address the bubble
// fetches. It touches no widget, so every message type can be checked without one.
//
// Every type belongs to one group. The groups live in files by family: _plain (text and media),
// _notices (notices, welcome, queue, robot, rating), _parties (transfers, invitations, calls)
// and _cards (business cards). A rich group builds its text and its words as a BubbleCard.
class BubbleRender
{
public:
    enum class Group {
        Text,
        Image,
        File,
        Video,
        Voice,
        Location,
        ContactDetail,
        Notice,
        Recall,
        Welcome,
        Queue,
        RobotAnswer,
        FaqAnswer,
        Rating,
        Transfer,
        Invitation,
        CallInvitation,
        CallRecord,
        Article,
        Link,
        Goods,
        Order,
        LeftMessage,
        Quotation,
        Form,
        ThreadCard,
        Ticket,
        Email,
        ForwardedRecords,
    };

    // What a group is given.
    struct Input
    {
        QJsonObject content;
        // The message held content that is no JSON object (such as one nested deeper than the
        // parser goes): content is then what the record made of it, and names no value sent.
        bool unreadable = false;
        QString preview;
        Zorvanta::MessageType type = Zorvanta::MessageType::TEXT;
        QDateTime createdAt;
    };

    // What a group yields.
    struct Output
    {
        QString text;
        Qt::TextFormat format = Qt::PlainText;
        // The image group's address to fetch, as the message gives it; empty: nothing to fetch.
        QString imageUrl;
        // What the text says, whole: each value as sent and uncut, a card's lines one a line.
        // Copying and searching the message read this, never the text.
        QString words;
    };

    // The whole rendering: content object, group, then the finish.
    static Output render(const Zorvanta::Message &message);

    // The message's raw content when it is the JSON text of an object, its values as sent;
    // otherwise the JSON form of its content record.
    static QJsonObject contentObject(const Zorvanta::Message &message, bool *unreadable = nullptr);
    // Type 0 and every value outside the known range fall into the text group.
    static Group groupOf(Zorvanta::MessageType type);
    static Output renderGroup(Group group, const Input &input);
    // At most this many UTF-16 units of a plain text, and of each peer value in a rich text,
    // are shown, then "…": the bound of every peer text.
    static constexpr int ShownTextUnits = Zorvanta::PeerText::ShownUnits;
    // A plain text that is a catalogue key is shown translated, and bounded; rich text is left
    // as it is (its groups bound each value they place).
    static Output finish(Output output);
    // A text as a bubble shows it: bounded like every peer text.
    static QString bounded(const QString &text) { return Zorvanta::PeerText::bounded(text); }
    // The items of a peer's list as a row shows them, one bound for them all: at most
    // ShownListItems items while ShownTextUnits units last (an empty one counts one), the one
    // that reaches the unit bound cut with "…", and "…" in place of any left out. Each item is a
    // widget of its own, so their count costs as much as their length.
    static constexpr int ShownListItems = 100;
    static QStringList boundedList(const QStringList &items);
    // A run without a place to break longer than this may be wider than the narrowest bubble's
    // line (the widest Latin letters at the bubble's size); shorter ones keep to their own line.
    static constexpr int LongRunUnits = 16;
    // A bubble's label breaks lines only where a word may end. A zero-width space after each
    // character of a longer run lets it break anywhere; the rest of the text breaks as before.
    static QString breakable(const QString &text);
    static constexpr QChar BreakMark = QChar(0x200B);
    // What a label copies of its selection (QLabel::selectedText()): lines as "\n", and without
    // the break marks, as the peer sent it.
    static QString copiedSelection(QString selected);
    // A peer's text as a bubble shows it: bounded, then breakable.
    static QString shown(const QString &text);
    // A peer's value placed in rich text: shown, then escaped, so no entity is cut in half.
    static QString escapedValue(const QString &text);
    // A peer's typed text placed in rich text as a plain text bubble shows it: its line breaks
    // and runs of spaces kept (rich text would fold them into one space).
    static QString typedValue(const QString &text);
    // A peer's name as any label shows it: without the characters that draw nothing or reorder
    // the rest (as a save name keeps none), translated, then bounded like any other peer value,
    // so a label that elides it never measures more than that.
    static QString shownName(const QString &name);
    // A thread's title as its row and the chat header show it: the peer's nickname, or the
    // thread's title where the nickname shows nothing.
    static QString shownThreadTitle(const Zorvanta::Thread &thread);

    // Reading rules of the content object. A text is a JSON string, else empty.
    static QString readText(const QJsonObject &object, const char *key);
    // A whole JSON number within int, else 0.
    static int readInt(const QJsonObject &object, const char *key);
    // A JSON number, else the fallback.
    static double readNumber(const QJsonObject &object, const char *key, double fallback);
    // A byte count: a JSON number, or a JSON string holding a base-10 integer; else 0.
    static qint64 readSize(const QJsonValue &value);
    // a, else b (, else c).
    static QString either(const QString &a, const QString &b);
    static QString either(const QString &a, const QString &b, const QString &c);
    // The first `units` UTF-16 units, nothing appended; fewer where the cut would split a
    // character.
    static QString firstUnits(const QString &text, int units);

    // A plain text says what it shows.
    static Output plain(const QString &text);
    static Output rich(const QString &html, const QString &words);

    // The number or address a contact detail holds, without the label its bubble puts before it.
    static QString contactValue(const Input &input);

private:
    // Text and media (BubbleRender_plain.cpp)
    static Output renderText(const Input &input);
    static Output renderImage(const Input &input);
    static Output renderFile(const Input &input);
    static Output renderVideo(const Input &input);
    static Output renderVoice(const Input &input);
    static Output renderLocation(const Input &input);
    static Output renderContactDetail(const Input &input);

    // Service notices (BubbleRender_notices.cpp)
    static Output renderNotice(const Input &input);
    static Output renderRecall(const Input &input);
    static Output renderWelcome(const Input &input);
    static Output renderQueue(const Input &input);
    static Output renderRobotAnswer(const Input &input);
    static Output renderFaqAnswer(const Input &input);
    static Output renderRating(const Input &input);

    // Parties (BubbleRender_parties.cpp)
    static Output renderTransfer(const Input &input);
    static Output renderInvitation(const Input &input);
    static Output renderCallInvitation(const Input &input);
    static Output renderCallRecord(const Input &input);

    // Business cards (BubbleRender_cards.cpp)
    static Output renderArticle(const Input &input);
    static Output renderLink(const Input &input);
    static Output renderGoods(const Input &input);
    static Output renderOrder(const Input &input);
    static Output renderLeftMessage(const Input &input);
    static Output renderQuotation(const Input &input);
    static Output renderForm(const Input &input);
    static Output renderThreadCard(const Input &input);
    static Output renderTicket(const Input &input);
    static Output renderEmail(const Input &input);
    static Output renderForwardedRecords(const Input &input);

    BubbleRender() = delete;
};
