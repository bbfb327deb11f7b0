#pragma once

#include "ui/chat/BasePage.h"
#include "ui/main/Note.h"

#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QScrollArea;
class QSplitter;
class QStackedWidget;

// Page 2 of the main window: sample notes as cards on the left, filtered by a search box, and
// the note opened by a click on the right. Nothing is loaded from the service or stored.
class DiscoverPage : public BasePage
{
    Q_OBJECT

public:
    explicit DiscoverPage(QWidget *parent = nullptr);

    void onPageActivated() override;

signals:
    void noteSelected(QString noteId);

public slots:
    void onSearchTextChanged(QString text);
    void onNoteItemClicked(QListWidgetItem *item);

protected:
    void setupUI() override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DiscoverPageAccess;

    void setupNoteList();
    void setupNoteDetail();
    void addSampleNotes();
    void addNoteItem(const Note &note);
    void displayNoteDetail(const Note &note);
    void fitCardsToWidth();
    void applyNoteStyles();

    QSplitter *m_splitter = nullptr;
    QWidget *m_listPane = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    QListWidget *m_notesList = nullptr;

    QWidget *m_detailPane = nullptr;
    QLabel *m_placeholderLabel = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    QScrollArea *m_detailScroll = nullptr;
    QLabel *m_noteTitleLabel = nullptr;
    QLabel *m_contentLabel = nullptr;
    QLabel *m_imageLabel = nullptr;
    QLabel *m_dateLabel = nullptr;
    QLabel *m_likesLabel = nullptr;
    QLabel *m_commentsLabel = nullptr;
};
