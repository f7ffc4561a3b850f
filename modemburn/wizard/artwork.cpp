/*
 * Paints the page picture into a 284 x 186 antialiased pixmap and returns it: a sky gradient
 * covering every pixel, four fading rings over an aerial, a rounded modem case with five lamps, a
 * dark chip with pins, a dotted stream curving into the case, and a faint ground line. Each part
 * sets its own pen and brush first, and later shapes paint over earlier ones.
 */
#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap wiz_Artwork() {
    QPixmap pixmap(284, 186);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // Night-blue sky fading to teal.
    QLinearGradient sky(0, 0, 0, 186);
    sky.setColorAt(0.0, QColor(14, 30, 72));
    sky.setColorAt(1.0, QColor(18, 110, 120));
    p.fillRect(pixmap.rect(), sky);

    // Signal rings rising from the modem's aerial.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(QColor(255, 214, 90, 200 - i * 40), 3));
        const int r = 18 + i * 16;
        // Arc angles are in sixteenths of a degree, so each ring starts at 30 degrees and sweeps
        // 120, centred on (196, 58); radii run 18, 34, 50, 66 as alpha falls 200, 160, 120, 80.
        p.drawArc(QRectF(196 - r, 58 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);
    }
    p.setPen(QPen(QColor(220, 220, 230), 3));
    p.drawLine(QPointF(196, 60), QPointF(196, 92));

    // The modem: a rounded case with a row of status lamps.
    p.setPen(QPen(QColor(30, 30, 40), 2));
    p.setBrush(QColor(205, 210, 218));
    p.drawRoundedRect(QRectF(120, 92, 140, 44), 8, 8);
    p.setBrush(QColor(150, 156, 166));
    p.drawRect(QRectF(128, 128, 124, 6));
    const QColor lamps[] = {QColor(80, 220, 90), QColor(80, 220, 90), QColor(255, 190, 40),
                            QColor(240, 70, 60), QColor(80, 220, 90)};
    for (int i = 0; i < 5; ++i) {
        p.setBrush(lamps[i]);
        p.drawEllipse(QPointF(138 + i * 16, 110), 4, 4);
    }

    // The firmware chip, with a stream of bits flowing into the modem.
    p.setBrush(QColor(40, 40, 48));
    p.setPen(QPen(QColor(190, 190, 200), 2));
    for (int i = 0; i < 5; ++i) {
        p.drawLine(QPointF(30 + i * 12, 120), QPointF(30 + i * 12, 128));
        p.drawLine(QPointF(30 + i * 12, 164), QPointF(30 + i * 12, 172));
    }
    p.setPen(Qt::NoPen);
    // The dark brush set above fills the body with no outline and covers the inner ends of both
    // pin rows.
    p.drawRoundedRect(QRectF(22, 126, 64, 40), 4, 4);
    p.setBrush(QColor(255, 214, 90));
    p.drawEllipse(QPointF(31, 135), 3, 3);
    p.setPen(QPen(QColor(255, 214, 90), 2, Qt::DotLine));
    QPainterPath stream;
    stream.moveTo(88, 146);
    stream.cubicTo(104, 146, 104, 118, 120, 116);
    // The brush is cleared so the curve is not filled as a closed shape.
    p.setBrush(Qt::NoBrush);
    p.drawPath(stream);

    // Ground line.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.drawLine(QPointF(0, 178), QPointF(284, 178));
    return pixmap;
}
