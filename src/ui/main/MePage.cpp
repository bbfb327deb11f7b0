#include "ui/main/MePage.h"

using namespace Zorvanta;

MePage::MePage(QWidget *parent)
    : BasePage(parent)
{
    setTitle(tr("我"));
    showHeader(false);
}

void MePage::setCurrentUser(const UserPtr &user)
{
    m_currentUser = user;
}

void MePage::setHttpClient(HttpClient *client)
{
    m_httpClient = client;
}

void MePage::setLogWindow(LogWindow *window)
{
    m_logWindow = window;
}

void MePage::setMqttConnected(bool connected)
{
    m_mqttConnected = connected;
}

void MePage::onPageActivated() {}
