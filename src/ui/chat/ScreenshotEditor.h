#pragma once

#include "ui/chat/ScreenshotShapes.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

class QToolBar;

// A frameless window as large as the image it edits, with arrow, text, rectangle and mosaic
// tools. Drawing is destructive on a working copy, rebuilt from the untouched source at every
// move of a drag; save and send hand the working copy out and close (hide) the window.
class ScreenshotEditor : public QWidget
{
    Q_OBJECT

public:
    enum Tool { NoTool, ArrowTool, TextTool, RectangleTool, MosaicTool };

    // The text question; tests replace it. Returns an empty text when cancelled.
    struct Prompts
    {
        std::function<QString(QWidget *parent, const QString &title, const QString &label)> text;
    };

    explicit ScreenshotEditor(const QPixmap &screenshot, QWidget *parent = nullptr);
    ~ScreenshotEditor() override;

    void setPrompts(const Prompts &prompts);

    QPixmap getEditedScreenshot() const;
    void setTool(Tool tool);
    void updateCursor();
    void setupUI();
    void addOtherTools();
    void drawTextEntry(QPoint pos);
    void drawArrow(QPainter &painter, const QPoint &from, const QPoint &to);
    void applyMosaic(QPainter &painter, const QRect &rect);

signals:
    void saveClicked(QPixmap screenshot);
    void sendClicked(QPixmap screenshot);
    void cancelClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QAction *addToolAction(const QString &text, Tool tool);
    void addActionButtons();
    void onFirstArrowTriggered();
    QPen shapePen(Qt::PenCapStyle cap) const;
    void redrawWorkingCopy();

    QPixmap m_sourcePixmap;
    QPixmap m_editedPixmap;
    Tool m_currentTool = NoTool;
    QPoint m_startPoint;
    QPoint m_endPoint;
    bool m_isDrawing = false;
    QList<ScreenshotShapes::Arrow> m_arrows;
    QList<QPair<QRect, QPen>> m_rectangles;
    QList<ScreenshotShapes::Text> m_texts;
    QList<QPair<QRect, int>> m_mosaics;
    QToolBar *m_toolbar = nullptr;
    QColor m_penColor = Qt::red;
    int m_penWidth = 3;
    int m_mosaicBlockSize = 10;
    QFont m_textFont;
    Prompts m_prompts;
};
