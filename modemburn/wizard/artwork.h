// The picture on the left of every page: our own drawing, made at run time (284 x 186 pixels).
#pragma once

#include <QPixmap>

QPixmap wiz_Artwork();
