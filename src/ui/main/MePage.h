#pragma once

#include "core/User.h"
#include "ui/chat/BasePage.h"

namespace Zorvanta {
class HttpClient;
class LogWindow;
}

// Page 3 of the main window, "我": profile, settings and favourites. For now only its frame and
// the inputs the main window hands it.
class MePage : public BasePage
{
    Q_OBJECT

public:
    explicit MePage(QWidget *parent = nullptr);

    void setCurrentUser(const Zorvanta::UserPtr &user);
    void setHttpClient(Zorvanta::HttpClient *client);
    void setLogWindow(Zorvanta::LogWindow *window);
    void setMqttConnected(bool connected);
    void onPageActivated() override;

private:
    Zorvanta::UserPtr m_currentUser;
    Zorvanta::HttpClient *m_httpClient = nullptr;
    Zorvanta::LogWindow *m_logWindow = nullptr;
    bool m_mqttConnected = false;
};
