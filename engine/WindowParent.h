// The widget in the Browser tab that shows the live page: the frames the
// browser paints are drawn here, and the user's input goes to the page.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class TCEFWindowParent : public QWidget {
    Q_OBJECT
public:
    explicit TCEFWindowParent(QWidget* owner = nullptr);

    // Tells the browser the panel's size (the connected page follows it).
    void UpdateSize();

    // Called by the browser component with each painted frame.
    void ShowFrame(const QImage& frame);
    const QImage& LastFrame() const { return FFrame; }

    // The browser component listens here for size changes and user input.
    std::function<void(const QSize&)> OnResized;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QImage FFrame;
};
