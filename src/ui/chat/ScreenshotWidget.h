#pragma once

#include "ui/chat/ScreenshotShapes.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The screen-capture overlay: a frameless window over one screen showing the frozen capture,
// on which the user selects a rectangle, moves or resizes it, annotates it and then completes,
// copies, saves or cancels. Closing only hides it; every start resets it for the next capture.
class ScreenshotWidget : public QWidget
{
    Q_OBJECT

public:
    enum AnnotationTool { NoTool, DragTool, RectangleTool, EllipseTool, ArrowTool, PenTool, TextTool };

    struct AnnotationItem
    {
        int kind = 0; // 0 rectangle, 1 ellipse, 2 arrow, 3 pencil stroke, 4 text
        QPen pen;
        QRect rect;
        QPoint startPoint;
        QPoint endPoint;
        QPainterPath path;
        QString text;
        QFont font;
        QColor color;
    };

    // The modal questions the overlay asks; tests replace them to run without a user. Each
    // returns what the dialog gave: an empty name or text, or an invalid colour, when cancelled.
    struct Prompts
    {
        std::function<QString(QWidget *parent, const QString &caption, const QString &proposedName,
                              const QString &filter)> saveFileName;
        std::function<QColor(const QColor &initial, QWidget *parent, const QString &title)> color;
        std::function<QString(QWidget *parent, const QString &title, const QString &label)> text;
    };

    explicit ScreenshotWidget(QWidget *parent = nullptr);
    ~ScreenshotWidget() override;

    void setPrompts(const Prompts &prompts);

    void startScreenshot();

    QRect getSelectedRect() const;
    QPixmap getAnnotatedScreenshot(const QRect &rect);
    int getResizeHandle(const QPoint &pos) const;
    QRect getHandleRect(const QPoint &point) const;
    bool isInSelection(const QPoint &pos) const;
    bool isOnButton(const QPoint &pos) const;
    void updateButtons();
    void updateCursorShape(const QPoint &pos);
    void detectWindows();
    QPixmap grabWindowPixmap(quint64 windowId);
    void setupUI();
    void setupToolbar();

    void setTool(AnnotationTool tool);
    void setColor(const QColor &color);
    void setLineWidth(int width);
    void undo();
    void redo();
    void addAnnotationToUndoStack(const AnnotationItem &item);
    void rebuildAnnotationLists();
    void moveAnnotations(const QPoint &delta);
    void drawAnnotations(QPainter &painter);
    void drawArrow(QPainter &painter, const QPoint &from, const QPoint &to);

signals:
    void screenshotCompleted(QPixmap screenshot);
    void screenshotCancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRect captureRect(const QRect &logical) const;
    bool canProduceImage() const;
    void complete();
    void copyToClipboard(const QString &notice);
    void save();
    void cancel();
    void showNotice(const QString &text, int milliseconds);
    void resetForCapture();

    // Annotation side (ScreenshotWidget_annotations.cpp).
    QPushButton *toolButton(AnnotationTool tool) const;
    void onToolButtonClicked(AnnotationTool tool);
    void toggleTool(AnnotationTool tool);
    void chooseColor();
    QPen newAnnotationPen() const;
    void beginDrawing(const QPoint &pos);
    void extendDrawing(const QPoint &pos);
    void finishDrawing();
    void drawPreview(QPainter &painter);
    void drawAnnotationsShifted(QPainter &painter, const QPoint &offset);
    void drawArrowFigure(QPainter &painter, const QPoint &from, const QPoint &to, const QPen &pen);

    QPixmap m_screenshot;
    QPoint m_startPoint;
    QPoint m_endPoint;
    QPoint m_windowDragOffset;
    QPoint m_lastMousePos;
    bool m_isSelecting = false;
    bool m_isDraggingWindow = false;
    bool m_isMoving = false;
    bool m_isResizing = false;
    int m_resizeHandle = 0;
    bool m_hasSelection = false;
    bool m_isDrawing = false;
    AnnotationTool m_currentTool = NoTool;
    QColor m_currentColor = Qt::red;
    int m_lineWidth = 3;
    QFont m_textFont;
    QPoint m_drawStart;
    QPoint m_drawEnd;
    QPainterPath m_currentPath;
    QList<AnnotationItem> m_undoStack;
    QList<AnnotationItem> m_redoStack;
    QList<QPair<QRect, QPen>> m_rectangles;
    QList<QPair<QRect, QPen>> m_ellipses;
    QList<ScreenshotShapes::Arrow> m_arrows;
    QList<QPair<QPainterPath, QPen>> m_penPaths;
    QList<ScreenshotShapes::Text> m_texts;
    QLabel *m_sizeLabel = nullptr;
    QWidget *m_toolbar = nullptr;
    QPushButton *m_confirmButton = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_dragButton = nullptr;
    QPushButton *m_rectButton = nullptr;
    QPushButton *m_ellipseButton = nullptr;
    QPushButton *m_arrowButton = nullptr;
    QPushButton *m_penButton = nullptr;
    QPushButton *m_textButton = nullptr;
    QPushButton *m_colorButton = nullptr;
    QPushButton *m_undoButton = nullptr;
    QPushButton *m_redoButton = nullptr;
    // Without a compositor the desktop cannot show through, so the overlay paints the capture.
    bool m_paintsCapture = false;
    Prompts m_prompts;
};
