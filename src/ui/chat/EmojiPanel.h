#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QPushButton;

// The emoji picker of the chat input: a grid of emoji buttons over a bar of eight categories.
// A pick is recorded at the front of the recently used list ("emoji/recent" in the default
// settings store), then announced. Colours are chosen once, when the panel is built.
class EmojiPanel : public QWidget
{
    Q_OBJECT

public:
    // A fixed underlying type keeps values outside the list well-defined.
    enum Category : int {
        Recent = 0,
        Smileys = 1,
        Gestures = 2,
        Animals = 3,
        Food = 4,
        Activities = 5,
        Objects = 6,
        Symbols = 7,
    };

    explicit EmojiPanel(QWidget *parent = nullptr);
    ~EmojiPanel() override;

    // The fixed list of a category; empty for Recent and for any value outside 1 to 7.
    static QStringList emojisFor(Category category);
    static QString categoryTitle(Category category);

    QStringList recentEmojis() const;
    void recordRecent(const QString &emoji);

signals:
    void emojiPicked(const QString &emoji);

private slots:
    void onCategoryClicked(int index);
    void onEmojiClicked();

private:
    void setupUI();
    void rebuildEmojiGrid();

    Category m_currentCategory = Smileys;
    QGridLayout *m_gridLayout = nullptr;
    QWidget *m_gridContainer = nullptr;
    QList<QPushButton *> m_categoryButtons;
};
