#include "ui/main/ContactsPage.h"

using namespace Zorvanta;

ContactsPage::ContactsPage(QWidget *parent)
    : BasePage(parent)
{
    setTitle(tr("通讯录"));
    showHeader(false);
}

void ContactsPage::setHttpClient(HttpClient *client)
{
    m_httpClient = client;
}

void ContactsPage::setCurrentUser(const UserPtr &user)
{
    m_currentUser = user;
}

void ContactsPage::onPageActivated() {}
