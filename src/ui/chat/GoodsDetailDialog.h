#pragma once

#include "ui/chat/DetailDialogBase.h"

namespace Zorvanta {

// The product of a GOODS message, row by row.
class GoodsDetailDialog : public DetailDialogBase
{
public:
    GoodsDetailDialog(const QJsonObject &goods, QWidget *parent);
};

} // namespace Zorvanta
