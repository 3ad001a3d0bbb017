#pragma once

#include "cardapi/api/tvBase.h"

#include <QList>

// The image information of a card's flash slots, one element per slot read, in slot order.
struct FirmwareSlotList {
    QList<tvFWImageInfo> images;
    // Same length as images; true: the slot holds an image.
    QList<bool> occupied;
};
