#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// The frame every page of the main window shares: a 60-pixel title bar over the content area
// that the page fills, both coloured from the theme and re-coloured on every theme change.
class BasePage : public QWidget
{
    Q_OBJECT

public:
    explicit BasePage(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void showHeader(bool visible);

    // Run when the page is brought to the front.
    virtual void onPageActivated();
    virtual void onPageDeactivated();

protected:
    // The base constructor runs this version; a page runs its own override from its own
    // constructor, which fills m_contentWidget.
    virtual void setupUI();
    void applyThemeStyles();
    bool event(QEvent *event) override;

    QLabel *m_titleLabel = nullptr;
    QWidget *m_contentWidget = nullptr;
    QVBoxLayout *m_mainLayout = nullptr;
    QString m_title;
    bool m_headerVisible = true;
};
