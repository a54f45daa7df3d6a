#pragma once

#include <QWidget>
#include <memory>

namespace kalmo {

class AudioLevelMeter;

// A segmented meter that follows a published audio level (the main output's or the
// recorded Program's). Without a source it stays dark.
class LevelMeterView : public QWidget {
    Q_OBJECT
public:
    // `source` (may be null) must outlive the view or be replaced first.
    LevelMeterView(AudioLevelMeter* source, int segmentCount, Qt::Orientation orientation, double segmentThickness,
                   QWidget* parent = nullptr);
    ~LevelMeterView() override;

    void setSource(AudioLevelMeter* source);
    float shownLevel() const { return level_; }
    int segmentCount() const { return segmentCount_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showLevel(float level);

    AudioLevelMeter* source_ = nullptr;
    std::shared_ptr<void> subscription_;
    int segmentCount_;
    Qt::Orientation orientation_;
    double segmentThickness_;
    float level_ = 0;
};

} // namespace kalmo
