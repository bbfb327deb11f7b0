#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// One tab of a bottom tab bar: an icon over a short label, with an optional unread badge.
class NavigationTab : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY selectedChanged)

public:
    NavigationTab(const QString &iconPath, const QString &text, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // Below 1 hides the badge; from 100 on it reads "99+".
    void setBadge(int count);
    void clearBadge();

signals:
    void clicked();
    void selectedChanged(bool selected);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateAppearance();
    void placeBadge();

    QLabel *m_iconLabel = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_badgeLabel = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QString m_iconPath;
    bool m_selected = false;
};
