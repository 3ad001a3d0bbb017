/*
 * Supplies the image interface's only hand-written body, a destructor that releases nothing
 * itself.
 */
#include "interfaces/FirmwareImage.h"

FirmwareImage::~FirmwareImage() = default;
