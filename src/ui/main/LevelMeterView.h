#pragma once

#include <QWidget>
#include <memory>

namespace kalmo {

class AudioLevelMeter;
class MiniVUMeter;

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
    float shownLevel() const;
    MiniVUMeter* meter() const { return meter_; }

private:
    void showLevel(float level);

    AudioLevelMeter* source_ = nullptr;
    std::shared_ptr<void> subscription_;
    MiniVUMeter* meter_;
};

} // namespace kalmo
