#pragma once

#include <QPointer>
#include <QWidget>

namespace kalmo {

class SyncTestManager;

// The full-frame sync-test pattern an output window shows for the sync-test bus: grey
// at the flash intensity (black between flashes, white during one), with a faint
// "SYNC TEST" label between flashes. It follows the manager's flash as it changes.
class SyncTestPatternView : public QWidget {
    Q_OBJECT
public:
    static constexpr int symbolSize = 64;
    static constexpr double labelSize = 28;

    explicit SyncTestPatternView(SyncTestManager& manager, QWidget* parent = nullptr);

    double intensity() const;
    // The label shows while the intensity is below 0.5.
    bool showsLabel() const { return intensity() < 0.5; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<SyncTestManager> manager_;
};

} // namespace kalmo
