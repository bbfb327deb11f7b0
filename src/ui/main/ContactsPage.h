#pragma once

#include "core/Thread.h"
#include "core/User.h"
#include "ui/chat/BasePage.h"

#include <QJsonObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class PeerFetcher;
class QPushButton;

namespace Zorvanta {
class HttpClient;
class WorkspaceApi;
}

// Page 1 of the main window, "通讯录": the organisation's members and the user's groups in a
// searchable, paged directory with a detail pane, and from there chats, leaving and dismissing
// groups and the member picker. One class, its implementation split by duty: ContactsPage.cpp
// (frame, categories, directory, search, paging, detail), _actions (chats, leave, dismiss) and
// _picker (the member picker).
class ContactsPage : public BasePage
{
    Q_OBJECT

public:
    // The modal questions the page asks; tests replace them so that nothing blocks.
    struct Prompts
    {
        // A Yes/No question with No the default; true only for Yes.
        std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
    };

    explicit ContactsPage(QWidget *parent = nullptr);
    ~ContactsPage() override;

    void setPrompts(const Prompts &prompts);

    // Nothing loads until the page has both a client and a user.
    void setHttpClient(Zorvanta::HttpClient *client);
    void setCurrentUser(const Zorvanta::UserPtr &user);
    void onPageActivated() override;

signals:
    // A conversation opened or created for the shown member or group.
    void chatRequested(const Zorvanta::ThreadPtr &thread);
    // The user left the group, or dismissed it: its conversation is no longer the user's.
    void groupLeft(const QString &groupUid);

protected:
    void setupUI() override;

private:
    struct MemberPicker;
    using PickerPtr = std::shared_ptr<MemberPicker>;

    // Directory and detail (ContactsPage.cpp)
    void changeCategory(int row);
    void onSearchTextChanged();
    void load(bool reset);
    void receivePage(const QJsonObject &page, int requestedPage);
    void appendDirectoryRow(const QJsonObject &record);
    void clearDetail();
    void displayDetail(QListWidgetItem *item);
    void showError(const QString &message);
    void replaceWorkspaceApi();
    bool isGroupCategory() const;
    PeerFetcher *avatarFetcher() const;

    // Chats, leaving and dismissing (ContactsPage_actions.cpp)
    void openChat();
    void groupAction(const QString &action);
    void leaveGroup(const QString &groupUid);
    void sendGroupAction(const QString &action, const QJsonObject &body);

    // Member picker (ContactsPage_picker.cpp)
    void showMemberPicker(bool createMode, bool manageMode);
    void loadPickerRows(const PickerPtr &picker, bool reset);
    void runPickerAction(const PickerPtr &picker, const QString &action);
    void openCreatedGroupChat(const PickerPtr &picker);
    void failPicker(const PickerPtr &picker, const QString &message);

    Zorvanta::WorkspaceApi *m_workspaceApi = nullptr;
    Zorvanta::HttpClient *m_httpClient = nullptr;
    Zorvanta::UserPtr m_currentUser;

    QListWidget *m_categoryList = nullptr;
    QListWidget *m_directoryList = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    QLabel *m_directoryTitleLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_avatarLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_detailLabel = nullptr;
    QPushButton *m_sendMessageButton = nullptr;
    QPushButton *m_loadMoreButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_createGroupButton = nullptr;
    QWidget *m_detailPane = nullptr;
    QWidget *m_groupActionsPanel = nullptr;

    QTimer m_searchTimer;
    QJsonObject m_selectedRecord;
    int m_currentCategory = 0;
    int m_currentPage = -1;      // last page received; -1 when none since the last reset
    quint32 m_generation = 0;    // a reply captured under another value is dropped
    bool m_loading = false;
    bool m_hasMore = false;

    Prompts m_prompts;

    // Tests reach the members through this class (tests/ui/main/ContactsPageAccess.h).
    friend class ContactsPageAccess;
};
