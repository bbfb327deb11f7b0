/*
 * Lets a test look inside a live contacts page and drive its two lists. The accessors go through
 * one stored page reference at each call, so they report the page's state at that moment. Widget
 * pointers stay the page's property. The select methods act on the lists themselves, so the page
 * reacts through whatever it has connected to them.
 */
#pragma once

#include "ui/main/ContactsPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

// Reaches the contacts page's members for tests; the page names this class its friend.
class ContactsPageAccess
{
public:
    explicit ContactsPageAccess(ContactsPage &page) : m_page(page) {}

    QListWidget *categoryList() const { return m_page.m_categoryList; }
    QListWidget *directoryList() const { return m_page.m_directoryList; }
    QLineEdit *searchEdit() const { return m_page.m_searchEdit; }
    QLabel *titleLabel() const { return m_page.m_directoryTitleLabel; }
    QLabel *statusLabel() const { return m_page.m_statusLabel; }
    QLabel *avatarLabel() const { return m_page.m_avatarLabel; }
    QLabel *nameLabel() const { return m_page.m_nameLabel; }
    QLabel *detailLabel() const { return m_page.m_detailLabel; }
    QPushButton *sendMessageButton() const { return m_page.m_sendMessageButton; }
    QPushButton *loadMoreButton() const { return m_page.m_loadMoreButton; }
    QPushButton *refreshButton() const { return m_page.m_refreshButton; }
    QPushButton *createGroupButton() const { return m_page.m_createGroupButton; }
    QWidget *groupActionsPanel() const { return m_page.m_groupActionsPanel; }
    // The timer is a direct member of the page, so its address is valid just as long as the page
    // exists.
    QTimer *searchTimer() const { return &m_page.m_searchTimer; }
    // "邀请成员", "成员管理", "退出群聊", "解散群聊", in that order.
    QList<QPushButton *> groupActionButtons() const
    {
        // The search stops at direct children, so a button nested in a deeper widget of the panel
        // is not listed.
        return m_page.m_groupActionsPanel->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    }

    QJsonObject selectedRecord() const { return m_page.m_selectedRecord; }
    int currentPage() const { return m_page.m_currentPage; }
    quint32 generation() const { return m_page.m_generation; }
    bool loading() const { return m_page.m_loading; }
    bool hasMore() const { return m_page.m_hasMore; }
    bool hasWorkspaceApi() const { return m_page.m_workspaceApi != nullptr; }

    // The row texts of the directory, in order.
    QStringList rowTexts() const
    {
        QStringList texts;
        for (int i = 0; i < m_page.m_directoryList->count(); ++i)
            texts << m_page.m_directoryList->item(i)->text();
        return texts;
    }
    // Gives the first label found in the row's widget, or nullptr when the row has no widget or
    // the widget holds no label.
    QLabel *rowAvatar(int row) const
    {
        QWidget *widget = m_page.m_directoryList->itemWidget(m_page.m_directoryList->item(row));
        return widget ? widget->findChildren<QLabel *>().value(0) : nullptr;
    }
    QLabel *rowTextLabel(int row) const
    {
        QWidget *widget = m_page.m_directoryList->itemWidget(m_page.m_directoryList->item(row));
        return widget ? widget->findChildren<QLabel *>().value(1) : nullptr;
    }
    // Choosing the row that is already current emits no row change signal; -1 leaves no current
    // row.
    void selectRow(int row) const { m_page.m_directoryList->setCurrentRow(row); }
    void selectCategory(int row) const { m_page.m_categoryList->setCurrentRow(row); }

private:
    ContactsPage &m_page;
};
