// The widget in the Browser tab that shows the live page: the frames the
// browser paints are drawn here, and the user's input goes to the page.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

// What the browser says about a painted frame: the part of the page it shows
// (in the page's CSS pixels), and how far down the page's content begins.
struct TFrameMetadata {
    double DeviceWidth = 0;
    double DeviceHeight = 0;
    double OffsetTop = 0;
    double PageScaleFactor = 1;
};

class TCEFWindowParent : public QWidget {
    Q_OBJECT
public:
    explicit TCEFWindowParent(QWidget* owner = nullptr);

    // Tells the browser the page's size (the connected page follows it).
    void UpdateSize();

    // The size the page is laid out at, in CSS pixels. Unset, it is the
    // view's own; set, the view may be smaller and shows the page shrunk.
    void SetPageSize(const QSize& size);
    QSize PageSize() const { return FPageSize.isEmpty() ? size() : FPageSize; }
    bool HasPageSize() const { return !FPageSize.isEmpty(); }

    // Called by the browser component with each painted frame. A frame of a
    // page laid out larger than the view is passed over once there is one.
    void ShowFrame(const QImage& frame, const TFrameMetadata& metadata = {});
    const QImage& LastFrame() const { return FFrame; }

    // Where the last frame is drawn in this widget (empty without one).
    QRect FrameRect() const;
    // The page point under a point of this widget; none outside the frame.
    std::optional<QPointF> PagePoint(const QPointF& widgetPos) const;
    // The same as a pure function, for a frame drawn into target.
    static std::optional<QPointF> MapToPage(const QRect& target, const QSize& frameSize,
        const TFrameMetadata& metadata, const QPointF& widgetPos);

    // The browser component listens here for changes of the page's size and
    // of the view's, and for user input.
    std::function<void(const QSize& pageSize)> OnResized;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QImage FFrame;
    TFrameMetadata FMetadata;
    QSize FPageSize;
};
