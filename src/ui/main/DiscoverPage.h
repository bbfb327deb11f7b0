#pragma once

#include "ui/chat/BasePage.h"

// Page 2 of the main window, "收藏": the user's notes. For now only its frame.
class DiscoverPage : public BasePage
{
    Q_OBJECT

public:
    explicit DiscoverPage(QWidget *parent = nullptr);

    void onPageActivated() override;

signals:
    void noteSelected(const QString &noteId);
};
