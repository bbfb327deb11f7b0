#pragma once

#include "core/Thread.h"
#include "core/User.h"
#include "ui/chat/BasePage.h"

namespace Zorvanta {
class HttpClient;
}

// Page 1 of the main window, "通讯录": the organisation's members and the user's groups.
// For now only its frame and the inputs the main window hands it.
class ContactsPage : public BasePage
{
    Q_OBJECT

public:
    explicit ContactsPage(QWidget *parent = nullptr);

    void setHttpClient(Zorvanta::HttpClient *client);
    void setCurrentUser(const Zorvanta::UserPtr &user);
    void onPageActivated() override;

signals:
    void chatRequested(const Zorvanta::ThreadPtr &thread);

private:
    Zorvanta::HttpClient *m_httpClient = nullptr;
    Zorvanta::UserPtr m_currentUser;
};
