// A scroll bar that paints itself in bands of rows, for views that take a
// stream.
#pragma once

#include <algorithm>
#include <vector>

#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

// A scroll bar painted in bands of rows. The raster engine hands every fill of
// more than about a hundred rows to helper threads, and for a bar a few pixels
// wide the hand-off costs far more than the fill; a memo taking a stream
// repaints its bar each time it grows.
class BandedScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QStyleOptionSlider opt = Option();
        if (pressed_ != QStyle::SC_None) {
            opt.activeSubControls = pressed_;
            opt.state |= QStyle::State_Sunken;
        } else if (underMouse()) {
            opt.activeSubControls = HitTest(mapFromGlobal(QCursor::pos()));
        }
        // A stream at the end of a long memo moves the slider by less than a
        // pixel most of the time: the bar is drawn again only when it would
        // look different.
        const Look look{opt.rect, style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
                        opt.state, opt.activeSubControls, opt.sliderValue == opt.minimum,
                        opt.sliderValue == opt.maximum, palette().cacheKey(), style(), devicePixelRatioF()};
        if (!(look == drawn_) || bands_.empty()) {
            Draw(opt, look.ratio);
            drawn_ = look;
        }
        QPainter p(this);
        for (int i = 0; i < static_cast<int>(bands_.size()); ++i)
            if (event->rect().intersects(QRect(0, i * kBandRows, width(), kBandRows)))
                p.drawImage(QPoint(0, i * kBandRows), bands_[static_cast<std::size_t>(i)]);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_ = HitTest(event->position().toPoint());
        QScrollBar::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        pressed_ = QStyle::SC_None;
        QScrollBar::mouseReleaseEvent(event);
        update();
    }

private:
    static constexpr int kBandRows = 90;
    struct Look {
        QRect rect, slider;
        QStyle::State state;
        QStyle::SubControls active;
        bool atMinimum = false, atMaximum = false;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        qreal ratio = 0;
        bool operator==(const Look& o) const
        {
            return rect == o.rect && slider == o.slider && state == o.state && active == o.active &&
                   atMinimum == o.atMinimum && atMaximum == o.atMaximum && palette == o.palette &&
                   style == o.style && ratio == o.ratio;
        }
    };
    // Each band is drawn whole into an image of its own rows, which bounds
    // every fill, whatever clip the style itself sets.
    void Draw(const QStyleOptionSlider& opt, qreal ratio)
    {
        bands_.clear();
        for (int y = 0; y < height(); y += kBandRows) {
            QImage band(QSize(width(), std::min(kBandRows, height() - y)) * ratio,
                        QImage::Format_ARGB32_Premultiplied);
            band.setDevicePixelRatio(ratio);
            // On the window colour, so that a style that leaves parts of the
            // bar clear still shows no stale pixels in the opaque bar.
            band.fill(palette().color(QPalette::Window));
            QPainter bp(&band);
            bp.translate(0, -y);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &bp, this);
            bands_.push_back(std::move(band));
        }
    }
    QStyleOptionSlider Option() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        return opt;
    }
    QStyle::SubControl HitTest(const QPoint& at) const
    {
        const QStyleOptionSlider opt = Option();
        return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, at, this);
    }
    QStyle::SubControl pressed_ = QStyle::SC_None;
    Look drawn_;
    std::vector<QImage> bands_;
};
