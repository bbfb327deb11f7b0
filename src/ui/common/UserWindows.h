#pragma once

class QWidget;

// The windows a signed-in user opened over the main window: choosers, search, pickers, boxes, file
// dialogs, a picture's preview, a card's details, a row's or a bubble's menu. They end with that user, so nothing one user
// opened shows anything of theirs, or acts, under the next. The log viewer is the application's,
// not a user's, and stays.
class UserWindows
{
public:
    // Closes every window open over `window`, boxes before the dialogs they stand over; one in a
    // loop of its own answers as cancelled.
    static void closeAll(QWidget *window);
};
