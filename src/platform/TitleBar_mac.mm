#include "platform/TitleBar.h"

#include <QGuiApplication>
#include <QWidget>

#import <AppKit/AppKit.h>

// The strip laid over the top of the content: a press in it drags the window, also the first
// press into an inactive window.
@interface ZorvantaTitlebarDragView : NSView
@end

@implementation ZorvantaTitlebarDragView

- (BOOL)acceptsFirstMouse:(NSEvent *)event
{
    (void)event;
    return YES;
}

- (BOOL)mouseDownCanMoveWindow
{
    return YES;
}

- (BOOL)isFlipped
{
    return YES;
}

- (void)mouseDown:(NSEvent *)event
{
    [self.window performWindowDragWithEvent:event];
}

@end

namespace Zorvanta::Platform {

void applyMacTitleBarStyle(QWidget *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("cocoa"))
        return;
    // Under ARC an integer becomes an object pointer only through a bridge from void *.
    NSView *view = (__bridge NSView *)reinterpret_cast<void *>(window->winId());
    if (!view || !view.window)
        return;

    NSWindow *nativeWindow = view.window;
    nativeWindow.titlebarAppearsTransparent = YES;
    nativeWindow.styleMask = nativeWindow.styleMask | NSWindowStyleMaskFullSizeContentView;
    nativeWindow.titleVisibility = NSWindowTitleHidden;
    nativeWindow.movableByWindowBackground = YES;

    NSString *const stripId = @"zorvanta.titlebarDragView";
    NSView *content = nativeWindow.contentView;
    const NSRect frame = NSMakeRect(0, 0, NSWidth(content.bounds), macTitleBarSafeTopMargin());
    for (NSView *subview in content.subviews) {
        if ([subview.identifier isEqualToString:stripId]) {
            subview.frame = frame;
            return;
        }
    }
    ZorvantaTitlebarDragView *strip = [[ZorvantaTitlebarDragView alloc] initWithFrame:frame];
    strip.identifier = stripId;
    // Only the width follows the window. With no vertical flag the origin stays put, and in the
    // flipped content view the origin is the top, so the strip keeps its height there however
    // the margin flags are read for a flipped superview.
    strip.autoresizingMask = NSViewWidthSizable;
    [content addSubview:strip positioned:NSWindowAbove relativeTo:nil];
}

} // namespace Zorvanta::Platform
