#pragma once

#include "ui/chat/DetailDialogBase.h"

namespace Zorvanta {

// The order of an ORDER message, row by row.
class OrderDetailDialog : public DetailDialogBase
{
public:
    OrderDetailDialog(const QJsonObject &order, QWidget *parent);
};

} // namespace Zorvanta
