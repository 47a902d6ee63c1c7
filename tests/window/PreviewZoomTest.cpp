// The preview's zoom: a result opens at its actual size; View > Zoom In,
// Zoom Out, Actual Size and Fit to Width scale the picture shown.
#include "WindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

namespace {

class PreviewZoom : public WindowTest {
protected:
    // A shown window with a result of size in the Result tab.
    void ShowResult(const QSize& size)
    {
        ShowForm(0);
        form->resize(1080, 741);
        QPixmap picture(size);
        picture.fill(Qt::darkCyan);
        imgPreview()->setPixmap(picture);
        imgPreview()->resize(size);
        pcMain()->setCurrentWidget(tsResult());
        QCoreApplication::processEvents();
    }
    QAction* Action(const char* name) const { return Part<QAction>(name); }
    QSize Shown() const { return imgPreview()->pixmap().size(); }
};

TEST_F(PreviewZoom, StepsThroughTheZoomsAndBack)
{
    ShowResult(QSize(1440, 3000));
    Action("mnuZoomOut")->trigger();
    EXPECT_EQ(Shown(), QSize(1152, 2400)); // 80%
    Action("mnuZoomOut")->trigger();
    Action("mnuZoomOut")->trigger();
    EXPECT_EQ(Shown(), QSize(720, 1500)); // 50%
    EXPECT_EQ(imgPreview()->size(), Shown());
    Action("mnuZoomIn")->trigger();
    EXPECT_EQ(Shown(), QSize(965, 2010)); // 67%
    Action("mnuActualSize")->trigger();
    EXPECT_EQ(Shown(), QSize(1440, 3000));
    Action("mnuZoomIn")->trigger();
    EXPECT_EQ(Shown(), QSize(1800, 3750)); // 125%
    // A picture too large to enlarge further stays as it is.
    for (int i = 0; i < 10; ++i)
        Action("mnuZoomIn")->trigger();
    EXPECT_LE(double(Shown().width()) * Shown().height(), 120e6);
}

TEST_F(PreviewZoom, FitToWidthFollowsTheWindowAndTheNextResult)
{
    ShowResult(QSize(2560, 6000));
    Action("mnuFitWidth")->trigger();
    ASSERT_TRUE(Action("mnuFitWidth")->isChecked());
    QCoreApplication::processEvents();
    QScrollArea* scroll = sbPreview();
    EXPECT_LE(Shown().width(), scroll->viewport()->width());
    EXPECT_GE(Shown().width(), scroll->viewport()->width() - 20);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // Proportions kept.
    EXPECT_NEAR(double(Shown().height()) / Shown().width(), 6000.0 / 2560, 0.01);

    form->resize(800, 741);
    QCoreApplication::processEvents();
    EXPECT_LE(Shown().width(), scroll->viewport()->width());

    // The next result is fitted too once its tab shows; a narrow one is not enlarged.
    pcMain()->setCurrentWidget(tsBrowser());
    QPixmap narrow(300, 500);
    narrow.fill(Qt::red);
    imgPreview()->setPixmap(narrow);
    pcMain()->setCurrentWidget(tsResult());
    EXPECT_EQ(Shown(), QSize(300, 500));

    Action("mnuFitWidth")->trigger(); // off: the actual size
    EXPECT_FALSE(Action("mnuFitWidth")->isChecked());
    EXPECT_EQ(Shown(), QSize(300, 500));
}

TEST_F(PreviewZoom, WithoutAResultNothingHappens)
{
    ShowForm(0);
    for (const char* name : { "mnuZoomIn", "mnuZoomOut", "mnuActualSize", "mnuFitWidth" })
        Action(name)->trigger();
    EXPECT_TRUE(imgPreview()->pixmap().isNull());
}

} // namespace
