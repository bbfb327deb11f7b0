#pragma once

#include "core/User.h"
#include "ui/chat/BasePage.h"

#include <QPointer>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;

namespace Zorvanta {
class HttpClient;
class LogWindow;
class WorkspaceApi;
}

// Page 3 of the main window: the signed-in user's own things in four sections chosen on the
// left: profile, basic settings, notification settings and the favourites kept on the service.
// One class, its implementation split by duty: MePage.cpp (frame, sections, inputs),
// _profile, _settings and _favorites.
class MePage : public BasePage
{
    Q_OBJECT

public:
    explicit MePage(QWidget *parent = nullptr);
    ~MePage() override;

    // Each sign-in: a fresh workspace API, the favourites reset, the profile rebuilt; the
    // favourites reload at once when their section is on screen.
    void setCurrentUser(const Zorvanta::UserPtr &user);
    // A fresh workspace API and the profile rebuilt; the favourites stay as they are.
    void setHttpClient(Zorvanta::HttpClient *client);
    void setLogWindow(Zorvanta::LogWindow *window);
    void setMqttConnected(bool connected);

    void onPageActivated() override;

protected:
    bool event(QEvent *event) override;
    void setupUI() override;

private:
    friend class MePageAccess;

    enum Section { ProfileSection = 0, BasicSection, NotificationSection, FavoritesSection };

    void replaceWorkspaceApi();
    void onSectionChanged(int row);

    QWidget *createProfileWidget(QWidget *parent, bool withAppInfo);
    void rebuildProfile();
    QWidget *basicSettings();
    QWidget *notificationSettings();

    QWidget *favoritesWidget();
    void connectFavoriteControls();
    void resetFavorites();
    void loadFavorites(bool reset);
    void displayFavorite(QListWidgetItem *item);
    void deleteFavorite();
    void favoriteError(const QString &message);
    void openFavoriteLink(const QString &link);
    void showFavoriteCount();
    void requestThumbnail(const QString &link);
    void showFavoriteLink();

    Zorvanta::UserPtr m_currentUser;
    Zorvanta::HttpClient *m_httpClient = nullptr;
    Zorvanta::WorkspaceApi *m_workspaceApi = nullptr;
    QPointer<Zorvanta::LogWindow> m_logWindow;
    bool m_mqttConnected = false;

    QListWidget *m_sectionList = nullptr;
    QLabel *m_sectionHeader = nullptr;
    QStackedWidget *m_sectionStack = nullptr;
    QWidget *m_profileWidget = nullptr;

    QPushButton *m_favoriteRefresh = nullptr;
    QLabel *m_favoriteStatus = nullptr;
    QListWidget *m_favoriteList = nullptr;
    QLabel *m_favoritePreview = nullptr;
    QLabel *m_favoriteImage = nullptr;
    QPushButton *m_favoriteDelete = nullptr;
    QPushButton *m_favoriteLoadMore = nullptr;
    int m_favoritePage = -1;
    unsigned int m_favoriteGeneration = 0;
    bool m_favoritesLoading = false;
    // The link the preview shows, if any, so a theme change can ink it again.
    QString m_favoriteLink;
    QString m_favoriteCaption;
};
