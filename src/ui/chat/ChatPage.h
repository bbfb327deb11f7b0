#pragma once

#include "core/Message.h"
#include "core/Thread.h"
#include "core/User.h"
#include "ui/chat/BasePage.h"
#include "ui/chat/ChatInputEdit.h"
#include "ui/chat/ThreadFlagRequests.h"
#include "ui/chat/ThreadPlace.h"
#include "ui/chat/ThreadSessionState.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QColor;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QSplitter;
class QVBoxLayout;

class ElidedLabel;
class MessageBubble;
class ScreenshotWidget;
class ThreadListItem;
class ThreadRowItem;

namespace Zorvanta {
class HttpClient;
class MessageApi;
class MqttClient;
class MqttMessageHandler;
class PageResult;
class ThreadApi;
}

// Page 0 of the main window: the thread list on the left; the open conversation on the right
// with its header, the scrolling column of bubbles and the input area. One class, its
// implementation split by duty: ChatPage.cpp (frame, layout, input height), _threads, _history,
// _send, _attach, _actions, _receipts and _theme.
class ChatPage : public BasePage
{
    Q_OBJECT

public:
    // The modal questions the page asks; tests replace them so that nothing blocks.
    struct Prompts
    {
        std::function<QString(QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter)> openFileName;
        std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
        // Runs a modal dialog the page built (emoji pop-up, forward chooser); returns its result.
        std::function<int(QDialog *dialog)> runDialog;
    };

    explicit ChatPage(QWidget *parent = nullptr);
    ~ChatPage() override;

    void setPrompts(const Prompts &prompts);

    void setHttpClient(Zorvanta::HttpClient *client);
    void setThreadApi(Zorvanta::ThreadApi *api);
    void setMessageApi(Zorvanta::MessageApi *api);
    void setMqttClient(Zorvanta::MqttClient *client);
    // Not owned. The page subscribes through it the topic of every thread it holds or opens.
    void setMessageHandler(Zorvanta::MqttMessageHandler *handler);
    void setCurrentUser(const Zorvanta::UserPtr &user);
    void setThreads(const QList<Zorvanta::ThreadPtr> &threads);
    void setPaginationState(int page, int total, bool isLastPage);
    void appendMessage(const Zorvanta::MessagePtr &message);
    void appendThread(const Zorvanta::ThreadPtr &thread);
    void openThread(const Zorvanta::ThreadPtr &thread);
    // The conversation on that topic is no longer the user's (a group left or dismissed): its
    // threads leave the list, their topics are released, and the open one is closed.
    void removeThreadsOfTopic(const QString &topic);
    bool isThreadMuted(const QString &threadUid) const;

    void onPageActivated() override;

    // Time text of a separator in the chat view, against the local clock or a given reading of it.
    static QString formatChatTime(const QDateTime &time);
    static QString formatChatTime(const QDateTime &time, const QDateTime &now);
    // The style of a time separator in the chat view, for the theme given.
    static QString timeSeparatorStyleSheet(bool dark);
    // The MQTT topic of a thread: its own, or the one made from its uid when it has none.
    static QString threadTopic(const Zorvanta::Thread &thread);

signals:
    void threadSelected(const Zorvanta::ThreadPtr &thread);
    void sendMessageRequested(const QString &text, const Zorvanta::ThreadPtr &thread);
    void threadsLoaded(int count, int total);
    void threadLoadFailed(const QString &error);

public slots:
    void onReadReceiptReceived(const QString &threadUid, const QString &messageUid);
    void onDeliveredReceiptReceived(const QString &threadUid, const QString &messageUid);
    // recallerUid: who asks for it; only the writer of a message takes it back.
    void onMessageRecalled(const QString &threadUid, const QString &messageUid, const QString &recallerUid);

protected:
    bool event(QEvent *event) override;
    // Also when the page comes back on screen: another page was shown, or the window was
    // hidden or minimised.
    void showEvent(QShowEvent *event) override;
    void setupUI() override;

private slots:
    void onThreadItemClicked(QListWidgetItem *item);
    void onSendMessage();
    void onMessageReturnPressed();
    void onEmojiButtonClicked();
    void onFileButtonClicked();
    void onImageButtonClicked();
    void onVoiceButtonClicked();
    void onSearchTextChanged(const QString &text);
    void onScreenshotClicked();
    void onScreenshotCompleted(const QPixmap &pixmap);
    void onScreenshotCancelled();
    void onEditorSaveClicked(const QPixmap &pixmap);
    void onEditorSendClicked(const QPixmap &pixmap);
    void onEditorCancelled();
    void onLoadMoreClicked();
    void onBubbleFavoriteRequested(const Zorvanta::MessagePtr &message);
    void onBubbleForwardRequested(const Zorvanta::MessagePtr &message);
    // The message quoted in the open thread's input or, while another thread is open, in the
    // draft of `draftThreadUid`: what is drafted there stays, and the quote shows once the thread
    // is opened again. False, and nothing kept, when the list no longer holds that thread.
    bool onBubbleQuoteRequested(const Zorvanta::MessagePtr &message, const QString &draftThreadUid = QString());

private:
    // Frame (ChatPage.cpp)
    void setupThreadList();
    void setupChatView();
    QPushButton *makeHeaderButton(QWidget *parent, const QString &iconName);
    QPushButton *makeToolButton(QWidget *parent, const QColor &colour, const QString &iconName,
                                const QString &tooltip);
    // A 32-pixel button of the header or the input toolbar: its icon is drawn in colour for the
    // light look and made to stand out from the panel's ground in the dark one.
    QPushButton *makeIconButton(QWidget *parent, const QString &iconName, const QColor &colour, int radius);
    static void styleIconButton(QPushButton *button);
    // Draws the header's and the toolbar's icon buttons again for the theme now in force.
    void styleIconButtons();
    // The prompt a chat view with no open thread shows; once, whatever was shown before it is cleared.
    void showEmptyState();
    void applyInputTextColor();
    void applySavedInputHeight();

    // Thread list (ChatPage_threads.cpp)
    void loadThreads();
    void loadMoreThreads();
    void selectThread(const Zorvanta::ThreadPtr &thread);
    void filterThreads(const QString &text);
    void updateThreadList();
    // A bubble's menu whose message's thread the list no longer holds closes, running nothing.
    void closeMenusOfUnlistedThreads();
    void addLoadMoreButton();
    void onThreadRowClicked(const Zorvanta::ThreadPtr &thread);
    // Search text non-empty: filterThreads; else every thread is shown. Both rebuild the rows.
    void reapplyFilter();
    // The uid index of m_threads, after m_threads changed otherwise than in order.
    void indexThreads();
    // Subscribes the thread's topic once (again when its topic changed); true when it did now.
    bool subscribeThread(const Zorvanta::ThreadPtr &thread);
    void dropThreadSubscriptions();
    // No thread open: the chat view, the quote and the header emptied, the input disabled.
    void closeOpenThread();
    // A row for the thread, wired to the page, selected when the thread is open.
    ThreadListItem *makeThreadRow(const Zorvanta::ThreadPtr &thread);

    // Pin and mute (ChatPage_pins.cpp)
    void toggleThreadTop(const Zorvanta::ThreadPtr &thread);
    void toggleThreadMute(const Zorvanta::ThreadPtr &thread);
    // A flag of a thread the user changed from its row: shown at once and asked of the service.
    // By value: the row whose menu asked may go with the list it rebuilds.
    void changeThreadFlag(Zorvanta::ThreadPtr thread, ThreadFlagRequests::Flag flag, bool value);
    void sendThreadFlag(ThreadFlagRequests::Flag flag, const QString &uid, const ThreadFlagRequests::Request &request);
    // The row of that uid the list holds now shows the latest choice, which goes next unless the
    // service holds it, else what the service holds; a refusal is said to the user. A change left
    // unanswered with no choice after it has the service asked what it holds.
    void takeFlagAnswer(ThreadFlagRequests::Flag flag, const QString &uid, quint64 number,
                        ThreadFlagRequests::Outcome outcome, const QString &reason);
    // Reads the thread from the service for what it holds once a change got no answer. `untold`,
    // the failure of the last change when the user was not told of it, is said unless the service
    // holds the latest choice.
    void readThreadFlag(ThreadFlagRequests::Flag flag, const QString &uid, const ThreadFlagRequests::Request &request,
                        const std::optional<QString> &untold);
    void takeFlagRead(ThreadFlagRequests::Flag flag, const QString &uid, quint64 number, std::optional<bool> held,
                      const std::optional<QString> &untold);
    // The row of that uid the list holds now shows `value`, back in `place` when it showed that there.
    void showThreadFlag(ThreadFlagRequests::Flag flag, const QString &uid, bool value,
                        const std::optional<ThreadFlagRequests::Place> &place);
    // The row goes first of its group, a move of its own: a pin refused later goes back below what
    // moved since.
    void moveFlaggedRow(const Zorvanta::ThreadPtr &thread);
    // A record the list takes (a page, a thread opened) shows the choices still on its way; called
    // before the list places it, so that a pin decides its group.
    void layFlagChangesOver(const Zorvanta::ThreadPtr &thread);

    // Rows that follow messages (ChatPage_arrivals.cpp)
    // A message received or sent for a listed thread: its row shows it, moves up to the first
    // place after the pinned rows, and counts it unread when it is someone else's and the
    // thread is not open.
    void followThreadMessage(const Zorvanta::MessagePtr &message);
    // Whether the message was shown or counted before; notes it as followed when not.
    bool followedBefore(const Zorvanta::Thread &thread, const Zorvanta::MessagePtr &message);
    // Messages that came for a thread before the list held it: the newest shows in its row and
    // the row moves up; the service's count of unread messages stands for at least those of
    // them that count.
    void takeArrivals(const Zorvanta::ThreadPtr &thread, const QList<Zorvanta::MessagePtr> &messages);
    // Someone else's message for a thread that is not open.
    bool countsUnread(const Zorvanta::Thread &thread, const Zorvanta::Message &message) const;
    // The thread's record takes the message as its newest.
    static void showLastMessage(Zorvanta::Thread &thread, const Zorvanta::MessagePtr &message);
    // The thread goes first in its group (pinned, or after the pinned ones) and its row is drawn
    // again, both at the end of this turn of the event loop, once for all that came in it.
    void moveThreadUp(const Zorvanta::ThreadPtr &thread);
    // Applies the moves and redraws asked for so far.
    void settleThreadRows();
    // Pinned threads lead, each group in the order it had.
    static void putPinnedFirst(QList<Zorvanta::ThreadPtr> &threads);
    // Where a thread newly held goes: first of all when pinned, else first after the pinned.
    void holdAtGroupHead(const Zorvanta::ThreadPtr &thread);
    // The open thread's row alone is highlighted and current; previousUid was open before.
    void markOpenRow(const QString &previousUid);
    // Puts the row items in the order of m_filteredThreads, their widgets with them.
    void placeThreadRows();
    // The thread back where it stood before a change of its own moved it, its row with it.
    void putThreadBack(const ThreadPlace &place);
    // Opening a thread reads it.
    void clearUnread(const Zorvanta::ThreadPtr &thread);
    // A thread record a page brings. Of the open thread while it is seen: the count the service
    // still has for it (a read mark on its way, one that failed, or one the service took before
    // its message) is no news to the user reading it, and the service is told again.
    void takeThreadRecord(const Zorvanta::ThreadPtr &thread);
    // Whether the user can see the open thread: the page shown in a window shown and not minimised.
    bool isOpenThreadSeen() const;
    // The open thread seen (again): it is read, at the service too, up to its newest message shown.
    void readOpenThread();
    // The service is told the open thread is read up to the newest message shown in the
    // service's order: the last heard, or the newest of the history page.
    void markOpenThreadRead();
    // Tells the service that the thread is read up to that message: once per thread a turn of
    // the event loop, with the newest message noted in that turn. False when no read mark can
    // name the message.
    bool markThreadRead(const QString &threadUid, const QString &messageUid);
    void sendReadMarks();
    // A recall of a listed thread's newest message: its row shows the recall as the bubble
    // does; the message no longer counts unread.
    void recallInThreadList(const QString &threadUid, const QString &messageUid);
    // The thread a message belongs to: its own; none for a message without a thread uid.
    QString threadOf(const Zorvanta::Message &message) const;

    // Paging that never loses a conversation (ChatPage_threads.cpp)
    // A message for a thread the list does not hold: the service's first pages are asked again.
    void listUnlistedThread(const Zorvanta::MessagePtr &message);
    // A pass over the pages, at once or, after a pass that listed nothing, once CatchUpPauseMs
    // have gone by since it ended: messages that name threads no page lists, however many, ask
    // the service for no more than one pass in that time.
    void startCatchUp();
    static constexpr int CatchUpPauseMs = 2000;
    // Asks the service's pages again from `page` on, for threads the list misses (those that
    // messages named, and those the service counts when all pages are read), until none is
    // missing or the pages end.
    void catchUpThreads(int page);
    // Whether what the pass asked as `request` still goes on: a reload or a new user ends it.
    bool catchUpGoesOn(quint64 generation, quint64 request);
    bool threadsStillMissing() const;
    // The threads of a page not held yet, each put before the first held thread that follows
    // it on the page (last when none does); the messages that came for them follow. Returns
    // how many it added.
    int holdMissingThreads(const QList<Zorvanta::ThreadPtr> &page);
    // The row widget that shows the thread of this uid, if the list shows it.
    ThreadListItem *threadRow(const QString &uid) const;

    // Rows read again once their thread is subscribed (ChatPage_rereads.cpp)
    // A thread a page listed and that was subscribed only now: what the service took in for it
    // between the page and the subscription reached no one here, so its state is read again, once.
    void rereadOnceSubscribed(const Zorvanta::ThreadPtr &thread);
    // Asks for the threads waiting their turn, RereadsAtOnce at most at a time, while MQTT is
    // connected: only from then on does the subscription hear what the service takes in.
    void sendRereads();
    static constexpr int RereadsAtOnce = 4;
    // The thread's record read again: the row takes what it says, and keeps what came after it.
    void takeRereadRecord(const Zorvanta::ThreadPtr &fresh);
    // A message the row of a thread still to be read again followed.
    void noteHeardBeforeReread(const QString &threadUid, const QString &messageUid);
    // What the rows heard so far no longer adds to the record read again: a new list came (all
    // threads), or the thread was read (its count starts again from nothing).
    void restartRereads();
    void restartReread(const QString &threadUid);
    // None is read again any more: a change of user; answers on their way are dropped.
    void dropRereads();

    // Chat view (ChatPage_history.cpp)
    // The bubbles the view keeps: past them the oldest leave it, so what a burst of arrivals, a
    // theme switch or a layout costs is bounded by what the view can show.
    static constexpr int BubblesKept = 150;
    // Arrivals are shown in slices, each SliceMs or MinBubblesPerSlice bubbles, whichever is
    // more, and the window answers between them.
    static constexpr int SliceMs = 16;
    static constexpr int MinBubblesPerSlice = 8;
    // How many uids of messages that left the view are remembered, so that one heard again (a
    // retained publication at a reconnect, our own echo) does not come back at the end.
    static constexpr int LeftViewUidsKept = 4096;
    void loadMessages(const QString &threadUid);
    // An accepted history page, asked for at `asked`: newest first on the wire, shown oldest first.
    void showHistory(const Zorvanta::PageResult &page, const QDateTime &asked);
    // The chat view emptied and filled with these messages, in this order.
    void showMessages(const QList<Zorvanta::MessagePtr> &messages);
    // The messages of the shown bubbles, top to bottom.
    QList<Zorvanta::MessagePtr> shownMessages() const;
    MessageBubble *createAndWireBubble(const Zorvanta::MessagePtr &message);
    // Where a bubble's choice was made or a search asked: the thread open then, and the user.
    struct ChoicePlace
    {
        Zorvanta::ThreadPtr thread;
        Zorvanta::UserPtr user;
    };
    // A thread of the user signed in now, whichever thread is open.
    bool isSignedInPlace(const ChoicePlace &place) const;
    // That thread is still the open one, for that user.
    bool isOpenPlace(const ChoicePlace &place) const;
    // A message the view takes without a thread uid came for the open thread: it is marked as
    // that thread's, so that it is never taken for whichever thread is open later.
    void claimForOpenThread(Zorvanta::Message &message) const;
    // The record of a message the view shows or is about to show; null when it shows none.
    Zorvanta::MessagePtr viewMessage(const QString &uid) const;
    // The record the page knows of a message of the open thread: shown, on its way to the view,
    // or heard in this session (a message that left the view).
    Zorvanta::MessagePtr knownMessage(const QString &uid) const;
    // Builds waiting arrivals for the rest of this slice; queues the next slice when some wait.
    void buildArrivals();
    void startArrivalSlice();
    // The one line of a burst that left arrivals unbuilt, once it is over or the view emptied.
    void logSkippedArrivals();
    // One bubble at the end of the view, after its separator when one is due.
    void showBubble(const Zorvanta::MessagePtr &message);
    // The oldest rows leave until the view keeps BubblesKept bubbles; its top keeps a time.
    void trimChatView();
    void rememberLeftView(const QString &uid);
    void maybeAddTimeSeparator(const QDateTime &time);
    // A centred line of the page's own in the chat view, such as a failed history.
    void addChatNotice(const QString &text);
    // A centred line drawn as the time separators are, not placed yet.
    QLabel *newChatNotice(const QString &text);
    // Puts a bubble or separator last in the chat view (or at that index); it is shown on the
    // next turn of the event loop (showNewChatWidgets), as a widget added to a visible layout
    // would be.
    void insertIntoChatView(QWidget *widget, Qt::Alignment alignment = {}, int index = -1);
    void showNewChatWidgets();
    // Removes everything but the trailing stretch, empties the bubble index and the last time.
    void clearChatView();
    // A bubble or separator taken out of the chat view goes, on a later turn.
    void dropChatWidget(QWidget *widget);
    void loadHeaderAvatar(const QString &url, const QString &title);
    void cancelQuoteReply();
    void scrollChatToBottom();
    // Holds the chat view at its end while it grows, from a scroll to the end until the user
    // scrolls elsewhere.
    void followChatEnd();

    // Sending and quoting (ChatPage_send.cpp)
    // A message of the open thread from the signed-in user.
    void sendOutgoingMessage(const QString &type, const QJsonValue &content, const QString &text);
    // A message of the given thread from the given user, both taken when the send began (an
    // upload that finishes later): shown only while that thread is open.
    void sendOutgoingMessage(const Zorvanta::ThreadPtr &thread, const Zorvanta::UserPtr &user,
                             const QString &type, const QJsonValue &content, const QString &text);
    // Publishes one message of the open thread; true once the PUBLISH was written.
    bool sendMqttMessage(const QString &content, const QString &type, const QString &uid,
                         const QString &createdAt);
    // Publishes an outgoing message JSON to the thread's topic, content as text, as protobuf
    // (the JSON text when that cannot be made); true once the PUBLISH was written.
    bool publishMessageJson(const QJsonObject &json, const Zorvanta::ThreadPtr &thread);
    static QJsonObject buildOutgoingMessageJson(const Zorvanta::ThreadPtr &thread,
                                                const Zorvanta::UserPtr &user, const QString &uid,
                                                const QString &type, const QJsonValue &content,
                                                const QString &createdAt);
    void updateMessageStatusLocally(const QString &messageUid, Zorvanta::MessageStatus status);
    // A shown message still SENDING becomes FAILED; any other status stays.
    void markMessageFailed(const QString &messageUid);
    void startQuoteReply(const Zorvanta::MessagePtr &message);
    // The quote bar naming the message, the focus left where it is.
    void showQuoteBar(const Zorvanta::MessagePtr &message);
    // The quote is gone, its message recalled: the bar says so in its place until the next send,
    // quote or close; what is typed stays.
    void showQuoteRecalled();
    void showInQuoteBar(const QString &text, int leadLength);
    // The open thread's input and quote kept as its draft, its row marked, while another is open.
    void keepOpenDraft();
    // Kept for the thread, its row marked (unmarked for an empty draft).
    void keepDraft(const QString &threadUid, const ThreadSessionState::Draft &draft);
    // The thread's draft, if any, back in the input and the quote bar.
    void restoreDraft(const QString &threadUid);
    // What the thread's row shows of its draft: its text, none when it has no draft.
    std::optional<QString> rowDraft(const QString &threadUid) const;
    // Gives the input area the quote bar's room, taken from the chat view, or takes it back.
    void fitInputToQuoteBar();
    // The heights the user can give the input area, the quote bar's room aside.
    static constexpr int InputMinHeight = 80;
    static constexpr int InputMaxHeight = 320;

    // Attachments, emoji and screenshots (ChatPage_attach.cpp)
    // At the input's cursor, as plain text shown in the colour emoji fonts.
    enum class UploadKind { File, Voice }; // a file upload holds the input until it ends
    // Without an open thread or a signed-in user: the refusal is logged and nothing is asked.
    QString chooseUploadFile(const QString &refusal, const QString &caption, const QString &filter);
    void uploadAndSendFile(const QString &path);
    void startUpload(const QString &path, UploadKind kind);
    // An upload's outcome belongs to the user who began it: false after a change of user (it is
    // dropped); otherwise a file upload gives the input back.
    bool settleUpload(const Zorvanta::UserPtr &starter, const QString &fileName, UploadKind kind);
    void reportUploadFailure(UploadKind kind, const QString &message);
    void createScreenshotOverlay();
    void deleteScreenshotOverlay();

    // Bubble actions and quoting (ChatPage_actions.cpp)
    // The user's own message taken back in its own thread, whichever thread is open now: its
    // topic carries the recall (the REST API without one).
    void recallMessage(const Zorvanta::MessagePtr &message, const Zorvanta::ThreadPtr &thread);
    void applyRecallLocally(const QString &messageUid);
    // What was opened from a recalled message of that thread (a picture's preview, a card's
    // detail) closes, wherever its bubble is, and an open search lists it no more.
    void closeWindowsOf(const QString &threadUid, const QString &messageUid);
    // A recall the service did not take: the message gets its type and status back.
    void restoreRecalledMessage(const Zorvanta::MessagePtr &message, Zorvanta::MessageType type,
                                Zorvanta::MessageStatus status, const QString &reason);
    // The bubble of that uid made again from its message, at the same place in the chat view.
    void rebuildBubble(const QString &messageUid);
    // A forward the user asked for: the message (its record, which a recall marks), a copy of it as
    // it was then, its thread, and the user who asked.
    struct ForwardRequest
    {
        Zorvanta::MessagePtr message;
        Zorvanta::MessagePtr chosen;
        QString threadUid;
        Zorvanta::UserPtr user;
    };
    void chooseForwardTarget(const ForwardRequest &request);
    // Sends the copy to the thread, unless the message was recalled meanwhile or its user is gone.
    void forwardMessageToThread(const ForwardRequest &request, const Zorvanta::ThreadPtr &thread);
    bool recalledSince(const ForwardRequest &request);
    // That user is the one signed in now.
    bool isSignedIn(const Zorvanta::UserPtr &user) const;

    // Receipts and message search (ChatPage_receipts.cpp)
    void showMessageSearchPanel();
    // The record an open search lists of that message of that thread; null when none lists it.
    Zorvanta::MessagePtr searchHit(const QString &threadUid, const QString &messageUid) const;
    // The open searches' hits of that message of that thread go.
    void dropSearchHits(const QString &threadUid, const QString &messageUid);

    // Theme, activation, saved input height, editor results (ChatPage_theme.cpp)
    void applyThemeStyles();
    void saveInputHeight();
    // Logs and writes an editor result; false (logged) when it is empty or cannot be written.
    bool saveEditedScreenshot(const QPixmap &pixmap, const QString &emptyWarning, const QString &sizeLine);

    Zorvanta::ThreadPtr m_pendingThread;
    Zorvanta::UserPtr m_currentUser;
    Zorvanta::ThreadPtr m_currentThread;
    QList<Zorvanta::ThreadPtr> m_threads;
    QList<Zorvanta::ThreadPtr> m_filteredThreads;
    int m_currentPage = 0;
    int m_pageSize = 50;
    int m_totalThreads = 0;
    bool m_isLastPage = true;
    bool m_isLoadingMore = false;
    // Taken by every reload and change of user; a page asked for under an older one is dropped.
    quint64 m_threadPageGeneration = 0;
    QListWidgetItem *m_loadMoreItem = nullptr;
    QPushButton *m_loadMoreButton = nullptr;
    QLabel *m_loadingLabel = nullptr;
    Zorvanta::HttpClient *m_httpClient = nullptr;
    Zorvanta::ThreadApi *m_threadApi = nullptr;
    Zorvanta::MessageApi *m_messageApi = nullptr;
    Zorvanta::MqttClient *m_mqttClient = nullptr;
    Zorvanta::MqttMessageHandler *m_messageHandler = nullptr;
    // Thread uid to the newest message read and not yet told to the service.
    QHash<QString, QString> m_readMarks;
    // Thread uid to the topic the page subscribed for it.
    QHash<QString, QString> m_subscribedTopics;
    // A thread to be read again: the messages its row followed meanwhile, in the order heard (the
    // latest ArrivalsKept), whether it was read meanwhile, and whether it was asked for.
    struct Reread
    {
        QStringList heard;
        bool read = false;
        bool asked = false;
    };
    QHash<QString, Reread> m_rereads;
    QStringList m_rereadQueue; // their uids, in the order subscribed
    int m_rereadsInFlight = 0;
    // Taken by every change of user: an answer asked for under an older one is dropped.
    quint64 m_rereadGeneration = 0;
    QSplitter *m_mainSplitter = nullptr;
    QSplitter *m_inputSplitter = nullptr;
    QWidget *m_threadPanel = nullptr;
    QListWidget *m_threadList = nullptr;
    QWidget *m_chatPanel = nullptr;
    QWidget *m_chatHeader = nullptr;
    ChatInputEdit *m_inputEdit = nullptr;
    QPushButton *m_sendButton = nullptr;
    QScrollArea *m_chatScrollArea = nullptr;
    QWidget *m_messagesContainer = nullptr;
    QVBoxLayout *m_messagesLayout = nullptr;
    QLabel *m_chatTitleLabel = nullptr;
    QLabel *m_headerAvatarLabel = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    ScreenshotWidget *m_screenshotWidget = nullptr;
    QDateTime m_lastMessageTime;
    QPointer<QLabel> m_emptyStateLabel;
    bool m_inputHeightRestored = false;
    QHash<QString, MessageBubble *> m_bubblesByUid;
    // Added to the chat view and not shown yet.
    QList<QPointer<QWidget>> m_unshownChatWidgets;
    // Appended and not built yet, oldest first, and their uids.
    QList<Zorvanta::MessagePtr> m_arrivingMessages;
    QSet<QString> m_arrivingUids;
    // Runs while a slice of arrivals is being built; invalid between slices.
    QElapsedTimer m_arrivalSlice;
    int m_builtInSlice = 0;
    // Arrivals dropped unbuilt since the burst began, for its log line.
    int m_skippedArrivals = 0;
    // Uids of messages that left the view since it was last emptied, oldest first.
    QSet<QString> m_leftViewUids;
    QList<QString> m_leftViewOrder;
    // The open thread's history page as the view showed it, oldest first: the service's order.
    QList<Zorvanta::MessagePtr> m_historyPage;
    bool m_chatFollowsEnd = false;
    Zorvanta::MessagePtr m_quotedMessage;
    QWidget *m_quoteBar = nullptr;
    ElidedLabel *m_quoteLabel = nullptr;
    QPushButton *m_quoteCloseButton = nullptr;
    // The height the shown quote bar added to the input area.
    int m_quoteBarRoom = 0;
    QVBoxLayout *m_inputLayout = nullptr;
    QPointer<QWidget> m_inputContainer;
    // Set while the rows are rebuilt, whose scroll movements are not the user's.
    bool m_rebuildingThreadList = false;
    // The held threads by uid (the first of a uid held twice), and the item of each shown row.
    QHash<QString, Zorvanta::ThreadPtr> m_threadsByUid;
    QHash<QString, ThreadRowItem *> m_rowItems;
    // What this turn of the event loop asked of the rows: threads to move up, in the order
    // asked, and rows to draw again; settleThreadRows applies them once.
    QList<Zorvanta::ThreadPtr> m_threadsToMove;
    QSet<QString> m_rowsToRedraw;
    bool m_threadRowsSettleQueued = false;
    // The pins and mutes on their way or waiting for the one before, and where a pinned row
    // stood; forgotten when the user changes.
    ThreadFlagRequests m_flagRequests;
    // A pass over the pages again: running (or due after its pause); to run again once done
    // (something went missing after it read its first page); walking the pages for the
    // service's total; done for it. The messages that came for threads the list did not hold
    // wait in m_session.
    bool m_catchingUp = false;
    bool m_catchUpAgain = false;
    bool m_catchUpForTotal = false;
    bool m_totalCaughtUp = false;
    // The running pass listed a thread; the last pass listed none, since then.
    bool m_catchUpListed = false;
    QElapsedTimer m_sinceFruitlessCatchUp;
    // Taken by each page the pass asks for: only the latest one's answer goes on.
    quint64 m_catchUpRequest = 0;

    // What this session knows of each thread that a page of the service may not say yet.
    ThreadSessionState m_session;

    Prompts m_prompts;

    // Tests reach the members through this class (tests/ui/chat/ChatPageAccess.h).
    friend class ChatPageAccess;
};
