/*
 * Exposes private widgets, the workspace API and the paging state of a MePage by forwarding each
 * getter to the page it was built on. Nothing is cached, so a getter called again after a reload
 * gives the page number, generation or loading flag as it stands then. The page is held by
 * reference and must outlive this object.
 */
#pragma once

#include "ui/main/MePage.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

// Reaches the Me page's members for tests; the page names this class its friend.
class MePageAccess
{
public:
    explicit MePageAccess(MePage &page) : m_page(page) {}

    QListWidget *sections() const { return m_page.m_sectionList; }
    QLabel *sectionHeader() const { return m_page.m_sectionHeader; }
    QStackedWidget *stack() const { return m_page.m_sectionStack; }
    QWidget *profile() const { return m_page.m_profileWidget; }
    Zorvanta::WorkspaceApi *workspaceApi() const { return m_page.m_workspaceApi; }

    QPushButton *refresh() const { return m_page.m_favoriteRefresh; }
    QLabel *status() const { return m_page.m_favoriteStatus; }
    QListWidget *favorites() const { return m_page.m_favoriteList; }
    QLabel *preview() const { return m_page.m_favoritePreview; }
    QLabel *thumbnail() const { return m_page.m_favoriteImage; }
    QPushButton *deleteButton() const { return m_page.m_favoriteDelete; }
    QPushButton *loadMore() const { return m_page.m_favoriteLoadMore; }
    int favoritePage() const { return m_page.m_favoritePage; }
    unsigned int generation() const { return m_page.m_favoriteGeneration; }
    bool loading() const { return m_page.m_favoritesLoading; }

private:
    MePage &m_page;
};
