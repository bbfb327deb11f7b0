/*
 * Lets a test look at and alter a ChatPage through a reference to it. The widget and layout
 * accessors return the page's own pointers, so a test drives the very objects the page uses. Those
 * for the user, threads and paging return references, so a test can set up state as well as read
 * it. Nothing is cached here: each call reads what the page holds at that moment.
 */
#pragma once

#include "ui/chat/ChatPage.h"

#include <QLabel>
#include <QShortcut>
#include <QTextEdit>

// Reaches the chat page's members for tests; the page names this class its friend.
class ChatPageInspector
{
public:
    explicit ChatPageInspector(ChatPage &page) : m_page(page) {}

    QSplitter *mainSplitter() const { return m_page.m_mainSplitter; }
    QSplitter *inputSplitter() const { return m_page.m_inputSplitter; }
    QWidget *threadPanel() const { return m_page.m_threadPanel; }
    QListWidget *threadList() const { return m_page.m_threadList; }
    QWidget *chatPanel() const { return m_page.m_chatPanel; }
    QWidget *chatHeader() const { return m_page.m_chatHeader; }
    QTextEdit *inputEdit() const { return m_page.m_inputEdit; }
    QPushButton *sendButton() const { return m_page.m_sendButton; }
    QScrollArea *chatScrollArea() const { return m_page.m_chatScrollArea; }
    QWidget *messagesContainer() const { return m_page.m_messagesContainer; }
    QVBoxLayout *messagesLayout() const { return m_page.m_messagesLayout; }
    QLabel *chatTitleLabel() const { return m_page.m_chatTitleLabel; }
    QLabel *headerAvatarLabel() const { return m_page.m_headerAvatarLabel; }
    QLineEdit *searchEdit() const { return m_page.m_searchEdit; }
    QLabel *emptyStateLabel() const { return m_page.m_emptyStateLabel; }
    QWidget *inputContainer() const { return m_page.m_inputContainer; }
    QVBoxLayout *inputLayout() const { return m_page.m_inputLayout; }
    QLabel *titleLabel() const { return m_page.m_titleLabel; }
    bool inputHeightRestored() const { return m_page.m_inputHeightRestored; }

    // These accessors return non-const references: assigning through one writes the page's member
    // directly and runs no page method, so the assignment by itself refreshes no widget.
    Zorvanta::UserPtr &currentUser() { return m_page.m_currentUser; }
    Zorvanta::ThreadPtr &currentThread() { return m_page.m_currentThread; }
    QList<Zorvanta::ThreadPtr> &threads() { return m_page.m_threads; }
    QList<Zorvanta::ThreadPtr> &filteredThreads() { return m_page.m_filteredThreads; }
    bool &isLastPage() { return m_page.m_isLastPage; }
    bool &isLoadingMore() { return m_page.m_isLoadingMore; }
    int &currentPage() { return m_page.m_currentPage; }
    int &totalThreads() { return m_page.m_totalThreads; }

    // The input's keyboard shortcuts, in the order they were made.
    QList<QShortcut *> inputShortcuts() const
    {
        // Direct children only: a shortcut parented to something inside the editor, such as its
        // viewport, is left out.
        return m_page.m_inputEdit->findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly);
    }

private:
    // Not owned; the page must outlive the inspector.
    ChatPage &m_page;
};
