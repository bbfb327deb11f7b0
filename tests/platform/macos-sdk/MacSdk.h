#pragma once

// Included first into every macOS source the syntax check compiles: it makes the Qt headers take
// their macOS branches and gives GNUstep's AppKit what the macOS SDK has and it lacks.

#define Q_OS_DARWIN
#define Q_OS_MACOS

#ifdef __OBJC__

// GNU libobjc's runtime.h reads a member through `id` in an inline function; clang's built-in
// `id` has no members, so that header alone sees `id` as the struct pointer it declares.
#include <objc/objc.h>
#define id struct objc_object *
#include <objc/runtime.h>
#undef id

#import <AppKit/AppKit.h>

// Newer AppKit API the sources use, declared as the macOS SDK declares it.

typedef NS_ENUM(NSInteger, NSWindowTitleVisibility) {
    NSWindowTitleVisible = 0,
    NSWindowTitleHidden = 1,
};

@interface NSWindow (MacSdk)
@property NSWindowStyleMask styleMask;
@property NSWindowTitleVisibility titleVisibility;
@property BOOL titlebarAppearsTransparent;
- (void)performWindowDragWithEvent:(NSEvent *)event;
@end

@interface NSView (MacSdk) <NSUserInterfaceItemIdentification>
@end

#endif
