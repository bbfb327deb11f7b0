/*
 * Exposes the notes page's search field, list and detail widgets through one stored reference,
 * reading the page's pointer again at each call and leaving ownership with the page.
 */
#pragma once

#include "ui/main/DiscoverPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>

// Reaches the notes page's members for tests; the page names this class its friend.
class DiscoverPageAccess
{
public:
    explicit DiscoverPageAccess(DiscoverPage &page) : m_page(page) {}

    QLineEdit *searchEdit() const { return m_page.m_searchEdit; }
    QListWidget *notesList() const { return m_page.m_notesList; }
    QLabel *placeholder() const { return m_page.m_placeholderLabel; }
    QStackedWidget *detailStack() const { return m_page.m_detailStack; }
    QLabel *noteTitle() const { return m_page.m_noteTitleLabel; }
    QLabel *content() const { return m_page.m_contentLabel; }
    QLabel *picture() const { return m_page.m_imageLabel; }
    QLabel *date() const { return m_page.m_dateLabel; }
    QLabel *likes() const { return m_page.m_likesLabel; }
    QLabel *comments() const { return m_page.m_commentsLabel; }

private:
    // A plain reference does not keep the page alive, so this object must not be used after the
    // page is destroyed.
    DiscoverPage &m_page;
};
